#pragma once

#include "kkt/basesettings.h"
#include "kkt/imakersettings.h"

#include "kktPrintingShared/bluetoothdiscoveryagent.h"

#include <QList>
#include <QString>

// A Bluetooth discovery the test drives by emitting its signals.
class FakeBluetoothAgent : public BluetoothDiscoveryAgent
{
    Q_OBJECT
public:
    QBluetoothDeviceDiscoveryAgent::DiscoveryMethods supportedDiscoveryMethods() const override
    {
        return QBluetoothDeviceDiscoveryAgent::ClassicMethod;
    }
    void start(QBluetoothDeviceDiscoveryAgent::DiscoveryMethods) override { ++starts; }
    void stop() override { ++stops; }

    int starts = 0;
    int stops = 0;
};

// A maker page with a port, an address and a Bluetooth device list ("MACAddress").
// validate() fails with "Укажите адрес" when the address is empty.
class FakeMakerSettings : public Kkt::IMakerSettings
{
public:
    explicit FakeMakerSettings(QString prefix);

    void setVariant(KktPrintingShared::AMenu *menu) override { m_menu = menu; }
    void add() override;
    bool validate() override;
    void reset() override;
    void setAvailableSerialPorts(const QList<QString> &ports) override { availablePorts = ports; }
    void setStartSearchBluetooth() override;
    void setStopSearchBluetooth() override;
    void setErrorSearchBluetooth() override;
    void addBluetoothDevices(const QBluetoothDeviceInfo &info) override;

    QList<QString> availablePorts;
    int validations = 0;

private:
    KktPrintingShared::AMenuItem *item(const QString &realName) const;

    QString m_prefix;
    KktPrintingShared::AMenu *m_menu = nullptr;
};

// Registers fake maker pages: "atol" and "kassatka" pages, "rr_electro" a page whose add()
// throws, "mitsu" none.
void registerFakeMakerPages();

// The register settings of the tests: fixed legal entities and users.
class StubKktSettings : public Kkt::BaseSettings
{
    Q_OBJECT
public:
    explicit StubKktSettings(FakeBluetoothAgent *agent, QObject *parent = nullptr)
        : BaseSettings(parent, agent)
    {
    }

    void loadLegalEntities() override;
    void loadUsers() override;
    void load(const Kkt::IDevice *device) override { prepareEdit(device); }
    void load() override { prepareNew(); }

    // Reads and edits the tree the way the page's rows do.
    KktPrintingShared::AMenuItem *item(const QString &realName) { return tree().byName(realName); }

    QList<std::pair<QString, int>> legalEntities{{QStringLiteral("ООО Ромашка"), 1}, {QStringLiteral("ИП Иванов"), 2}};
    QList<std::pair<QString, int>> users{{QStringLiteral("Иван Петров"), 7}};
};
