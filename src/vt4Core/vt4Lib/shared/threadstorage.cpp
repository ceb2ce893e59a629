#include "threadstorage.h"

#include "kktPrintingShared/threadstorage.h"
#include "sqlstatement.h"

#include <QCoreApplication>
#include <QGlobalStatic>
#include <QMutexLocker>
#include <QThread>

#include <atomic>

Q_GLOBAL_STATIC(ThreadStorage, g_threadStorage)

namespace {

// Bumped whenever the main database is recorded again; a thread whose clone was checked
// against the current recording skips comparing the settings on every statement.
std::atomic<quint64> g_mainGeneration{1};
thread_local quint64 t_checkedGeneration = 0;

} // namespace

ThreadStorage::ThreadStorage() = default;

ThreadStorage::~ThreadStorage() = default;

ThreadStorage *ThreadStorage::instance()
{
    return g_threadStorage.isDestroyed() ? nullptr : g_threadStorage();
}

bool ThreadStorage::isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

ThreadStorage::Settings ThreadStorage::settingsOf(const QSqlDatabase &db)
{
    return Settings{db.hostName(), db.databaseName(), db.port(), db.userName(), db.password(), db.connectOptions()};
}

QString ThreadStorage::threadKey()
{
    return QString::number(reinterpret_cast<quint64>(QThread::currentThread()));
}

void ThreadStorage::setDatabase(const QSqlDatabase &db)
{
    const Settings settings = settingsOf(db);
    QMutexLocker lock(&m_settingsLock);
    m_main = settings;
    g_mainGeneration.fetch_add(1, std::memory_order_release);
}

void ThreadStorage::setLogDatabase(const QSqlDatabase &db)
{
    const Settings settings = settingsOf(db);
    QMutexLocker lock(&m_settingsLock);
    m_log = settings;
}

// Settings are rewritten on the main thread while pool threads read them: copy under the lock.
ThreadStorage::Settings ThreadStorage::mainSettings() const
{
    QMutexLocker lock(&m_settingsLock);
    return m_main;
}

ThreadStorage::Settings ThreadStorage::logSettings() const
{
    QMutexLocker lock(&m_settingsLock);
    return m_log;
}

bool ThreadStorage::hasDatabase()
{
    return m_databases.hasLocalData();
}

bool ThreadStorage::hasLogDatabase()
{
    return m_logDatabases.hasLocalData();
}

QSqlDatabase ThreadStorage::database()
{
    if (isMainThread())
        return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), true);

    const quint64 generation = g_mainGeneration.load(std::memory_order_acquire);
    if (m_databases.hasLocalData() && t_checkedGeneration == generation)
        return *m_databases.localData();
    const Settings main = mainSettings();
    t_checkedGeneration = generation;
    if (m_databases.hasLocalData()) {
        QSqlDatabase *clone = m_databases.localData();
        if (clone->databaseName() == main.databaseName && clone->hostName() == main.hostName)
            return *clone;
        // The main database moved to another file: follow it under the same name.
        SqlStatementCache::release(*clone);
        clone->close();
        clone->setHostName(main.hostName);
        clone->setDatabaseName(main.databaseName);
        clone->open();
        return *clone;
    }

    const QString name = threadKey();
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    auto *clone = new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name));
    clone->setHostName(main.hostName);
    clone->setDatabaseName(main.databaseName);
    clone->open();
    m_databases.setLocalData(clone);
    return *clone;
}

QSqlDatabase ThreadStorage::logDatabase()
{
    const Settings log = logSettings();
    if (m_logDatabases.hasLocalData()) {
        QSqlDatabase *clone = m_logDatabases.localData();
        // A clone made before the log writer recorded its file (or before it moved) would
        // otherwise keep writing to no file for the rest of the thread's life.
        if (clone->databaseName() != log.databaseName || clone->hostName() != log.hostName) {
            SqlStatementCache::release(*clone);
            clone->close();
            clone->setHostName(log.hostName);
            clone->setDatabaseName(log.databaseName);
            clone->open();
        }
    } else {
        const QString name = QStringLiteral("log-%1").arg(threadKey());
        if (QSqlDatabase::contains(name))
            QSqlDatabase::removeDatabase(name);
        auto *clone = new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name));
        clone->setHostName(log.hostName);
        clone->setDatabaseName(log.databaseName);
        clone->open();
        m_logDatabases.setLocalData(clone);
    }
    return *m_logDatabases.localData();
}

QNetworkAccessManager *ThreadStorage::qnam()
{
    return KktPrintingShared::ThreadStorage::instance()->qnam();
}
