#pragma once

#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QThreadStorage>

class QNetworkAccessManager;

// Hands every thread its own connection to the main and the log database.
// A connection is only ever used by the thread that opened it.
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

    mutable QMutex m_settingsLock;
    Settings m_main;
    Settings m_log;
    QThreadStorage<QSqlDatabase *> m_databases;
    QThreadStorage<QSqlDatabase *> m_logDatabases;
};
