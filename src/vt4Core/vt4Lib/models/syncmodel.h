#pragma once

#include "entities/sync.h"
#include "models/entitymodel.h"
#include "repos/syncrepo.h"
#include "entities/user.h"
#include "services/env/envvariable.h"

#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <concepts>
#include <functional>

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
// are always applied on the main thread; a change coming from another thread is queued.
// Called inside a transaction (SqlTransaction) on a pool thread, a write or a mark changes the
// count, and a write emits `inserted`, only when the outermost scope commits: rows rolled back
// with the caller's work were never journalled.
class SyncModel : public EntityModel
{
    Q_OBJECT
public:
    // `user` holds the signed-in user whose id rows carry (0 without one); it is read on
    // whichever thread builds a row, which its get() allows.
    explicit SyncModel(const EnvVariable<User> *user = nullptr, QObject *parent = nullptr);

    // Read-only mode (support sessions): every operation returns a finished future at once
    // and touches neither the tables, nor the count, nor the signal.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly.load(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Journals a hand-mapped record (its whole JSON); `silent` keeps it from `inserted`.
    VoidFuture insert(SyncEntity *entity, bool silent);
    // Journals rows built by the caller, unchanged and unannounced.
    VoidFuture insert(const QList<Sync> &rows);
    VoidFuture insertMqttSyncs(const QList<Sync> &rows);
    VoidFuture insertHttpSyncs(const QList<Sync> &rows);

    // Journals the changed properties of synchronised records, one row each, in one write.
    template <JournalRecord T>
    VoidFuture insert(const T &record);
    template <JournalRecord T>
    VoidFuture insert(const QList<T> &records);

    // Unsent rows in journal order, at most `limit` (negative: all).
    QFuture<QList<Sync>> unsyncEnities(int limit) const;
    QFuture<QList<Sync>> unsyncHttpEntities(int limit) const;

    // Marks rows (by their own uuid) as sent; the count drops by the rows that were unsent.
    VoidFuture synced(const QList<QString> &uuids);
    VoidFuture httpSynced(const QList<QString> &uuids);

    // Sent rows of `sync` kept by the pruning.
    static constexpr int kKeptSentRows = 5000;

public Q_SLOTS:
    // Counts the unsent rows of both tables again; `uuid` is not used.
    VoidFuture update(QString uuid = QString()) override;
    // Prunes sent rows (the newest kKeptSentRows of `sync` stay); `day` is not used.
    VoidFuture removeOldEntity(int day = 0) override;
    // Removes every http_sync row of one document, sent or not.
    VoidFuture removeHttpEntity(QString entityUuid);

Q_SIGNALS:
    // Rows just journalled for this terminal's own changes.
    void inserted(QList<Sync> sync);

private:
    template <JournalRecord T>
    Sync journalRow(const T &record) const;
    qint32 currentUserId() const;

    VoidFuture write(const QList<Sync> &rows, SyncRepo::Table table, bool announce);
    VoidFuture mark(const QList<QString> &uuids, SyncRepo::Table table);
    // Applies a change of the count on the main thread, between reset notifications.
    void changeCount(int delta);
    void setCount(int count);
    void applyOnOwnerThread(std::function<int(int)> next);

    static QString failureText(const char *op, const AppException &e);

    int unsyncCount = 0;
    const EnvVariable<User> *user = nullptr;
    std::atomic<bool> m_readOnly{false};
};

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
