#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkProxyFactory>
#include <QObject>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

// A raw HTTP/1.1 server on 127.0.0.1 for the answers a well-behaved server never gives: bodies
// without end, bodies that trickle, redirects to anywhere. It records the head of every request
// it receives, WebSocket upgrades and proxy requests included, so it also serves as a place that
// only notes what reached it.
class HostileHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        enum Kind {
            Body,     // status and body with their length
            Redirect, // `status` when it is 3xx, else 302, to `location`
            Endless,  // 200, chunked, 64 KiB chunks for as long as the client reads
            Trickle,  // 200, chunked, one byte every `intervalMs`
        };
        Kind kind = Body;
        int status = 200;
        QByteArray body;
        QByteArray location;
        int intervalMs = 0;
    };

    struct Request
    {
        QByteArray method;
        // As sent: a path, or an absolute URL or "host:port" when asked as a proxy.
        QByteArray target;
        // Header names in lower case.
        QHash<QByteArray, QByteArray> headers;
    };

    explicit HostileHttpServer(QObject *parent = nullptr);
    ~HostileHttpServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray baseUrl() const;

    // Answers requests for `path` (the path of an absolute target counts too); others get 404.
    void setAnswer(const QByteArray &path, const Answer &answer) { m_answers.insert(path, answer); }
    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // Body bytes handed to the sockets of endless and trickling answers so far.
    qint64 streamedBytes() const { return m_streamed; }

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void stream(QTcpSocket *socket, const Answer &answer);

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QList<Request> m_requests;
    qint64 m_streamed = 0;
};

// While it lives, every connection to a host that is not this machine goes through `server` as
// its HTTP proxy: a test can show that nothing was sent there without anything leaving.
class OffMachineProxy
{
public:
    explicit OffMachineProxy(quint16 proxyPort);
    ~OffMachineProxy();

    OffMachineProxy(const OffMachineProxy &) = delete;
    OffMachineProxy &operator=(const OffMachineProxy &) = delete;

    // A host that is not loopback by its address, yet one of this machine's own (0.0.0.0 when it
    // has none): should a request for it slip past the proxy, it still stays here.
    static QString nonLoopbackHost();
};
