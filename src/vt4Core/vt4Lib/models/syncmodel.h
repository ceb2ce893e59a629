#pragma once

#include "entities/sync.h"
#include "entities/user.h"
#include "models/entitymodel.h"
#include "repos/recordkind.h"
#include "repos/syncrepo.h"
#include "services/syncdb/shared/changebases.h"
#include "services/env/envvariable.h"
#include "shared/sqltransaction.h"
#include "shared/tableset.h"

#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <concepts>
#include <functional>
#include <type_traits>

class AppException;
class SyncEntity;

// A synchronised record that the journal can record: its key, its table and the JSON of its
// changed properties.
template <typename T>
concept JournalRecord = requires(const T &record) {
    { record.uuid } -> std::convertible_to<QString>;
    { record.tableName() } -> std::convertible_to<QString>;
    { record.changedToJson() } -> std::convertible_to<QJsonObject>;
};

// The outgoing change journal. Writes one row per change into `sync` (or `http_sync` for
// documents bound for the cloud's REST resources), counts the unsent rows (its row count),
// announces this terminal's own rows through `inserted`, hands unsent rows out in batches,
// marks them sent and prunes old sent rows.
//
// Lives on the main thread. Its operations may be called from any thread: the SQL runs on
// the caller's connection (on the pool when called from the main thread), and the returned
// futures finish there without the main event loop. The count and the reset notifications
// are always applied on the main thread; a count read on another thread is queued.
// The count is always read from the database, never kept here by adding changes up: the journal
// tables' triggers keep it in the transaction of every row they take, mark or lose, so a read
// costs one row however long the journal is. Every write, mark and removal reads it again once
// it has committed, inside its own work (the pool task, when it was asked for on the main
// thread), before its future finishes: once the future has finished, the count is applied or
// queued for the main thread. Each count is numbered when it starts, and one that reaches the
// main thread after a later-started one is dropped, so whatever order the threads deliver them
// in, the count shown last is the one that saw every commit before it.
// Called inside a transaction (SqlTransaction) on a pool thread, a write or a mark counts, and
// a write emits `inserted`, only when the outermost scope commits: rows rolled back with the
// caller's work were never journalled.
//
// It also owns the one write path of records, store(): a record, its journal row and the
// announcement of its table in one call, inside the caller's transaction.
class SyncModel : public EntityModel
{
    Q_OBJECT
public:
    // Hears the tables a committed write changed; called on the writer's thread right after
    // the outermost commit (the environment hands the names on to its own thread).
    using Announcer = std::function<void(const TableSet &tables)>;

    // `user` holds the signed-in user whose id rows carry (0 without one); it is read on
    // whichever thread builds a row, which its get() allows.
    explicit SyncModel(const EnvVariable<User> *user = nullptr, QObject *parent = nullptr);

    // Set once, before the model is used; without one nothing is announced.
    void setAnnouncer(Announcer announcer) { m_announcer = std::move(announcer); }

    // Whether store() journals the records it writes, and whose changes they are. This
    // terminal's own changes, journalled or not, date the fields they set on a record first
    // known from another terminal's partial row (PartialRecords).
    enum class Journal {
        // One journal row per record (what RecordKind gives, the changed fields for the
        // reflective records): this terminal's own changes.
        Changes,
        // No journal row: this terminal's own changes that are journalled elsewhere already
        // (documents the cloud accepted directly).
        Skip,
        // No journal row: changes received from other terminals, which their rows date.
        Received,
    };

    // The one write path. Each argument is a record, or a QList of records of one kind (any T
    // with a RecordKind<T>); inside one transaction scope on the calling thread's connection,
    // in this order:
    //   1. writes every record, argument after argument, list order kept;
    //   2. journals one row per record, all in one statement per journal table (none in
    //      read-only mode, or with Journal::Skip or Journal::Received);
    //   3. after the outermost commit: the unsent count grows and `inserted` carries the new
    //      `sync` rows; the announcer hears the table of every argument (an empty list's too),
    //      once per transaction together with every other store() and announce() in it.
    // Transactions: inside the caller's transaction (a flow's body) the scope nests in it and
    // the caller's commit decides; outside one it is a write-locked transaction of its own.
    // A failure of any step undoes all of them, counts, emits and announces nothing, and fails
    // the future (a journal failure is logged as op=save).
    // Threads: off the main thread it runs at once and returns a finished future (wait on it:
    // waitForFinished() rethrows the failure); on the main thread it runs as one pool task.
    //
    //     keg.mark({"used_quantity", "updated_at"});
    //     env->syncModel->store(keg, action).waitForFinished();
    template <StoreBatch... Batches>
    VoidFuture store(const Batches &...batches)
    {
        return store(Journal::Changes, batches...);
    }
    template <StoreBatch... Batches>
    VoidFuture store(Journal journal, const Batches &...batches);

    // Announces tables the caller changed by other means (its own statements), on the same
    // terms as store(): after the outermost commit, merged with the other announcements of
    // the transaction; at once when no transaction is open.
    template <typename... Records>
    void announce()
    {
        announce(TableSet{Records::staticTableName...});
    }
    void announce(const TableSet &tables);

    // Read-only mode (support sessions): every journal operation returns a finished future at
    // once and touches neither the journal tables, nor the count, nor the signal; store() still
    // writes and announces its records, without journal rows.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly.load(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Journals a hand-mapped record (its whole JSON); `silent` keeps it from `inserted`.
    VoidFuture insert(SyncEntity *entity, bool silent);
    // Journals rows built by the caller, unchanged and unannounced.
    VoidFuture insert(const QList<Sync> &rows);
    // Journals rows built by the caller as this terminal's own changes: unchanged, and
    // announced through `inserted` as store() announces its rows.
    VoidFuture insertOwn(const QList<Sync> &rows);
    VoidFuture insertMqttSyncs(const QList<Sync> &rows);
    VoidFuture insertHttpSyncs(const QList<Sync> &rows);

    // Journals the changed properties of synchronised records, one row each, in one write;
    // the records themselves are the caller's (writers of records use store()).
    template <JournalRecord T>
    VoidFuture insert(const T &record);
    template <JournalRecord T>
    VoidFuture insert(const QList<T> &records);

    // Unsent rows in journal order, at most `limit` (negative: all).
    QFuture<QList<Sync>> unsyncEnities(int limit) const;
    QFuture<QList<Sync>> unsyncHttpEntities(int limit) const;
    // The newest rows of `sync`, sent or not, and the unsent ones before them (SyncRepo::recentOn).
    QFuture<QList<Sync>> recentEntities(int newest, int maxRows, qint64 maxBytes) const;

    // Marks rows (by their own uuid) as sent; the count drops by the rows that were unsent.
    VoidFuture synced(const QList<QString> &uuids);
    VoidFuture httpSynced(const QList<QString> &uuids);

    // Sent rows of `sync` kept by the pruning.
    static constexpr int kKeptSentRows = 5000;

public Q_SLOTS:
    // Counts the unsent rows of both tables again; `uuid` is not used.
    VoidFuture update(QString uuid = QString()) override;
    // Prunes sent rows (the newest kKeptSentRows of `sync` stay) and the bases of changes older
    // than ChangeBases keeps; `day` is not used.
    VoidFuture removeOldEntity(int day = 0) override;
    // Removes every http_sync row of one document, sent or not.
    VoidFuture removeHttpEntity(QString entityUuid);

Q_SIGNALS:
    // Rows just journalled for this terminal's own changes.
    void inserted(QList<Sync> sync);

private:
    // What one store() call has to journal and announce.
    struct Staged
    {
        QList<Sync> sync;
        QList<Sync> httpSync;
        TableSet tables;
    };
    template <typename T>
    void stage(Staged &staged, Journal journal, T &record) const;
    template <typename T>
    void stage(Staged &staged, Journal journal, QList<T> &records) const;
    // `version`: the record's version (ChangeBases), which its row carries.
    template <typename T>
    void stageRow(Staged &staged, const T &record, const RecordRule::Version &version = {}) const;
    // Tells what is remembered of a record first known from another terminal's partial row that
    // this terminal's own change set the record's changed fields.
    template <typename T>
    static void noteOwn(const T &record);
    // Notes what the fields a record's change sets held before it is written (ChangeBases), so
    // that another terminal's change of the same second is judged against the record it was
    // made on. The change is made on the stored version: made within its second it keeps that
    // second, holds what that version holds and carries the other fields that second's changes
    // set (they are marked). Returns its version.
    template <typename T>
    static RecordRule::Version noteBefore(T &record);
    static ChangeBases::OwnChange noteBeforeChange(const QString &table, const QString &uuid, const QJsonObject &changed,
                                                   qint64 time);
    static void noteOwnChange(const QString &table, const QString &uuid, const QJsonObject &changed, qint64 time);
    // Writes the staged journal rows and keeps the announcement for after the commit.
    void finish(const Staged &staged);
    // A journal row of a change made now by the current user.
    Sync newRow(Sync row) const;

    template <JournalRecord T>
    Sync journalRow(const T &record) const;
    qint32 currentUserId() const;

    VoidFuture write(const QList<Sync> &rows, SyncRepo::Table table, bool announce);
    VoidFuture mark(const QList<QString> &uuids, SyncRepo::Table table);
    // Counts the unsent rows on this thread's connection and hands the count to the main
    // thread; throws DBException.
    void countOn(const QSqlDatabase &db);
    // countOn() after a change committed on this thread's connection (never the main thread's:
    // a change asked for there runs on the pool); a failure is logged, the count stays as it was.
    void countAgain(const QSqlDatabase &db);
    // Applies a count numbered `ticket` on the main thread, between reset notifications,
    // unless a later-numbered one is applied already; ticket 0 only resets, keeping the count.
    void applyCount(quint64 ticket, int count);

    static QString failureText(const char *op, const AppException &e);

    int unsyncCount = 0;
    // Numbers of the counts begun (any thread) and of the last one applied (main thread).
    std::atomic<quint64> m_counts{0};
    quint64 m_appliedCount = 0;
    const EnvVariable<User> *user = nullptr;
    std::atomic<bool> m_readOnly{false};
    Announcer m_announcer;
};

template <StoreBatch... Batches>
VoidFuture SyncModel::store(Journal journal, const Batches &...batches)
{
    // Copies of their own: an own change's time may move on as it is written (ChangeBases).
    return SqlTransaction::runWrite([this, journal, ... records = batches]() mutable {
        Staged staged;
        (stage(staged, journal, records), ...);
        finish(staged);
    });
}

template <typename T>
void SyncModel::stageRow(Staged &staged, const T &record, const RecordRule::Version &version) const
{
    Sync row = newRow(RecordKind<T>::journalRow(record));
    if (version.isValid())
        row.body.insert(QLatin1String(RecordRule::kChangesKey), RecordRule::toJson(version));
    if constexpr (RecordKind<T>::journal == SyncRepo::Table::Sync)
        staged.sync.append(std::move(row));
    else
        staged.httpSync.append(std::move(row));
}

template <typename T>
RecordRule::Version SyncModel::noteBefore(T &record)
{
    if constexpr (ReflectiveRecord<T>) {
        if constexpr (std::is_same_v<decltype(record.updated_at), qint64>) {
            const ChangeBases::OwnChange own =
                noteBeforeChange(T::staticTableName, record.uuid, record.changedToJson(), record.updated_at);
            record.updated_at = own.time;
            for (const QString &field : own.fields)
                record.markChanged(field.toLatin1().constData());
            return own.version;
        }
    }
    return {};
}

template <typename T>
void SyncModel::noteOwn(const T &record)
{
    if constexpr (ReflectiveRecord<T>) {
        qint64 time = 0;
        if constexpr (std::is_same_v<decltype(record.updated_at), qint64>)
            time = record.updated_at;
        noteOwnChange(T::staticTableName, record.uuid, record.changedToJson(), time);
    }
}

template <typename T>
void SyncModel::stage(Staged &staged, Journal journal, T &record) const
{
    // Another terminal's changes were noted by the merge that let them through.
    const RecordRule::Version version = journal != Journal::Received ? noteBefore(record) : RecordRule::Version();
    RecordKind<T>::write(record);
    if (journal != Journal::Received)
        noteOwn(record);
    if (journal == Journal::Changes && !isReadOnly())
        stageRow(staged, record, version);
    if (const QString table = RecordKind<T>::announced(); !table.isEmpty())
        staged.tables.insert(table);
}

template <typename T>
void SyncModel::stage(Staged &staged, Journal journal, QList<T> &records) const
{
    QList<RecordRule::Version> versions;
    if (journal != Journal::Received) {
        versions.reserve(records.size());
        for (T &record : records)
            versions.append(noteBefore(record));
    }
    RecordKind<T>::write(records);
    if (journal != Journal::Received) {
        for (const T &record : records)
            noteOwn(record);
    }
    if (journal == Journal::Changes && !isReadOnly()) {
        for (qsizetype i = 0; i < records.size(); ++i)
            stageRow(staged, records.at(i), i < versions.size() ? versions.at(i) : RecordRule::Version());
    }
    if (const QString table = RecordKind<T>::announced(); !table.isEmpty())
        staged.tables.insert(table);
}

template <JournalRecord T>
Sync SyncModel::journalRow(const T &record) const
{
    Sync row;
    row.uuid = SyncRepo::newUuid();
    row.entity_uuid = record.uuid;
    row.name = record.tableName();
    row.body = record.changedToJson();
    row.is_sync = false;
    row.updated_at = QDateTime::currentSecsSinceEpoch();
    row.updated_by = currentUserId();
    return row;
}

template <JournalRecord T>
VoidFuture SyncModel::insert(const T &record)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    return write({journalRow(record)}, SyncRepo::Table::Sync, true);
}

template <JournalRecord T>
VoidFuture SyncModel::insert(const QList<T> &records)
{
    if (isReadOnly())
        return QtFuture::makeReadyFuture();
    QList<Sync> rows;
    rows.reserve(records.size());
    for (const T &record : records)
        rows.append(journalRow(record));
    return write(rows, SyncRepo::Table::Sync, true);
}
