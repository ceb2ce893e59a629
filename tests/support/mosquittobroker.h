#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real mosquitto broker on a free 127.0.0.1 port, for the life of the object.
//
// Anonymous clients are refused; every user comes from a password file made by
// mosquitto_passwd and may touch only the topics the ACL file gives it. Add the users, then
// start(); stop() and a later start() bring the broker down and up again on the same port.
class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // A user allowed to read and write the given topic patterns (ACL "topic readwrite").
    void addUser(const QString &user, const QString &password, const QStringList &patterns);
    // A terminal's user: only its own point's topics, <domain>/point/<id>/#.
    void addPointUser(const QString &user, const QString &password, const QString &domain, int pointId);

    // Writes the files on the first start and waits until the broker accepts connections.
    bool start(int timeoutMs = 10000);
    // Ends the broker (SIGTERM) and waits for it; its clients see their connections close.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    // What the broker has written so far (all runs).
    QString output();
    // Waits until the broker has logged the end of the client's connection, however it ended.
    // It handles one connection's packets in order, so everything it read from that client has
    // been passed on to the subscribers by then.
    bool waitForClientGone(const QString &clientId, int timeoutMs);

private:
    struct User {
        QString name;
        QString password;
        QStringList patterns;
    };

    bool writeFiles();
    bool launch(int timeoutMs);

    QTemporaryDir m_dir;
    QList<User> m_users;
    QProcess m_process;
    QString m_output;
    QString m_config;
    quint16 m_port = 0;
};
