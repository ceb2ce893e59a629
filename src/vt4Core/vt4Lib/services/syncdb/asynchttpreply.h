#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QNetworkRequest>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>

class QHttpMultiPart;
class QNetworkReply;

// Ends a request from any thread (AsyncHttpReply::Call::cancel). Once cancel() returns, the
// request's future has failed with NetworkException(OperationCanceledError) and nothing of its
// answer is read; its reply is aborted on the main thread, which closes its connection: within
// cancel() when called there, else at the main loop's next turn. A request not sent yet never
// goes out, nor does one made with a token cancelled before. Thread-safe.
class HttpCancel
{
public:
    void cancel();
    bool isCancelled() const;

private:
    friend class AsyncHttpReply;
    // Runs `abort` on cancel(); at once when cancelled already.
    void onCancel(std::function<void()> abort);

    mutable QMutex m_lock;
    bool m_cancelled = false;
    QList<std::function<void()>> m_aborts;
};

// One HTTP request as a future. Callable from any thread: the request always leaves from the
// main thread with the process's one network manager (ThreadStorage::qnam), and the reply is
// handled there. A request that gets no answer within its time-out is aborted, its reply
// deleted, and the future fails with NetworkException 4; a reply larger than its size limit
// (by Content-Length, bytes received or bytes available) is aborted and fails with 5002.
// HTTP error statuses are not failures here: the caller reads the reply.
//
// Never block the main thread on these futures: the request is only sent when the main
// event loop runs.
class AsyncHttpReply
{
public:
    AsyncHttpReply() = default;

    static constexpr int DefaultTimeoutMs = 30000;
    static constexpr qint64 DefaultMaxReplyBytes = qint64(32) << 20;

    // Everything one request needs. The ignore-SSL flag is carried but never acted on:
    // certificate errors always fail the request.
    struct Call {
        QByteArray verb = QByteArrayLiteral("GET");
        QNetworkRequest request;
        QByteArray body;
        // Taken over: it is deleted with the reply (or at once when nothing is sent).
        QHttpMultiPart *multiPart = nullptr;
        int timeoutMs = DefaultTimeoutMs;
        qint64 maxReplyBytes = DefaultMaxReplyBytes;
        bool ignoreSslErrors = false;
        // On the wire at most once: a connection of its own that is never sent again when it
        // closes before the answer (KktPrintingShared::OnceHttpReply; no multipart body).
        bool once = false;
        // Ends the request early (HttpCancel); none when null.
        std::shared_ptr<HttpCancel> cancel = nullptr;
    };

    // The caller takes the finished reply and deletes it (deleteLater).
    static QFuture<QNetworkReply *> get(const QNetworkRequest &request, bool ignoreSslErrors);
    static QFuture<QNetworkReply *> post(const QNetworkRequest &request, const QByteArray &body,
                                         bool ignoreSslErrors, int timeoutMs);
    // Takes over multiPart (deleted with the reply).
    static QFuture<QNetworkReply *> post(const QNetworkRequest &request, QHttpMultiPart *multiPart,
                                         bool ignoreSslErrors, int timeoutMs);
    static QFuture<QNetworkReply *> put(const QNetworkRequest &request, const QByteArray &body,
                                        bool ignoreSslErrors, int timeoutMs);
    static QFuture<QNetworkReply *> patch(const QNetworkRequest &request, const QByteArray &body,
                                          bool ignoreSslErrors, int timeoutMs);
    static QFuture<QNetworkReply *> deleteResource(const QNetworkRequest &request, bool ignoreSslErrors,
                                                   int timeoutMs);

    // Sends the call and runs decode on the main thread with the finished reply, which is
    // deleted afterwards; the future carries decode's value or the exception it throws.
    template <typename T>
    static QFuture<T> send(Call call, std::function<T(QNetworkReply *)> decode)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        Handlers handlers;
        handlers.started = [promise] { promise->start(); };
        handlers.finished = [promise, decode = std::move(decode)](QNetworkReply *reply) {
            try {
                promise->addResult(decode(reply));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
            return true; // the reply is deleted by the transport
        };
        handlers.failed = [promise](std::exception_ptr error) {
            promise->start();
            promise->setException(error);
            promise->finish();
        };
        dispatch(std::move(call), std::move(handlers));
        return future;
    }

    // Fails every request not answered yet (sent or still queued) with
    // NetworkException(OperationCanceledError). Used when the program quits.
    static void failPending();
    // Requests sent or queued and not settled yet.
    static int pendingCount();

    // Test hook: when above 0, every request uses this time-out instead of its own.
    static void setTimeoutOverride(int timeoutMs);

private:
    struct Handlers {
        std::function<void()> started;
        // Returns true when the transport should delete the reply.
        std::function<bool(QNetworkReply *)> finished;
        std::function<void(std::exception_ptr)> failed;
    };
    static QFuture<QNetworkReply *> raw(Call call);
    static void dispatch(Call call, Handlers handlers);
};
