#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>

class QSslSocket;
class QTcpSocket;

// A register's HTTPS server on 127.0.0.1 whose TLS link breaks on purpose. A relay of its own
// sits in front of a Qt TLS server, so that bytes that are no TLS record can go to either side.
// Every request is answered {"Response":{"Error":0}} on a kept-alive connection, except one to
// the command given to breakAfter(): that one is read, and then
//   Garbage: the client gets bytes that are no valid record (it fails to decrypt them);
//   Alert:   the server gets them, and sends the client its fatal alert (bad record MAC).
// With refuseAfter(n), every connection opened after n requests were read needs a client
// certificate signed by a CA the stand-in does not trust: the handshake ends with a fatal alert
// (unknown CA, or certificate required), before any request is read.
class TlsStandIn : public QObject
{
public:
    enum class Break { Garbage, Alert };

    TlsStandIn(const QSslCertificate &certificate, const QSslKey &key, const QList<QSslCertificate> &refusingCa);

    quint16 port() const { return m_front.serverPort(); }
    void breakAfter(const QString &command, Break how);
    void refuseAfter(int requests) { m_refuseAfter = requests; }
    // Commands of the requests read, in order.
    QStringList requests;

private:
    class Server : public QTcpServer
    {
    public:
        std::function<void(qintptr)> incoming;

    protected:
        void incomingConnection(qintptr descriptor) override { incoming(descriptor); }
    };
    struct Link {
        QTcpSocket *client = nullptr;
        QTcpSocket *server = nullptr;
        bool cut = false; // nothing more from the server reaches the client
    };

    void relay(QTcpSocket *client);
    void serve(qintptr descriptor);
    void answer(QSslSocket *socket, QByteArray *buffer);
    void breakLink(QSslSocket *socket);

    QTcpServer m_front;
    Server m_server;
    QSslConfiguration m_accepting;
    QSslConfiguration m_refusing;
    QList<std::shared_ptr<Link>> m_links;
    QString m_command;
    Break m_break = Break::Garbage;
    int m_refuseAfter = -1;
};
