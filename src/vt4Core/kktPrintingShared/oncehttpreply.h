#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>

class QTcpSocket;

namespace KktPrintingShared {

// One HTTP/1.1 request put on the wire at most once.
//
// The network manager sends a request again by itself when a connection closes before the
// first byte of its answer, POST included; a register or a cloud that read the request and
// then dropped the connection gets it twice. This reply opens a connection of its own, writes
// the request once with "Connection: close" and reports a connection closed early as
// RemoteHostClosedError instead. It follows no redirect and decompresses nothing (it asks for
// no encoding). Errors carry the numbers and texts the network manager gives for the same
// event, an HTTP status of 400 or more included; the body stays readable after such a status.
//
// TLS (https) takes the request's own TLS configuration, as the manager does. The reply
// belongs to the thread that makes it, which must run an event loop until finished(); it
// starts on that loop's next turn, so signals connected right after construction are seen.
class OnceHttpReply : public QNetworkReply
{
    Q_OBJECT
public:
    OnceHttpReply(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                  QObject *parent = nullptr);
    ~OnceHttpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // A head (status line and headers) longer than this is not HTTP: the connection is dropped.
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    enum class Stage { Connecting, Status, Headers, Body, Done };
    enum class Framing { None, Length, Chunked, UntilClose };

    void start();
    void send();
    void receive();
    void parse();
    bool parseStatus(const QByteArray &line);
    bool endOfHeaders();
    bool readChunked();
    void appendBody(const QByteArray &bytes);
    void onSocketError();
    void onClosed();
    void complete();
    void fail(NetworkError code, const QString &text);
    void finish();

    QByteArray m_verb;
    QByteArray m_out;
    QTcpSocket *m_socket = nullptr;
    Stage m_stage = Stage::Connecting;
    Framing m_framing = Framing::None;
    QByteArray m_in;        // received, not parsed yet
    QByteArray m_buffer;    // body not read by the caller yet
    qint64 m_received = 0;  // body bytes so far
    qint64 m_length = -1;   // announced body length
    qint64 m_chunkLeft = -1; // bytes of the current chunk still to come; -1 before its size line
    bool m_trailers = false;
    qsizetype m_headBytes = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

} // namespace KktPrintingShared
