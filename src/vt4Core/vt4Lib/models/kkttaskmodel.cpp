/*
 * Shows the stored fiscal-register tasks and trims the old ones by age. update() reads the whole
 * table, finished tasks or not, so removeOldEntity() is what keeps the list short. The purge
 * leaves alone the tasks that the select from SyncRepo returns.
 */
#include "models/kkttaskmodel.h"

#include "repos/syncrepo.h"

KktTaskModel::KktTaskModel(QObject *parent) : EntityListModel("[MODEL][KKTTASK]", parent) {}

QHash<int, QByteArray> KktTaskModel::roleNames() const
{
    // These names carry no "Role" suffix, so a delegate binds to "uuid" here.
    static const QHash<int, QByteArray> names{
        {UuidRole, "uuid"},
        {KktUuidRole, "kktUuid"},
        {KktNameRole, "kktName"},
        {TaskNameRole, "taskName"},
        {JsonTaskRole, "jsonTask"},
        {JsonAnswerRole, "jsonAnswer"},
        {IsCompletedRole, "isCompleted"},
        {ErrorCodeRole, "errorCode"},
        {ErrorMessageRole, "errorMessage"},
        {CompletedAtRole, "completedAt"},
        {CreatedByRole, "createdBy"},
        {CreatedAtRole, "createdAt"},
        {UpdatedAtRole, "updatedAt"},
    };
    return names;
}

QVariant KktTaskModel::value(const KktTask &task, int role) const
{
    switch (role) {
    case UuidRole: return task.uuid;
    case KktUuidRole: return task.kkt_uuid;
    case KktNameRole: return task.kkt_name;
    case TaskNameRole: return task.name;
    case JsonTaskRole: return task.body;
    case JsonAnswerRole: return task.answer;
    case IsCompletedRole: return task.is_completed;
    case ErrorCodeRole: return task.error_code;
    case ErrorMessageRole: return task.error_message;
    case CompletedAtRole: return qlonglong(task.completed_at);
    case CreatedByRole: return task.created_by;
    case CreatedAtRole: return qlonglong(task.created_at);
    case UpdatedAtRole: return qlonglong(task.updated_at);
    default: return QVariant();
    }
}

KktTask KktTaskModel::byUuid(const QString &uuid) const
{
    return firstWhere([&uuid](const KktTask &t) { return t.uuid == uuid; });
}

VoidFuture KktTaskModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM kkt_task ORDER BY updated_at DESC;"));
}

VoidFuture KktTaskModel::removeOldEntity(int day)
{
    // The pieces join into a modifier such as '-30 day', and strftime gives the cutoff in Unix
    // seconds: at 1700000000 that is 1697408000. Day 0 puts the cutoff at the present second. A
    // negative day makes '--5 day', which SQLite cannot parse; the cutoff is then NULL and no row
    // matches. Only one value is bound, so the select pasted in must bring no placeholder of its
    // own.
    return purge(QStringLiteral(" DELETE FROM kkt_task WHERE (updated_at < strftime('%s', 'now', '-' || ? || ' day'))"
                                " AND uuid NOT IN (")
                     + SyncRepo::unsentEntitiesSelect() + QStringLiteral(")"),
                 {day});
}

#include "moc_kkttaskmodel.cpp"
