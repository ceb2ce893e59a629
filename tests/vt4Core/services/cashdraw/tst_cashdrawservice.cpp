/*
 * Checks which devices the drawer service lists and how it opens them, by row and by uuid, with
 * its callback captured in a script engine. Registers are ScriptedKkt objects whose answers the
 * test controls; printers are either a simulator process or a port that refuses connections.
 * Before a test a temporary database is migrated, then the register factory, the print service and
 * the service under test are built on it, and they are torn down in reverse order. Answers arrive
 * asynchronously, so most outcomes are awaited with a timeout.
 */
#include "kkt/tasks.h"
#include "printingfixtures.h"
#include "repokktfactory.h"
#include "scriptedkkt.h"
#include "services/cashdraw/cashdrawservice.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/printing/printservice.h"
#include "shared/logger.h"
#include "appenv.h"
#include "testsupport.h"

#include <QAbstractItemModelTester>
#include <QJSEngine>
#include <QTest>

namespace {

// Guards the list behind s_lines, because log lines may come from a thread other than the test's.
QMutex s_linesLock;
// The log hook captures nothing and reaches the test's local list through this pointer. It must be
// set before the hook is installed, since the hook dereferences it without a null check.
QStringList *s_lines = nullptr;

// A script callback that records each call's arguments as JSON.
struct ScriptCallback
{
    ScriptCallback()
    {
        // slice() turns the arguments object into a real array, so a call cb(false) is stringified
        // as [false] and a call without arguments as [].
        engine.evaluate(QStringLiteral("var calls = []; function cb() { calls.push(Array.prototype.slice.call(arguments)); }"));
        function = engine.globalObject().property(QStringLiteral("cb"));
    }
    // Returns one JSON text per call, oldest first. The casts are there because evaluate() is not
    // const; the recorded calls are left as they are, so this can be polled repeatedly.
    QStringList calls() const
    {
        QStringList list;
        const QJSValue calls = const_cast<QJSEngine &>(engine).globalObject().property(QStringLiteral("calls"));
        const int n = calls.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < n; ++i)
            list << const_cast<QJSEngine &>(engine).evaluate(QStringLiteral("JSON.stringify(calls[%1])").arg(i)).toString();
        return list;
    }

    // Declared before the function value so that it is destroyed after it: members go in reverse
    // order, and the value belongs to this engine.
    QJSEngine engine;
    QJSValue function;
};

// Settings for a network printer with a drawer. The address is fixed to the local host, so the
// port alone decides whether the simulator or nobody answers.
QJsonObject posPrinter(quint16 port, const QString &name)
{
    return {{"type", "pos"},      {"name", name},        {"ip_address", "127.0.0.1"},   {"ip_port", port},
            {"type_print", "text"}, {"tape_width", 80}, {"connect_timeout_ms", 5000}, {"is_have_cashdraw", true}};
}

} // namespace

class TestCashdrawService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The scripted driver has to be known before addRegister() stores a register of
    // ScriptedKkt::TYPE, and one registration serves all tests.
    void initTestCase() { registerScriptedDriver(); }
    void init();
    void cleanup();
    void listsRegistersBeforePrinters();
    void opensByRow_data();
    void opensByRow();
    void opensByRegisterUuidOnly();

private:
    ScriptedKkt *addRegister(const QString &name, bool drawer);

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<RepoKktFactory> m_registers;
    std::unique_ptr<Printing::PrintService> m_print;
    std::unique_ptr<CashdrawService> m_service;
};

void TestCashdrawService::init()
{
    // The database comes first and is migrated before the factories are built, as they store their
    // devices through upsert(). The later objects are handed raw pointers to earlier ones, so this
    // order must be kept.
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(CumulativeMigration().up(m_db->db()));
    m_env = std::make_unique<AppEnv>();
    m_registers = std::make_unique<RepoKktFactory>();
    m_print = std::make_unique<Printing::PrintService>(m_env.get(), nullptr);
    m_service = std::make_unique<CashdrawService>(m_registers.get(), m_print.get());
}

void TestCashdrawService::cleanup()
{
    // Reverse of init(): the service goes before the factories it points to, and the database goes
    // last.
    m_service.reset();
    m_print.reset();
    m_registers.reset();
    m_env.reset();
    m_db.reset();
    // Runs the event loop once, so that events posted during the teardown are handled here and not
    // in the middle of the next test.
    QTest::qWait(0);
}

// Stores a register and waits until it is ready for tasks. QVERIFY cannot be used in a function
// that returns a value, so a failure is reported as null and callers must check the pointer.
ScriptedKkt *TestCashdrawService::addRegister(const QString &name, bool drawer)
{
    QFuture<Kkt::IDevice *> stored = m_registers->upsert(
        {{"type", ScriptedKkt::TYPE}, {"name", name}, {"legal_entity_id", 1}, {"is_have_cashdraw", drawer}});
    // A finished future can still be without a result, and result() may be called only when there
    // is one.
    if (!waitForFuture(stored) || stored.resultCount() == 0)
        return nullptr;
    auto *device = qobject_cast<ScriptedKkt *>(stored.result());
    if (!device || !QTest::qWaitFor([&] { return !device->isScanning(); }, 5000)) {
        qWarning("register %s: no scripted device, or its first scan did not end", qPrintable(name));
        return nullptr;
    }
    return device;
}

void TestCashdrawService::listsRegistersBeforePrinters()
{
    // Watches the model during the whole test and turns a broken model rule, such as a wrong
    // insert or reset signal, into a test failure.
    QAbstractItemModelTester tester(m_service->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The printer is stored before the registers on purpose: if the model simply followed the
    // order of arrival, the printer would be row 0 and the check below would fail.
    QFuture<Printing::IPrinterDevice *> printer = m_print->factory()->upsert(posPrinter(refusedPort(), "Чековый"));
    QVERIFY(waitForFuture(printer));
    ScriptedKkt *withDrawer = addRegister("Касса 1", true);
    QVERIFY(withDrawer);
    // This register has no drawer, so three stored devices must give two rows.
    QVERIFY(addRegister("Касса 2", false));

    CashdrawModel *model = m_service->model();
    QTRY_COMPARE(model->rowCount(), 2);
    QCOMPARE(model->at(0).type, QStringLiteral("kkt"));
    QCOMPARE(model->at(0).uuid, withDrawer->uuid);
    QCOMPARE(model->at(1).type, QStringLiteral("printer"));
    QCOMPARE(model->data(model->index(1), CashdrawModel::NameRole).toString(), QStringLiteral("Чековый"));
    QCOMPARE(model->roleNames().value(CashdrawModel::UuidRole), QByteArray("uuid"));

    m_service->stop();
    // Checked without waiting: stop() has to have emptied the model by the time it returns.
    QCOMPARE(model->rowCount(), 0);
}

void TestCashdrawService::opensByRow_data()
{
    // The answer column is the JSON of the callback's arguments. A register passes one flag that
    // is true on failure, so code 0 gives [false] and code -1 gives [true]; a printer passes
    // nothing on success and a message on failure.
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("answer");
    QTest::newRow("register opens") << "kkt" << 0 << "[false]";
    QTest::newRow("register refuses") << "kkt" << -1 << "[true]";
    QTest::newRow("printer opens") << "printer" << 0 << "[]";
    // The pulse never reached an unreachable printer: no false success.
    QTest::newRow("printer unreachable") << "unreachable" << 0 << R"(["Не удалось открыть денежный ящик"])";
    QTest::newRow("row outside the model") << "none" << 0 << R"(["Устройство не найдено"])";
}

void TestCashdrawService::opensByRow()
{
    QFETCH(QString, device);
    QFETCH(int, code);
    QFETCH(QString, answer);
    PrinterSimulatorProcess simulator;
    ScriptedKkt *kkt = nullptr;
    if (device == "kkt") {
        kkt = addRegister("Касса", true);
        QVERIFY(kkt);
        // Keeps the task in held until answerHeld() is called, which lets the test look at the
        // moment between sending the task and getting the answer.
        kkt->plan = [](const Kkt::ITask &) { return ScriptedKkt::Answer::Never; };
    } else if (device != "none") {
        const quint16 port = device == "printer" ? simulator.port() : refusedPort();
        QVERIFY(waitForFuture(m_print->factory()->upsert(posPrinter(port, "Чековый"))));
    }
    ScriptCallback cb;
    // With "none" no device was stored, so row 5 lies outside an empty model; the other cases have
    // exactly one device, at row 0.
    m_service->open(device == "none" ? 5 : 0, cb.function);
    if (kkt) {
        QTRY_COMPARE_WITH_TIMEOUT(kkt->held.size(), 1, 20000);
        QCOMPARE(kkt->held.first()->getNameTask(), QStringLiteral("OpenCashDraw"));
        // The script must not hear anything while the register has yet to answer.
        QCOMPARE(cb.calls().size(), 0);
        // Code 0 answers ok=true with an empty text, code -1 answers ok=false with an error text.
        kkt->answerHeld(0, QJsonDocument(QJsonObject{{"ok", code == 0}}), code, code ? "Нет связи" : "");
    }
    QTRY_COMPARE_WITH_TIMEOUT(cb.calls().size(), 1, 30000);
    QCOMPARE(cb.calls().first(), answer);
    // The whole byte stream is compared, so anything sent before or after the five bytes would
    // fail too.
    if (device == "printer")
        QCOMPARE(simulator.connectionBytes(1).toHex(' '), QByteArray("1b 70 00 19 fa"));
}

// Makes four calls by uuid, of which only the register's own may open a drawer. The printer's uuid
// is a real one, yet it must neither open the printer's drawer nor connect to it.
void TestCashdrawService::opensByRegisterUuidOnly()
{
    ScriptedKkt *kkt = addRegister("Касса", true);
    QVERIFY(kkt);
    PrinterSimulatorProcess simulator;
    QFuture<Printing::IPrinterDevice *> printer = m_print->factory()->upsert(posPrinter(simulator.port(), "Чековый"));
    QVERIFY(waitForFuture(printer));
    QStringList lines;
    s_lines = &lines;
    // Installed just before the calls and removed right after them, so that lines from the setup
    // do not land in the list.
    Logger::writeToDb = [](const QString &message, const char *, const char *, int, int) {
        QMutexLocker locker(&s_linesLock);
        s_lines->append(message);
    };
    m_service->open(printer.result()->uuid);
    m_service->open(QStringLiteral("nobody"));
    m_service->open(QString(100000, QLatin1Char('x'))); // a uuid from outside, logged cut
    m_service->open(kkt->uuid);
    Logger::writeToDb = nullptr;
    QStringList opened;
    {
        // The lock is needed for reading too, as a late writer could still be appending. filter()
        // makes a copy that can then be checked without it.
        QMutexLocker locker(&s_linesLock);
        opened = lines.filter(QStringLiteral("[CASHDRAW] op=open uuid="));
    }
    // One line per call, including the calls that found no register.
    QCOMPARE(opened.size(), 4);
    // Index 2 is the third call: of its 100000 characters 256 are kept, followed by an ellipsis
    // character and the closing quote.
    QCOMPARE(opened.at(2), QStringLiteral("[CASHDRAW] op=open uuid=\"") + QString(256, QLatin1Char('x')) + QChar(0x2026)
                               + QLatin1Char('"'));
    // Counts by task name, because the register may also have executed tasks of other kinds. The
    // comparison adds 1 for a match and 0 otherwise.
    auto drawerTasks = [kkt] {
        int n = 0;
        for (const auto &task : kkt->executed)
            n += task->getNameTask() == QLatin1String("OpenCashDraw");
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(drawerTasks(), 1, 20000);
    // A printer connection would come asynchronously, so it gets some time to show up before the
    // count of zero means anything.
    QTest::qWait(100);
    QCOMPARE(simulator.connections(), 0);
}

QTEST_MAIN(TestCashdrawService)
#include "tst_cashdrawservice.moc"
