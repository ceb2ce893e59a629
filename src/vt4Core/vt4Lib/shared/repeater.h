#pragma once

#include "kktPrintingShared/appexception.h"
#include "kktPrintingShared/futurechain.h"

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

// Runs an asynchronous operation again when it fails with a retryable exception (a busy or
// locked database): at most `count` attempts in all, `delay` ms apart, each pause measured
// from the failure of the previous attempt.
//
// Nothing runs inside repeat(): the first attempt starts on the next turn of the calling
// thread's event loop, and every attempt and pause runs on that thread. The returned future
// always finishes: with the first success, with the last attempt's exception, at once with any
// other exception, or with a TextException when an attempt was cancelled or failed with
// something outside the exception family.
//
// With an owner, no attempt starts once the owner is gone (the operation usually reaches into
// it): the future then fails with "Операция прервана".
class Repeater
{
public:
    Repeater() = delete;

    template <typename T, typename Retry>
    static QFuture<T> repeat(std::function<QFuture<T>()> fn, int count, int delay)
    {
        return repeat<T, Retry>(nullptr, std::move(fn), count, delay);
    }

    template <typename T, typename Retry>
    static QFuture<T> repeat(QObject *owner, std::function<QFuture<T>()> fn, int count, int delay)
    {
        auto state = std::make_shared<State<T>>();
        state->owned = owner != nullptr;
        state->owner = owner;
        state->fn = std::move(fn);
        state->count = count;
        state->delay = delay;
        state->promise.start();
        QFuture<T> result = state->promise.future();
        QTimer::singleShot(0, state->context.get(), [state] { attempt<T, Retry>(state); });
        return result;
    }

private:
    // The state may go with an event that is never delivered: the application's clean-up
    // deletes the events still queued for this thread while it holds their queue, and posting
    // one more (deleteLater) would wait for that queue for ever. On its own thread the context
    // is deleted at once; it has nothing queued then, since the one queued call holding the
    // state is the one going.
    struct ContextDeleter {
        void operator()(QObject *context) const
        {
            if (context->thread() == QThread::currentThread())
                delete context;
            else
                context->deleteLater();
        }
    };

    template <typename T>
    struct State {
        QPromise<T> promise;
        int attempts = 0;
        std::function<QFuture<T>()> fn;
        int count = 1;
        int delay = 0;
        bool owned = false;
        QPointer<QObject> owner;
        // Lives on the calling thread: attempts, pauses and continuations run there.
        std::unique_ptr<QObject, ContextDeleter> context{new QObject};
    };

    template <typename T, typename Retry>
    static void attempt(const std::shared_ptr<State<T>> &state)
    {
        if (state->owned && !state->owner) {
            fail(state, cancelled());
            return;
        }
        ++state->attempts;
        QFuture<T> future;
        try {
            future = state->fn();
        } catch (const Retry &e) {
            failed<T, Retry>(state, e);
            return;
        } catch (const QException &e) {
            fail(state, e);
            return;
        } catch (...) {
            fail(state, foreign());
            return;
        }
        continueOn(state->context.get(), future, [state](QFuture<T> done) { settle<T, Retry>(state, done); });
    }

    template <typename T, typename Retry>
    static void settle(const std::shared_ptr<State<T>> &state, QFuture<T> done)
    {
        try {
            done.waitForFinished();
            if (done.isCanceled()) {
                fail(state, cancelled());
                return;
            }
            if constexpr (!std::is_void_v<T>)
                state->promise.addResult(done.result());
            state->promise.finish();
        } catch (const Retry &e) {
            failed<T, Retry>(state, e);
        } catch (const QException &e) {
            fail(state, e);
        } catch (...) {
            fail(state, foreign());
        }
    }

    template <typename T, typename Retry>
    static void failed(const std::shared_ptr<State<T>> &state, const Retry &e)
    {
        if (state->attempts < state->count) {
            QTimer::singleShot(state->delay, state->context.get(), [state] { attempt<T, Retry>(state); });
            return;
        }
        fail(state, e);
    }

    template <typename T>
    static void fail(const std::shared_ptr<State<T>> &state, const QException &e)
    {
        state->promise.setException(e);
        state->promise.finish();
    }

    static TextException cancelled()
    {
        return TextException(QCoreApplication::translate("Repeater", "Операция прервана"), QString());
    }

    static TextException foreign()
    {
        return TextException(QCoreApplication::translate("Repeater", "Неизвестная ошибка"), QString());
    }
};
