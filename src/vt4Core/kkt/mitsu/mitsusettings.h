#pragma once

#include "kkt/imakersettings.h"

#include <QHash>
#include <QVariant>

// The Mitsu items of the register settings form: the link (TCP/IP or a serial port), its
// address, and the register's time zone. Item names are the keys the device reads.
class MitsuSettings : public Kkt::IMakerSettings
{
public:
    explicit MitsuSettings(KktPrintingShared::AMenu *menu = nullptr);

    void setVariant(KktPrintingShared::AMenu *menu) override;
    void add() override;
    void reset() override;
    // The Mitsu items are never in error.
    bool validate() override { return true; }
    void setAvailableSerialPorts(const QList<QString> &ports) override;

private:
    KktPrintingShared::AMenu *menu = nullptr;
    QHash<QString, QVariant> defaults;
};
