#pragma once

#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QThreadStorage>

class QNetworkAccessManager;

// Hands every thread its own connection to the main and the log database.
// A connection is only ever used by the thread that opened it, and that thread closes it as it
// ends: by the time QThread::wait() or QThreadPool::waitForDone() returns, the connection and
// its prepared statements are gone.
class ThreadStorage
{
public:
    static ThreadStorage *instance();

    QSqlDatabase database();
    QSqlDatabase logDatabase();

    void setDatabase(const QSqlDatabase &db);
    void setLogDatabase(const QSqlDatabase &db);

    bool hasDatabase();
    bool hasLogDatabase();

    // The calling thread's own network manager, kept for the thread's life (main thread too).
    QNetworkAccessManager *qnam();

    static bool isMainThread();

    ThreadStorage();
    ~ThreadStorage();

private:
    struct Settings {
        QString hostName;
        QString databaseName;
        int port = -1;
        QString userName;
        QString password;
        QString options;
    };
    static Settings settingsOf(const QSqlDatabase &db);
    Settings mainSettings() const;
    Settings logSettings() const;
    static QString threadKey();

    struct Clone;

    mutable QMutex m_settingsLock;
    Settings m_main;
    Settings m_log;
    QThreadStorage<Clone *> m_databases;
    QThreadStorage<Clone *> m_logDatabases;
};
