/*
 * Keeps an in-memory list of log rows that grows with each committed insert and is never filled
 * from the table. The write runs first and the row is appended on the model's thread after the
 * commit. A purge deletes from the table only, so the held list keeps its rows.
 */
#include "models/chzlogmodel.h"

#include "repos/entityrepo.h"

ChzLogModel::ChzLogModel(QObject *parent) : EntityListModel("[MODEL][CHZLOG]", parent) {}

QHash<int, QByteArray> ChzLogModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {ReqIdRole, "reqIdRole"}, {ReqTimestampRole, "reqTimestampRole"}, {CodeRole, "codeRole"},
        {IsSyncRole, "isSyncRole"},
    };
    return names;
}

QVariant ChzLogModel::value(const ChzLog &log, int role) const
{
    switch (role) {
    case ReqIdRole: return log.req_id;
    case ReqTimestampRole: return log.req_timestamp;
    case CodeRole: return log.code;
    case IsSyncRole: return log.is_sync;
    default: return QVariant();
    }
}

VoidFuture ChzLogModel::update(QString)
{
    ModelFrame::Done done = ModelFrame::started();
    ModelFrame::onOwnerThread(this, [this, done] {
        install(snapshot());
        done->finish();
    });
    return done->future();
}

VoidFuture ChzLogModel::insert(ChzLog log)
{
    // Waiting inside the write rethrows a failed insert before the row change is registered. The
    // append position is read when the change is applied, so rows added meanwhile are counted.
    return writeThenChange([log] { EntityRepo::insert(log).waitForFinished(); },
                           [log](Edit &edit) { edit.insert(edit.size(), log); }, ModelFrame::OnFailure::FailUnlogged);
}

// With day 30 the modifier becomes "-30 day". With -5 it becomes "--5 day", which SQLite rejects
// as NULL, and a comparison with NULL matches no row.
VoidFuture ChzLogModel::removeOldEntity(int day)
{
    // The request time is decimal text: compare it as a number, not letter by letter.
    return purge(QStringLiteral(" DELETE FROM chz_logs WHERE CAST(req_timestamp AS INTEGER)"
                                " < CAST(strftime('%s', 'now', '-' || ? || ' day') AS INTEGER)"),
                 {day});
}

#include "moc_chzlogmodel.cpp"
