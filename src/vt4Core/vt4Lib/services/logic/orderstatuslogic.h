#pragma once

#include "entities/orderstatus.h"

#include <QFuture>
#include <QString>

// Reads of the order statuses; the key is a status name.
class OrderStatusLogic
{
public:
    explicit OrderStatusLogic(const QString &name);

    // The status with exactly this name, active or not; id 0 when there is none.
    QFuture<OrderStatus> orderStatus() const;
    // The name of the active status with the smallest id; empty when none is active.
    QFuture<QString> firstActive() const;

private:
    QString m_name;
};
