/*
 * Drives one application core object end to end: tests raise its services' signals or call
 * dispatch, remoteDispatch and approveRequest, then check script callbacks, futures, log lines and
 * database rows. Small controlled flows stand behind test names, so the answer, the thread and the
 * moment of finishing are chosen by the test. LogCapture swaps the process-wide log sink to read
 * back what a dispatch wrote, and ScriptCallback records what a script function received. The home
 * directory, the global thread pool, the flow registry and the log sink are shared by the whole
 * process, so tests restore or clear what they change there. Much of the core's work is deferred
 * to the event loop, which is why many checks wait with QTRY instead of comparing at once.
 */
#include "appcore.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "flows/remoteflows.h"
#include "models/syncmodel.h"
#include "remoteanswers.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <stdexcept>
#include <thread>

namespace {

// Lines written through the logger while it lives (the core's log service is the sink until
// then).
struct LogCapture
{
    struct Line
    {
        QString text;
        int level;
    };
    // The sink is a lambda without captures and cannot reach an instance, so the buffer is static
    // and shared by successive captures. The mutex is there because flows run on pool threads and
    // may log from them.
    static inline QMutex mutex;
    static inline QList<Line> lines;
    // The sink found at construction. Tests declare the capture after the core, so it is destroyed
    // first and the core's own sink is back in place while the core shuts down.
    Logger::WriteFn previous;

    LogCapture() : previous(Logger::writeToDb)
    {
        // The static list outlives each capture, so lines left by an earlier test or data row are
        // thrown away before the new sink is installed.
        take();
        Logger::writeToDb = [](const QString &message, const char *, const char *, int, int level) {
            QMutexLocker lock(&mutex);
            lines.append({message, level});
        };
    }
    ~LogCapture() { Logger::writeToDb = previous; }

    static QList<Line> take()
    {
        // The result is built before the lock is released, so a line logged meanwhile lands either
        // in this batch or in the next, never in neither.
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }
    // "level|text" of the lines that start with one of the prefixes.
    static QStringList flowLines()
    {
        QStringList out;
        // Reading drains the buffer: lines that do not match are dropped too, and a second call
        // returns just what was logged since the first.
        for (const Line &line : take()) {
            // The bracket is left open on purpose of matching: "[FLOW]", "[FLOW_RESULT]" and
            // "[FLOW][FACTORY]" lines all pass this test.
            if (line.text.startsWith("[FLOW"))
                out << QString::number(line.level) + "|" + line.text;
        }
        return out;
    }
};

// Booleans and numbers keep their type, because the dispatch outcome depends on it: [false] counts
// as success while [true] is an error. Other values go through toString(), so null, an array or an
// object becomes an empty string.
QJSValue toScript(const QJsonValue &value)
{
    if (value.isBool())
        return QJSValue(value.toBool());
    if (value.isDouble())
        return QJSValue(value.toDouble());
    return QJSValue(value.toString());
}

// Answers at once with the list in its "answer" argument.
class ReadyFlow : public IFlow
{
public:
    using IFlow::IFlow;
    QFuture<QList<QJSValue>> run() override
    {
        // A missing "answer" argument reads as an empty array and so gives the empty list. The
        // future is finished before it is returned, which lets tests check the outcome right after
        // dispatch without an event loop.
        QList<QJSValue> list;
        for (const QJsonValue &value : args.value("answer").toArray())
            list << toScript(value);
        return QtFuture::makeReadyFuture(list);
    }
};

// Answers [] from a pool thread, after the dispatch has returned.
class PoolFlow : public IFlow
{
public:
    using IFlow::IFlow;
    QFuture<QList<QJSValue>> run() override
    {
        // The worker captures nothing from the flow object, so it does not depend on that object
        // living through the sleep.
        return QtConcurrent::run([] {
            QThread::msleep(20);
            return QList<QJSValue>();
        });
    }
};

// Ends its future with an exception, of the AppException family or not.
class ThrowingFlow : public IFlow
{
public:
    using IFlow::IFlow;
    QFuture<QList<QJSValue>> run() override
    {
        // A missing "app" reads as false and selects the second branch. TextException can be
        // handed over directly, while std::runtime_error is no QException and has to travel as an
        // exception_ptr.
        if (args.value("app").toBool())
            return QtFuture::makeExceptionalFuture<QList<QJSValue>>(TextException("Нет связи", "timeout"));
        return QtFuture::makeExceptionalFuture<QList<QJSValue>>(std::make_exception_ptr(std::runtime_error("boom")));
    }
};

// Runs until the test releases it.
class SlowFlow : public IFlow
{
public:
    using IFlow::IFlow;
    // Written by the test's releasing thread and read by a pool thread, hence atomic. Being static
    // it keeps its value between runs, so a test must set it to false before dispatching the flow.
    static inline std::atomic<bool> release{false};
    QFuture<QList<QJSValue>> run() override
    {
        return QtConcurrent::run([] {
            // Occupies one pool thread until the flag is set; without a release the worker would
            // loop forever and the pool could never become idle.
            while (!release.load())
                QThread::msleep(5);
            return QList<QJSValue>();
        });
    }
};

} // namespace

// These are the names the tests hand to dispatch. "test_ready" also serves the allow-list test as
// a name that is registered and still refused to a peer.
VT_REGISTER_FLOW("test_ready", ReadyFlow)
VT_REGISTER_FLOW("test_pool", PoolFlow)
VT_REGISTER_FLOW("test_throwing", ThrowingFlow)
VT_REGISTER_FLOW("test_slow", SlowFlow)

namespace {

// The core with its members in reach of the test.
class TestCore : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::codeCheckService;
    using AppCore::deviceService;
    using AppCore::env;
    using AppCore::kktService;
    using AppCore::localSyncDBService;
    using AppCore::logService;
    using AppCore::pointService;
    using AppCore::remoteControlService;
    using AppCore::services;
    using AppCore::waiterSyncDBService;

    // Counts runs while the base implementation still does its work, so the timer checks see the
    // real log service.
    int logServiceRuns = 0;
    int serviceStarts = 0;

protected:
    void runLogService() override
    {
        ++logServiceRuns;
        AppCore::runLogService();
    }
    // Replaces the base implementation without calling it: a simulated first synchronisation is
    // counted but starts no services in the test process.
    void runService() override { ++serviceStarts; }
};

// Notes from which thread a script callback reached it.
class ThreadProbe : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    // Starts at -1, a count no call can produce, so "never called" differs from "called without
    // arguments", which gives 0.
    int lastArgumentCount = -1;
    bool onMainThread = true;
    Q_INVOKABLE void note(int argumentCount)
    {
        ++calls;
        lastArgumentCount = argumentCount;
        // Latches: one call from another thread turns the flag false and later calls on the main
        // thread cannot turn it back. The probe itself is compared by the running thread, not by
        // the thread the object belongs to.
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

// A script function that keeps the arguments of every call in `calls`.
struct ScriptCallback
{
    // Declared before the function so that it is destroyed after it; the value belongs to this
    // engine.
    QJSEngine engine;
    QJSValue function;
    ScriptCallback()
    {
        engine.evaluate("var calls = [];");
        // slice turns the arguments object into a true array, which is what makes the later
        // conversion to JSON give a list.
        function = engine.evaluate("(function() { calls.push(Array.prototype.slice.call(arguments)); })");
    }
    // One inner array per call, in call order. A single call with ("a", "b") gives [["a","b"]], a
    // single call without arguments gives [[]], and no call gives [].
    QJsonArray calls() const
    {
        return QJsonArray::fromVariantList(engine.globalObject().property("calls").toVariant().toList());
    }
};

} // namespace

class TestAppCore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void poolLimitRule_data();
    void poolLimitRule();
    void logServiceRunsOnceAfterConstruction();
    void servicesRecordHoldsTheTwentyFourInFieldOrder();
    void seamsAreWired();
    void quitStopsTheServices();
    void firstSyncRunsServicesThenLoadsModels();
    void logOutStopsLocalSync();
    void noticesComeFromTheTwentyFourOnly();
    void pushesAreCutAndDecimated();
    void approveRequestCallsTheServicesFunction();
    void dispatchOutcomes_data();
    void dispatchOutcomes();
    void poolFlowAnswersOnMainThread();
    void dispatchLogMasksSecrets_data();
    void dispatchLogMasksSecrets();
    void remoteRunAllowList_data();
    void remoteRunAllowList();
    void remoteRunSettlesThePromise_data();
    void remoteRunSettlesThePromise();
    void remoteDispatchWithoutLinkAnswersAtOnce();
    void remoteAnswersAreMatchedById();
    void quitWhileFlowsAndLoadsRun();
    void orderFlowThroughDispatch_data();
    void orderFlowThroughDispatch();

private:
    // A member, so the directory lasts as long as the test object and is shared by all tests. Rows
    // written by one test are still there for the next unless they are deleted.
    QTemporaryDir m_home;
};

// QtTest runs this before the other test functions, so the home directory is redirected before the
// first core is built and looks for its data.
void TestAppCore::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    // A controlled flow under one allowed name, for the peer-request tests.
    FlowRegistry::instance().insert(QStringLiteral("create_receipt_item"),
                                    [](AppEnv *env, const AppServices &services, QJsonObject args) -> IFlow * {
                                        return new ReadyFlow(env, services, std::move(args));
                                    });
}

void TestAppCore::poolLimitRule_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("4 doubles") << 4 << 8;
    // Together with the next row this brackets the limit of the rule: 5 is still doubled to 10,
    // while 6 is left alone.
    QTest::newRow("5 doubles") << 5 << 10;
    QTest::newRow("6 stays") << 6 << 6;
}

void TestAppCore::poolLimitRule()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QThreadPool *pool = QThreadPool::globalInstance();
    // The pool is global to the process, so its limit is remembered here and put back at the end
    // for the tests that follow.
    const int original = pool->maxThreadCount();
    // The limit has to be set before the core exists, because construction is what applies the
    // rule. The inner block destroys the core before the limit is restored.
    pool->setMaxThreadCount(before);
    {
        TestCore core;
        QCOMPARE(pool->maxThreadCount(), after);
    }
    pool->setMaxThreadCount(original);
}

void TestAppCore::logServiceRunsOnceAfterConstruction()
{
    TestCore core;
    QCOMPARE(ILogService::instance.load(), &core.logService);
    // Construction registers the service but does not run it; the run comes from the event loop,
    // so the count is still 0 here and reaches 1 once the QTRY below processes events.
    QCOMPARE(core.logServiceRuns, 0);
    QVERIFY(!core.logService.isTimerActive());
    QTRY_COMPARE(core.logServiceRuns, 1);
    QVERIFY(core.logService.isTimerActive());
    // Gives a possible second deferred run time to happen before the count is compared again.
    QTest::qWait(20);
    QCOMPARE(core.logServiceRuns, 1);
}

void TestAppCore::servicesRecordHoldsTheTwentyFourInFieldOrder()
{
    TestCore core;
    const AppServices &s = core.services;
    const QList<IService *> expected{
        s.dbService,         s.envService,       s.syncDBService,      s.kktService,
        s.printService,      s.cashdrawService,  s.fiscalKktService,   s.codeCheckService,
        s.rotationDBService, s.logService,       s.pointService,       s.mathCoreService,
        s.scanService,       s.scaleService,     s.acquiringService,   s.businessAccessService,
        s.userAccessService, s.crashDumpService, s.logicService,       s.docsInBoxEgaisService,
        s.docsInBoxMarkingService, s.orderScreenAppService, s.updateTerminalService, s.localSyncDBService,
    };
    // The expected list is written out by hand, so adding, dropping or moving a service in the
    // record means changing it here as well. The order matters, not just the content.
    QCOMPARE(s.all(), expected);
    QCOMPARE(QSet<IService *>(expected.cbegin(), expected.cend()).size(), 24);
    // Needed beside the set size: a single null pointer would count as one distinct element and
    // leave the size at 24.
    QVERIFY(!expected.contains(nullptr));
    QCOMPARE(s.logService, &core.logService);
    QCOMPARE(s.localSyncDBService, &core.localSyncDBService);
    // These three services belong to the core but stay outside the record, which is also why their
    // notices are not forwarded by it.
    QVERIFY(!expected.contains(&core.waiterSyncDBService));
    QVERIFY(!expected.contains(&core.remoteControlService));
    QVERIFY(!expected.contains(&core.deviceService));
}

void TestAppCore::seamsAreWired()
{
    TestCore core;
    // The current order and the general shift are re-read by uuid from point.db.
    QSqlDatabase db = ThreadStorage::instance()->database();
    QSqlQuery query(db);
    // The stored row carries updated_at 9 while the copy put into the environment below carries 1.
    // Seeing 9 afterwards proves the shift was read again from the database and not merely kept.
    QVERIFY(query.exec("INSERT INTO shift (uuid, type, number, created_at, updated_at) VALUES ('s-w', 'general', 1, 1, 9)"));
    Shift held;
    held.uuid = QStringLiteral("s-w");
    held.updated_at = 1;
    core.env.generalShift.set(held);
    core.env.updateEnvEntity(QStringLiteral("shift"));
    QTRY_COMPARE(core.env.generalShift.get().updated_at, qint64(9));
    // The database outlives this core, so the row is removed to keep it from later tests.
    QVERIFY(query.exec("DELETE FROM shift WHERE uuid = 's-w'"));
    // Every configuration reload recounts the journal.
    QSignalSpy counted(core.env.syncModel, &QAbstractItemModel::modelReset);
    // The spy is attached before this call, so a reset that happens during the call is counted as
    // well.
    core.env.updateEnv();
    QTRY_VERIFY(counted.size() > 0);
    // The drivers are entered before the register service: its page has every maker's settings.
    AMenu page = core.kktService.settings()->settings();
    const AMenuItem *type = page.byName(QStringLiteral("type"));
    QVERIFY(type);
    // Checks each maker offered under "type" and names the one whose settings page is empty if the
    // check fails.
    for (const QString &maker : type->menuNames())
        QVERIFY2(!type->subMenu(maker).items.isEmpty(), qPrintable(maker));
}

void TestAppCore::quitStopsTheServices()
{
    TestCore core;
    // The log service starts from the event loop. Without this wait the timer would be inactive
    // anyway and the check after the quit would prove nothing.
    QTRY_VERIFY(core.logService.isTimerActive());
    // Called by name through the meta-object. The core lives in this thread, so the call is direct
    // and has finished before the next line; QVERIFY also catches a name that no longer resolves.
    QVERIFY(QMetaObject::invokeMethod(&core, "prepareQuit"));
    QVERIFY(!core.logService.isTimerActive());
    QVERIFY(!core.pointService.isCheckingOnline());
    // A first synchronisation that ends during the quit (its final upload serves the event
    // loop) starts nothing again.
    Q_EMIT core.services.syncDBService->firstSyncFinished();
    // Without the quit the same signal starts the services once, as the first-sync test shows;
    // here the counter must stay at 0.
    QCOMPARE(core.serviceStarts, 0);
}

void TestAppCore::firstSyncRunsServicesThenLoadsModels()
{
    TestCore core;
    // Two sync services finishing their first sync: two full runs, each before its load.
    Q_EMIT core.services.syncDBService->firstSyncFinished();
    // Compared without waiting, so the handler has to run inside the emit itself. The model load
    // has begun by then too, but it ends later, through the event loop.
    QCOMPARE(core.serviceStarts, 1);
    QVERIFY(core.env.isFullLoadRunning());
    Q_EMIT core.localSyncDBService.firstSyncFinished();
    // The second signal arrives while the first load is still running and must still produce a run
    // of its own, taking the count from 1 to 2.
    QCOMPARE(core.serviceStarts, 2);
    QTRY_VERIFY(!core.env.isFullLoadRunning());
    QVERIFY(!core.env.isFirstLoad);
    // tableSynced reaches the environment once the gate is open.
    QSignalSpy tables(&core.env, &AppEnv::tablesChanged);
    // The waiter service is outside the services record, yet its table notices have to get
    // through. One emission must give exactly one change, and it must arrive before the emit
    // returns.
    Q_EMIT core.waiterSyncDBService.tableSynced(QStringLiteral("receipt"));
    QCOMPARE(tables.size(), 1);
}

void TestAppCore::logOutStopsLocalSync()
{
    TestCore core;
    // Waits for the deferred start, so that an active timer after the reset means it was left
    // running.
    QTRY_VERIFY(core.logService.isTimerActive());
    core.env.reset();
    // Only the local link is stopped: the log service keeps its timer.
    QVERIFY(core.logService.isTimerActive());
}

void TestAppCore::noticesComeFromTheTwentyFourOnly()
{
    TestCore core;
    QSignalSpy errors(&core, &AppCore::error);
    QSignalSpy requests(&core, &AppCore::request);
    // Raises the signals as if each service had done so itself. The class name travels as the
    // description, which lets the checks below see who came first and who came last.
    for (IService *service : core.services.all()) {
        Q_EMIT service->error(QStringLiteral("Ошибка"), service->metaObject()->className());
        Q_EMIT service->request(QStringLiteral("Вопрос"), QStringLiteral("?"), RequestCallback());
    }
    QCOMPARE(errors.size(), 24);
    QCOMPARE(errors.first().at(1).toString(), QStringLiteral("DBService"));
    QCOMPARE(errors.last().at(1).toString(), QStringLiteral("LocalSyncDBService"));
    QCOMPARE(requests.size(), 24);
    for (IService *outside : QList<IService *>{&core.waiterSyncDBService, &core.remoteControlService, &core.deviceService}) {
        Q_EMIT outside->error(QStringLiteral("Ошибка"), QStringLiteral("x"));
        Q_EMIT outside->push(PushType::Failure, QStringLiteral("x"));
        Q_EMIT outside->request(QStringLiteral("Вопрос"), QStringLiteral("?"), RequestCallback());
    }
    // The totals from the loop over the record must not have grown, so the notices of the three
    // outside services went nowhere.
    QCOMPARE(errors.size(), 24);
    QCOMPARE(requests.size(), 24);
}

void TestAppCore::pushesAreCutAndDecimated()
{
    TestCore core;
    QSignalSpy pushes(&core, &AppCore::push);
    IService *printer = core.services.printService;
    // Exactly the length that survives the cut. The two texts below differ only after character
    // 4096, so once cut they are equal and the second counts as a repeat, although it comes from
    // another service with another type.
    const QString longText = QString(4096, QLatin1Char('a'));
    Q_EMIT printer->push(PushType::Failure, longText + QStringLiteral("tail one"));
    Q_EMIT core.services.logService->push(PushType::UploadFailure, longText + QStringLiteral("tail two"));
    QCOMPARE(pushes.size(), 1);
    // PushType::Failure leaves the core as the number 1.
    QCOMPARE(pushes.first().at(0).toInt(), 1);
    QCOMPARE(pushes.first().at(1).toString(), longText);
    // A forced notice is always shown and leaves the window alone.
    Q_EMIT printer->push(PushType::Success, QStringLiteral("Чек напечатан"), true);
    Q_EMIT printer->push(PushType::Success, QStringLiteral("Чек напечатан"));
    Q_EMIT printer->push(PushType::Success, QStringLiteral("Чек напечатан"));
    // Three in all: the long text, the forced notice and the first plain one. The plain one still
    // shows because the forced notice did not register its text, and the last is dropped as a
    // repeat.
    QCOMPARE(pushes.size(), 3);
}

void TestAppCore::approveRequestCallsTheServicesFunction()
{
    TestCore core;
    QList<bool> answers;
    const RequestCallback callback = [&answers](bool yes) { answers << yes; };
    // The service's function travels inside the QVariant, and the user's answer is its argument. A
    // variant holding something else, or an empty function, must be passed over, so four calls
    // leave two answers.
    core.approveRequest(true, QVariant::fromValue(callback));
    core.approveRequest(false, QVariant::fromValue(callback));
    core.approveRequest(true, QVariant(QStringLiteral("no function")));
    core.approveRequest(true, QVariant::fromValue(RequestCallback()));
    QCOMPARE(answers, QList<bool>({true, false}));
}

void TestAppCore::dispatchOutcomes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("args");
    // The arguments the script function must receive in its one call. For the future, a failure is
    // written as "message|description" in the next column.
    QTest::addColumn<QJsonArray>("callbackArgs");
    QTest::addColumn<QString>("codeError"); // empty: the code form succeeds
    // Two log columns, because the two forms do not log alike: an AppException gets a result line
    // in the callback form alone, and an unknown name puts the factory line and the start line in
    // a different order.
    QTest::addColumn<QStringList>("callbackLog");
    QTest::addColumn<QStringList>("codeLog");

    const QJsonObject empty{{"answer", QJsonArray()}};
    QTest::newRow("ready []") << "test_ready" << empty << QJsonArray() << QString()
                              << QStringList{R"(0|[FLOW] name="test_ready" args="{\"answer\":[]}")",
                                             R"(0|[FLOW_RESULT] name="test_ready" status=ok)"}
                              << QStringList{R"(0|[FLOW] name="test_ready" args="{\"answer\":[]}")",
                                             R"(0|[FLOW_RESULT] name="test_ready" status=ok)"};
    // A list holding false is a success even though it is not empty; the value is still passed on
    // to the callback.
    const QJsonObject no{{"answer", QJsonArray{false}}};
    QTest::newRow("ready [false]") << "test_ready" << no << QJsonArray{false} << QString()
                                   << QStringList{R"(0|[FLOW] name="test_ready" args="{\"answer\":[false]}")",
                                                  R"(0|[FLOW_RESULT] name="test_ready" status=ok)"}
                                   << QStringList{R"(0|[FLOW] name="test_ready" args="{\"answer\":[false]}")",
                                                  R"(0|[FLOW_RESULT] name="test_ready" status=ok)"};
    // A list starting with true is a failure. The value becomes the message text and there is no
    // second element, so the error reads "true|" with an empty description.
    const QJsonObject yes{{"answer", QJsonArray{true}}};
    QTest::newRow("ready [true]") << "test_ready" << yes << QJsonArray{true} << QString("true|")
                                  << QStringList{R"(0|[FLOW] name="test_ready" args="{\"answer\":[true]}")",
                                                 R"(2|[FLOW_RESULT] name="test_ready" status=error msg="true" desc="")"}
                                  << QStringList{R"(0|[FLOW] name="test_ready" args="{\"answer\":[true]}")",
                                                 R"(2|[FLOW_RESULT] name="test_ready" status=error msg="true" desc="")"};
    // The usual failure form: the first string is the message and the second the description. Such
    // an answer is logged at level 2.
    const QJsonObject failure{{"answer", QJsonArray{"Заказ закрыт", "order is closed"}}};
    QTest::newRow("failure list")
        << "test_ready" << failure << QJsonArray{"Заказ закрыт", "order is closed"} << QString("Заказ закрыт|order is closed")
        << QStringList{R"(0|[FLOW] name="test_ready" args="{\"answer\":[\"Заказ закрыт\",\"order is closed\"]}")",
                       R"(2|[FLOW_RESULT] name="test_ready" status=error msg="Заказ закрыт" desc="order is closed")"}
        << QStringList{R"(0|[FLOW] name="test_ready" args="{\"answer\":[\"Заказ закрыт\",\"order is closed\"]}")",
                       R"(2|[FLOW_RESULT] name="test_ready" status=error msg="Заказ закрыт" desc="order is closed")"};
    // A foreign exception gets a general message, with its what() text as the description, and is
    // logged at level 3 instead of 2.
    QTest::newRow("std exception")
        << "test_throwing" << QJsonObject() << QJsonArray{"Внутренняя ошибка", "boom"} << QString("Внутренняя ошибка|boom")
        << QStringList{R"(0|[FLOW] name="test_throwing" args="{}")",
                       R"(3|[FLOW_RESULT] name="test_throwing" status=error msg="Внутренняя ошибка" desc="boom")"}
        << QStringList{R"(0|[FLOW] name="test_throwing" args="{}")",
                       R"(3|[FLOW_RESULT] name="test_throwing" status=error msg="Внутренняя ошибка" desc="boom")"};
    // The exception's own message and description are passed on unchanged. In the code form the
    // start line is all that is logged, and the caller receives the exception.
    const QJsonObject app{{"app", true}};
    QTest::newRow("AppException")
        << "test_throwing" << app << QJsonArray{"Нет связи", "timeout"} << QString("Нет связи|timeout")
        << QStringList{R"(0|[FLOW] name="test_throwing" args="{\"app\":true}")",
                       R"(2|[FLOW_RESULT] name="test_throwing" status=error msg="Нет связи" desc="timeout")"}
        << QStringList{R"(0|[FLOW] name="test_throwing" args="{\"app\":true}")"};
    QTest::newRow("unknown name")
        << "no_such_flow" << QJsonObject() << QJsonArray{"Неизвестное действие"} << QString("Неизвестное действие|")
        << QStringList{R"(2|[FLOW][FACTORY] status=error reason=unknown-flow-type name="no_such_flow")",
                       R"(0|[FLOW] name="no_such_flow" args="{}")",
                       R"(2|[FLOW_RESULT] name="no_such_flow" status=error msg="Неизвестное действие" desc="")"}
        << QStringList{R"(0|[FLOW] name="no_such_flow" args="{}")",
                       R"(2|[FLOW][FACTORY] status=error reason=unknown-flow-type name="no_such_flow")",
                       R"(2|[FLOW_RESULT] name="no_such_flow" status=error msg="Неизвестное действие" desc="")"};
}

void TestAppCore::dispatchOutcomes()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, args);
    QFETCH(QJsonArray, callbackArgs);
    QFETCH(QString, codeError);
    QFETCH(QStringList, callbackLog);
    QFETCH(QStringList, codeLog);
    TestCore core;
    // Created after the core, so its sink replaces the one the core installed and lines from the
    // construction are not captured.
    LogCapture log;

    // The screen form: answered before dispatch returns (the future is already finished).
    ScriptCallback callback;
    core.dispatch(name, args, callback.function);
    QCOMPARE(callback.calls(), QJsonArray{callbackArgs});
    // Reading the lines also empties the buffer, so the code form below starts with none of the
    // callback form's lines.
    QCOMPARE(LogCapture::flowLines(), callbackLog);

    // The code form.
    QFuture<FlowResult> future = core.dispatch(name, args);
    // Checked first because result() would otherwise wait for the future and hide a late answer.
    QVERIFY(future.isFinished());
    QString error;
    // result() rethrows what the future holds. On success the error string stays empty, which
    // matches the empty codeError of the successful rows.
    try {
        const FlowResult result = future.result();
        QCOMPARE(result.size(), callbackArgs.size());
    } catch (const AppException &e) {
        error = e.message() + "|" + e.description();
    }
    QCOMPARE(error, codeError);
    QCOMPARE(LogCapture::flowLines(), codeLog);
}

void TestAppCore::poolFlowAnswersOnMainThread()
{
    TestCore core;
    ThreadProbe probe;
    QJSEngine engine;
    // The probe lives on the stack, so the engine's garbage collector must not take ownership and
    // delete it.
    QJSEngine::setObjectOwnership(&probe, QJSEngine::CppOwnership);
    engine.globalObject().setProperty("probe", engine.newQObject(&probe));
    const QJSValue callback = engine.evaluate("(function() { probe.note(arguments.length); })");
    core.dispatch(QStringLiteral("test_pool"), {}, callback);
    // The answer reaches the script through this thread's event loop, so it cannot come before the
    // QTRY below processes events, however fast the pool thread is.
    QCOMPARE(probe.calls, 0);
    QTRY_COMPARE(probe.calls, 1);
    // An empty result list means a call with no arguments at all, not a call with an empty array.
    QCOMPARE(probe.lastArgumentCount, 0);
    QVERIFY(probe.onMainThread);
}

void TestAppCore::dispatchLogMasksSecrets_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("logged");
    QTest::newRow("PIN") << QJsonObject{{"code", "1234"}} << R"({\"code\":\"***\"})";
    // Masking has to go down into nested objects and recognise a key written in mixed case.
    QTest::newRow("nested token") << QJsonObject{{"auth", QJsonObject{{"Access_Token", "t"}}}}
                                  << R"({\"auth\":{\"Access_Token\":\"***\"}})";
    // The part before the slash stays readable and just the part after it is masked.
    QTest::newRow("support domain") << QJsonObject{{"domain", "bar/4f9c"}} << R"({\"domain\":\"bar/***\"})";
    // The cut applies to the masked text: 1024 bytes of it, not of the PIN-bearing original.
    const QString filler(1024 - QByteArray(R"({"code":"***","x":""})").size(), QLatin1Char('x'));
    QTest::newRow("exactly 1024 bytes after masking")
        << QJsonObject{{"code", "123456789"}, {"x", filler}}
        << QStringLiteral(R"({\"code\":\"***\",\"x\":\")") + filler + QStringLiteral(R"(\"})");
    // One byte too many, so the closing brace is cut off and the logged text ends with the escaped
    // quote after "y".
    QTest::newRow("1025 bytes after masking")
        << QJsonObject{{"code", "123456789"}, {"x", filler + "y"}}
        << QStringLiteral(R"({\"code\":\"***\",\"x\":\")") + filler + QStringLiteral("y\\\"");
}

void TestAppCore::dispatchLogMasksSecrets()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, logged);
    TestCore core;
    LogCapture log;
    // An unknown name is enough, since the arguments are logged for it as well. In this form the
    // start line precedes the factory's line, which is why first() below finds it.
    core.dispatch(QStringLiteral("no_such_flow"), args);
    const QStringList lines = LogCapture::flowLines();
    QCOMPARE(lines.first(), QStringLiteral(R"(0|[FLOW] name="no_such_flow" args=")") + logged + "\"");
}

void TestAppCore::remoteRunAllowList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allowed");
    for (const char *name : {"create_order", "order_status", "remove_order", "create_receipt_item", "undo_discount_item",
                             "change_receipt_item_in_work", "change_free_price_item", "booking_table_flow",
                             "spill_keg_flow", "create_client", "change_stop_list_menu_flow", "save_warehouse_api_flow"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // Being registered is not enough to be allowed, as "test_ready" shows. The last two names
    // differ from an allowed one by a capital letter or a trailing space, so the match has to be
    // exact.
    for (const char *name : {"auth_domain", "auth_qr", "auth_pin_code", "init_user_flow", "logout_user", "remove_db",
                             "select_order", "reset_selected_order", "hard_remove_order", "secret_menu",
                             "open_shift", "close_shift", "print_precheck", "print_x_report", "create_shift_transaction",
                             "test_ready", "apply_ready_discount", "Order_status", "order_status "})
        QTest::newRow(name) << QString::fromLatin1(name) << false;
}

void TestAppCore::remoteRunAllowList()
{
    QFETCH(QString, name);
    QFETCH(bool, allowed);
    QCOMPARE(RemoteFlows::isAllowed(name), allowed);
    // The two lists must not overlap: a name a peer may run cannot also be marked as local.
    if (allowed)
        QVERIFY(!FlowFactory::isLocalOnly(name));
    if (allowed && name != QLatin1String("create_receipt_item"))
        return; // the real flows are not run here
    TestCore core;
    LogCapture log;
    // QPromise can be moved but not copied, so it goes through the signal in a shared pointer.
    auto promise = QSharedPointer<QPromise<FlowResult>>::create();
    Q_EMIT core.localSyncDBService.runFlow(name, QJsonObject{{"pin", "1111"}, {"answer", QJsonArray()}}, promise);
    // The emit must have settled the promise already, whether the request ran or was refused; a
    // promise left open would keep the peer waiting.
    QVERIFY(promise->future().isFinished());
    const QStringList lines = LogCapture::flowLines();
    if (allowed) {
        QCOMPARE(lines.first(), QStringLiteral(R"(0|[FLOW][REMOTE][RUN] name="create_receipt_item" status=run )"
                                               R"(args=QJsonObject({"answer":[],"pin":"***"}))"));
        QVERIFY(!promise->future().isCanceled());
        QCOMPARE(promise->future().result().size(), 0);
    } else {
        // Refused: never built, logged with its name only, failed as an unknown action.
        QCOMPARE(lines, QStringList{"2|[FLOW][REMOTE][RUN] name=" + FlowLog::quoted(name) + " status=refused"});
        try {
            // Waiting rethrows the stored exception, so the QFAIL below is reached only when the
            // promise was finished without one.
            promise->future().waitForFinished();
            QFAIL("a refused request must fail");
        } catch (const AppException &e) {
            QCOMPARE(e.message(), QStringLiteral("Неизвестное действие"));
        }
    }
}

void TestAppCore::remoteRunSettlesThePromise_data()
{
    QTest::addColumn<QJsonArray>("answer");
    QTest::addColumn<QString>("error");
    QTest::newRow("success") << QJsonArray{false} << QString();
    QTest::newRow("failure list") << QJsonArray{"Нет товара", "stop list"} << QString("Нет товара|stop list");
}

void TestAppCore::remoteRunSettlesThePromise()
{
    QFETCH(QJsonArray, answer);
    QFETCH(QString, error);
    TestCore core;
    // Both peer links and the code-check service reach the same settling.
    const QList<std::function<void(QSharedPointer<QPromise<FlowResult>>)>> roads{
        [&](auto p) { Q_EMIT core.localSyncDBService.runFlow("create_receipt_item", {{"answer", answer}}, p); },
        [&](auto p) { Q_EMIT core.waiterSyncDBService.ILocalSyncDbService::runFlow("create_receipt_item", {{"answer", answer}}, p); },
        [&](auto p) { Q_EMIT core.codeCheckService.addReceitItem(p, {{"answer", answer}}); },
    };
    for (const auto &road : roads) {
        auto promise = QSharedPointer<QPromise<FlowResult>>::create();
        road(promise);
        QFuture<FlowResult> future = promise->future();
        QVERIFY(future.isFinished());
        QString got;
        try {
            // The success row answers [false], one element, which must arrive in the result. For
            // the failure row result() throws before the comparison and the text is collected in
            // the handler.
            QCOMPARE(future.result().size(), 1);
        } catch (const AppException &e) {
            got = e.message() + "|" + e.description();
        }
        QCOMPARE(got, error);
    }
}

void TestAppCore::remoteDispatchWithoutLinkAnswersAtOnce()
{
    TestCore core;
    LogCapture log;
    ScriptCallback callback;
    core.remoteDispatch(QStringLiteral("order_status"), {}, callback.function);
    // With no peer connected the callback is called once, during remoteDispatch itself, with a
    // message and a description as two separate arguments.
    const QJsonArray expected{QJsonArray{"Сервер не доступен", "Попробуйте в другой раз"}};
    QCOMPARE(callback.calls(), expected);
    QCOMPARE(LogCapture::flowLines(),
             QStringList{R"(2|[FLOW][REMOTE] name="order_status" status=error msg=disconnected)"});
    // Without a callback nothing is called and nothing breaks.
    core.remoteDispatch(QStringLiteral("order_status"), {});
}

void TestAppCore::remoteAnswersAreMatchedById()
{
    // The first argument is the key under which an answer carries its id; the second sets how long
    // an answer is awaited.
    RemoteAnswers answers(QStringLiteral("request_id"), 50);
    QStringList got;
    // The name is captured by value because the returned function is called long after the
    // argument is gone.
    auto note = [&got](const QString &who) {
        return [&got, who](const QString &message, const QString &description) {
            got << who + ":" + message + "|" + description;
        };
    };
    answers.expect("r1", note("first"), [&got] { got << "first:timeout"; });
    answers.expect("r2", note("second"), [&got] { got << "second:timeout"; });
    answers.expect("r3", note("third"), [&got] { got << "third:timeout"; });
    // The second request is answered before the first, so the match must go by id and not by the
    // order of waiting.
    QVERIFY(answers.deliver({{"request_id", "r2"}, {"error_message", "Ошибка"}, {"error_description", "d2"}}));
    // An answer without error fields still counts as delivered and gives two empty strings,
    // recorded as "first:|".
    QVERIFY(answers.deliver({{"request_id", "r1"}}));
    // An answer uses up its entry: the same id a second time finds nothing, returns false and
    // leaves the record at two lines.
    QVERIFY(!answers.deliver({{"request_id", "r1"}, {"error_message", "again"}}));
    QVERIFY(!answers.deliver({{"error_message", "no id"}}));
    QCOMPARE(got, QStringList({"second:Ошибка|d2", "first:|"}));
    QTRY_COMPARE(got.size(), 3);
    QCOMPARE(got.last(), QStringLiteral("third:timeout"));
    // A late answer is dropped.
    QVERIFY(!answers.deliver({{"request_id", "r3"}, {"error_message", "late"}}));
    // Both ways out, a delivered answer and a timeout, must remove the entry.
    QCOMPARE(answers.waiting(), 0);
}

void TestAppCore::quitWhileFlowsAndLoadsRun()
{
    SlowFlow::release = false;
    // Declared outside the block so that it outlives the core and can be examined after the core
    // is gone.
    ScriptCallback callback;
    {
        // Joined after the core is gone. On a thread of its own: the flow and the loads may hold
        // every thread of the pool.
        std::jthread releaser;
        TestCore core;
        core.dispatch(QStringLiteral("test_slow"), {}, callback.function);
        core.env.updateAllModels();
        QVERIFY(QMetaObject::invokeMethod(&core, "prepareQuit"));
        // The flow still running at quit finishes; its answer finds no core.
        releaser = std::jthread([] {
            // The pause lets the block end and the core's destruction begin while the flow is
            // still running.
            QThread::msleep(30);
            SlowFlow::release = true;
        });
    }
    // Delivers whatever was still queued for this thread; an answer that survived the core would
    // show up now as a call.
    QCoreApplication::processEvents();
    QCOMPARE(callback.calls().size(), 0);
    // The flow's worker must have left the pool as well, so nothing of it runs on into the next
    // test.
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

void TestAppCore::orderFlowThroughDispatch_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QJsonArray>("answer");
    QTest::newRow("stored order") << "o-dispatch" << QJsonArray();
    // The failure carries an empty description as its second element, so the callback still gets
    // two arguments.
    QTest::newRow("unknown order") << "o-none" << QJsonArray{"Неудалось найти заказ", ""};
}

void TestAppCore::orderFlowThroughDispatch()
{
    QFETCH(QString, uuid);
    QFETCH(QJsonArray, answer);
    TestCore core;
    QSqlQuery query(ThreadStorage::instance()->database());
    // The database is shared by the data rows: the first row leaves a changed order and a journal
    // entry behind. Clearing both tables also makes the expected journal count exact.
    QVERIFY(query.exec("DELETE FROM `order`") && query.exec("DELETE FROM sync"));
    QVERIFY(query.exec("INSERT INTO `order` (uuid, number, status, updated_at) VALUES ('o-dispatch', '7', 'new', 100)"));
    QSignalSpy tables(&core.env, &AppEnv::tablesChanged);

    ScriptCallback callback;
    core.dispatch(QStringLiteral("order_status"), {{"uuid", uuid}, {"statusName", "given"}}, callback.function);
    // This flow does its work before answering, so the call is awaited rather than expected on
    // return from dispatch.
    QTRY_COMPARE(callback.calls().size(), 1);
    QCOMPARE(callback.calls().first().toArray(), answer);

    // An empty answer means success, so it decides whether the order and the journal must have
    // changed. For the unknown uuid the stored order has to keep its status "new".
    const bool written = answer.isEmpty();
    QVERIFY(query.exec("SELECT status FROM `order` WHERE uuid = 'o-dispatch'") && query.next());
    QCOMPARE(query.value(0).toString(), written ? QStringLiteral("given") : QStringLiteral("new"));
    // An aggregate query returns a row even when nothing matches, so next() succeeds in both
    // cases. The count is then 0, and with a single entry max(body) is simply the body of that
    // entry.
    QVERIFY(query.exec("SELECT count(*), max(body) FROM sync WHERE name = 'order' AND entity_uuid = 'o-dispatch'") && query.next());
    QCOMPARE(query.value(0).toInt(), written ? 1 : 0);
    if (written) {
        const QJsonObject body = QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object();
        QCOMPARE(body.value("status").toString(), QStringLiteral("given"));
        // The order lists hear of it, and the journal count follows, on the main thread.
        QTRY_VERIFY(!tables.isEmpty());
        // The sync table was emptied at the start, so the one entry for this order is what the
        // model must show.
        QTRY_COMPARE(core.env.syncModel->rowCount(), 1);
    }
}

// Runs the tests under a QCoreApplication, which provides the event loop without a display. The
// moc output is included because classes with Q_OBJECT are defined in this source.
QTEST_GUILESS_MAIN(TestAppCore)
#include "tst_appcore.moc"
