#pragma once

#include "entities/paymenttype.h"
#include "models/entitylistmodel.h"

#include <QList>

// The active, live payment types, oldest first.
class PaymentTypeModel : public EntityListModel<Rows<PaymentType>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        TypeRole,
        NameRole,
        IsFiscalRole,
        IconRole,
        ImageRole,
    };

    explicit PaymentTypeModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    QList<PaymentType> getList() const;
    PaymentType at(int row) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted payment types that no receipt payment, shift transaction or
    // acquiring terminal names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const PaymentType &type, int role) const override;
};
