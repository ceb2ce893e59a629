#pragma once

#include "kkt/imakersettings.h"

#include <QCoreApplication>
#include <QMap>
#include <QVariant>

// The Kassatka page of the register settings form: the register's address, the cloud switch
// and, while it is on, the cloud register's credentials and certificate files.
class KassatkaSettings : public Kkt::IMakerSettings
{
    Q_DECLARE_TR_FUNCTIONS(KassatkaSettings)
public:
    explicit KassatkaSettings(KktPrintingShared::AMenu *menu = nullptr);

    void setVariant(KktPrintingShared::AMenu *menu) override { m_menu = menu; }
    void add() override;
    bool validate() override;
    void reset() override;

private:
    KktPrintingShared::AMenu *m_menu;
    QMap<QString, QVariant> m_defaults;
};
