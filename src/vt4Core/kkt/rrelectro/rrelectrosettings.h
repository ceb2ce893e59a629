#pragma once

#include "kkt/imakersettings.h"

#include <QHash>
#include <QVariant>

// The RR-Electro items of the register settings form: the interface, then the COM port and
// its speed or the TCP address and port. The item names are the keys the device reads.
class RRElectroSettings : public Kkt::IMakerSettings
{
public:
    explicit RRElectroSettings(KktPrintingShared::AMenu *menu = nullptr);

    void setVariant(KktPrintingShared::AMenu *menu) override;
    void add() override;
    void reset() override;
    // Both the address and the port must be filled, whichever interface is chosen.
    bool validate() override;
    void setAvailableSerialPorts(const QList<QString> &ports) override;

private:
    KktPrintingShared::AMenu *menu;
    QHash<QString, QVariant> defaults;
};
