/*
 * Keeps the halls that are not soft-deleted and finds them by id, uuid or position. update() sets
 * the row order, and firstHall() depends on it, since it takes row 0 as the first hall.
 */
#include "models/hallmodel.h"

HallModel::HallModel(QObject *parent) : EntityListModel("[MODEL][HALL]", parent) {}

QHash<int, QByteArray> HallModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{IdRole, "idRole"}, {UuidRole, "uuidRole"}, {TextRole, "textRole"}};
    return names;
}

QVariant HallModel::value(const Hall &hall, int role) const
{
    switch (role) {
    case IdRole: return hall.id;
    case UuidRole: return hall.uuid;
    case TextRole: return hall.name;
    default: return QVariant();
    }
}

int HallModel::indexOf(const int &id) const
{
    return rowWhere([id](const Hall &h) { return h.id == id; });
}

QString HallModel::firstHall() const
{
    // The snapshot stays in a local because the pointer below leads into its rows; it must outlive
    // the copy of the uuid.
    const Snapshot rows = snapshot();
    const Hall *first = rows->at(0);
    return first ? first->uuid : QString();
}

Hall HallModel::byUuid(const QString &uuid) const
{
    return firstWhere([&uuid](const Hall &h) { return h.uuid == uuid; });
}

VoidFuture HallModel::update(QString)
{
    // This order decides firstHall(): of halls created at 100 and 200, the one from 100 is row 0.
    // Halls with equal created_at have no fixed order.
    return load(QStringLiteral("SELECT * FROM hall WHERE deleted_at IS NULL ORDER BY created_at ASC;"));
}

VoidFuture HallModel::removeOldEntity(int)
{
    // TABLE is an SQL keyword, hence the backticks around that name.
    return purge(QStringLiteral(" DELETE FROM hall WHERE deleted_at IS NOT NULL"
                                " AND uuid NOT IN ( SELECT hall_uuid FROM `table` WHERE hall_uuid IS NOT NULL )"));
}

#include "moc_hallmodel.cpp"
