/*
 * Keeps the list of shifts in step with the shift table. update() loads it with the highest number
 * first; insert() writes shifts and then puts them into the rows through upsert(), and
 * applyStored() does only the second part for shifts written by its caller. Lookups scan the held
 * rows from the top, so the list order decides which match wins. The purge works on the table and
 * spares shifts that are still needed.
 */
#include "models/shiftmodel.h"

#include "repos/entityrepo.h"
#include "repos/syncrepo.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A held shift with the uuid is overwritten in place; a new one goes to row 0.
void upsert(ShiftModel::Edit &edit, const Shift &shift)
{
    bool held = false;
    // Goes on after a match, so every row with the uuid gets the new record.
    for (int row = 0; row < edit.size(); ++row) {
        if (edit.rows().list.at(row).uuid == shift.uuid) {
            edit.replace(row, shift);
            held = true;
        }
    }
    // Row 0 suits the load's order when the new shift has the highest number.
    if (!held)
        edit.insert(0, shift);
}

} // namespace

ShiftModel::ShiftModel(QObject *parent) : EntityListModel("[MODEL][SHIFT]", parent) {}

QHash<int, QByteArray> ShiftModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},           {UuidRole, "uuidRole"},           {ParentUuidRole, "parentUuidRole"},
        {TypeRole, "typeRole"},       {NumberRole, "numberRole"},       {UserIdRole, "userIdRole"},
        {CreatedByRole, "createdByRole"}, {CreatedAtRole, "createdAtRole"}, {UpdatedAtRole, "updatedAtRole"},
        {ClosedAtRole, "closedAtRole"},
    };
    return names;
}

QVariant ShiftModel::value(const Shift &shift, int role) const
{
    switch (role) {
    case IdRole: return shift.id;
    case UuidRole: return shift.uuid;
    case ParentUuidRole: return shift.parent_uuid;
    case TypeRole: return shift.type;
    case NumberRole: return shift.number;
    case UserIdRole: return shift.user_id;
    case CreatedByRole: return shift.created_by;
    case CreatedAtRole: return qlonglong(shift.created_at);
    case UpdatedAtRole: return qlonglong(shift.updated_at);
    case ClosedAtRole: return qlonglong(shift.closed_at);
    default: return QVariant();
    }
}

Shift ShiftModel::at(int row) const
{
    return recordAt(row);
}

Shift ShiftModel::byUuid(QString uuid) const
{
    return firstWhere([&uuid](const Shift &s) { return s.uuid == uuid; });
}

int ShiftModel::indexOf(const QString &uuid) const
{
    return rowWhere([&uuid](const Shift &s) { return s.uuid == uuid; });
}

Shift ShiftModel::lastGeneral() const
{
    // With the highest number first, this is the newest general shift.
    return firstWhere([](const Shift &s) { return s.type == Shift::GENERAL_TYPE; });
}

VoidFuture ShiftModel::update(QString)
{
    return load(QStringLiteral("SELECT s.* FROM shift s ORDER BY s.number DESC;"));
}

VoidFuture ShiftModel::insert(const Shift &shift)
{
    return writeThenChange([shift] { EntityRepo::insert(shift).waitForFinished(); },
                           [shift](Edit &edit) { upsert(edit, shift); });
}

VoidFuture ShiftModel::insert(const QList<Shift> &shiftList)
{
    return writeThenChange([shiftList] { EntityRepo::insert(shiftList).waitForFinished(); },
                           [shiftList](Edit &edit) {
                               // The order given matters, as each new shift goes on top: 8 then 9
                               // put onto a list starting with 7 gives 9, 8, 7.
                               for (const Shift &shift : shiftList)
                                   upsert(edit, shift);
                           });
}

void ShiftModel::applyStored(const QList<Shift> &shifts)
{
    changeAfterCommit([shifts](Edit &edit) {
        for (const Shift &shift : shifts)
            upsert(edit, shift);
    });
}

// The two bound values must keep the order of the placeholders: the day, then the held uuids. The
// uuids travel as one JSON text that json_each() unpacks, so the statement stays the same for any
// number of them. A dayOld of 2 gives the modifier '-2 day'. A shift whose closed_at is NULL is
// never matched, since the comparison is then NULL.
VoidFuture ShiftModel::removeOldEntity(int dayOld, const QStringList &held)
{
    // The modifier is built in SQL from the bound day: "--2 day" (a negative day) is refused by
    // strftime, whose NULL then matches no row.
    return purge(QStringLiteral(
                     " DELETE FROM shift WHERE closed_at < strftime('%s', 'now', '-' || ? || ' day')"
                     " AND uuid NOT IN ("
                     " SELECT uuid FROM shift"
                     " WHERE (type = 'general' AND number = (SELECT MAX(number) FROM shift WHERE type = 'general'))"
                     " OR (type = 'personal' AND number = (SELECT MAX(number) FROM shift AS s2"
                     " WHERE s2.type = 'personal' AND s2.user_id = shift.user_id)))"
                     // Still named by an order: the order purge, which reads the shift, takes the order first.
                     " AND uuid NOT IN (SELECT shift_uuid FROM `order` WHERE shift_uuid IS NOT NULL)"
                     " AND uuid NOT IN (SELECT value FROM json_each(?)) AND uuid NOT IN (")
                     + SyncRepo::unsentEntitiesSelect() + QStringLiteral(");"),
                 {dayOld, QString::fromUtf8(
                              QJsonDocument(QJsonArray::fromStringList(held)).toJson(QJsonDocument::Compact))});
}

VoidFuture ShiftModel::removeOldEntity(int dayOld)
{
    // The empty list is bound as [], which json_each() turns into no rows, so that condition
    // spares nothing.
    return removeOldEntity(dayOld, {});
}

#include "moc_shiftmodel.cpp"
