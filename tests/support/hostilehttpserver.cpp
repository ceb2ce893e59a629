/*
 * Runs a small HTTP server on loopback that answers by path with fixed bodies, redirects or
 * streams that go on for very long. Each connection collects bytes in its own buffer; every
 * complete request head is recorded in m_requests before it is answered, and a streamed answer
 * marks its socket so that later input is no longer parsed. The proxy classes send traffic for
 * other hosts to a local port, where such a server can record it.
 */
#include "hostilehttpserver.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

constexpr qint64 kChunk = 64 * 1024;
// Endless answers stop here all the same, so a client that never stops ends too.
constexpr qint64 kStreamLimit = qint64(1) << 30;
constexpr qint64 kTrickleLength = 1 << 20;

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// Each line in headers must bring its own \r\n; the last one added here is the blank line that
// ends the head.
QByteArray head(int status, const QByteArray &headers)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n" + headers + "\r\n";
}

bool isOnThisMachine(const QString &host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

class Factory : public QNetworkProxyFactory
{
public:
    explicit Factory(quint16 port) : m_port(port) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (isOnThisMachine(query.peerHostName()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
    }

private:
    quint16 m_port;
};

} // namespace

HostileHttpServer::HostileHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

HostileHttpServer::~HostileHttpServer()
{
    m_server.close();
}

QByteArray HostileHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

void HostileHttpServer::serve(QTcpSocket *socket)
{
    // Accepted sockets are children of m_server and would otherwise pile up until it is destroyed.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Lives as long as the connection's handler, so a head split over several reads is put
    // together again.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // A streamed answer owns its connection; what the client sends then is not a request.
        if (socket->property("streaming").toBool())
            return;
        qsizetype end = 0;
        // One read may also bring several requests back to back; they are answered in order.
        while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            buffer->remove(0, end + 4);
            Request request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines.at(i).indexOf(':');
                // Names are stored in lower case, which lets answer() find "upgrade" however the
                // client spelled it. Lines without a name before the colon are skipped.
                if (colon > 0)
                    request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
            }
            m_requests << request;
            answer(socket, request);
            // answer() may have begun a stream or closed the connection; requests still in the
            // buffer are then dropped.
            if (socket->property("streaming").toBool() || socket->state() != QAbstractSocket::ConnectedState)
                return;
        }
    });
}

void HostileHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    if (request.method == "CONNECT" || request.headers.value("upgrade").toLower() == "websocket") {
        socket->write(head(403, "Content-Length: 0\r\nConnection: close\r\n"));
        socket->disconnectFromHost();
        return;
    }
    const QByteArray path = request.target.startsWith('/') ? request.target
                                                             : QUrl::fromEncoded(request.target).path(QUrl::FullyEncoded).toLatin1();
    const auto found = m_answers.constFind(path);
    if (found == m_answers.constEnd()) {
        socket->write(head(404, "Content-Length: 0\r\n"));
        return;
    }
    const Answer &answer = found.value();
    switch (answer.kind) {
    case Answer::Body:
        socket->write(head(answer.status, "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n") + answer.body);
        break;
    case Answer::Redirect:
        // 308 / 100 is 3, so 308 is kept; 200 gives 2 and becomes 302.
        socket->write(head(answer.status / 100 == 3 ? answer.status : 302,
                           "Location: " + answer.location + "\r\nContent-Length: 0\r\n"));
        break;
    case Answer::Endless:
    case Answer::Trickle:
        stream(socket, answer);
        break;
    }
}

void HostileHttpServer::stream(QTcpSocket *socket, const Answer &answer)
{
    socket->setProperty("streaming", true);
    if (answer.kind == Answer::Endless) {
        socket->write(head(200, "Transfer-Encoding: chunked\r\n"));
        // The length line is hexadecimal: 65536 bytes are announced as 10000.
        const QByteArray chunk = QByteArray::number(kChunk, 16) + "\r\n" + QByteArray(kChunk, 'x') + "\r\n";
        auto sent = std::make_shared<qint64>(0);
        const auto more = [this, socket, chunk, sent] {
            // Only as fast as the client takes it: the client's memory is what is under test.
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * kChunk) {
                // Reached after 16384 chunks; the zero-length chunk ends the body properly.
                if (*sent >= kStreamLimit) {
                    socket->write("0\r\n\r\n");
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(chunk);
                *sent += kChunk;
                // Counts payload without chunk framing, when queued rather than when received.
                m_streamed += kChunk;
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return;
    }

    // Chunked, so no announced length gives the client a reason to stop early.
    socket->write(head(200, "Transfer-Encoding: chunked\r\n"));
    // Owned by the socket, so it can't fire after the connection is gone.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
        if (socket->state() != QAbstractSocket::ConnectedState || *sent >= kTrickleLength) {
            timer->stop();
            return;
        }
        socket->write("1\r\nx\r\n");
        ++*sent;
        ++m_streamed;
    });
    timer->start(answer.intervalMs);
}

OffMachineProxy::OffMachineProxy(quint16 proxyPort)
{
    // Qt takes ownership of the factory and applies it to the whole process.
    QNetworkProxyFactory::setApplicationProxyFactory(new Factory(proxyPort));
}

OffMachineProxy::~OffMachineProxy()
{
    // Deletes the Factory; one installed before it is not brought back.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

QString OffMachineProxy::nonLoopbackHost()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    // With loopback interfaces only, this still isn't a loopback address, so Factory sends it to
    // the proxy.
    return QStringLiteral("0.0.0.0");
}
