/*
 * Tests how flow bodies run, answer and log when they succeed, refuse, hit a database error or
 * crash. Each case gets a fresh database from init(), starts bodies through FlowBody, waits for
 * their futures, then compares the answer list with the rows, signals and log lines left behind.
 * LogCapture collects the log through static storage, because bodies may log from pool threads.
 * Several tests resize the global thread pool, which the whole process shares, so they put its
 * size back before the next test starts.
 */
#include "../repos/journalfixture.h"

#include "appenv.h"
#include "entities/order.h"
#include "flows/flowbody.h"
#include "models/syncmodel.h"
#include "repos/entityrepo.h"
#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/flowresult.h"
#include "shared/logger.h"
#include "shared/querylogic.h"
#include "shared/sqltransaction.h"
#include "testsupport.h"

#include <QPromise>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace JournalFixture;

namespace {

struct LoggedLine
{
    QString text;
    QString file;
    QString function;
    int level;
};

// Lives for one test: the constructor empties the list and installs the hook, the destructor
// removes it. The storage is static because the hook captures nothing, so two captures alive at
// once would share lines, and the first to die would unhook the other.
struct LogCapture
{
    static inline QMutex mutex;
    static inline QList<LoggedLine> lines;
    LogCapture()
    {
        lines.clear();
        Logger::writeToDb = [](const QString &message, const char *file, const char *function, int, int level) {
            QMutexLocker lock(&mutex);
            lines.append({message, QString::fromLatin1(file), QString::fromLatin1(function), level});
        };
    }
    ~LogCapture() { Logger::writeToDb = nullptr; }
    // Hands over the lines and leaves the list empty under the same lock, so a second call returns
    // only what was logged in between.
    static QList<LoggedLine> take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }
};

// Selects what a test body does. FailureList returns an error answer normally instead of throwing,
// which is a separate path from Refused.
enum class Outcome { Success, Refused, StatementFails, FailureList, Crash };

Order order(const QString &uuid)
{
    Order o;
    o.uuid = uuid;
    o.created_at = 10;
    o.updated_at = 20;
    return o;
}

// Uses the JavaScript text form, so a boolean false becomes "false" and an empty list stays empty.
QStringList texts(const QList<QJSValue> &list)
{
    QStringList out;
    for (const QJSValue &value : list)
        out << value.toString();
    return out;
}

// Same length, each text beginning with the expected one (database texts carry Qt's suffix).
bool startsWithEach(const QStringList &actual, const QStringList &expected)
{
    // Comparing sizes first keeps expected[i] in range below and makes a missing or extra element
    // a mismatch.
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (!actual[i].startsWith(expected[i]))
            return false;
    }
    return true;
}

} // namespace

// Needed for Outcome to be a QTest data column; it has to follow the enum's definition and stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class TestFlowBody : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void poolBodyCommitsOrLeavesNoTrace_data();
    void poolBodyCommitsOrLeavesNoTrace();
    void bodyAfterACrashOnTheSameThreadCommits();
    void concurrentBodiesQueueForTheWriteLock();
    void readyAnswerShapes_data();
    void readyAnswerShapes();
    void continuationChainEndsInTheFailureAnswer();
    void waitGivesThePoolPlaceBack_data();
    void waitGivesThePoolPlaceBack();
    void bodiesBeyondTheTurnsWaitWithoutAThread();

private:
    // Owned here: init() creates it and cleanup() deletes it around every data row, so no row sees
    // another's tables.
    TempDatabase *m_db = nullptr;
};

// The trigger gives tests a statement that fails on demand: inserting an order with uuid 'boom'
// aborts with the text "order refused", while other orders go in normally.
void TestFlowBody::init()
{
    m_db = new TempDatabase;
    QVERIFY(applySchema(*m_db));
    QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER refuse_boom BEFORE INSERT ON `order` WHEN NEW.uuid = 'boom'"
                                          " BEGIN SELECT RAISE(ABORT, 'order refused'); END"),
                           QStringLiteral("CREATE TABLE counter (id INTEGER PRIMARY KEY, n INTEGER)")}));
}

void TestFlowBody::cleanup()
{
    delete m_db;
    m_db = nullptr;
}

// Only thrown TextExceptions and database errors are expected in the log. A failure list that the
// body returns itself, and a crash, leave no line. The database row's expected text stops before
// the closing quote, since only its beginning is compared.
void TestFlowBody::poolBodyCommitsOrLeavesNoTrace_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QString>("logged"); // start of the failure line, empty for none
    QTest::newRow("success") << Outcome::Success << QStringList() << QString();
    QTest::newRow("refused") << Outcome::Refused << QStringList{"Смена закрыта", "Заказ \"7\""}
                             << "[FLOW][TESTFLOW] status=error msg=\"Смена закрыта\" desc=\"Заказ \\\"7\\\"\"";
    // A refused row answers in our own words; SQLite's text stays in the local log.
    QTest::newRow("statement fails after the journal")
        << Outcome::StatementFails
        << QStringList{"Данные не сохранены: нарушено ограничение базы данных", "Запись отклонена правилом базы данных"}
        << "[FLOW][TESTFLOW] status=error msg=\"Данные не сохранены: нарушено ограничение базы данных\" desc=\"order refused";
    QTest::newRow("failure list answered") << Outcome::FailureList << QStringList{"m", "d"} << QString();
    QTest::newRow("not an AppException") << Outcome::Crash << QStringList() << QString();
}

// The order, its journal row and the two after-commit actions must share one fate: all of them are
// visible after success, none after the other four outcomes.
void TestFlowBody::poolBodyCommitsOrLeavesNoTrace()
{
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, answer);
    QFETCH(QString, logged);
    AppEnv env;
    QSignalSpy inserted(env.syncModel, &SyncModel::inserted);
    QSignalSpy tables(&env, &AppEnv::tablesChanged);
    QSignalSpy userChanged(&env.user, &PrivateEnvVariable::changed);
    LogCapture log;

    // A flow that writes an order and its journal row, announces the table and signs a user in.
    QFuture<QList<QJSValue>> future = FlowBody::onPool(VT_FLOW_FAILURE("TESTFLOW", 3), [&env, outcome] {
        // waitForFinished() rethrows an exception stored in the future, so a refused insert
        // surfaces inside the body instead of being lost.
        EntityRepo::insert(order(QStringLiteral("o-1"))).waitForFinished();
        env.syncModel->insert(order(QStringLiteral("o-1"))).waitForFinished();
        // Registered before the outcome is decided, so the failing cases prove that a pending
        // action is dropped together with the transaction.
        SqlTransaction::afterCommit([&env] { env.notifyTablesChanged<Order>(); });
        User cashier;
        cashier.id = 5;
        SqlTransaction::afterCommit([&env, cashier] { env.user.set(cashier); });
        switch (outcome) {
        case Outcome::Success: break;
        case Outcome::Refused: throw TextException(QStringLiteral("Смена закрыта"), QStringLiteral("Заказ \"7\""));
        // By now the first order and its journal row are already written, so this case checks that
        // a late failure undoes earlier statements too.
        case Outcome::StatementFails: EntityRepo::insert(order(QStringLiteral("boom"))).waitForFinished(); break;
        // No exception here: the answer alone must be enough to undo the writes, as the zero
        // counts below require.
        case Outcome::FailureList: return FlowResult::failure(QStringLiteral("m"), QStringLiteral("d"));
        case Outcome::Crash: throw std::runtime_error("bug");
        }
        return QList<QJSValue>();
    });
    QVERIFY(waitForFuture(future));
    // Lets queued calls and signals arrive before counting. Without it, a zero count in a failing
    // case could merely mean that the signal had not been delivered yet.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents();

    const bool committed = outcome == Outcome::Success;
    // A std exception comes out of onPool() wrapped as QUnhandledException, and calling result()
    // would rethrow it, so this case has no answer to compare.
    if (outcome == Outcome::Crash) {
        QVERIFY_THROWS_EXCEPTION(QUnhandledException, future.waitForFinished());
    } else {
        QVERIFY2(startsWithEach(texts(future.result()), answer), qPrintable(texts(future.result()).join(" | ")));
    }
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM `order`"), committed ? 1 : 0);
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync"), committed ? 1 : 0);
    QCOMPARE(inserted.size(), committed ? 1 : 0);
    QCOMPARE(env.syncModel->rowCount(), committed ? 1 : 0);
    QCOMPARE(tables.size(), committed ? 1 : 0);
    QCOMPARE(userChanged.size(), committed ? 1 : 0);
    // Zero is the id of a user that was never set; the body would have signed in user 5.
    QCOMPARE(env.user.get().id, committed ? 5 : 0);

    const QList<LoggedLine> lines = LogCapture::take();
    if (logged.isEmpty()) {
        QVERIFY(lines.isEmpty());
        return;
    }
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].text.startsWith(logged), qPrintable(lines[0].text));
    // The level is the second argument of VT_FLOW_FAILURE above; the file is expected as a bare
    // name without its directory.
    QCOMPARE(lines[0].level, 3);
    QCOMPARE(lines[0].file, QStringLiteral("tst_flowbody.cpp"));
    QCOMPARE(lines[0].function, QStringLiteral("operator()"));
}

// A crashed body must not leave its transaction open on the thread's connection, where the next
// body would inherit it. The first body writes 1 and throws, the second writes 2 and returns.
void TestFlowBody::bodyAfterACrashOnTheSameThreadCommits()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // One thread forces both bodies onto the same connection; the comparison of the two thread
    // pointers further down confirms that this really happened.
    pool->setMaxThreadCount(1);
    // A guard rather than a plain call, because a failing QVERIFY returns from the function at
    // once.
    auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });
    QThread *crashedOn = nullptr;
    QThread *committedOn = nullptr;

    auto crashing = FlowBody::onPool(VT_FLOW_FAILURE("TESTFLOW", 3), [&] {
        crashedOn = QThread::currentThread();
        AsyncSQLQuery::exec(QStringLiteral("INSERT INTO counter (n) VALUES (1)")).waitForFinished();
        // The return after this throw is never reached, but it gives the lambda its return type;
        // without it the type would be deduced as void.
        throw std::logic_error("bug");
        return QList<QJSValue>();
    });
    auto next = FlowBody::onPool(VT_FLOW_FAILURE("TESTFLOW", 3), [&] {
        committedOn = QThread::currentThread();
        AsyncSQLQuery::exec(QStringLiteral("INSERT INTO counter (n) VALUES (2)")).waitForFinished();
        return QList<QJSValue>();
    });
    QVERIFY(waitForFuture(crashing));
    QVERIFY(waitForFuture(next));
    QVERIFY_THROWS_EXCEPTION(QUnhandledException, crashing.waitForFinished());
    QVERIFY(next.result().isEmpty());
    QCOMPARE(crashedOn, committedOn);
    // A lone 2 shows both halves: the crashed body's 1 was rolled back and the next body's row was
    // committed.
    QCOMPARE(column(*m_db, QStringLiteral("counter"), QStringLiteral("n")), QStringList{"2"});
    // No transaction is left open on that thread's connection: another writer gets the lock.
    QVERIFY(m_db->execAll({QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("COMMIT")}));
}

void TestFlowBody::concurrentBodiesQueueForTheWriteLock()
{
    // Each body reads the highest number and writes the next one: run together they only all
    // succeed, with distinct numbers, if each holds the write lock from its begin.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With fewer threads, for example on a single-core machine, the bodies would run one after
    // another and never compete for the lock.
    pool->setMaxThreadCount(qMax(threads, 4));
    auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });

    constexpr int kBodies = 8;
    QList<QFuture<QList<QJSValue>>> futures;
    for (int i = 0; i < kBodies; ++i) {
        futures << FlowBody::onPool(VT_FLOW_FAILURE("TESTFLOW", 2), [] {
            // COALESCE turns the empty table's NULL into 0, so the first body writes 1 and the
            // eighth writes 8. If two bodies both read 3, both would write 4 and the final list
            // would not match.
            QSqlQuery read = AsyncSQLQuery::exec(QStringLiteral("SELECT COALESCE(MAX(n), 0) FROM counter")).result();
            const int highest = read.next() ? read.value(0).toInt() : -1;
            // Invites another thread to run between the read and the write, the moment at which a
            // lock taken too late would show.
            QThread::yieldCurrentThread();
            AsyncSQLQuery::exec(QStringLiteral("INSERT INTO counter (n) VALUES (?)"), {highest + 1}).waitForFinished();
            return QList<QJSValue>();
        });
    }
    LogCapture log;
    for (const auto &future : futures) {
        QVERIFY(waitForFuture(future, 60000));
        QCOMPARE(texts(future.result()), QStringList());
    }
    QStringList expected;
    for (int i = 1; i <= kBodies; ++i)
        expected << QString::number(i);
    QStringList numbers = column(*m_db, QStringLiteral("counter"), QStringLiteral("n"));
    // Commit order is not fixed, so both lists are sorted. They are sorted as text, which stays
    // consistent even for a two-digit number because both sides use the same order.
    numbers.sort();
    expected.sort();
    QCOMPARE(numbers, expected);
}

// Unlike the pool test's data, the logged column holds the whole line. The success row answers
// [false] to show that the body's own list comes through unchanged.
void TestFlowBody::readyAnswerShapes_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("withDescription");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QString>("logged");
    QTest::newRow("success") << Outcome::Success << true << QStringList{"false"} << QString();
    QTest::newRow("refused") << Outcome::Refused << true << QStringList{"m", "d"}
                             << "[FLOW][READY] status=error msg=\"m\" desc=\"d\"";
    QTest::newRow("refused, message only") << Outcome::Refused << false << QStringList{"m"}
                                           << "[FLOW][READY] status=error msg=\"m\"";
    QTest::newRow("not an AppException") << Outcome::Crash << true << QStringList() << QString();
}

void TestFlowBody::readyAnswerShapes()
{
    QFETCH(Outcome, outcome);
    QFETCH(bool, withDescription);
    QFETCH(QStringList, answer);
    QFETCH(QString, logged);
    LogCapture log;
    // One data column drives both description switches, so the "message only" row must lose the
    // description in the answer and the desc part in the log line.
    FlowFailure failure = VT_FLOW_FAILURE("READY", 2);
    failure.logDescription = withDescription;
    failure.answerDescription = withDescription;

    QFuture<QList<QJSValue>> future;
    // run() must not throw, whatever the body does.
    try {
        future = FlowBody::ready(failure, [outcome] {
            if (outcome == Outcome::Refused)
                throw TextException(QStringLiteral("m"), QStringLiteral("d"));
            if (outcome == Outcome::Crash)
                throw std::runtime_error("bug");
            return QList<QJSValue>{QJSValue(false)};
        });
    } catch (...) {
        QFAIL("the body's exception left the call");
    }
    // No waiting beforehand: ready() has to run the body during the call and hand back a future
    // that is already finished.
    QVERIFY(future.isFinished());
    // Here the exception keeps its own type, unlike the pool test, where the same error arrives as
    // QUnhandledException.
    if (outcome == Outcome::Crash)
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, future.waitForFinished());
    else
        QCOMPARE(texts(future.result()), answer);
    const QList<LoggedLine> lines = LogCapture::take();
    QCOMPARE(lines.size(), logged.isEmpty() ? 0 : 1);
    if (!logged.isEmpty()) {
        QCOMPARE(lines[0].text, logged);
        QCOMPARE(lines[0].level, 2);
    }
}

// Checks the handler on a plain future chain without a flow body. The query fails on a missing
// table, the then() step is skipped because it takes a value, and onFailed() turns the error into
// message and description.
void TestFlowBody::continuationChainEndsInTheFailureAnswer()
{
    LogCapture log;
    QFuture<QList<QJSValue>> future =
        QueryLogic::value<int>(QStringLiteral("SELECT COUNT(*) FROM missing_table"))
            .then([](int) { return QList<QJSValue>(); })
            .onFailed(FlowBody::failureHandler(VT_FLOW_FAILURE("CHAIN", 2)));
    QVERIFY(waitForFuture(future));
    const QStringList answer = texts(future.result());
    QCOMPARE(answer.size(), 2);
    QVERIFY(!answer[0].isEmpty());
    QVERIFY2(answer[1].contains(QStringLiteral("no such table")), qPrintable(answer[1]));
    const QList<LoggedLine> lines = LogCapture::take();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].text.startsWith(QStringLiteral("[FLOW][CHAIN] status=error msg=")), qPrintable(lines[0].text));
    QCOMPARE(lines[0].level, 2);
}

void TestFlowBody::waitGivesThePoolPlaceBack_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("the awaited work ends") << false;
    QTest::newRow("the awaited work fails") << true;
}

// A body waits for work queued behind it on a global pool of one thread: waiting gives the
// body's place back, so the work runs; the place is taken back afterwards, failure or not.
void TestFlowBody::waitGivesThePoolPlaceBack()
{
    QFETCH(bool, fails);
    LogCapture log;
    QThreadPool *pool = QThreadPool::globalInstance();
    // Earlier tasks must be gone first, or one of them could occupy the single place and change
    // what is being measured.
    pool->waitForDone();
    const int size = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    FlowBody::Turns turns;
    const QFuture<QList<QJSValue>> future = FlowBody::onPoolInTurn(
        turns, VT_FLOW_FAILURE("WAIT", 2),
        [pool, fails] {
            // Shared between the body and the queued task, since QPromise cannot be copied and
            // whichever finishes last has to keep it alive.
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            // The body itself occupies the only thread, so this task cannot start until waitFor()
            // frees the place; otherwise the two would wait for each other forever.
            pool->start([promise, fails] {
                if (fails)
                    promise->setException(TextException(QStringLiteral("не вышло"), QString()));
                promise->finish();
            });
            // When the awaited work failed, its exception is thrown again here, leaves the body
            // and becomes the "не вышло" answer checked below.
            FlowBody::waitFor(promise->future());
            return QList<QJSValue>();
        },
        FlowBody::Transaction::None);
    // Stored rather than verified at once: returning early would leave the pool at one thread,
    // possibly with a body stuck on it.
    const bool finished = waitForFuture(future, 30000);
    // Whatever happened, the pool must be able to end.
    pool->setMaxThreadCount(size + 1);
    pool->waitForDone();
    pool->setMaxThreadCount(size);
    QVERIFY(finished);
    QCOMPARE(texts(future.result()).value(0), fails ? QStringLiteral("не вышло") : QString());
    // A place given back but not retaken, or retaken twice, should show up here as a count other
    // than zero.
    QCOMPARE(pool->activeThreadCount(), 0);
}

// Eight bodies on two turns, each waiting (its pool place given back) until the test lets them
// go, on a global pool of one thread: two run, the others are not even queued on the pool; once
// let go, all run in turn, a crashed body passing its turn on like the others.
void TestFlowBody::bodiesBeyondTheTurnsWaitWithoutAThread()
{
    LogCapture log;
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->waitForDone();
    const int size = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    FlowBody::Turns turns(2);
    // Holds every body until finish() is called, so the test can look at a steady state with both
    // turns taken.
    QPromise<void> gate;
    gate.start();
    const QFuture<void> open = gate.future();
    // The bodies capture these counters by reference, so no check may return from the function
    // until all bodies have ended. For that reason the assertions come last.
    QMutex mutex;
    int started = 0;
    int inside = 0;
    int most = 0;
    QList<QFuture<QList<QJSValue>>> runs;
    for (int i = 0; i < 8; ++i) {
        runs << FlowBody::onPoolInTurn(
            turns, VT_FLOW_FAILURE("TURN", 2),
            [&, i] {
                {
                    // The inner block releases the lock before the wait; holding it through
                    // waitFor() would stop the second body from ever being counted.
                    QMutexLocker lock(&mutex);
                    ++started;
                    // The first body raises inside to 1 and the second to 2, so most becomes 2; a
                    // third body admitted early would leave a 3 here for good.
                    most = qMax(most, ++inside);
                }
                // Runs on a throw as well, so the crashing body is subtracted like the others.
                const auto leave = qScopeGuard([&] {
                    QMutexLocker lock(&mutex);
                    --inside;
                });
                FlowBody::waitFor(open);
                if (i == 2)
                    throw std::runtime_error("crash");
                return QList<QJSValue>();
            },
            FlowBody::Transaction::None);
    }
    // Takes the counter by reference so that it is read under the lock; by value, the read would
    // happen in the caller before locking.
    const auto count = [&](const int &field) {
        QMutexLocker lock(&mutex);
        return field;
    };
    const bool twoIn = QTest::qWaitFor([&] { return count(inside) == 2; }, 30000);
    // The pool runs its queue in order: a task started now has run only after every body the
    // pool had queued before it has started.
    QPromise<void> marker;
    marker.start();
    // Captures marker by reference, so the task must be over before the function returns;
    // waitForDone() below sees to that.
    pool->start([&marker] { marker.finish(); });
    const bool markerRan = waitForFuture(marker.future(), 30000);
    // Must be read before the gate opens, because from then on finished bodies let further ones
    // start.
    const int startedWhileWaiting = count(started);
    gate.finish();
    // In the loop, the wait stands to the left of && so that it still happens for the remaining
    // runs after one has failed.
    bool allEnded = true;
    for (const QFuture<QList<QJSValue>> &run : std::as_const(runs))
        allEnded = waitForFuture(run, 30000) && allEnded;
    pool->waitForDone();
    pool->setMaxThreadCount(size);

    QVERIFY(twoIn);
    QVERIFY(markerRan);
    QCOMPARE(startedWhileWaiting, 2);
    QVERIFY(allEnded);
    QCOMPARE(count(started), 8);
    QCOMPARE(count(most), 2);
    // Results are matched by index: run 2 is the one that throws, the other seven answer with an
    // empty list.
    for (int i = 0; i < runs.size(); ++i) {
        if (i == 2)
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, runs[i].waitForFinished());
        else
            QCOMPARE(runs[i].result().size(), 0);
    }
}

QTEST_GUILESS_MAIN(TestFlowBody)
#include "tst_flowbody.moc"
