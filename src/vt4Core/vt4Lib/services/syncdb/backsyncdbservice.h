#pragma once

#include "entities/sync.h"
#include "services/syncdb/askback.h"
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

#include <functional>
#include <memory>

class AppException;
class VTAPI;

// Keeps point.db and the cloud back office in step. Every "http_sync_ms" (at least 1000 ms)
// and on demand it starts two jobs on the global pool: the exchange (upload a batch of the
// sync journal, download what changed since the last exchange) and the REST replay of the
// http journal. Lives on the main thread; the jobs block pool threads only.
//
// The cycle runs from run() (a sign-in) to stop() or pause(). While it runs, a change of the
// online state parks it or starts it again; a stopped cycle stays stopped whatever that state
// does, and announces no first synchronisation, until the next run().
class BackSyncDBService : public ISyncDBService
{
    Q_OBJECT
public:
    // Whether manualSync() tries the cloud while the point counts itself offline.
    enum class Reach { WhileOnline, EvenOffline };

    // Longest time stop() and manualSync() wait on the main thread before abandoning the jobs
    // (their requests are cancelled; what they did not send stays in the journal). They run
    // when the program quits, which must end within a few seconds: not the requests' own
    // 30 s time-out.
    static constexpr int StopWaitMs = 5000;
    // Floor of the timer's period.
    static constexpr int MinPeriodMs = 1000;
    // The `config` key set once this database holds the cloud's kitchen-times records of its
    // lines: handed by a download from the beginning, or asked back once by a database that
    // an earlier version filled without them.
    static inline const QString KitchenTimesHeldKey = QStringLiteral("kitchen_times_held");

    BackSyncDBService(VTAPI *api, AppEnv *env, QObject *parent = nullptr);
    ~BackSyncDBService() override;

    bool isConnect() const override;
    QFuture<QJsonObject> httpRequestFuture(const QJsonObject &request) override;

    // Starts an exchange unless one is running; returns the running one. Without `force`
    // it uploads nothing and only downloads. A successful exchange ends by starting the asking
    // back (AskBack), a job of its own that later exchanges do not wait for, when it is due: for
    // the cloud's kitchen-times records of the lines until the database holds them
    // (KitchenTimesHeldKey), and for the rows of the records of synchronised tables it
    // remembers as hollow (PartialRecords) while any is left.
    QFuture<void> terminalSync(bool force);
    // The running or last asking back.
    QFuture<void> askBack() const;
    // The time budget of the first asking back of each kind (VTAPI::RequestTimeoutMs unless
    // changed); their growth and pauses start over.
    void setAskBackBudgetMs(int ms);
    // Starts a replay unless one is running; returns the running one. Without `force` it sends nothing.
    QFuture<void> httpSync(bool force);
    // While online (or whatever the online state with EvenOffline), sends the journal to the
    // cloud within the bound: first the rows of other terminals still being journalled
    // (insertBackSync), then exchanges until one finds the journal sent or fails, then a
    // replay. The timer runs again afterwards while online. Returns a finished future.
    QFuture<void> manualSync(Reach reach = Reach::WhileOnline);
    // An exchange followed by a replay, as one future.
    QFuture<void> forciblySync();
    // Sends a replay batch request by request on the calling thread; throws the first failure.
    void httpRequest(const QJsonObject &batch);

    // Writes downloaded rows into a local table (on the calling thread's connection); throws on failure.
    // A row of a record the terminals change (order, receipt, receipt line, recipe change,
    // kitchen times) is taken when not older than the stored one and sets the columns it
    // carries; other rows replace the stored row whole.
    void updateTable(QString table, const QJsonArray &rows);
    // Column names of a local table in column order; throws DBException.
    QList<QString> tableColumnNames(const QString &table) const;
    // "(?,?,?)" groups: `rows` groups of `columns` parameters.
    QString sqlPlaceholder(int columns, int rows) const;
    // The assignments of an upsert: each of `columns` from the incoming row.
    QString conflictPlaceholder(const QList<QString> &columns) const;
    // One journal row per changed record, bodies merged in row order.
    QList<Sync> mergeSyncs(const QList<Sync> &rows) const;

    bool isFirstSyncPending() const;
    // Between run() and stop() or pause().
    bool isStarted() const;
    int syncErrors() const;
    int httpErrors() const;
    // What the last exchange failed with, as it was thrown (a refusal of the cloud keeps the
    // cloud's answer); null while one runs and once one succeeded.
    std::shared_ptr<const AppException> lastExchangeFailure() const;
    bool isTimerActive() const { return timer.isActive(); }
    int timerInterval() const { return timer.interval(); }
    // The bound of stop() and manualSync() (StopWaitMs unless changed).
    void setStopWaitMs(int ms);

    static const QList<QString> &backSyncTables();
    static const QMap<QString, QString> &syncTables();
    static const QMap<QString, QString> &httpPaths();

public Q_SLOTS:
    // Starts the cycle, or parks it while offline (a first synchronisation is then announced).
    void run() override;
    // Ends the cycle until the next run() and waits for its jobs (bounded): the next run() is a
    // new sign-in and announces a first synchronisation again.
    void stop() override;
    // Ends the cycle as stop() does, but a later run() goes on where it was: no first
    // synchronisation is announced again.
    void pause();
    // Journals again, for the cloud, rows another terminal sent; returns at once (the write
    // runs on the pool, and stop() and manualSync() wait for it).
    void insertBackSync(const QJsonObject &body);

Q_SIGNALS:
    void syncError(QString error);
    void timeout(int sec);
    void httpSyncFinished();

private Q_SLOTS:
    void update();
    void onlineChanged();

private:
    struct TableInfo {
        QList<QString> columns;
        QString key; // "uuid", "id" or empty when the table has no one-column key
    };
    struct Download {
        QString table;
        QJsonArray rows;
        TableInfo info;
    };
    // Whether an exchange may ask the cloud back for rows it was never handed (not when it only
    // sends the journal before a quit or a removal).
    enum class Asking { No, WhenDue };

    QFuture<void> startExchange(bool force, bool evenOffline, Asking asking);
    void exchange(bool force, bool evenOffline, Asking asking);
    void exchangeFailed(const AppException &e);
    // The reply's tables of syncTables() (only `only` when given), each whole and keyed, checked
    // before anything is written; throws on a malformed reply.
    QList<Download> downloads(const QJsonObject &reply, const QString &only = QString()) const;
    // The records of synchronised tables remembered as hollow: table -> uuid -> earliest change.
    using Hollow = QHash<QString, QHash<QString, qint64>>;
    // Starts the asking back of what is due, unless it runs; reads what is missing on the
    // calling thread's connection. Throws DBException.
    void startAskBack();
    void runAskBack(bool kitchen, const Hollow &hollow);
    // One attempt of `kind` for `asked`: `work` within the budget, returning what is left.
    void askBackOnce(AskBack &kind, const QString &tables, const QSet<QString> &asked,
                     const std::function<QSet<QString>(int budgetMs)> &work);
    // Asks the cloud, within `budgetMs`, for the rows of `tables` changed since `after`; checks
    // the whole answer, then writes the rows `keep` picks of each chunk of each table's rows, in
    // a transaction of its own (which `keep` reads in). Throws on failure or once stopped. The
    // rows the answer held, and those kept.
    struct AskedBack {
        qint64 rows = 0;
        qint64 kept = 0;
        qint64 bytes = 0;
    };
    AskedBack askBackRows(const QStringList &tables, qint64 after, int budgetMs,
                          const std::function<QJsonArray(const QString &table, const QList<QJsonObject> &rows)> &keep);
    // Asks for the kitchen-times records of the period of the lines this database holds
    // (AskBack), and keeps those of the lines it holds; throws on failure, the key left unset.
    void askBackKitchenTimes(int budgetMs);
    // Asks for the rows of the `hollow` records' tables of their period and writes those of the
    // records (completing them by the one rule); what is still remembered of them afterwards.
    QSet<QString> askBackHollowRecords(int budgetMs, const Hollow &hollow);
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
    // Ends the cycle: no timer, no restart by the online state, jobs waited for.
    void end();
    bool takeFirstSync();
    int periodMs() const;

    VTAPI *api;
    QTimer timer;
    mutable QMutex m_lock; // m_started, the first synchronisation, the counters and the two futures
    bool m_started = false;
    bool firstSync = true;
    // Set by stop(): the next run() announces a first synchronisation again.
    bool m_firstSyncAgain = false;
    QFuture<void> terminalSyncFuture;
    QFuture<void> httpSyncFuture;
    QList<QFuture<void>> m_writes;
    QFuture<void> m_askBackFuture;
    AskBack m_kitchenAskBack;
    AskBack m_hollowAskBack;
    // Set by the end of the cycle, cleared by run(): no asking back starts meanwhile.
    const std::shared_ptr<AskBackStop> m_askBackStop = std::make_shared<AskBackStop>();
    // How the last exchange ended: taken by the cloud, and with a batch as large as a batch
    // may be (more may wait).
    bool m_lastExchangeOk = false;
    bool m_lastBatchFull = false;
    std::shared_ptr<const AppException> m_lastExchangeFailure;
    int syncErrorCount = 0;
    int httpErrorCount = 0;
    QSet<QString> m_unsendable; // http journal rows that can never be sent, left out of this run's batches
    QSet<QString> m_refused;    // http journal rows the cloud refused for good; retried without taking batch places
    int m_stopWaitMs = StopWaitMs;
};
