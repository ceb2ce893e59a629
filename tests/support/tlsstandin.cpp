/*
 * Puts a plain TCP relay in front of a Qt TLS server, so that a chosen request can end in a
 * damaged TLS stream instead of an answer. relay() pairs each client with a second socket to the
 * inner server, where serve() adds the TLS layer and answer() splits the decrypted bytes into
 * requests. The relay copies ciphertext unread, which lets breakLink() slip raw bytes into either
 * direction. Signals drive it all, so the event loop must run.
 */
#include "tlsstandin.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// An application data record whose 32 bytes no key decrypts.
QByteArray noRecord()
{
    // The size 5 is passed because the header contains a zero byte, where a plain literal would
    // end. Its last two bytes are the length, 0x0020 = 32, matching the filler.
    return QByteArray("\x17\x03\x03\x00\x20", 5) + QByteArray(32, 'Z');
}

} // namespace

TlsStandIn::TlsStandIn(const QSslCertificate &certificate, const QSslKey &key,
                       const QList<QSslCertificate> &refusingCa)
{
    m_accepting = QSslConfiguration::defaultConfiguration();
    m_accepting.setLocalCertificate(certificate);
    m_accepting.setPrivateKey(key);
    m_accepting.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_refusing = m_accepting;
    m_refusing.setCaCertificates(refusingCa);
    m_refusing.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_refusing.setMissingCertificateIsFatal(true);
    m_refusing.setHandshakeMustInterruptOnError(true);

    // Must be set before a connection arrives: incomingConnection() calls it unchecked, and an
    // empty std::function throws.
    m_server.incoming = [this](qintptr descriptor) { serve(descriptor); };
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_front, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_front.nextPendingConnection())
            relay(client);
    });
    m_front.listen(QHostAddress::LocalHost, 0);
}

void TlsStandIn::breakAfter(const QString &command, Break how)
{
    m_command = command;
    m_break = how;
}

void TlsStandIn::relay(QTcpSocket *client)
{
    auto link = std::make_shared<Link>(Link{client, new QTcpSocket(this)});
    client->setParent(this);
    m_links << link;
    QTcpSocket *server = link->server;
    server->connectToHost(QHostAddress::LocalHost, m_server.serverPort());
    connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
    connect(server, &QTcpSocket::readyRead, client, [link, client, server] {
        const QByteArray bytes = server->readAll();
        if (!link->cut)
            client->write(bytes);
    });
    // Closing either end closes the other; disconnectFromHost() first sends what is still
    // buffered, such as a relayed alert.
    connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    connect(client, &QTcpSocket::disconnected, server, [server] { server->disconnectFromHost(); });
}

void TlsStandIn::serve(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    // Chosen once per connection, from the requests read on all connections: with refuseAfter(2),
    // a link opened before the second request stays usable. The default -1 refuses nothing.
    socket->setSslConfiguration(m_refuseAfter >= 0 && requests.size() >= m_refuseAfter ? m_refusing : m_accepting);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        answer(socket, buffer.get());
    });
    // A failed read leaves the server's alert unsent until the next transmission.
    connect(socket, &QSslSocket::errorOccurred, socket, [socket] {
        QTimer::singleShot(0, socket, [socket] { socket->flush(); });
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

void TlsStandIn::answer(QSslSocket *socket, QByteArray *buffer)
{
    for (;;) {
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer->left(end);
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            // The prefix is 15 characters long; trimmed() also drops the carriage return left by
            // the split.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer->size() < end + 4 + length)
            return;
        buffer->remove(0, end + 4 + length);
        // "POST /api/Check HTTP/1.1" gives the target "/api/Check" and the command "Check".
        const QByteArray target = head.left(head.indexOf('\n')).split(' ').value(1);
        const QString command = QString::fromLatin1(target.mid(target.lastIndexOf('/') + 1));
        requests << command;
        if (!m_command.isEmpty() && command == m_command) {
            breakLink(socket);
            return;
        }
        const QByteArray body = R"({"Response":{"Error":0}})";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
}

void TlsStandIn::breakLink(QSslSocket *socket)
{
    for (const std::shared_ptr<Link> &link : std::as_const(m_links)) {
        // The two sockets are ends of one loopback connection, so the relay's local port equals
        // the TLS socket's peer port.
        if (link->server->localPort() != socket->peerPort())
            continue;
        if (m_break == Break::Garbage) {
            link->cut = true;
            link->client->write(noRecord());
        } else {
            // The link stays uncut here, so the TLS server's alert can travel back through
            // relay().
            link->server->write(noRecord());
        }
        return;
    }
}
