#pragma once

#include "entities/paymenttype.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of the payment types (keyed by a payment type's id, which neither read uses).
class PaymentTypeLogic
{
public:
    explicit PaymentTypeLogic(int id);

    // The active, live payment types.
    QFuture<QList<PaymentType>> types() const;
    // The ids of every payment type of this kind, inactive and deleted ones included.
    QFuture<QList<int>> paymentTypesId(const QString &type) const;

private:
    int m_id;
};
