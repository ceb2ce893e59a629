#pragma once

#include "kktPrintingShared/amenu.h"

#include <QBluetoothDeviceInfo>
#include <QList>
#include <QString>

namespace Kkt {

// The settings page of one register maker: it fills, resets and checks the sub-menu of its
// variant of the register settings' "type" item. Each driver library supplies one.
class IMakerSettings
{
public:
    virtual ~IMakerSettings() = default;

    // Binds the page to its sub-menu (a pointer into the settings tree).
    virtual void setVariant(KktPrintingShared::AMenu *menu) = 0;
    // Appends the maker's items to the sub-menu.
    virtual void add() = 0;
    // Puts the maker's own messages on its items; false when something does not hold.
    virtual bool validate() = 0;
    // Gives the maker's items their default values.
    virtual void reset() = 0;
    virtual void setAvailableSerialPorts(const QList<QString> &ports) { Q_UNUSED(ports) }

    // The Bluetooth device list, for makers whose registers connect that way.
    virtual void setStartSearchBluetooth() {}
    virtual void setStopSearchBluetooth() {}
    virtual void setErrorSearchBluetooth() {}
    virtual void addBluetoothDevices(const QBluetoothDeviceInfo &info) { Q_UNUSED(info) }
};

} // namespace Kkt
