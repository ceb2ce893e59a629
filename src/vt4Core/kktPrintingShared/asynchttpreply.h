#pragma once

#include <QByteArray>
#include <QFuture>
#include <QNetworkRequest>

class QHttpMultiPart;
class QNetworkReply;
class QThreadPool;

namespace KktPrintingShared {

// One HTTP request of a device library from any thread, without an event loop of its own.
// Each request runs on the device libraries' own pool: its thread sends through its own
// network manager and waits, up to the time-out, in a local event loop. A register that
// never answers can therefore hold only those threads, never the global pool that flows and
// SQL run on.
//
// The future's result is the finished reply, whatever its network error or HTTP status; the
// receiver owns it and disposes of it with deleteLater(). No answer in time ends the future
// with a NetworkException (TimeoutError) and no result.
//
// The request goes out as the caller built it: trust for a private certificate belongs in
// the request's own TLS configuration. The ignoreSslErrors flag is kept in the signatures
// and not used: a reply never ignores TLS errors.
class AsyncHttpReply
{
public:
    AsyncHttpReply() = default;

    static constexpr int getTimeoutMs = 30000;
    static constexpr int defaultThreads = 4;

    static QFuture<QNetworkReply *> get(QNetworkRequest request, bool ignoreSslErrors);
    // With maxReplyBytes of 0 or more, a reply announced or grown past that size is aborted
    // and the future ends with a NetworkException (ReplyParseError).
    static QFuture<QNetworkReply *> post(QNetworkRequest request, QByteArray body, bool ignoreSslErrors,
                                         int timeoutMs, qint64 maxReplyBytes = -1);
    // The same exchange, but the request goes on the wire at most once (OnceHttpReply: a
    // connection of its own, never sent again when it closes before the answer). For a request
    // whose second copy could register something twice; time-out and size limit as post().
    static QFuture<QNetworkReply *> postOnce(QNetworkRequest request, QByteArray body, int timeoutMs,
                                             qint64 maxReplyBytes = -1);
    // The caller keeps the multipart body alive until the future has finished.
    static QFuture<QNetworkReply *> post(QNetworkRequest request, QHttpMultiPart *body, bool ignoreSslErrors,
                                         int timeoutMs);
    static QFuture<QNetworkReply *> put(QNetworkRequest request, QByteArray body, bool ignoreSslErrors,
                                        int timeoutMs);
    static QFuture<QNetworkReply *> deleteResource(QNetworkRequest request, bool ignoreSslErrors, int timeoutMs);

    // The pool's size (a setting, 4 by default). Its threads never expire, so a thread's
    // manager lives as long as any reply it made.
    static void setMaxThreads(int threads);
    static QThreadPool *pool();
};

} // namespace KktPrintingShared
