#pragma once

#include "kkt/atol/abstractatolkkt_driver.h"

// A transport that hands tasks to another Android application; on this platform it reports
// the link up and answers every task with an empty answer.
class AtolKkt_Intent : public AbstractAtolKktDriver
{
    Q_OBJECT
public:
    using AbstractAtolKktDriver::AbstractAtolKktDriver;

    bool atolConnect() override;
    bool atolDisconnect() override;
    QFuture<AtolAnswer> execTask(const QString &task) override;
    bool connected() override;
};
