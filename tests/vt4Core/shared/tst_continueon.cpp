// attachFinished and continueOn: the work runs once, on the context's thread for continueOn,
// however the future ends; nothing runs once the context is gone. Chains started with gated()
// pass every end on and run each step once.

#include "shared/appexception.h"
#include "kktPrintingShared/futurechain.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Rounds in which `attach(future, round)` attaches to a future that another thread finishes at
// a varying moment of the round; it returns a check, run once the round's future has ended.
// Gives the number of rounds whose check failed. Each round needs both threads on a core: a
// busy machine gets fewer rounds within the time budget, not a failure.
template <typename Attach>
int wrongRoundsWhileAnotherThreadFinishes(int rounds, Attach attach)
{
    constexpr qint64 kBudgetMs = 3000;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QPromise<int>> promise;
    std::atomic<int> go{-1};
    std::atomic<int> finished{-1};
    std::atomic<int> last{rounds - 1};
    std::thread finisher([&] {
        for (int i = 0; i <= last.load(); ++i) {
            while (go.load() != i)
                std::this_thread::yield();
            promise->addResult(i);
            promise->finish();
            finished.store(i);
        }
    });
    int wrong = 0;
    for (int i = 0; i <= last.load(); ++i) {
        promise = std::make_unique<QPromise<int>>();
        promise->start();
        QFuture<int> future = promise->future();
        if (clock.elapsed() > kBudgetMs)
            last.store(i); // before the finisher can pass this round
        go.store(i);
        // Attach at a different moment of the finish each round.
        for (volatile int spin = 0; spin < (i % 200) * 4;)
            spin = spin + 1;
        const auto check = attach(future, i);
        while (finished.load() != i)
            std::this_thread::yield();
        if (!check())
            ++wrong;
    }
    finisher.join();
    return wrong;
}

} // namespace

class TstContinueOn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyEndReachesTheContext_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("value") << "value";
        QTest::newRow("exception") << "exception";
        QTest::newRow("cancelled") << "cancelled";
    }

    void everyEndReachesTheContext()
    {
        QFETCH(QString, end);
        auto promise = std::make_shared<QPromise<int>>();
        promise->start();
        QObject context;
        int calls = 0;
        QThread *ranOn = nullptr;
        bool cancelled = false;
        bool threw = false;
        int value = 0;
        continueOn(&context, promise->future(), [&](QFuture<int> finished) {
            ++calls;
            ranOn = QThread::currentThread();
            try {
                finished.waitForFinished();
                cancelled = finished.isCanceled();
                if (!cancelled)
                    value = finished.result();
            } catch (const TextException &) {
                threw = true;
            }
        });
        QThreadPool pool;
        QtConcurrent::run(&pool, [promise, end] {
            if (end == QLatin1String("value"))
                promise->addResult(7);
            else if (end == QLatin1String("exception"))
                promise->setException(TextException(QStringLiteral("m"), QStringLiteral("d")));
            else
                promise->future().cancel();
            promise->finish();
        }).waitForFinished();
        QTRY_COMPARE(calls, 1);
        QCOMPARE(ranOn, thread());
        QCOMPARE(value, end == QLatin1String("value") ? 7 : 0);
        QCOMPARE(threw, end == QLatin1String("exception"));
        QCOMPARE(cancelled, end == QLatin1String("cancelled"));
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void nothingRunsWithoutItsContext()
    {
        QPromise<void> promise;
        promise.start();
        int calls = 0;
        {
            QObject context;
            continueOn(&context, promise.future(), [&calls](QFuture<void>) { ++calls; });
        }
        promise.future().cancel();
        promise.finish();
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    // Attached while another thread finishes the future, the work still runs exactly once (a
    // continuation attached in that moment used to run twice and crash).
    void attachedWhileAnotherThreadFinishes()
    {
        const int wrong = wrongRoundsWhileAnotherThreadFinishes(100000, [](QFuture<int> future, int i) {
            auto runs = std::make_shared<std::atomic<int>>(0);
            attachFinished(future, [runs, i](QFuture<int> done) {
                if (done.result() == i)
                    ++*runs;
            });
            return [runs] { return runs->load() == 1; };
        });
        QCOMPARE(wrong, 0);
    }

    // The context goes on its thread while a pool thread ends the future: the work runs at most
    // once per context and never after it is gone (a post racing the destruction touched the
    // freed object).
    void contextGoesWhileAnotherThreadEndsTheFuture()
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        constexpr int kRounds = 5000;
        int calls = 0;
        for (int i = 0; i < kRounds; ++i) {
            QPromise<int> promise;
            promise.start();
            auto context = std::make_unique<QObject>();
            continueOn(context.get(), promise.future(), [&calls](QFuture<int>) { ++calls; });
            QFuture<void> ending = QtConcurrent::run(&pool, [&promise] {
                promise.addResult(1);
                promise.finish();
            });
            if (i % 2)
                QCoreApplication::sendPostedEvents();
            context.reset();
            ending.waitForFinished();
        }
        QCoreApplication::sendPostedEvents();
        QVERIFY(calls <= kRounds);
    }

    // What the source ends with reaches the chain's steps as it would through QFuture alone.
    void gatedChainSeesEveryEnd_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("alreadyEnded");
        QTest::addColumn<QString>("expected");
        for (const bool ended : {false, true}) {
            const char *when = ended ? " (ended before)" : "";
            QTest::addRow("value%s", when) << "value" << ended << "then 8";
            QTest::addRow("exception%s", when) << "exception" << ended << "failed m";
            QTest::addRow("cancelled%s", when) << "cancelled" << ended << "cancelled";
            QTest::addRow("inner value%s", when) << "inner value" << ended << "then 8";
            QTest::addRow("inner exception%s", when) << "inner exception" << ended << "failed m";
        }
    }

    void gatedChainSeesEveryEnd()
    {
        QFETCH(QString, end);
        QFETCH(bool, alreadyEnded);
        QFETCH(QString, expected);
        QPromise<int> source;
        QPromise<int> inner;
        source.start();
        inner.start();
        const bool nested = end.startsWith("inner");
        auto finish = [&] {
            QPromise<int> &target = nested ? inner : source;
            if (end.endsWith("value"))
                target.addResult(4);
            else if (end.endsWith("exception"))
                target.setException(TextException(QStringLiteral("m"), QStringLiteral("d")));
            else
                target.future().cancel();
            target.finish();
            if (nested) {
                source.addResult(0);
                source.finish();
            }
        };
        if (alreadyEnded)
            finish();
        QFuture<int> head = nested ? unwrapped(gated(source.future()).then([&inner](int) { return inner.future(); }))
                                   : gated(source.future()).then([](int v) { return v; });
        // Cancellation is taken before onFailed: Qt 6.4's onFailed reads a result a cancelled
        // future does not have.
        QFuture<QString> chain = head.then([](int v) { return QStringLiteral("then %1").arg(v * 2); })
                                     .onCanceled([] { return QStringLiteral("cancelled"); })
                                     .onFailed([](const AppException &e) { return QStringLiteral("failed ") + e.message(); });
        if (!alreadyEnded)
            finish();
        QVERIFY(chain.isFinished());
        QCOMPARE(chain.result(), expected);
    }

    // The race that makes QFuture::then run a step twice: a chain built while another thread
    // ends its source. Every step must run once, with the source's value.
    void gatedChainBuiltWhileAnotherThreadFinishes()
    {
        const int wrong = wrongRoundsWhileAnotherThreadFinishes(50000, [](QFuture<int> future, int i) {
            auto first = std::make_shared<std::atomic<int>>(0);
            auto second = std::make_shared<std::atomic<int>>(0);
            QFuture<int> chain = gated(future)
                                     .then([first](int v) {
                                         ++*first;
                                         return v;
                                     })
                                     .then([second](int v) {
                                         ++*second;
                                         return v + 1;
                                     });
            return [first, second, chain, i] {
                QFuture<int>(chain).waitForFinished();
                return first->load() == 1 && second->load() == 1 && chain.result() == i + 1;
            };
        });
        QCOMPARE(wrong, 0);
    }
};

QTEST_GUILESS_MAIN(TstContinueOn)
#include "tst_continueon.moc"
