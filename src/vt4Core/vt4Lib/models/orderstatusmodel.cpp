/*
 * Holds the active order statuses and finds them by name; the lookups scan the held rows, so they
 * see only what the last update() loaded.
 */
#include "models/orderstatusmodel.h"

OrderStatusModel::OrderStatusModel(QObject *parent) : EntityListModel("[MODEL][ORDERSTATUS]", parent) {}

QHash<int, QByteArray> OrderStatusModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {NameRole, "nameRole"}, {TextRole, "textRole"}, {ColorRole, "colorRole"}, {ActiveRole, "activeRole"},
    };
    return names;
}

QVariant OrderStatusModel::value(const OrderStatus &status, int role) const
{
    switch (role) {
    case NameRole: return status.name;
    case TextRole: return status.title;
    case ColorRole: return status.color;
    case ActiveRole: return status.is_active;
    default: return QVariant();
    }
}

OrderStatus OrderStatusModel::byName(const QString &name) const
{
    // Names are compared exactly, case included; an empty OrderStatus comes back when none
    // matches.
    return firstWhere([&name](const OrderStatus &s) { return s.name == name; });
}

int OrderStatusModel::indexOf(const QString &name) const
{
    return rowWhere([&name](const OrderStatus &s) { return s.name == name; });
}

QString OrderStatusModel::getFirstActive() const
{
    // In the order of update() this is the active status with the lowest id.
    return firstWhere([](const OrderStatus &s) { return s.is_active; }).name;
}

VoidFuture OrderStatusModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM order_status WHERE is_active = 1  ORDER BY id ASC;"));
}

VoidFuture OrderStatusModel::removeOldEntity(int)
{
    // An already finished future lets callers chain on this model as on the ones that do purge.
    return QtFuture::makeReadyFuture();
}

#include "moc_orderstatusmodel.cpp"
