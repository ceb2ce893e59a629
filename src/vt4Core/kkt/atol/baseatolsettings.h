#pragma once

#include "kkt/imakersettings.h"

#include <QHash>
#include <QVariant>

// The ATOL page of the register settings. Every row but "const_connection" carries one of
// the driver library's own setting names, so the register's settings object is at once the
// library's settings. Loads no library: the page works where none is installed.
class BaseAtolSettings : public Kkt::IMakerSettings
{
public:
    BaseAtolSettings();
    explicit BaseAtolSettings(KktPrintingShared::AMenu *menu);
    ~BaseAtolSettings() override;

    void setVariant(KktPrintingShared::AMenu *menu) override;
    void add() override;
    // Wrong or empty values reach the library unchanged: the page never refuses.
    bool validate() override;
    // The defaults back; the MAC address and the time zone keep their values.
    void reset() override;
    void setAvailableSerialPorts(const QList<QString> &ports) override;

    void setStartSearchBluetooth() override;
    void setStopSearchBluetooth() override;
    void setErrorSearchBluetooth() override;
    // A device without a name is not offered.
    void addBluetoothDevices(const QBluetoothDeviceInfo &info) override;

    // The driver library version shown in the page title.
    QString version() const;

private:
    KktPrintingShared::AMenuItem *item(const QString &realName) const;

    KktPrintingShared::AMenu *m_menu = nullptr;
    QList<std::pair<QString, QVariant>> m_defaults;
};
