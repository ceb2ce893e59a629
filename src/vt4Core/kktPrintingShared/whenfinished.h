#pragma once

#include <QFuture>
#include <QFutureInterface>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace FutureHook {
// The future's continuation slot is protected; a derived class may name it.
struct Access : QFutureInterfaceBase
{
    using Continuation = std::function<void(const QFutureInterfaceBase &)>;

    static void attach(QFutureInterfaceBase &target, Continuation continuation)
    {
        void (QFutureInterfaceBase::*set)(Continuation) = &Access::setContinuation;
        (target.*set)(std::move(continuation));
    }
};
} // namespace FutureHook

// Runs `work(finished future)` once `future` has ended, however it ended (value, exception or
// cancellation): at once when it already has, otherwise on the thread that ends it.
//
// Qt 6.4 runs a continuation twice when it is attached while another thread is finishing the
// future: the attach finds the future finished and runs it, and the finishing thread then runs
// it again. QFuture::then's own continuations crash on that second run (their promise has moved
// out); this one runs `work` once, whichever thread comes first. Like then(), it takes the
// future's only continuation slot.
template <typename T, typename Work>
void whenFinished(const QFuture<T> &future, Work work)
{
    struct Once
    {
        std::atomic<bool> ran{false};
        std::optional<Work> work;
    };
    auto once = std::make_shared<Once>();
    once->work.emplace(std::move(work));
    QFutureInterfaceBase target = QFutureInterfaceBase::get(future);
    FutureHook::Access::attach(target, [once](const QFutureInterfaceBase &parent) {
        if (once->ran.exchange(true))
            return;
        // Moved out: the slot may keep this continuation as long as the future lives.
        Work run = std::move(*once->work);
        once->work.reset();
        run(QFutureInterface<T>(parent).future());
    });
}
