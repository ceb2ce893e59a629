#include "shared/appexception.h"
#include "shared/repeater.h"
#include "testsupport.h"

#include <QProcess>
#include <QPromise>
#include <QSemaphore>
#include <QSqlError>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// What one attempt ends with.
enum class Attempt { Succeed, FailDb, FailText, Cancel, ThrowForeign };

QFuture<void> ended(Attempt attempt, int number)
{
    if (attempt == Attempt::ThrowForeign)
        throw std::runtime_error("not ours");
    QPromise<void> promise;
    promise.start();
    const QString text = QStringLiteral("attempt %1").arg(number);
    if (attempt == Attempt::FailDb)
        promise.setException(DBException(QSqlError(QString(), text, QSqlError::StatementError)));
    else if (attempt == Attempt::FailText)
        promise.setException(TextException(text, QString()));
    else if (attempt == Attempt::Cancel)
        promise.future().cancel();
    promise.finish();
    return promise.future();
}

// The text naming the exception the future carries (a database error's driver text, else its
// message); empty for a success.
QString failureOf(QFuture<void> future)
{
    try {
        future.waitForFinished();
    } catch (const DBException &e) {
        return e.detail();
    } catch (const AppException &e) {
        return e.message();
    }
    return QString();
}

// A process whose application object goes while a repetition still waits in its event queue,
// as when the program quits right after starting one. Prints "ending" just before it ends.
int endWithPendingRepetition(int argc, char **argv, const QByteArray &what)
{
    QCoreApplication app(argc, argv);
    QFuture<void> repeated;
    if (what == "first-attempt") {
        // The first attempt is queued and never runs.
        repeated = Repeater::repeat<void, DBException>([] { return ended(Attempt::Succeed, 1); }, 5, 10);
    } else if (what == "continuation") {
        // The attempt ran; its future ends on a pool thread, which queues the continuation.
        QSemaphore release;
        int calls = 0;
        repeated = Repeater::repeat<void, DBException>(
            [&] {
                ++calls;
                return QtConcurrent::run([&release] { release.acquire(); });
            },
            5, 10);
        while (calls == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        release.release();
        QThreadPool::globalInstance()->waitForDone();
    } else if (what == "pause") {
        // The first attempt failed with a busy database; the pause before the next is running.
        int calls = 0;
        repeated = Repeater::repeat<void, DBException>(
            [&] {
                ++calls;
                return ended(Attempt::FailDb, calls);
            },
            5, 600000);
        while (calls == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    } else {
        return 2;
    }
    if (repeated.isFinished())
        return 3;
    std::puts("ending");
    std::fflush(stdout);
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(QList<Attempt>)

class TstRepeater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void attempts_data()
    {
        QTest::addColumn<QList<Attempt>>("script"); // attempt n ends as script[n - 1]
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expectedCalls");
        QTest::addColumn<QString>("expectedFailure"); // empty: success

        const Attempt db = Attempt::FailDb;
        QTest::newRow("four_db_failures_then_success")
            << QList<Attempt>{db, db, db, db, Attempt::Succeed} << 5 << 5 << QString();
        QTest::newRow("db_failures_exhaust_the_count_last_one_reported")
            << QList<Attempt>{db, db, db, db, db, db} << 5 << 5 << QStringLiteral("attempt 5");
        QTest::newRow("other_failure_is_not_retried")
            << QList<Attempt>{Attempt::FailText, Attempt::Succeed} << 5 << 1 << QStringLiteral("attempt 1");
        QTest::newRow("db_then_other_failure_stops")
            << QList<Attempt>{db, Attempt::FailText, Attempt::Succeed} << 5 << 2 << QStringLiteral("attempt 2");
        QTest::newRow("count_zero_means_one_attempt")
            << QList<Attempt>{db, Attempt::Succeed} << 0 << 1 << QStringLiteral("attempt 1");
        QTest::newRow("cancelled_attempt_fails_the_future")
            << QList<Attempt>{Attempt::Cancel, Attempt::Succeed} << 5 << 1 << QStringLiteral("Операция прервана");
        QTest::newRow("foreign_exception_fails_the_future")
            << QList<Attempt>{Attempt::ThrowForeign, Attempt::Succeed} << 5 << 1
            << QStringLiteral("Неизвестная ошибка");
    }

    // Every ending of an attempt leaves a finished future: never a hanging one.
    void attempts()
    {
        QFETCH(QList<Attempt>, script);
        QFETCH(int, count);
        QFETCH(int, expectedCalls);
        QFETCH(QString, expectedFailure);

        int calls = 0;
        const QFuture<void> future = Repeater::repeat<void, DBException>(
            [&] {
                ++calls;
                return ended(script.value(calls - 1, Attempt::Succeed), calls);
            },
            count, 10);
        QCOMPARE(calls, 0); // nothing runs inside the call

        QVERIFY(waitForFuture(future));
        QCOMPARE(calls, expectedCalls);
        QCOMPARE(failureOf(future), expectedFailure);
        // No attempt is left pending after the end.
        QTest::qWait(50);
        QCOMPARE(calls, expectedCalls);
    }

    // The pauses run from the caller's event loop: a future that fails later (from a pool
    // thread) is retried there too.
    void retriesAFailureDeliveredFromThePool()
    {
        int calls = 0;
        const QFuture<void> future = Repeater::repeat<void, DBException>(
            [&calls] {
                const int number = ++calls;
                return QtConcurrent::run([number] {
                    if (number < 3)
                        throw DBException(QSqlError(QStringLiteral("busy"), QString(), QSqlError::StatementError));
                });
            },
            5, 10);
        QVERIFY(waitForFuture(future));
        QCOMPARE(calls, 3);
        QCOMPARE(failureOf(future), QString());
    }

    // An owner that goes between attempts stops the retries: the operation reaches into it.
    void noAttemptAfterTheOwnerIsGone()
    {
        auto owner = std::make_unique<QObject>();
        int calls = 0;
        const QFuture<void> future = Repeater::repeat<void, DBException>(
            owner.get(),
            [&] {
                ++calls;
                owner.reset();
                return ended(Attempt::FailDb, calls);
            },
            5, 10);
        QVERIFY(waitForFuture(future));
        QCOMPARE(calls, 1);
        QCOMPARE(failureOf(future), QStringLiteral("Операция прервана"));

        auto gone = std::make_unique<QObject>();
        const QFuture<void> never = Repeater::repeat<void, DBException>(
            gone.get(), [&] { ++calls; return ended(Attempt::Succeed, calls); }, 5, 10);
        gone.reset();
        QVERIFY(waitForFuture(never));
        QCOMPARE(calls, 1);
        QCOMPARE(failureOf(never), QStringLiteral("Операция прервана"));
    }

    void applicationEndsWhileARepetitionWaits_data()
    {
        QTest::addColumn<QByteArray>("what");
        QTest::newRow("first attempt queued") << QByteArray("first-attempt");
        QTest::newRow("continuation queued") << QByteArray("continuation");
        QTest::newRow("pause running") << QByteArray("pause");
    }

    // The application's clean-up drops what is still queued, the repetition's state with it:
    // the process must still end.
    void applicationEndsWhileARepetitionWaits()
    {
        QFETCH(QByteArray, what);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--end-child"), QString::fromLatin1(what)});
        QVERIFY(child.waitForStarted(30000));
        const bool ended = child.waitForFinished(60000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(ended, "the process hung as its application object went");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("ending"));
    }
};

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--end-child") == 0)
        return endWithPendingRepetition(argc, argv, argv[2]);
    QCoreApplication app(argc, argv);
    TstRepeater test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_repeater.moc"
