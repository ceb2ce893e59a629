#pragma once

#include "entities/sync.h"
#include "services/syncdb/isyncdbservice.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QTimer>

class AppException;
class VTAPI;

// Keeps point.db and the cloud back office in step. Every "http_sync_ms" (at least 1000 ms)
// and on demand it starts two jobs on the global pool: the exchange (upload a batch of the
// sync journal, download what changed since the last exchange) and the REST replay of the
// http journal. Lives on the main thread; the jobs block pool threads only.
class BackSyncDBService : public ISyncDBService
{
    Q_OBJECT
public:
    // Longest time stop() and manualSync() wait on the main thread before abandoning the jobs
    // (their requests are cancelled; what they did not send stays in the journal). They run
    // when the program quits, which must end within a few seconds: not the requests' own
    // 30 s time-out.
    static constexpr int StopWaitMs = 5000;
    // Floor of the timer's period.
    static constexpr int MinPeriodMs = 1000;

    BackSyncDBService(VTAPI *api, AppEnv *env, QObject *parent = nullptr);
    ~BackSyncDBService() override;

    bool isConnect() const override;
    QFuture<QJsonObject> httpRequestFuture(const QJsonObject &request) override;

    // Starts an exchange unless one is running; returns the running one. Without `force`
    // it uploads nothing and only downloads.
    QFuture<void> terminalSync(bool force);
    // Starts a replay unless one is running; returns the running one. Without `force` it sends nothing.
    QFuture<void> httpSync(bool force);
    // While online, sends the journal to the cloud within the bound: first the rows of other
    // terminals still being journalled (insertBackSync), then exchanges until one finds the
    // journal sent or fails, then a replay. Returns a finished future.
    QFuture<void> manualSync();
    // An exchange followed by a replay, as one future.
    QFuture<void> forciblySync();
    // Sends a replay batch request by request on the calling thread; throws the first failure.
    void httpRequest(const QJsonObject &batch);

    // Writes downloaded rows into a local table (on the calling thread's connection); throws on failure.
    void updateTable(QString table, const QJsonArray &rows);
    // Column names of a local table in column order; throws DBException.
    QList<QString> tableColumnNames(const QString &table) const;
    // "(?,?,?)" groups: `rows` groups of `columns` parameters.
    QString sqlPlaceholder(int columns, int rows) const;
    // The assignments of an upsert: every column from the incoming row.
    QString conflictPlaceholder(const QList<QString> &columns) const;
    // One journal row per changed record, bodies merged in row order.
    QList<Sync> mergeSyncs(const QList<Sync> &rows) const;

    bool isFirstSyncPending() const;
    int syncErrors() const;
    int httpErrors() const;
    bool isTimerActive() const { return timer.isActive(); }
    int timerInterval() const { return timer.interval(); }
    // The bound of stop() and manualSync() (StopWaitMs unless changed).
    void setStopWaitMs(int ms);

    static const QList<QString> &backSyncTables();
    static const QMap<QString, QString> &syncTables();
    static const QMap<QString, QString> &httpPaths();

public Q_SLOTS:
    void run() override;
    void stop() override;
    // Journals again, for the cloud, rows another terminal sent; returns at once (the write
    // runs on the pool, and stop() and manualSync() wait for it).
    void insertBackSync(const QJsonObject &body);

Q_SIGNALS:
    void syncError(QString error);
    void timeout(int sec);
    void httpSyncFinished();

private Q_SLOTS:
    void update();

private:
    struct TableInfo {
        QList<QString> columns;
        QString key; // "uuid", "id" or empty when the table has no one-column key
    };

    void exchange(bool force);
    void exchangeFailed(const AppException &e);
    [[noreturn]] static void rejectReply(const QString &reason);
    TableInfo tableInfo(const QString &table) const;
    void writeRows(const QString &table, const TableInfo &info, const QJsonArray &rows);
    void replay(bool force);
    void replayFailed(const AppException &e);
    static bool replayTarget(const QString &table, QJsonObject *document, QString *operation, QString *target,
                             const QString &keyMember);
    static QFuture<QJsonObject> sendDocument(VTAPI *api, const QString &operation, const QJsonObject &document,
                                             const QString &target);
    bool waitForJobs(int timeoutMs);
    // The journal writes of insertBackSync not yet finished.
    QList<QFuture<void>> pendingWrites();
    bool takeFirstSync();
    int periodMs() const;

    VTAPI *api;
    QTimer timer;
    mutable QMutex m_lock; // firstSync, the counters and the two futures
    bool firstSync = true;
    QFuture<void> terminalSyncFuture;
    QFuture<void> httpSyncFuture;
    QList<QFuture<void>> m_writes;
    // How the last exchange ended: taken by the cloud, and with a batch as large as a batch
    // may be (more may wait).
    bool m_lastExchangeOk = false;
    bool m_lastBatchFull = false;
    int syncErrorCount = 0;
    int httpErrorCount = 0;
    QSet<QString> m_unsendable; // http journal rows that can never be sent, left out of this run's batches
    QSet<QString> m_refused;    // http journal rows the cloud refused for good; retried without taking batch places
    int m_stopWaitMs = StopWaitMs;
};
