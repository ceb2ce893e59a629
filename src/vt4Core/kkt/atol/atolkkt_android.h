#pragma once

#include "kkt/atol/abstractatolkkt_driver.h"

#include <QJsonObject>

// A transport for a register driven through the Android driver; this platform has none, so
// it never connects and answers every task with an empty answer.
class AtolKKT_Android : public AbstractAtolKktDriver
{
    Q_OBJECT
public:
    using AbstractAtolKktDriver::AbstractAtolKktDriver;

    bool atolConnect() override;
    bool atolDisconnect() override;
    QFuture<AtolAnswer> execTask(const QString &task) override;
    bool connected() override;
    void setSettings(const QJsonObject &settings);
};
