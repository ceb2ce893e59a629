/*
 * Holds the payment types that can be offered and hands them out by role, by row or as a whole
 * list. Purging spares the types that stored payments still refer to.
 */
#include "models/paymenttypemodel.h"

PaymentTypeModel::PaymentTypeModel(QObject *parent) : EntityListModel("[MODEL][PAYMENTTYPE]", parent) {}

QHash<int, QByteArray> PaymentTypeModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},         {TypeRole, "typeRole"}, {NameRole, "nameRole"},
        {IsFiscalRole, "isFiscalRole"}, {IconRole, "iconRole"}, {ImageRole, "imageRole"},
    };
    return names;
}

QVariant PaymentTypeModel::value(const PaymentType &type, int role) const
{
    switch (role) {
    case IdRole: return type.id;
    case TypeRole: return type.type;
    case NameRole: return type.name;
    case IsFiscalRole: return type.is_fiscal;
    case IconRole: return type.icon;
    case ImageRole: return type.image;
    default: return QVariant();
    }
}

QList<PaymentType> PaymentTypeModel::getList() const
{
    // The lambda returns the list by value, so the caller's copy stays as it is when the model
    // changes later.
    return read([](const auto &rows) { return rows.list; });
}

PaymentType PaymentTypeModel::at(int row) const
{
    return recordAt(row);
}

VoidFuture PaymentTypeModel::update(QString)
{
    return load(
        QStringLiteral("SELECT * FROM payment_type WHERE is_active = 1 AND deleted_at IS NULL ORDER BY created_at;"));
}

VoidFuture PaymentTypeModel::removeOldEntity(int)
{
    // Each part of the union drops NULLs, because a single NULL in the list would make NOT IN
    // match no row and stop the purge.
    return purge(QStringLiteral(
        " DELETE FROM payment_type WHERE deleted_at IS NOT NULL AND id NOT IN ("
        " SELECT payment_type_id FROM receipt_payment WHERE payment_type_id IS NOT NULL"
        " UNION SELECT payment_type_id FROM shift_transaction WHERE payment_type_id IS NOT NULL"
        " UNION SELECT payment_type_id FROM acquiring WHERE payment_type_id IS NOT NULL)"));
}

#include "moc_paymenttypemodel.cpp"
