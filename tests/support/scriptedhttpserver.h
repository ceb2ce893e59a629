#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A raw HTTP server on 127.0.0.1 that reads each request (head and Content-Length body) and gives
// one scripted answer as written, then closes; "silent" never answers, an empty answer closes at
// once. With a flood set, the answer is its head and then its unit over and over, as fast as the
// client takes them, up to a bound; the connection then stays open and silent. It keeps every
// request it read. It may be moved to a thread of its own once set up.
class ScriptedHttpServer : public QObject
{
public:
    struct Request {
        QByteArray head;
        QByteArray body;
    };

    ScriptedHttpServer();

    quint16 port() const { return m_server->serverPort(); }
    void setAnswer(const QByteArray &answer) { m_answer = answer; }
    void setFlood(const QByteArray &head, const QByteArray &unit, qint64 maxBytes);
    QList<Request> requests;

private:
    void serve(QTcpSocket *socket);
    void flood(QTcpSocket *socket);

    QTcpServer *m_server;
    QByteArray m_answer;
    QByteArray m_floodUnit;
    qint64 m_floodMax = 0;
};
