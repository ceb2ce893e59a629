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

// One thread's connection. Deleted on that thread as it ends (before its waiters are woken):
// its statements are finalized first, or SQLite would refuse the close. Left open, the
// connection would be closed later by someone else (the next thread under the same name, or
// the end of the process), while the ended thread may still hold its statements: SQLite then
// refuses and the connection is never freed.
struct ThreadStorage::Clone {
    QSqlDatabase db;

    explicit Clone(const QString &name)
        : db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name))
    {
    }

    ~Clone()
    {
        const QString name = db.connectionName();
        SqlStatementCache::release(db);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }

    Clone(const Clone &) = delete;
    Clone &operator=(const Clone &) = delete;

    // Points the connection at another file (or opens it for the first time).
    void open(const QString &hostName, const QString &databaseName)
    {
        SqlStatementCache::release(db);
        db.close();
        db.setHostName(hostName);
        db.setDatabaseName(databaseName);
        db.open();
    }
};

ThreadStorage::ThreadStorage()
{
    // Made first, Qt's list of connections goes after this object at exit: a clone leaves it
    // when its thread ends.
    QSqlDatabase::contains(QString());
}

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
        return m_databases.localData()->db;
    const Settings main = mainSettings();
    t_checkedGeneration = generation;
    if (m_databases.hasLocalData()) {
        Clone *clone = m_databases.localData();
        // The main database moved to another file: follow it under the same name.
        if (clone->db.databaseName() != main.databaseName || clone->db.hostName() != main.hostName)
            clone->open(main.hostName, main.databaseName);
        return clone->db;
    }

    const QString name = threadKey();
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    auto *clone = new Clone(name);
    m_databases.setLocalData(clone);
    clone->open(main.hostName, main.databaseName);
    return clone->db;
}

QSqlDatabase ThreadStorage::logDatabase()
{
    const Settings log = logSettings();
    if (m_logDatabases.hasLocalData()) {
        Clone *clone = m_logDatabases.localData();
        // A clone made before the log writer recorded its file (or before it moved) would
        // otherwise keep writing to no file for the rest of the thread's life.
        if (clone->db.databaseName() != log.databaseName || clone->db.hostName() != log.hostName)
            clone->open(log.hostName, log.databaseName);
        return clone->db;
    }
    const QString name = QStringLiteral("log-%1").arg(threadKey());
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    auto *clone = new Clone(name);
    m_logDatabases.setLocalData(clone);
    clone->open(log.hostName, log.databaseName);
    return clone->db;
}

QNetworkAccessManager *ThreadStorage::qnam()
{
    return KktPrintingShared::ThreadStorage::instance()->qnam();
}
