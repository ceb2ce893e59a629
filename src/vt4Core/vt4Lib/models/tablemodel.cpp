/*
 * Feeds the base list model with queries for tables not marked deleted and maps each record to
 * view roles. The load and the purge split the rows by deleted_at: the first takes those where it
 * is NULL, the second deletes from the rest.
 */
#include "models/tablemodel.h"

TableModel::TableModel(QObject *parent) : EntityListModel("[MODEL][TABLE]", parent) {}

QHash<int, QByteArray> TableModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},   {UuidRole, "uuidRole"},     {HallUuidRole, "hallUuidRole"}, {NameRole, "nameRole"},
        {XRole, "xRole"},     {YRole, "yRole"},           {WidthRole, "widthRole"},       {HeightRole, "heightRole"},
        {ShapeRole, "shapeRole"}, {MaxGuestRole, "maxGuestRole"},
    };
    return names;
}

QVariant TableModel::value(const Table &table, int role) const
{
    switch (role) {
    case IdRole: return table.id;
    case UuidRole: return table.uuid;
    case HallUuidRole: return table.hall_uuid;
    case NameRole: return table.name;
    case XRole: return table.x;
    case YRole: return table.y;
    case WidthRole: return table.width;
    case HeightRole: return table.height;
    case ShapeRole: return table.shape;
    case MaxGuestRole: return table.max_guests;
    default: return QVariant();
    }
}

Table TableModel::byUuid(QString uuid) const
{
    return firstWhere([&uuid](const Table &t) { return t.uuid == uuid; });
}

// The uuid argument is ignored: one changed table still rereads the whole list.
VoidFuture TableModel::update(QString)
{
    return load(QStringLiteral("SELECT t.* FROM `table` t WHERE deleted_at IS NULL;"));
}

VoidFuture TableModel::removeOldEntity(int)
{
    // The inner IS NOT NULL matters: a single NULL in a NOT IN list keeps the condition from ever
    // being true, so one order without a table would stop every deletion.
    return purge(QStringLiteral(" DELETE FROM `table` WHERE deleted_at IS NOT NULL"
                                " AND uuid NOT IN ( SELECT table_uuid FROM `order` WHERE table_uuid IS NOT NULL )"));
}

#include "moc_tablemodel.cpp"
