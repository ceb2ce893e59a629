/*
 * Runs HTTP requests on the main thread and reports each outcome once, through a set of handlers
 * that raw() turns into a QFuture. dispatch() wraps the handlers in a shared state, registers it
 * as pending and queues sendOnMainThread(), which issues the request and arms the time-out,
 * completion and size checks. These checks, a cancel token and failPending() compete for the
 * state's settled flag, and only the winner runs the finished or failed handler. The flag must be
 * won before a reply is aborted, because aborting emits finished() too.
 */
#include "asynchttpreply.h"

#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"

#include "kktPrintingShared/oncehttpreply.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <unordered_set>

namespace {

struct State {
    std::function<void()> started;
    std::function<bool(QNetworkReply *)> finished;
    // May run without `started` before it, when the request ends while still queued.
    std::function<void(std::exception_ptr)> failed;
    // Set by whichever of reply, time-out, size limit or failPending comes first.
    std::atomic<bool> settled{false};
    // Main thread only.
    QPointer<QNetworkReply> reply;
};

QMutex g_pendingLock;
std::unordered_set<std::shared_ptr<State>> g_pending;
std::atomic<int> g_timeoutOverride{0};

// True for the one caller that settles the state; it also leaves the pending set.
bool settle(const std::shared_ptr<State> &state)
{
    // exchange() returns the old value: if the time-out and finished() both arrive, the first
    // reads false and goes on, the second reads true and stops.
    if (state->settled.exchange(true))
        return false;
    QMutexLocker lock(&g_pendingLock);
    g_pending.erase(state);
    return true;
}

// On the main thread.
void abortReply(const std::shared_ptr<State> &state)
{
    // Null when the request was never sent or its reply is already deleted; then there is nothing
    // to abort.
    if (QNetworkReply *reply = state->reply.data()) {
        reply->abort(); // its finished() finds the state settled
        reply->deleteLater();
    }
}

void failWith(const std::shared_ptr<State> &state, const AppException &error)
{
    abortReply(state);
    // `error` is a base-class reference, so make_exception_ptr(error) would slice it to
    // AppException. Throwing it through raise() lets current_exception() capture the object
    // thrown.
    try {
        error.raise();
    } catch (...) {
        state->failed(std::current_exception());
    }
}

void failTooLarge(const std::shared_ptr<State> &state, qint64 size, qint64 limit)
{
    if (!settle(state))
        return;
    // Read before failWith() aborts the reply and schedules its deletion. Only the path is logged,
    // without the query.
    const QString path = state->reply ? state->reply->url().path() : QString();
    LOG_WARNING(QStringLiteral("[HTTP] op=receive status=error msg=reply of %1 bytes is over the limit of %2 bytes path=%3")
                    .arg(size)
                    .arg(limit)
                    .arg(path));
    failWith(state, NetworkException(NetworkException::ReplyParseError, 1, QJsonObject()));
}

// Ends the request for its canceller, from whatever thread: the future fails now, and the
// reply, which only the main thread touches, is aborted there.
void cancelRequest(const std::shared_ptr<State> &state)
{
    if (!settle(state))
        return;
    const NetworkException cancelled(QNetworkReply::OperationCanceledError, 1, QJsonObject());
    QCoreApplication *app = QCoreApplication::instance();
    // If sendOnMainThread() is running right now, it ends before the queued abort starts, so
    // abortReply() finds the reply it stored.
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [state] { abortReply(state); }, Qt::QueuedConnection);
        state->failed(std::make_exception_ptr(cancelled));
        return;
    }
    failWith(state, cancelled);
}

QNetworkReply *issue(QNetworkAccessManager *nam, AsyncHttpReply::Call &call)
{
    const QByteArray &verb = call.verb;
    if (call.once && !call.multiPart)
        return new KktPrintingShared::OnceHttpReply(call.request, verb, call.body, nam);
    if (call.multiPart) {
        // With a multipart body any verb but PUT is sent as POST, the default GET included.
        QNetworkReply *reply = verb == "PUT" ? nam->put(call.request, call.multiPart)
                                             : nam->post(call.request, call.multiPart);
        // The body is read while the request is being sent, so it must live as long as the reply.
        // Parenting needs both objects in one thread, which dispatch() arranges by moving the
        // body.
        call.multiPart->setParent(reply);
        call.multiPart = nullptr;
        return reply;
    }
    if (verb == "GET")
        return nam->get(call.request);
    if (verb == "POST")
        return nam->post(call.request, call.body);
    if (verb == "PUT")
        return nam->put(call.request, call.body);
    if (verb == "DELETE")
        return nam->deleteResource(call.request);
    // PATCH leaves this way. The comparisons above are case-sensitive, so "get" would end up here
    // as well.
    return nam->sendCustomRequest(call.request, verb, call.body);
}

void sendOnMainThread(const std::shared_ptr<State> &state, AsyncHttpReply::Call &call)
{
    if (state->settled.load()) {
        delete call.multiPart; // failed while queued: nothing goes out
        return;
    }
    state->started();
    QNetworkReply *reply = issue(ThreadStorage::instance()->qnam(), call);
    state->reply = reply;

    const int override = g_timeoutOverride.load();
    const int timeout = override > 0 ? override : call.timeoutMs;
    // Counts from sending, not from dispatch(), and is never restarted: a download still making
    // progress is aborted too once the time is up. With the reply as context, the timer's callback
    // is dropped when the reply is deleted.
    QTimer::singleShot(timeout, Qt::CoarseTimer, reply, [state] {
        if (settle(state))
            failWith(state, NetworkException(QNetworkReply::TimeoutError, 1, QJsonObject()));
    });

    QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply] {
        if (!settle(state))
            return;
        if (state->finished(reply))
            reply->deleteLater();
    });

    // A negative limit switches the size checks off; 0 lets only an empty reply through.
    const qint64 limit = call.maxReplyBytes;
    if (limit < 0)
        return;
    // Refuses by the announced length, before the body is read. A reply of exactly the limit
    // passes: with 33554432, a length of 33554433 is the first to fail. Without a usable
    // Content-Length the check below decides.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state, reply, limit] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > limit)
            failTooLarge(state, length, limit);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [state, reply, limit](qint64 received, qint64) {
        // The two counts can differ, and the larger one decides: 10 MiB received but 40 MiB
        // available is over a 32 MiB limit.
        const qint64 size = qMax(received, reply->bytesAvailable());
        if (size > limit)
            failTooLarge(state, size, limit);
    });
}

} // namespace

void HttpCancel::cancel()
{
    QList<std::function<void()>> aborts;
    {
        QMutexLocker lock(&m_lock);
        // Set under the same lock as the swap, so a concurrent onCancel() either gets its callback
        // into the swapped list or sees the flag and runs it itself. A second cancel() finds the
        // list empty.
        m_cancelled = true;
        aborts.swap(m_aborts);
    }
    // Outside the lock: ending a future runs its continuations.
    for (const std::function<void()> &abort : std::as_const(aborts))
        abort();
}

bool HttpCancel::isCancelled() const
{
    QMutexLocker lock(&m_lock);
    return m_cancelled;
}

void HttpCancel::onCancel(std::function<void()> abort)
{
    {
        QMutexLocker lock(&m_lock);
        if (!m_cancelled) {
            m_aborts.append(std::move(abort));
            return;
        }
    }
    // The lock is released by now, so the callback may use this token again without a deadlock.
    abort();
}

void AsyncHttpReply::dispatch(Call call, Handlers handlers)
{
    auto state = std::make_shared<State>();
    state->started = std::move(handlers.started);
    state->finished = std::move(handlers.finished);
    state->failed = std::move(handlers.failed);

    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        // Without an application no event loop could send the request. The state was never
        // pending, so the flag is set directly, and the caller receives a future that has already
        // failed.
        delete call.multiPart;
        state->settled = true;
        state->failed(std::make_exception_ptr(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject())));
        return;
    }
    // The body is used on the main thread from now on.
    if (call.multiPart && call.multiPart->thread() != app->thread())
        call.multiPart->moveToThread(app->thread());
    {
        QMutexLocker lock(&g_pendingLock);
        g_pending.insert(state);
    }
    // A token cancelled earlier settles the state right here, so the insertion above must come
    // first; otherwise the state would enter the pending set after settling and stay there. The
    // call is still queued below, where sendOnMainThread() deletes its multipart body.
    if (call.cancel) {
        // Weak: a token kept after its request has settled holds nothing of it.
        call.cancel->onCancel([weak = std::weak_ptr<State>(state)] {
            if (const std::shared_ptr<State> held = weak.lock())
                cancelRequest(held);
        });
    }
    // Queued even when called on the main thread, so dispatch() returns before the request is
    // issued.
    QMetaObject::invokeMethod(
        app, [state, call = std::move(call)]() mutable { sendOnMainThread(state, call); }, Qt::QueuedConnection);
}

QFuture<QNetworkReply *> AsyncHttpReply::raw(Call call)
{
    // Shared because QPromise can only be moved, while std::function needs copyable callables.
    auto promise = std::make_shared<QPromise<QNetworkReply *>>();
    QFuture<QNetworkReply *> future = promise->future();
    Handlers handlers;
    handlers.started = [promise] { promise->start(); };
    handlers.finished = [promise](QNetworkReply *reply) {
        // Read once, so that adding the result and the returned ownership agree: the reply goes
        // either to the future's taker or to the transport for deletion.
        const bool cancelled = promise->isCanceled();
        if (!cancelled)
            promise->addResult(reply);
        promise->finish();
        return cancelled; // nobody will take a cancelled future's reply
    };
    handlers.failed = [promise](std::exception_ptr error) {
        // The request may fail before it was sent, with the promise not started; a repeated
        // start() has no effect.
        promise->start();
        promise->setException(error);
        promise->finish();
    };
    dispatch(std::move(call), std::move(handlers));
    return future;
}

QFuture<QNetworkReply *> AsyncHttpReply::get(const QNetworkRequest &request, bool ignoreSslErrors)
{
    // The verb, time-out and size limit are Call's defaults: GET, 30000 ms and 32 MiB.
    Call call;
    call.request = request;
    call.ignoreSslErrors = ignoreSslErrors;
    return raw(std::move(call));
}

QFuture<QNetworkReply *> AsyncHttpReply::post(const QNetworkRequest &request, const QByteArray &body,
                                              bool ignoreSslErrors, int timeoutMs)
{
    // Positional initialisation follows the order of Call's fields, here and in the methods below;
    // `once` and `cancel` keep their defaults.
    return raw({QByteArrayLiteral("POST"), request, body, nullptr, timeoutMs, DefaultMaxReplyBytes, ignoreSslErrors});
}

QFuture<QNetworkReply *> AsyncHttpReply::post(const QNetworkRequest &request, QHttpMultiPart *multiPart,
                                              bool ignoreSslErrors, int timeoutMs)
{
    return raw({QByteArrayLiteral("POST"), request, {}, multiPart, timeoutMs, DefaultMaxReplyBytes, ignoreSslErrors});
}

QFuture<QNetworkReply *> AsyncHttpReply::put(const QNetworkRequest &request, const QByteArray &body,
                                             bool ignoreSslErrors, int timeoutMs)
{
    return raw({QByteArrayLiteral("PUT"), request, body, nullptr, timeoutMs, DefaultMaxReplyBytes, ignoreSslErrors});
}

QFuture<QNetworkReply *> AsyncHttpReply::patch(const QNetworkRequest &request, const QByteArray &body,
                                               bool ignoreSslErrors, int timeoutMs)
{
    return raw({QByteArrayLiteral("PATCH"), request, body, nullptr, timeoutMs, DefaultMaxReplyBytes, ignoreSslErrors});
}

QFuture<QNetworkReply *> AsyncHttpReply::deleteResource(const QNetworkRequest &request, bool ignoreSslErrors,
                                                        int timeoutMs)
{
    return raw({QByteArrayLiteral("DELETE"), request, {}, nullptr, timeoutMs, DefaultMaxReplyBytes, ignoreSslErrors});
}

void AsyncHttpReply::failPending()
{
    std::unordered_set<std::shared_ptr<State>> pending;
    {
        QMutexLocker lock(&g_pendingLock);
        // Taking the whole set lets the handlers run outside the lock, where a continuation may
        // dispatch again. Such a new request joins the emptied set and is not failed by this call.
        pending.swap(g_pending);
    }
    for (const std::shared_ptr<State> &state : pending) {
        // The states have left the set already, so the flag alone is claimed; one settled since
        // the swap is skipped.
        if (state->settled.exchange(true))
            continue;
        failWith(state, NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
    }
}

int AsyncHttpReply::pendingCount()
{
    QMutexLocker lock(&g_pendingLock);
    return int(g_pending.size());
}

void AsyncHttpReply::setTimeoutOverride(int timeoutMs)
{
    // Read when a request is sent, so it also applies to requests still queued. With 200 set, a
    // 30000 ms request gets 200 ms; 0 restores its own time-out.
    g_timeoutOverride = timeoutMs;
}
