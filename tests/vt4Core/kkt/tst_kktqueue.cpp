/*
 * Tests how one register device queues tasks, connects, hands tasks to its driver one at a time
 * and answers each caller through a future. A scripted driver decides per task whether the answer
 * comes at once, from another thread, later by hand, or never, and counts connections and executed
 * tasks. The tests set such a plan, add tasks, run the event loop until a future finishes or a
 * counter moves, and then compare codes, texts and order. Time is controlled through a replaceable
 * static clock, which must be set before the device is built and is reset after each test.
 */
#include "kkt/idevice.h"
#include "kkt/kktexception.h"
#include "scriptedkkt.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

using Answer = ScriptedKkt::Answer;
using PromiseAnswer = Kkt::IDevice::PromiseAnswer;

namespace {

// Makes a new object on every call, which matters because an answer is matched to the task object
// in flight. A report is the kind of task whose missing answer is never marked as an unknown
// outcome.
QSharedPointer<Kkt::ITask> xreport()
{
    return QSharedPointer<Kkt::ITask>(new Kkt::XReportTask);
}

// The counterpart to xreport(): if its answer is lost, the sale may or may not have been made, so
// the answer is marked outcomeUnknown.
QSharedPointer<Kkt::ITask> sale()
{
    return QSharedPointer<Kkt::ITask>(new Kkt::BaseSellTask);
}

// Waits for the future and gives its answer; a cancelled or unfinished one gives code 1.
PromiseAnswer answerOf(const QFuture<PromiseAnswer> &future, int timeoutMs = 10000)
{
    if (!waitForFuture(future, timeoutMs) || future.isCanceled() || future.resultCount() != 1)
        return PromiseAnswer{QString(), QJsonDocument(), 1, QStringLiteral("no answer")};
    return future.result();
}

QStringList names(const QList<QSharedPointer<Kkt::ITask>> &tasks)
{
    QStringList result;
    for (const auto &task : tasks)
        result << task->getNameTask();
    return result;
}

// Contains the name that makeDevice() sets, so the two must change together.
const QString unreachable = QStringLiteral("Невозможно установить соединение с ККТ Бар");

// With a constant connection the link stays up between batches; without it the link is closed
// after the last queued answer. Construction also starts the count towards the next status
// request, so a test that sets the clock does so first.
std::unique_ptr<ScriptedKkt> makeDevice(bool constConnection = true)
{
    auto device = std::make_unique<ScriptedKkt>(QJsonObject{{"const_connection", constConnection}});
    device->name = QStringLiteral("Бар");
    return device;
}

} // namespace

class TestKktQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The clocks set by the tests refer to their local variables. QtTest calls this after a failed
    // test too, so no later test reads a variable that is gone.
    void cleanup() { Kkt::IDevice::setClock({}); }
    void firstTaskReachesTheDriver();
    void connectOutcomes_data();
    void connectOutcomes();
    void statusRidesOnCallerActivity_data();
    void statusRidesOnCallerActivity();
    void taskQueuedTwiceGetsTwoAnswers();
    void taskFromAnotherThread_data();
    void taskFromAnotherThread();
    void droppedEntriesAreAnswered_data();
    void droppedEntriesAreAnswered();
    void answers_data();
    void answers();
    void watchdog_data();
    void watchdog();
    void outcomeUnknown_data();
    void outcomeUnknown();
    void oneTaskInFlightWithoutBusyFlag();
    void linkDropsMidTaskThenReconnects();
    void scans_data();
    void scans();
    void scanJoinedAndEndedByDisconnect();
    void perBatchLinkClosesAfterTheLastAnswer();
};

void TestKktQueue::firstTaskReachesTheDriver()
{
    auto device = makeDevice();
    QSignalSpy begin(device.get(), &Kkt::IDevice::beginWork);
    QFuture<PromiseAnswer> future = device->addTask(xreport());
    // The signal has come before addTask returned; no event loop has run yet.
    QVERIFY(!begin.isEmpty());
    const PromiseAnswer answer = answerOf(future);
    QCOMPARE(answer.errorCode, 0);
    QCOMPARE(answer.kktName, QStringLiteral("Бар"));
    QCOMPARE(answer.answer.object().value("task").toString(), QStringLiteral("XReport"));
    QCOMPARE(names(device->executed), QStringList{"XReport"});
    QVERIFY(device->kktConnected());
}

// Connecting is tried at most twice per batch. If both attempts fail, every waiting caller gets
// -3, the code for a task that was never sent.
void TestKktQueue::connectOutcomes_data()
{
    QTest::addColumn<bool>("constConnection");
    QTest::addColumn<QList<bool>>("connectResults");
    QTest::addColumn<bool>("fromPool");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("attempts");

    QTest::newRow("constant, both attempts fail") << true << QList<bool>{false, false} << false << -3 << 2;
    QTest::newRow("constant, second attempt succeeds") << true << QList<bool>{false, true} << false << 0 << 2;
    QTest::newRow("per batch, both attempts fail") << false << QList<bool>{false, false} << false << -3 << 2;
    QTest::newRow("per batch, first succeeds") << false << QList<bool>{true} << false << 0 << 1;
    QTest::newRow("link comes up on a pool thread") << true << QList<bool>{true} << true << 0 << 1;
}

void TestKktQueue::connectOutcomes()
{
    QFETCH(bool, constConnection);
    QFETCH(QList<bool>, connectResults);
    QFETCH(bool, fromPool);
    QFETCH(int, code);
    QFETCH(int, attempts);

    // Two callers and the status request the first one brings along.
    qint64 now = 1700000000000;
    Kkt::IDevice::setClock([&now] { return now; });
    auto device = makeDevice(constConnection);
    device->connectResults = connectResults;
    device->connectFromPool = fromPool;
    // The last request counts as 10 s old at construction, so it is now 41 s old. That is past the
    // 30 s limit, and the first addTask brings a status request along.
    now += 31000;
    QFuture<PromiseAnswer> first = device->addTask(xreport());
    QFuture<PromiseAnswer> second = device->addTask(xreport());

    for (const auto &future : {first, second}) {
        const PromiseAnswer answer = answerOf(future);
        QCOMPARE(answer.errorCode, code);
        if (code == -3)
            QCOMPARE(answer.error, unreachable);
    }
    // The count covers both callers together: the second one joins the connection in progress and
    // starts none of its own.
    QCOMPARE(device->connectCalls, attempts);
    if (code == 0) {
        QVERIFY(QTest::qWaitFor([&] { return device->executed.size() == 3; }, 30000));
        // The status request was queued together with the first report, so it runs before the
        // second one.
        QCOMPARE(names(device->executed), (QStringList{"XReport", "status0", "XReport"}));
    }
    if (code == -3) {
        QVERIFY(device->executed.isEmpty());
        QCOMPARE(device->taskQueueCount(), 0); // the status entry went too
        QVERIFY(!device->deviceBusy());
    }
    // The driver must not be handed a task while the link is down, whichever way connecting went.
    QCOMPARE(device->executedWhileDisconnected, 0);
}

void TestKktQueue::statusRidesOnCallerActivity_data()
{
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<QStringList>("executed");
    // The last request counts as made 10 s before construction.
    QTest::newRow("29 s after the last request") << 19 << QStringList{"XReport"};
    QTest::newRow("31 s after the last request") << 21 << QStringList{"XReport", "status0"};
}

void TestKktQueue::statusRidesOnCallerActivity()
{
    QFETCH(int, secondsLater);
    QFETCH(QStringList, executed);

    qint64 now = 1700000000000;
    Kkt::IDevice::setClock([&now] { return now; });
    auto device = makeDevice();
    // The 10 s from construction are added to these: 19 makes 29, just under the limit of 30, and
    // 21 makes 31, just over it.
    now += secondsLater * 1000;
    QCOMPARE(answerOf(device->addTask(xreport())).errorCode, 0);
    // Nobody holds a future for the status request, so an empty queue with nothing in flight is
    // the sign that it has run.
    QVERIFY(QTest::qWaitFor([&] { return device->taskQueueCount() == 0 && !device->hasTaskInFlight(); }, 30000));
    QCOMPARE(names(device->executed), executed);
}

// The same object may be queued twice. Each entry has its own promise, so one answer must not
// settle both or leave the second open.
void TestKktQueue::taskQueuedTwiceGetsTwoAnswers()
{
    auto device = makeDevice();
    const QSharedPointer<Kkt::ITask> task = xreport();
    QFuture<PromiseAnswer> first = device->addTask(task);
    QFuture<PromiseAnswer> second = device->addTask(task);
    QCOMPARE(answerOf(first).errorCode, 0);
    QCOMPARE(answerOf(second).errorCode, 0);
    QCOMPARE(device->executed.count(task), 2);
}

void TestKktQueue::taskFromAnotherThread_data()
{
    QTest::addColumn<bool>("destroyFirst");
    QTest::newRow("register alive") << false;
    QTest::newRow("register destroyed before the call arrives") << true;
}

void TestKktQueue::taskFromAnotherThread()
{
    QFETCH(bool, destroyFirst);
    auto device = makeDevice();
    Kkt::IDevice *target = device.get();
    // Waiting on the worker runs no events here: the queued call is still pending after it.
    QFuture<QFuture<PromiseAnswer>> queued = QtConcurrent::run([target] { return target->addTask(xreport()); });
    queued.waitForFinished();
    // The inner future exists although the task has not been queued yet: a call from another
    // thread gets its future at once and the rest happens in the device's thread.
    const QFuture<PromiseAnswer> future = queued.result();
    // Destroys the register while the call is still pending. The caller must then get the code for
    // an unsent task rather than wait for ever.
    if (destroyFirst)
        device.reset();

    const PromiseAnswer answer = answerOf(future);
    QCOMPARE(answer.errorCode, destroyFirst ? -3 : 0);
    if (destroyFirst)
        QCOMPARE(answer.error, unreachable);
    else
        QCOMPARE(names(device->executed).first(), QStringLiteral("XReport"));
}

void TestKktQueue::droppedEntriesAreAnswered_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("clearTasks") << "clear";
    QTest::newRow("allTasksFail") << "fail";
    QTest::newRow("retired") << "retire";
    QTest::newRow("destroyed") << "destroy";
}

// Whatever way the queue is emptied, no caller is left waiting. One task is with the driver and
// two entries wait behind it, so both situations are covered in each row.
void TestKktQueue::droppedEntriesAreAnswered()
{
    QFETCH(QString, how);
    auto device = makeDevice();
    device->plan = [](const Kkt::ITask &) { return Answer::Never; };
    QFuture<PromiseAnswer> inFlight = device->addTask(xreport());
    // The first task must be with the driver before the others are added, otherwise it would count
    // as waiting and be dropped too.
    QVERIFY(QTest::qWaitFor([&] { return device->executed.size() == 1; }, 30000));
    QFuture<PromiseAnswer> waiting = device->addTask(sale());
    // A status request with a promise, as the register list's refresh queues it.
    QFuture<PromiseAnswer> status = device->addTask(device->statusCommand(), true);

    if (how == QLatin1String("clear"))
        device->clearTasks();
    else if (how == QLatin1String("fail"))
        device->allTasksFail();
    else if (how == QLatin1String("retire"))
        device->retire();
    else
        device.reset();

    for (const auto &future : {waiting, status}) {
        // Checked without running events: the dropped entries are answered within the call that
        // dropped them.
        QVERIFY(future.isFinished());
        const PromiseAnswer answer = answerOf(future);
        QCOMPARE(answer.errorCode, -3);
        QCOMPARE(answer.error, unreachable);
    }
    // The task in flight runs on unless the register left service.
    const bool leftService = how == QLatin1String("retire") || how == QLatin1String("destroy");
    QCOMPARE(inFlight.isFinished(), leftService);
    if (leftService) {
        QCOMPARE(answerOf(inFlight).errorCode, -3);
        // A retired register answers a new task immediately instead of queuing it. A destroyed one
        // can no longer be asked.
        QVERIFY(device ? device->addTask(xreport()).isFinished() : true);
    } else {
        // The count leaves out the task in flight, which is why it is 0 here while that task still
        // runs.
        QCOMPARE(device->taskQueueCount(), 0);
        device->answerHeld(0);
        QCOMPARE(answerOf(inFlight).errorCode, 0);
        // Gives a dropped entry time to reach the driver by mistake before the count is compared.
        QTest::qWait(300);
        QCOMPARE(device->executed.size(), 1); // nothing else reached the driver
    }
}

// The same queue must cope with answers from inside the driver call, from a pool thread and from a
// thread of the driver. A success code without a document is not accepted and is turned into -6.
void TestKktQueue::answers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("inside taskExecute") << int(Answer::Now) << 0 << "";
    QTest::newRow("from the pool") << int(Answer::Pool) << 0 << "";
    QTest::newRow("from the driver's thread") << int(Answer::OwnThread) << 0 << "";
    QTest::newRow("code 0 without a document") << int(Answer::NullDocument) << -6 << "Неполный ответ ККТ";
}

void TestKktQueue::answers()
{
    QFETCH(int, mode);
    QFETCH(int, code);
    QFETCH(QString, error);

    auto device = makeDevice();
    device->plan = [mode](const Kkt::ITask &) { return Answer(mode); };
    QList<QFuture<PromiseAnswer>> futures;
    // Four tasks in a row also show that an answer given inside taskExecute still lets the next
    // task start.
    for (int i = 0; i < 4; ++i)
        futures << device->addTask(xreport());
    for (const auto &future : futures) {
        const PromiseAnswer answer = answerOf(future);
        QCOMPARE(answer.errorCode, code);
        QCOMPARE(answer.error, error);
    }
    QCOMPARE(device->busyWhileExecuting.load(), 0);
}

void TestKktQueue::watchdog_data()
{
    QTest::addColumn<bool>("fiscal");
    QTest::newRow("sale: outcome unknown") << true;
    QTest::newRow("x report") << false;
}

// A task that gets no answer in time is ended by the queue with -6, and the next one is started.
// Only for the sale is the outcome marked as unknown.
void TestKktQueue::watchdog()
{
    QFETCH(bool, fiscal);
    auto device = makeDevice();
    // A short limit of 300 ms keeps the test quick.
    device->setTaskTimeoutMs(300);
    device->useBusyFlag = false;
    int calls = 0;
    // Only the first task stays unanswered; the second must succeed to prove that the queue moved
    // on.
    device->plan = [&calls](const Kkt::ITask &) { return calls++ == 0 ? Answer::Never : Answer::Now; };

    QFuture<PromiseAnswer> lost = device->addTask(fiscal ? sale() : xreport());
    QFuture<PromiseAnswer> next = device->addTask(xreport());
    const PromiseAnswer answer = answerOf(lost);
    QCOMPARE(answer.errorCode, -6);
    QCOMPARE(answer.error, QStringLiteral("Нет ответа от ККТ"));
    QCOMPARE(answer.outcomeUnknown, fiscal);
    QCOMPARE(answerOf(next).errorCode, 0);

    // The late answer finds no entry: logged and dropped.
    device->answerHeld(0);
    // The promise was already settled by the timeout, so the late answer must neither add a result
    // nor replace the first.
    QCOMPARE(lost.resultCount(), 1);
    QCOMPARE(lost.result().errorCode, -6);
}

// An outcome is unknown when the register may have acted without telling: code -6, or success
// without a document. The codes -3 and -9 and the register's own codes are definite refusals.
void TestKktQueue::outcomeUnknown_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("document");
    QTest::addColumn<bool>("unknownOnSale");
    QTest::newRow("driver -6") << -6 << true << true;
    QTest::newRow("code 0, null document") << 0 << false << true;
    QTest::newRow("-3, not sent") << -3 << true << false;
    QTest::newRow("-9, refused") << -9 << true << false;
    QTest::newRow("register's own code") << 123 << true << false;
}

void TestKktQueue::outcomeUnknown()
{
    QFETCH(int, code);
    QFETCH(bool, document);
    QFETCH(bool, unknownOnSale);
    // Each code is tried with a sale and with a report, on a new device each time, since only the
    // sale can have an unknown outcome.
    for (const bool fiscal : {true, false}) {
        auto device = makeDevice();
        device->plan = [](const Kkt::ITask &) { return Answer::Never; };
        QFuture<PromiseAnswer> future = device->addTask(fiscal ? sale() : xreport());
        QTRY_COMPARE_WITH_TIMEOUT(device->held.size(), 1, 10000);
        // A document with an empty object is not null, while a default one is; only the latter
        // counts as incomplete.
        device->answerHeld(0, document ? QJsonDocument(QJsonObject()) : QJsonDocument(), code, QStringLiteral("x"));
        const PromiseAnswer answer = answerOf(future);
        // Only code 0 is rewritten, to -6, and only in the row without a document. The other codes
        // reach the caller as the driver gave them.
        QCOMPARE(answer.errorCode, code == 0 ? -6 : code);
        QCOMPARE(answer.outcomeUnknown, fiscal && unknownOnSale);
    }
}

// The driver does not report itself busy here, so the queue alone has to remember that a task is
// in flight.
void TestKktQueue::oneTaskInFlightWithoutBusyFlag()
{
    auto device = makeDevice();
    device->useBusyFlag = false;
    device->plan = [](const Kkt::ITask &) { return Answer::Never; };
    QList<QFuture<PromiseAnswer>> futures;
    for (int i = 0; i < 3; ++i)
        futures << device->addTask(xreport());
    QVERIFY(QTest::qWaitFor([&] { return device->executed.size() == 1; }, 30000));
    // Time enough for a second task to slip through if the queue relied on the driver's flag.
    QTest::qWait(350);
    QCOMPARE(device->executed.size(), 1);
    QVERIFY(device->deviceBusy());

    // An answer for a task that is not in flight changes nothing.
    const QSharedPointer<Kkt::ITask> stray = xreport();
    Q_EMIT device->_taskExecuted(stray, QJsonDocument(QJsonObject{}), 0, QString());
    QVERIFY(!futures.at(0).isFinished());

    // Each answer releases exactly one more task: after answer 0 the held list grows to 2, after
    // answer 1 to 3. The number n in the document shows that every future got its own answer, in
    // the order of queuing.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(QTest::qWaitFor([&] { return device->held.size() == i + 1; }, 30000));
        device->answerHeld(i, QJsonDocument(QJsonObject{{"n", i}}));
        QCOMPARE(answerOf(futures.at(i)).answer.object().value("n").toInt(), i);
    }
    QCOMPARE(device->busyWhileExecuting.load(), 0);
}

// A lost link ends only the task in flight, with -1. The tasks behind it stay queued and are run
// over a new connection.
void TestKktQueue::linkDropsMidTaskThenReconnects()
{
    auto device = makeDevice();
    int calls = 0;
    device->plan = [&calls](const Kkt::ITask &) { return calls++ == 0 ? Answer::DropLink : Answer::Now; };
    QSignalSpy connection(device.get(), &Kkt::IDevice::kktConnectedChanged);

    QFuture<PromiseAnswer> dropped = device->addTask(xreport());
    QFuture<PromiseAnswer> queued = device->addTask(xreport());
    const PromiseAnswer lost = answerOf(dropped);
    QCOMPARE(lost.errorCode, -1);
    QCOMPARE(lost.error, QStringLiteral("Связь с ККТ потеряна"));
    // The waiting task is not lost: the core connects again and hands it over.
    QCOMPARE(answerOf(queued).errorCode, 0);
    // One connection for the first task and one after the loss.
    QCOMPARE(device->connectCalls, 2);
    QCOMPARE(device->executedWhileDisconnected, 0);
    QCOMPARE(connection.count(), 3); // up, down, up
}

// A scan sends requests 0, 1 and 2, and the answer to request i carries the serial S-i. The last
// serial therefore tells which answers were taken over: S-2 if request 2 was, S-1 if its document
// was empty.
void TestKktQueue::scans_data()
{
    QTest::addColumn<int>("failingRequest"); // -1: none
    QTest::addColumn<bool>("nullDocument");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("serial");
    QTest::newRow("three answers") << -1 << false << true << "S-2";
    // The scan ends at the failure; its last request still runs and reports.
    QTest::newRow("second request fails") << 1 << false << false << "S-2";
    QTest::newRow("empty answer fails the scan") << 2 << true << false << "S-1";
}

void TestKktQueue::scans()
{
    QFETCH(int, failingRequest);
    QFETCH(bool, nullDocument);
    QFETCH(bool, result);
    QFETCH(QString, serial);

    auto device = makeDevice();
    device->statusAnswer = [failingRequest, nullDocument](int i) {
        if (i == failingRequest && nullDocument)
            return QJsonDocument();
        return QJsonDocument(QJsonObject{{"serial", QStringLiteral("S-%1").arg(i)}});
    };
    // Code 7 is given only in the row that fails by code. The row with the null document keeps
    // code 0, so there the missing document alone makes the scan fail.
    device->statusCode = [failingRequest, nullDocument](int i) { return i == failingRequest && !nullDocument ? 7 : 0; };
    QSignalSpy changed(device.get(), &Kkt::IDevice::changed);

    QFuture<bool> scan = device->scanKktSettings();
    QVERIFY(waitForFuture(scan));
    QCOMPARE(scan.result(), result);
    QVERIFY(!device->isScanning());
    // When request 1 fails, the scan's future finishes while request 2 is still to run, so the
    // serial can be compared only after the queue is empty.
    QVERIFY(QTest::qWaitFor([&] { return device->taskQueueCount() == 0 && !device->hasTaskInFlight(); }, 30000));
    // Handlers ran for the requests answered with a document only.
    QCOMPARE(device->serial_number, serial);
    // changed(true) marks the end of a scan and must come once, also when a request is answered
    // after the scan has ended. Signals with false are not counted.
    int ends = 0;
    for (const auto &signal : changed)
        ends += signal.at(0).toBool() ? 1 : 0;
    QCOMPARE(ends, 1);
}

void TestKktQueue::scanJoinedAndEndedByDisconnect()
{
    auto device = makeDevice();
    device->plan = [](const Kkt::ITask &) { return Answer::Never; };
    QFuture<bool> scan = device->scanKktSettings();
    QFuture<bool> joined = device->scanKktSettings();
    QVERIFY(QTest::qWaitFor([&] { return device->executed.size() == 1; }, 30000));
    QVERIFY(!joined.isFinished());
    // One of the three requests is with the driver and two are waiting; a second scan of its own
    // would have made it five.
    QCOMPARE(device->taskQueueCount(), 2); // the second call queued nothing

    // Created after the link came up, so the one connection change counted below is the loss.
    QSignalSpy changed(device.get(), &Kkt::IDevice::changed);
    QSignalSpy connection(device.get(), &Kkt::IDevice::kktConnectedChanged);
    device->setConnected(false);
    // Both callers are answered inside setConnected, before any event runs, and the end of the
    // scan is announced once for the two.
    QVERIFY(scan.isFinished() && joined.isFinished());
    QCOMPARE(scan.result(), false);
    QCOMPARE(joined.result(), false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QCOMPARE(connection.count(), 1);
}

void TestKktQueue::perBatchLinkClosesAfterTheLastAnswer()
{
    auto device = makeDevice(false);
    device->plan = [](const Kkt::ITask &) { return Answer::Never; };
    QFuture<PromiseAnswer> first = device->addTask(xreport());
    QFuture<PromiseAnswer> second = device->addTask(xreport());
    QVERIFY(QTest::qWaitFor([&] { return device->held.size() == 1; }, 30000));
    device->answerHeld(0);
    QCOMPARE(answerOf(first).errorCode, 0);
    // The second task is still waiting, so the link must stay open after the first answer.
    QCOMPARE(device->disconnectCalls, 0);
    QVERIFY(QTest::qWaitFor([&] { return device->held.size() == 2; }, 30000));
    device->answerHeld(1);
    QCOMPARE(answerOf(second).errorCode, 0);
    // With the queue empty the link is closed, once, and not once per task.
    QCOMPARE(device->disconnectCalls, 1);
    QVERIFY(!device->kktConnected());

    // The next batch connects again.
    device->plan = [](const Kkt::ITask &) { return Answer::Now; };
    QCOMPARE(answerOf(device->addTask(xreport())).errorCode, 0);
    // One connection served the two earlier tasks and one more serves this batch.
    QCOMPARE(device->connectCalls, 2);
}

QTEST_GUILESS_MAIN(TestKktQueue)
#include "tst_kktqueue.moc"
