#pragma once

#include <QByteArray>
#include <QByteArrayView>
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
// An interim answer other than "100 Continue" (nothing here asks for one) is a broken answer.
//
// TLS (https) takes the request's own TLS configuration, as the manager does. The reply
// belongs to the thread that makes it, which must run an event loop until finished(); it
// starts on that loop's next turn, so signals connected right after construction are seen.
//
// What arrives is parsed in linear time, at most SliceBytes a turn of the event loop, with
// readyRead() and downloadProgress() once a turn: a receiver's size limit and time-out act
// within one slice, and an endless answer never holds the thread. The body is kept in blocks
// of BodyBlockBytes that are filled in place, so no turn copies what came before: the work of
// a turn stays bounded however long the answer grows.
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

    // Finished without a complete answer after the whole request had gone out: the peer may
    // have acted on it. False when it never went out whole, and when the peer refused the
    // TLS connection itself with a fatal certificate or trust alert before any byte of an
    // answer (with TLS 1.3 that alert comes after the request was written; the peer read none
    // of it).
    bool outcomeUnknown() const { return m_outcomeUnknown; }

    // A head (status line and headers) longer than this is not HTTP: the connection is dropped.
    // Chunk size lines and trailers have the same bound.
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;
    // Received bytes parsed in one turn of the event loop.
    static constexpr qsizetype SliceBytes = 32 * 1024;
    // Received bytes held unparsed at most: a line that may still end always has room.
    static constexpr qsizetype WindowBytes = MaxHeadBytes + SliceBytes;
    // The body is held unread in blocks of this size at most.
    static constexpr qsizetype BodyBlockBytes = 64 * 1024;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    enum class Stage { Connecting, Status, Headers, Body, Done };
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class Step { Progress, NeedMore, Stop };

    void start();
    void send();
    void onBytesWritten();
    void receive();
    void scheduleReceive();
    bool parse();
    Step step();
    Step headLine();
    Step chunkStep();
    bool takeLine(QByteArrayView *line);
    bool parseStatus(QByteArrayView line);
    bool endOfHeaders();
    void appendBody(const char *data, qsizetype size);
    void announceBody();
    void onSocketError();
    void onClosed();
    void endOfStream();
    void complete();
    void fail(NetworkError code, const QString &text);
    void finish();

    QByteArray m_verb;
    QByteArray m_out;
    QTcpSocket *m_socket = nullptr;
    Stage m_stage = Stage::Connecting;
    Framing m_framing = Framing::None;
    QByteArray m_in;         // received; parsed up to m_pos
    qsizetype m_pos = 0;
    qsizetype m_scanned = 0; // no line end in m_in before this offset (from m_pos on)
    QList<QByteArray> m_body; // body not read yet; all blocks but the last are full
    qsizetype m_readPos = 0;  // the caller has read the first block up to here
    qint64 m_unread = 0;      // body bytes held in m_body past m_readPos
    qint64 m_received = 0;   // body bytes so far
    qint64 m_announced = 0;  // body bytes readyRead() has told of
    qint64 m_length = -1;    // announced body length
    qint64 m_chunkLeft = -1; // bytes of the current chunk still to come; -1 before its size line
    bool m_trailers = false;
    qsizetype m_headBytes = 0;
    qsizetype m_trailerBytes = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_receiveQueued = false;
    bool m_written = false;   // the whole request left this side
    bool m_answered = false;  // a byte of an answer arrived
    bool m_refused = false;   // the peer refused the TLS connection before answering
    bool m_outcomeUnknown = false;
    // How the connection ended, applied once everything received before has been parsed.
    bool m_ended = false;
    NetworkError m_endError = NoError;
    QString m_endText;
};

} // namespace KktPrintingShared
