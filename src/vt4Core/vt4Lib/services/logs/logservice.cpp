/*
 * Moves log rows from the local database to the cloud on a timer. A change of the online flag
 * calls run(), which starts or stops the timer; a tick calls update(), which sets the write
 * threshold and decides whether a batch may go; upload() then does the blocking work on a pool
 * thread. The m_uploading flag ties the threads together: update() raises it and the pool task
 * lowers it when it ends.
 */
#include "logservice.h"

#include "appenv.h"
#include "services/syncdb/vtapi.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"

#include <QDebug>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

LogService::LogService(VTAPI *api, AppEnv *env, QObject *parent)
    : ILogService(env, parent), m_api(api)
{
    runDB();
    connect(&m_env->isOnline, &PrivateEnvVariable::changed, this, &LogService::run);
    connect(&m_timer, &QTimer::timeout, this, &LogService::update);
}

LogService::~LogService()
{
    m_timer.stop();
    if (m_upload.isFinished())
        return;
    // The upload waits for a reply that the main thread's event loop delivers (or times out):
    // keep that loop turning instead of blocking it.
    if (ThreadStorage::isMainThread()) {
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        // Connected before setFuture() so the finish cannot be missed. The watcher reports through
        // the event loop, so an upload that ends just before exec() still quits it.
        connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(m_upload);
        if (!m_upload.isFinished())
            loop.exec();
    } else {
        m_upload.waitForFinished();
    }
}

void LogService::run()
{
    // Checked before the online test, so dropped tables come back even while the point is offline.
    if (m_writerNeedsStart) {
        m_writerNeedsStart = false;
        runDB();
    }
    if (!m_env->isOnline.get()) {
        m_timer.stop();
        return;
    }
    // The first batch goes at once instead of waiting a full period. The period is read only here,
    // so a changed one applies from the next run().
    update();
    m_timer.start(qMax(MinimumPeriodMs, m_env->logConfig.get().period_push_ms));
}

void LogService::stop()
{
    m_timer.stop();
}

void LogService::downAllMigrations()
{
    m_writer.clear();
    m_writerNeedsStart = true;
}

void LogService::update()
{
    if (m_env->isSupportMode.get())
        return;
    const LogConfig config = m_env->logConfig.get();
    if (!config.enabled) {
        lvlToWrite = 100;
        return;
    }
    // Set ahead of the token check, so local logging follows the configuration even before a
    // login.
    lvlToWrite = config.push_lvl;
    // Until the login's token arrives an upload could only be refused; the rows wait.
    if (!m_api->hasAccessToken())
        return;
    // exchange() tests and raises the flag in one step.
    if (m_uploading.exchange(true))
        return;
    m_upload = QtConcurrent::run(QThreadPool::globalInstance(), [this] {
        // Cleared however the upload ends, or no tick would ever upload again.
        struct Done {
            std::atomic<bool> &flag;
            ~Done() { flag = false; }
        } done{m_uploading};
        upload();
    });
}

void LogService::upload()
{
    // Off the main thread read() makes the query right here, so the rows are walked on the thread
    // that owns the connection.
    QFuture<QSqlQuery> read = m_writer.read(BatchSize);
    read.waitForFinished();
    QSqlQuery query = read.result();
    QJsonArray batch;
    QList<int> ids;
    while (query.next()) {
        ids.append(query.value(QStringLiteral("id")).toInt());
        batch.append(QJsonObject{
            {QStringLiteral("timestamp"), query.value(QStringLiteral("timestamp")).toLongLong()},
            {QStringLiteral("level"), query.value(QStringLiteral("level")).toInt()},
            {QStringLiteral("message"), query.value(QStringLiteral("message")).toString()},
            {QStringLiteral("file"), query.value(QStringLiteral("file")).toString()},
            {QStringLiteral("line"), query.value(QStringLiteral("line")).toInt()},
            {QStringLiteral("function"), query.value(QStringLiteral("function")).toString()},
        });
    }
    if (ids.isEmpty())
        return;

    try {
        QFuture<QJsonObject> sent = m_api->requestSendLogs(batch);
        sent.waitForFinished();
        sent.result(); // rethrows a failure
        m_failures = 0;
        // Reached only when result() did not throw; a refused batch stays unsent and is read again
        // by a later tick. Waiting here keeps the flag up until the rows are marked.
        m_writer.synced(ids).waitForFinished();
        QString text;
        QDebug(&text) << "[LOGS] op=sent status=ok";
        LOG_DEBUG(text);
    } catch (const AppException &error) {
        QString text;
        QDebug(&text) << "[LOGS] op=sent status=error msg=" << error.message() << " desc=" << error.description();
        LOG_WARNING(text);
        // The fifth failure in a row notifies the user and restarts the count, so the next notice
        // takes five more.
        if (m_failures.fetch_add(1) + 1 > 4) {
            m_failures = 0;
            Q_EMIT push(PushType::UploadFailure, tr("Не удалось отправить логи: %1").arg(error.message()), false);
        }
    }
}

#include "moc_logservice.cpp"
