/*
 * Lists the write-off reasons not marked deleted, in ascending id order, and exposes their two
 * usage flags as roles. Both flags reach the view unfiltered, so choosing reasons for one use is
 * left to the reader of the roles.
 */
#include "models/warehousewriteoffreasonmodel.h"

WarehouseWriteoffReasonModel::WarehouseWriteoffReasonModel(QObject *parent)
    : EntityListModel("[MODEL][WAREHOUSEWRITEOFFREASON]", parent)
{
}

QHash<int, QByteArray> WarehouseWriteoffReasonModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},
        {UuidRole, "uuidRole"},
        {NameRole, "nameRole"},
        {ForWriteoffRole, "forWriteoffRole"},
        {ForReceiptItemRole, "forReceiptItemRole"},
    };
    return names;
}

QVariant WarehouseWriteoffReasonModel::value(const WarehouseWriteoffReason &reason, int role) const
{
    switch (role) {
    case IdRole: return reason.id;
    case UuidRole: return reason.uuid;
    case NameRole: return reason.name;
    case ForWriteoffRole: return reason.for_writeoff;
    case ForReceiptItemRole: return reason.for_receipt_item;
    default: return QVariant();
    }
}

VoidFuture WarehouseWriteoffReasonModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM warehouse_writeoff_reason WHERE deleted_at IS NULL ORDER BY id ASC;"));
}

VoidFuture WarehouseWriteoffReasonModel::removeOldEntity(int)
{
    // A deleted reason goes only when no receipt item refers to it; the day argument plays no
    // part, so its age does not matter. Items without a reason are left out because a NULL among
    // them would block the whole purge.
    return purge(QStringLiteral(
        "DELETE FROM warehouse_writeoff_reason WHERE deleted_at IS NOT NULL AND uuid NOT IN ("
        " SELECT warehouse_writeoff_reason_uuid FROM receipt_item WHERE warehouse_writeoff_reason_uuid IS NOT NULL);"));
}

#include "moc_warehousewriteoffreasonmodel.cpp"
