#pragma once

#include "kkt/atol/abstractatolkkt_driver.h"

// A transport for a register behind an Android service; this platform has none, so it
// never connects and answers every task with an empty answer.
class AtolKkt_AIDL : public AbstractAtolKktDriver
{
    Q_OBJECT
public:
    using AbstractAtolKktDriver::AbstractAtolKktDriver;

    bool atolConnect() override;
    bool atolDisconnect() override;
    QFuture<AtolAnswer> execTask(const QString &task) override;
    bool connected() override;
};
