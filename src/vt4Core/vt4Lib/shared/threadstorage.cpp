#include "threadstorage.h"

#include <QCoreApplication>
#include <QGlobalStatic>
#include <QNetworkAccessManager>
#include <QThread>

Q_GLOBAL_STATIC(ThreadStorage, g_threadStorage)

ThreadStorage::ThreadStorage() = default;

ThreadStorage::~ThreadStorage()
{
    delete m_qnam;
}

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
    m_main = settingsOf(db);
}

void ThreadStorage::setLogDatabase(const QSqlDatabase &db)
{
    m_log = settingsOf(db);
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

    if (m_databases.hasLocalData()) {
        QSqlDatabase *clone = m_databases.localData();
        if (clone->databaseName() == m_main.databaseName && clone->hostName() == m_main.hostName)
            return *clone;
        // The main database moved to another file: follow it under the same name.
        clone->close();
        clone->setHostName(m_main.hostName);
        clone->setDatabaseName(m_main.databaseName);
        clone->open();
        return *clone;
    }

    const QString name = threadKey();
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    auto *clone = new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name));
    clone->setHostName(m_main.hostName);
    clone->setDatabaseName(m_main.databaseName);
    clone->open();
    m_databases.setLocalData(clone);
    return *clone;
}

QSqlDatabase ThreadStorage::logDatabase()
{
    if (!m_logDatabases.hasLocalData()) {
        const QString name = QStringLiteral("log-%1").arg(threadKey());
        if (QSqlDatabase::contains(name))
            QSqlDatabase::removeDatabase(name);
        auto *clone = new QSqlDatabase(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name));
        clone->setHostName(m_log.hostName);
        clone->setDatabaseName(m_log.databaseName);
        clone->open();
        m_logDatabases.setLocalData(clone);
    }
    return *m_logDatabases.localData();
}

QNetworkAccessManager *ThreadStorage::qnam()
{
    if (!m_qnam)
        m_qnam = new QNetworkAccessManager();
    return m_qnam;
}
