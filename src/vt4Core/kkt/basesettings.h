#pragma once

#include "kkt/idevice.h"
#include "kkt/imakersettings.h"

#include "kktPrintingShared/bluetoothdiscoveryagent.h"
#include "kktPrintingShared/vtrecursivesettingsmodel.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QVariant>

#include <memory>
#include <vector>

namespace Kkt {

class DeviceRegistry;

// The settings page of one register, as the operator fills it in when adding or editing a
// register: the settings every register has (name, legal entity, fiscal user, type, cash
// drawer, hidden uuid) and, under "type", one sub-menu per maker, filled by the maker's own
// page from the driver registry. Main thread only.
//
// Loading legal entities, users and a stored register is the subclass's (the register
// service's); prepareEdit() and prepareNew() do the rest of those loads.
class BaseSettings : public KktPrintingShared::VTRecursiveSettingsModel
{
    Q_OBJECT
public:
    // Takes ownership of the agent; the real Bluetooth discovery when none is given.
    explicit BaseSettings(QObject *parent = nullptr, BluetoothDiscoveryAgent *agent = nullptr,
                          DeviceRegistry *registry = nullptr);
    ~BaseSettings() override;

    bool isExistName(const QList<IDevice *> &list, const QString &name, const QString &uuid) const;
    bool isExistKktWithLegal(const QList<IDevice *> &list, int legalEntityId, const QString &uuid) const;
    // Refreshes the choices of the "com_port" item from the serial hub.
    void loadSerialPorts();
    // The page of a maker's type text; null when the maker is not registered.
    IMakerSettings *makerSettings(const QString &type) const;

    virtual void loadLegalEntities() = 0;
    virtual void loadUsers() = 0;

public Q_SLOTS:
    // Checks the page against the registers configured now; every check runs and puts its
    // message on its item.
    bool validate(QList<Kkt::IDevice *> list);
    // The register's JSON description, as BaseFactory::upsert takes it.
    QJsonObject toJson();
    virtual void load(const Kkt::IDevice *device) = 0;
    virtual void load() = 0;
    void stopUpdater();

protected:
    // The page for editing a stored register (the subclass's load(device)).
    void prepareEdit(const IDevice *device);
    // The page for a new register (the subclass's load()).
    void prepareNew();
    void treeReplaced() override;

private Q_SLOTS:
    void deviceDiscovered(QBluetoothDeviceInfo info);
    void bluetoothScannerError(QBluetoothDeviceDiscoveryAgent::Error error);
    void deviceFinished();

private:
    struct Maker {
        QString type;
        QString variant;
        std::unique_ptr<IMakerSettings> page;
    };

    void bindMakers(bool fill);
    void clearAllErrors();
    void startSearch();
    IMakerSettings *atol() const { return makerSettings(QStringLiteral("atol")); }

    std::vector<Maker> m_makers;
    QHash<QString, QVariant> m_defaults;
    std::unique_ptr<BluetoothDiscoveryAgent> m_agent;
};

} // namespace Kkt
