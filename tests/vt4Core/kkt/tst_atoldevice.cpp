/*
 * Runs the Atol device against a test library that plays the cash register, and checks the
 * answers, the requests that reached the library and the state the device is left in. The control
 * helper opens the same library file as the device, so within this process both see one state:
 * commands go in to cause failures, and the request log comes back. That state outlives a device,
 * so init resets it before a test function or data row starts. Most tests build a device, set the
 * failures, push a task through run() and compare its answer with the log.
 */
#include "kkt/atol/atolkkt.h"
#include "kkt/atol/baseatolsettings.h"
#include "kkt/driverfolder.h"
#include "kkt/kktexception.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QLibrary>
#include <QSignalSpy>
#include <QtTest>

using PromiseAnswer = Kkt::IDevice::PromiseAnswer;
using TaskPtr = QSharedPointer<Kkt::ITask>;

namespace {

const QString standIn = buildPath(VT_KKT_DRIVER_DIR);

// The stand-in's control export, through the very library the device loads.
QJsonObject control(const QJsonObject &command)
{
    // Static, so the file is opened and the export looked up once, and the library with its log
    // stays loaded while devices come and go.
    static QLibrary library(standIn + QStringLiteral("/libfptr10.so"));
    using ControlFn = int (*)(const char *, char *, int);
    static auto fn = reinterpret_cast<ControlFn>(library.resolve("fptr_sim_control"));
    // Without the export the reply is an empty object, so counts read as 0 and lists as empty, and
    // the comparisons in the tests fail rather than crash.
    if (!fn)
        return {};
    QByteArray reply(1 << 20, '\0');
    const int needed = fn(QJsonDocument(command).toJson(QJsonDocument::Compact).constData(), reply.data(),
                          int(reply.size()));
    // The returned length includes the closing zero: 11 means 10 bytes of JSON. A reply longer
    // than the buffer is cut at its last byte, no longer parses and so comes back as an empty
    // object.
    reply.truncate(qMin(needed - 1, int(reply.size()) - 1));
    return QJsonDocument::fromJson(reply).object();
}

// The reply is dropped, so a command that failed shows up only in later checks. An empty object is
// fine and changes no setting by name.
void set(const QJsonObject &faults)
{
    QJsonObject command = faults;
    command.insert("cmd", "set");
    control(command);
}

// The "type" of every request the register received, in order.
QStringList sentTypes()
{
    // The log runs from the last reset. Tests therefore compare the whole list or take its size
    // before and after a step. A request without a type still adds an empty string, so the count
    // stays right.
    QStringList types;
    for (const QJsonValue &request : control({{"cmd", "log"}}).value("requests").toArray())
        types << request["task"]["type"].toString();
    return types;
}

std::unique_ptr<Atol::KktDevice> makeDevice(const QJsonObject &extra = {})
{
    QJsonObject settings{{"Port", 2}, {"IPAddress", "127.0.0.1"}, {"IPPort", "5555"}, {"const_connection", true}};
    // Values in extra replace the defaults with the same key, since insert overwrites.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        settings.insert(it.key(), it.value());
    auto device = std::make_unique<Atol::KktDevice>(settings);
    device->name = QStringLiteral("Атол");
    // The 3 limits the status polls for one marking code; the "never ready" rows expect exactly
    // three polls because of it.
    device->setPolling(3, 10);
    return device;
}

// A future that does not finish in time, or finishes without a result, is turned into code 1 with
// "no answer". A hang then shows as a failed comparison, and result() is not called where it would
// block or have nothing to return.
PromiseAnswer run(Kkt::IDevice &device, const TaskPtr &task)
{
    QFuture<PromiseAnswer> future = device.addTask(task);
    if (!waitForFuture(future, 30000) || future.resultCount() != 1)
        return PromiseAnswer{QString(), QJsonDocument(), 1, QStringLiteral("no answer")};
    return future.result();
}

// One line and one payment, both 15000 at quantity 1, so the receipt balances; change them
// together. The e-mail matters only to the log masking test.
TaskPtr sale(const QString &email = {})
{
    auto *task = new Kkt::BaseSellTask;
    task->taxation = QStringLiteral("osn");
    task->clientEmail = email;
    auto *line = new Kkt::ReceiptItem;
    line->name = QStringLiteral("Чай");
    line->priceAmount = line->totalAmount = 15000;
    line->quantity = 1;
    task->items << line;
    task->payments << Kkt::PaymentItem{0, 15000};
    return TaskPtr(task);
}

TaskPtr custom(const QJsonObject &body)
{
    return TaskPtr(new Kkt::CustomTask(QStringLiteral("raw"), body, true));
}

// Start and end announcements of one device, paired by execution id.
struct Journal : QObject {
    QStringList started; // task names
    QHash<QString, QString> open;
    // A start that is not followed by an end shows as a shortfall here against the size of
    // started.
    int ends = 0;
    bool unpaired = false;
    // The journal is the context object of both connections, so they end with it, and
    // announcements made on another thread are queued to the journal's own thread. That is why the
    // tests wait for the ends to catch up instead of comparing at once.
    explicit Journal(Kkt::IDevice *device)
    {
        connect(device, &Kkt::IDevice::taskStartExecute, this,
                [this](const QString &id, const QString &name, const QJsonDocument &) {
                    started << name;
                    open.insert(id, name);
                });
        connect(device, &Kkt::IDevice::taskEndExecute, this, [this](const QString &id, const QJsonDocument &, int, const QString &) {
            ++ends;
            // Nothing is removed when the id was not announced or has already ended. The flag is
            // only ever raised, so one bad pair stays visible to the end of the test.
            unpaired |= !open.remove(id);
        });
    }
};

} // namespace

class TestAtolDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and each data row. Setting the folder again undoes the tests
    // that point it elsewhere.
    void init()
    {
        control({{"cmd", "reset"}});
        QVERIFY(Kkt::setDriverFolder(standIn));
    }

    // The last two columns hold the rule that matters most for money. "sent" tells whether a
    // request reached the register, and "outcomeUnknown" whether a receipt may exist although the
    // task failed. It is expected for sales that were sent and got no clear answer, not for
    // reports and not for refusals made before sending.
    void faults_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<TaskPtr>("task");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("outcomeUnknown");
        QTest::addColumn<bool>("sent");

        // Applies to one request, so the task that follows succeeds again.
        const QJsonObject libraryError{{"failNext", QJsonObject{{"code", 123}, {"description", "Ошибка ФН"}, {"count", 1}}}};
        const QString incomplete = QStringLiteral("Неполный ответ ККТ");
        QTest::newRow("library error, report") << "" << libraryError << TaskPtr(new Kkt::XReportTask) << 123
                                               << "Ошибка ФН" << false << true;
        QTest::newRow("library error, sale") << "" << libraryError << sale() << 123 << "Ошибка ФН" << false << true;
        // A failure that carries code 0 would read as success, so the device must answer -6
        // instead. For a sale the receipt may have been printed, hence the unknown outcome; the
        // same failure of a report in the next row leaves nothing in doubt.
        QTest::newRow("failure with code 0, sale") << "" << QJsonObject{{"zeroCodeFailure", 1}} << sale() << -6
                                                   << incomplete << true << true;
        QTest::newRow("failure with code 0, report") << "" << QJsonObject{{"zeroCodeFailure", 1}}
                                                     << TaskPtr(new Kkt::XReportTask) << -6 << incomplete << false << true;
        QTest::newRow("dropped link, sale") << "" << QJsonObject{{"dropAfter", 0}} << sale() << -6 << "Нет связи" << true
                                            << true;
        // An empty answer is enough for a report but not for a sale: the next row expects -6,
        // because a sale must bring its fiscal parameters.
        QTest::newRow("empty success text") << "" << QJsonObject{{"emptyAnswers", true}} << TaskPtr(new Kkt::XReportTask)
                                            << 0 << "Ошибок нет" << false << true;
        QTest::newRow("sale without fiscal params") << "" << QJsonObject{{"emptyAnswers", true}} << sale() << -6
                                                    << incomplete << true << true;
        // A raw task may not carry a receipt. It is refused with -9 before anything is sent, so
        // the outcome is known.
        QTest::newRow("raw receipt") << "" << QJsonObject() << custom({{"type", "sellReturn"}, {"total", 1}}) << -9
                                     << "Операция не поддерживается" << false << false;
        QTest::newRow("print of nothing") << "" << QJsonObject() << TaskPtr(new Kkt::PrintTask({}, 576, 0)) << -9
                                          << "Нечего печатать" << false << false;
        // This folder's library loads but lacks the export, so the device can be built and the
        // trouble appears only when a task runs.
        QTest::newRow("missing process_json") << "/no-process-json" << QJsonObject() << sale() << -9
                                              << "method libfptr_process_json() not found" << false << false;
    }

    void faults()
    {
        QFETCH(QString, folder);
        QFETCH(QJsonObject, faults);
        QFETCH(TaskPtr, task);
        // Must come before the device is built, as the device loads its library from the current
        // folder.
        QVERIFY(Kkt::setDriverFolder(standIn + folder));
        auto device = makeDevice();
        // The shift is opened before the count is taken and the failures are set, so a one-time
        // failure hits the sale itself. In the folder without the export this step is skipped,
        // since no task can succeed there.
        if (task->type == Kkt::ITask::Sell && folder.isEmpty())
            QCOMPARE(run(*device, TaskPtr(new Kkt::OpenShiftTask)).errorCode, 0);
        const int before = sentTypes().size();

        set(faults);
        const PromiseAnswer answer = run(*device, task);
        QTEST(answer.errorCode, "code");
        QTEST(answer.error, "error");
        QTEST(answer.outcomeUnknown, "outcomeUnknown");
        QTEST(sentTypes().size() > before, "sent");
        if (answer.errorCode == 0)
            QCOMPARE(answer.answer.object(), QJsonObject());
        // The flag clears on the transport thread just after the answer is handed on.
        QTRY_VERIFY(!device->kktBusy());

        // The device takes the next task (reconnecting after a dropped link).
        const PromiseAnswer next = run(*device, TaskPtr(new Kkt::OpenCashDrawTask));
        // Where the export is lacking the next task gets -9 too; in the other rows it must
        // succeed, so a failure may not leave the device stuck.
        QCOMPARE(next.errorCode, folder.isEmpty() ? 0 : -9);
    }

    void busyTransportRefuses()
    {
        auto device = makeDevice();
        // Lets a first report finish, so the connection is already up and the spies created next
        // start from zero.
        QCOMPARE(run(*device, TaskPtr(new Kkt::XReportTask)).errorCode, 0);
        QSignalSpy executed(device.get(), &Kkt::IDevice::_taskExecuted);
        QSignalSpy errors(device.get(), &Kkt::IDevice::error);
        set({{"hold", true}});
        // taskExecute is called directly, so there is no future to wait on and the answers are
        // read from the _taskExecuted signal.
        device->taskExecute(TaskPtr(new Kkt::XReportTask)); // holds the transport
        const TaskPtr refused(new Kkt::OpenCashDrawTask);
        device->taskExecute(refused);
        // No event loop runs between the call and this line, so the refusal has to be delivered
        // inside taskExecute itself. The second task is thus answered first, while the report is
        // still held.
        QCOMPARE(executed.size(), 1);
        QCOMPARE(executed.first().at(0).value<TaskPtr>(), refused);
        QCOMPARE(executed.first().at(2).toInt(), -8);
        QCOMPARE(executed.first().at(3).toString(), QStringLiteral("выполнение задачи отменено, ККТ занят"));
        QCOMPARE(errors.size(), 1);
        set({{"hold", false}});
        // Once released, the held report must finish normally; the refusal may not have disturbed
        // it.
        QTRY_COMPARE(executed.size(), 2);
        QCOMPARE(executed.last().at(2).toInt(), 0);
    }

    void connectJoinsAndNeverHangs()
    {
        auto device = makeDevice();
        set({{"hold", true}});
        // The library is held, so the first connect is still running when the second one asks.
        // Both futures must become true from one and the same attempt.
        QFuture<bool> first = device->kktConnect();
        QFuture<bool> second = device->kktConnect();
        // The opposite change is refused while the connect runs.
        QFuture<bool> refused = device->kktDisconnect();
        QVERIFY(refused.isFinished());
        QCOMPARE(refused.result(), false);
        set({{"hold", false}});
        QVERIFY(waitForFuture(first));
        QVERIFY(waitForFuture(second));
        QVERIFY(first.result() && second.result());
        QTRY_VERIFY(device->kktConnected());
        // One open for two requests shows that the second joined the first.
        QCOMPARE(control({{"cmd", "log"}}).value("open").toInt(), 1);

        // Already there: answered at once, nothing sent to the library.
        QFuture<bool> again = device->kktConnect();
        QVERIFY(again.isFinished() && again.result());
        QFuture<bool> down = device->kktDisconnect();
        QVERIFY(waitForFuture(down));
        // A completed disconnect yields false just as the refused one did, so the result alone
        // does not tell them apart. The close count below does.
        QCOMPARE(down.result(), false);
        QFuture<bool> downAgain = device->kktDisconnect();
        QVERIFY(downAgain.isFinished());
        QCOMPARE(downAgain.result(), false);
        // Neither the repeated connect nor the repeated disconnect reached the library, so both
        // counts stay at 1.
        QCOMPARE(control({{"cmd", "log"}}).value("open").toInt(), 1);
        QCOMPARE(control({{"cmd", "log"}}).value("close").toInt(), 1);

        set({{"openFails", true}});
        // A failed open must finish the future with false, not leave its caller waiting.
        QFuture<bool> failing = device->kktConnect();
        QVERIFY(waitForFuture(failing));
        QCOMPARE(failing.result(), false);
    }

    // A check only asks about a code, so the last request is a decline in all three rows, even
    // when the code was ready or the begin failed.
    void markingCheck_data()
    {
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("ready");

        const QString begin = "beginMarkingCodeValidation", poll = "getMarkingCodeValidationStatus",
                      decline = "declineMarkingCode";
        QTest::newRow("ready at once") << QJsonObject() << QStringList{begin, poll, decline} << 0 << true;
        // Three polls are the limit set in makeDevice. Running out of them is not an error for a
        // check: the code stays 0 and the answer says ready is false.
        QTest::newRow("never ready") << QJsonObject{{"neverReady", true}}
                                     << QStringList{begin, poll, poll, poll, decline} << 0 << false;
        // The failure is used up by the begin, so the decline after it succeeds. The task must
        // still report 401, not the result of that later request.
        QTest::newRow("begin fails: no polls")
            << QJsonObject{{"failNext", QJsonObject{{"code", 401}, {"description", "Ошибка КМ"}, {"count", 1}}}}
            << QStringList{begin, decline} << 401 << false;
    }

    void markingCheck()
    {
        QFETCH(QJsonObject, faults);
        auto device = makeDevice();
        Journal journal(device.get());
        set(faults);
        // The literal is split because a hex escape takes in all hex digits that follow; joined,
        // 93ab would become part of the \x1d escape.
        const PromiseAnswer answer = run(*device, TaskPtr(new Kkt::CheckMarkCodeTask("0104\x1d" "93ab")));
        QTEST(sentTypes(), "sent");
        QTEST(answer.errorCode, "code");
        QTEST(answer.answer.object().value("ready").toBool(), "ready");
        QVERIFY(!answer.outcomeUnknown);
        // Every request is announced, start and end paired, whatever the task's journal flag.
        QCOMPARE(journal.started.size(), sentTypes().size());
        // The final end announcement may arrive after the answer, so the count is awaited.
        QTRY_COMPARE(journal.ends, journal.started.size());
        QVERIFY(!journal.unpaired);
        QTRY_VERIFY(!device->kktBusy());
    }

    // Unlike the check, a code that proves ready is accepted. Codes are handled strictly one after
    // another, and the first one that fails ends the chain.
    void markingAccept_data()
    {
        QTest::addColumn<QList<QByteArray>>("codes");
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");

        const QString begin = "beginMarkingCodeValidation", poll = "getMarkingCodeValidationStatus",
                      accept = "acceptMarkingCode", decline = "declineMarkingCode";
        QTest::newRow("two codes, an empty one skipped")
            << QList<QByteArray>{"A", "", "B", ""} << QJsonObject()
            << QStringList{begin, poll, accept, begin, poll, accept} << 0 << "Ошибок нет";
        // With nothing to send there is no library answer to take a text from, so the error is
        // empty and not "Ошибок нет".
        QTest::newRow("no code: done at once") << QList<QByteArray>{"", ""} << QJsonObject() << QStringList() << 0 << "";
        // Here running out of polls is an error, -6. A is declined and B is not even begun, so the
        // log ends after five requests.
        QTest::newRow("never ready: declined, chain stops")
            << QList<QByteArray>{"A", "B"} << QJsonObject{{"neverReady", true}}
            << QStringList{begin, poll, poll, poll, decline} << -6 << "Код маркировки не прошёл проверку";
        // The code and text of the failed begin must survive the decline that follows and
        // succeeds.
        QTest::newRow("begin fails")
            << QList<QByteArray>{"A", "B"}
            << QJsonObject{{"failNext", QJsonObject{{"code", 401}, {"description", "Ошибка КМ"}, {"count", 1}}}}
            << QStringList{begin, decline} << 401 << "Ошибка КМ";
    }

    void markingAccept()
    {
        QFETCH(QList<QByteArray>, codes);
        QFETCH(QJsonObject, faults);
        auto device = makeDevice();
        Journal journal(device.get());
        QSignalSpy executed(device.get(), &Kkt::IDevice::_taskExecuted);
        set(faults);
        const PromiseAnswer answer = run(*device, TaskPtr(new Kkt::AcceptMarkCodesTask(codes)));
        QTEST(sentTypes(), "sent");
        QTEST(answer.errorCode, "code");
        QTEST(answer.error, "error");
        QTRY_COMPARE(journal.ends, journal.started.size());
        QVERIFY(!journal.unpaired);
        // The chain sends up to six requests but answers once, as a single task.
        QCOMPARE(executed.size(), 1);
        QTRY_VERIFY(!device->kktBusy());
    }

    void goneDeviceSendsNothingMore()
    {
        auto device = makeDevice();
        // Raises the limit to 10 polls, so the chain is still waiting for the first code when the
        // device is destroyed.
        device->setPolling(10, 50);
        set({{"neverReady", true}, {"delayMs", 20}});
        QFuture<PromiseAnswer> future = device->addTask(TaskPtr(new Kkt::AcceptMarkCodesTask({"A", "B"})));
        // Two requests mean the begin and at least one poll have gone out.
        QTRY_VERIFY(sentTypes().size() >= 2); // polling
        device.reset();
        // Read after the destructor has returned, so requests sent while it was running are
        // included.
        const int sent = sentTypes().size();
        QCOMPARE(control({{"cmd", "log"}}).value("handles").toInt(), 0); // closed and released
        // Left alone, the first code would take a begin, 10 polls and a decline, 12 requests.
        // Fewer than 10 shows that the chain was cut short.
        QVERIFY(sent < 10);
        QVERIFY(waitForFuture(future)); // answered by the core, not left hanging
        // Counted again after the future has finished, to catch a poll timer or a second code that
        // outlived the device.
        QCOMPARE(sentTypes().size(), sent);
    }

    // One scan sends five status requests in a fixed order and spreads their answers over the
    // device's fields.
    void statusScan()
    {
        auto device = makeDevice();
        QSignalSpy changed(device.get(), &Kkt::IDevice::changed);
        QFuture<bool> scan = device->scanKktSettings();
        QVERIFY(waitForFuture(scan));
        QVERIFY(scan.result());
        QCOMPARE(device->model_name, QStringLiteral("АТОЛ Симулятор"));
        QCOMPARE(device->serial_number, QStringLiteral("00106900000001"));
        QCOMPARE(device->firmwareVersion(), QStringLiteral("5.8.100"));
        QCOMPARE(device->shiftStateName(), QStringLiteral("closed"));
        QVERIFY(device->deviceDateTime().isValid());
        QCOMPARE(device->fn_number, QStringLiteral("9999078900012345"));
        // The date is kept as seconds since the epoch. The expected value is computed from a text
        // with an offset, so the machine's zone does not matter.
        QCOMPARE(device->fn_validity_date, QDateTime::fromString("2030-01-01T00:00:00+03:00", Qt::ISODate).toSecsSinceEpoch());
        QCOMPARE(device->network_error, QStringLiteral("Ошибок нет"));
        QCOMPARE(device->registration_number, QStringLiteral("0000000001002003"));
        QCOMPARE(device->organization_inn, QStringLiteral("7700000000"));
        QCOMPARE(device->taxation_types, QJsonArray{"osn"});
        // Members the answers lack keep their values.
        QCOMPARE(device->modelCode(), -1);
        QCOMPARE(device->fnNumberOfRegistrations(), -1);
        // At least one notice for each of the five answers, so a listener can show values while
        // the scan goes on.
        QVERIFY(changed.size() >= 5);
        // Status requests are not journaled.
        QCOMPARE(sentTypes(), (QStringList{"getDeviceInfo", "getDeviceStatus", "getFnInfo", "ofdExchangeStatus",
                                           "getRegistrationInfo"}));
    }

    void ofdDiagnostics()
    {
        auto device = makeDevice();
        QFuture<QJsonObject> first = device->ofdDiagnostics();
        QVERIFY(waitForFuture(first));
        const QJsonObject result = first.result();
        QCOMPARE(result.value("fnDescription").toString(), QStringLiteral("Ошибок нет"));
        QCOMPARE(result.value("ofdCode").toInt(), 0);
        // A missing key would give Undefined, which differs from Null, so this also checks that
        // the key is present.
        QCOMPARE(result.value("documentNumber"), QJsonValue(QJsonValue::Null)); // the group is there, the field not
        QCOMPARE(result.value("notSentCount").toInt(), 0);
        QVERIFY(!result.contains("dataForSendIsEmpty"));
        // Nine keys come from the errors group and four from the status group, as the rows of the
        // next test list them. The answer has no warnings group, so its key is left out.
        QCOMPARE(result.size(), 13);

        set({{"failNext", QJsonObject{{"code", 2}, {"description", "Нет связи"}, {"count", 1}}}});
        QFuture<QJsonObject> failed = device->ofdDiagnostics();
        QVERIFY(waitForFuture(failed));
        // A failed request gives an empty object; the error text is not passed on.
        QCOMPARE(failed.result(), QJsonObject());
    }

    // The nested answer is flattened by group. A group that is present brings its full set of
    // keys, with null for what it lacks, and an absent group brings none. A reader can so tell
    // "not reported" from "reported without a value".
    void ofdResultGroups_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QJsonObject>("some");

        QTest::newRow("warnings only") << QJsonObject{{"warnings", QJsonObject{{"dataForSendIsEmpty", true}}}}
                                       << QStringList{"dataForSendIsEmpty"}
                                       << QJsonObject{{"dataForSendIsEmpty", true}};
        QTest::newRow("status only") << QJsonObject{{"status", QJsonObject{{"notSentCount", 4}}}}
                                     << QStringList{"lastSuccessKeysUpdate", "notSentCount", "notSentFirstDocDateTime",
                                                    "notSentFirstDocNumber"}
                                     << QJsonObject{{"notSentCount", 4}, {"notSentFirstDocNumber", QJsonValue::Null}};
        // One errors group is enough to produce the network and ofd keys as nulls. The document
        // number stays the string "7" and is not converted.
        QTest::newRow("fn without description")
            << QJsonObject{{"errors", QJsonObject{{"fn", QJsonObject{{"code", 3}}}, {"documentNumber", "7"}}}}
            << QStringList{"documentNumber", "fnCode", "fnCommandCode", "fnDescription", "lastSuccessConnectionDateTime",
                           "networkCode", "networkDescription", "ofdCode", "ofdDescription"}
            << QJsonObject{{"fnCode", 3}, {"fnDescription", QJsonValue::Null}, {"documentNumber", "7"}};
        QTest::newRow("nothing") << QJsonObject{{"other", 1}} << QStringList() << QJsonObject();
    }

    void ofdResultGroups()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QStringList, keys);
        QFETCH(QJsonObject, some);
        const QJsonObject result = Atol::KktDevice::ofdResult(answer);
        QStringList sorted = keys;
        // QJsonObject::keys() comes back sorted, so the expected list is sorted too and rows may
        // use any order.
        sorted.sort();
        QCOMPARE(result.keys(), sorted);
        for (auto it = some.begin(); it != some.end(); ++it)
            QCOMPARE(result.value(it.key()), it.value());
    }

    void debugLineMasksTheContact()
    {
        const QJsonObject request = Atol::TaskBuilder().fromITask(sale(QStringLiteral("guest@example.ru")), 576);
        // The mask applies to the text alone. The request must keep the address, as checked below,
        // because the register needs it.
        const QByteArray line = Atol::KktDevice::logText(request);
        QVERIFY(!line.contains("guest@example.ru"));
        QVERIFY(line.contains(R"("emailOrPhone":"***")"));
        QVERIFY(request["clientInfo"]["emailOrPhone"].toString() == QStringLiteral("guest@example.ru"));

        const QJsonObject big{{"type", "nonFiscal"}, {"text", QString(3000, u'x')}};
        // The 3000 characters of text are cut so that the whole line is exactly 1024 bytes.
        QCOMPARE(Atol::KktDevice::logText(big).size(), 1024);
    }

    // A device is shared only when it is on port 2 and connects per batch; a constant connection
    // or port 1 rules it out. With no settings the port is -1 and the connection constant.
    void settingsOfTheRow_data()
    {
        QTest::addColumn<QJsonObject>("settings");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("constConnection");
        QTest::addColumn<bool>("shared");
        QTest::newRow("tcp, per batch") << QJsonObject{{"Port", 2}, {"const_connection", false}} << 2 << false << true;
        QTest::newRow("tcp, constant") << QJsonObject{{"Port", 2}, {"const_connection", true}} << 2 << true << false;
        QTest::newRow("usb, per batch") << QJsonObject{{"Port", 1}, {"const_connection", false}} << 1 << false << false;
        QTest::newRow("nothing set") << QJsonObject() << -1 << true << false;
    }

    void settingsOfTheRow()
    {
        QFETCH(QJsonObject, settings);
        Atol::KktDevice device(settings);
        QTEST(device.port(), "port");
        QTEST(device.constConnection(), "constConnection");
        QTEST(device.isShared(), "shared");
        // The library gets the row's whole settings object.
        QCOMPARE(control({{"cmd", "log"}}).value("handles").toInt(), 1);
    }

    void noLibrary()
    {
        QTemporaryDir empty;
        // An existing folder is accepted even when it holds no library; the failure is put off
        // until a device is built.
        QVERIFY(Kkt::setDriverFolder(empty.path()));
        try {
            // The control helper still has the test library loaded, yet the device must look in
            // the chosen folder and throw, not pick up the loaded copy.
            Atol::KktDevice device(QJsonObject{{"Port", 2}});
            QFAIL("built without a library");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("libfptr10.so not found"));
        }
        // The page needs none.
        KktPrintingShared::AMenu menu;
        // The page works on the menu through a pointer, so the menu is declared first and outlives
        // it.
        BaseAtolSettings page(&menu);
        page.add();
        page.reset();
        QVERIFY(page.validate());
        // After add and reset the page offers port 1, whereas a device given no settings reports
        // -1.
        QCOMPARE(menu.byName("Port")->realValue().toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAtolDevice)
#include "tst_atoldevice.moc"
