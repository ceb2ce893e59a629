#pragma once

#include "entities/orderstatus.h"
#include "models/entitylistmodel.h"

// The active order statuses in id order; nothing to purge.
class OrderStatusModel : public EntityListModel<Rows<OrderStatus>>
{
    Q_OBJECT
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        TextRole,
        ColorRole,
        ActiveRole,
    };

    explicit OrderStatusModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    OrderStatus byName(const QString &name) const;
    int indexOf(const QString &name) const;
    // The name of the first active status held; empty when there is none.
    QString getFirstActive() const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const OrderStatus &status, int role) const override;
};
