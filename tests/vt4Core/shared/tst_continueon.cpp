// whenFinished and continueOn: the work runs once, on the context's thread for continueOn,
// however the future ends; nothing runs once the context is gone.

#include "shared/appexception.h"
#include "shared/continueon.h"
#include "shared/whenfinished.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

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
        // Each round needs both threads on a core; a busy machine gets fewer rounds, not a failure.
        constexpr int kRounds = 100000;
        constexpr qint64 kBudgetMs = 3000;
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QPromise<int>> promise;
        std::atomic<int> go{-1};
        std::atomic<int> finished{-1};
        std::atomic<int> last{kRounds - 1};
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
            auto runs = std::make_shared<std::atomic<int>>(0);
            promise = std::make_unique<QPromise<int>>();
            promise->start();
            QFuture<int> future = promise->future();
            if (clock.elapsed() > kBudgetMs)
                last.store(i); // before the finisher can pass this round
            go.store(i);
            // Attach at a different moment of the finish each round.
            for (volatile int spin = 0; spin < (i % 200) * 4; spin = spin + 1) {
            }
            whenFinished(future, [runs, i](QFuture<int> done) {
                if (done.result() == i)
                    ++*runs;
            });
            while (finished.load() != i)
                std::this_thread::yield();
            if (runs->load() != 1)
                ++wrong;
        }
        finisher.join();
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
};

QTEST_GUILESS_MAIN(TstContinueOn)
#include "tst_continueon.moc"
