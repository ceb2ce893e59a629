/*
 * Checks three kinds of printer device one at a time: a label printer on a TCP port, a queue of
 * the operating system and a cash register. A test hands a document to print() and judges the
 * outcome by the printingFinished signal, then looks at the far end: the bytes a simulator got or
 * the tasks a register executed. Before each test init() migrates a new database and builds the
 * register list, and cleanup() drops them in reverse order. Register tests add a scripted device
 * whose plan says which tasks are answered now and which are held until the test answers.
 */
#include "kkt/kktprinter.h"
#include "kkt/tasks.h"
#include "printing/systemprinter.h"
#include "printing/zplprinter.h"
#include "printingfixtures.h"
#include "repokktfactory.h"
#include "scriptedkkt.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QFile>
#include <QPointer>
#include <QPrinterInfo>
#include <QSignalSpy>
#include <QtTest>

using namespace Printing;
using Doc = QSharedPointer<AbstractPrintableDocument>;

namespace {

// Each call makes a new object, so the tests can tell documents apart by comparing pointers alone.
Doc document(DocType type = Predcheck, const QString &zpl = QString())
{
    auto *doc = new TestDocument(type, {new Text("Этикетка")});
    doc->zpl = zpl;
    return Doc(doc);
}

// Prints and waits for the one report: 1 true, 0 false, -1 none, -2 more than one.
int printed(IPrinterDevice &printer, const Doc &doc, int timeoutMs = 30000)
{
    // Connected before print(), because a printer may report from within that call and the signal
    // would then be missed.
    QSignalSpy spy(&printer, &IPrinterDevice::printingFinished);
    printer.print(doc);
    if (!QTest::qWaitFor([&] { return spy.size() > 0; }, timeoutMs))
        return -1;
    // Gives a second report 50 ms to turn up; without this wait, two reports could pass for one.
    QTest::qWait(50);
    // A single report that names another document counts as -2 as well, since the pointers are
    // compared.
    if (spy.size() != 1 || spy.first().at(0).value<Doc>() != doc)
        return -2;
    return spy.first().at(1).toBool() ? 1 : 0;
}

// Settings for a label printer on this machine. The tape size given here, 58 by 40, is what
// labelPrinter() expects the document to be asked for.
QJsonObject zplAt(quint16 port, int timeoutMs = 2000)
{
    return QJsonObject{{"type", "zpl"},          {"name", "Этикетки"}, {"ip_address", "127.0.0.1"}, {"ip_port", port},
                       {"connect_timeout_ms", timeoutMs}, {"tape_width", 58},   {"tape_height", 40}};
}

} // namespace

class TestPrinters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void labelPrinter_data();
    void labelPrinter();
    void systemPrinterFindsItsQueueByExactName();
    void registerPrinter_data();
    void registerPrinter();
    void registerPrinterFormsAndWidth();
    void registerPrinterFollowsTheRegisterList();
    void retiredRegisterPrinterWaitsForItsPrints();

private:
    // Stores a scripted register and returns it once its first scan is over, or null after any
    // failure, so callers check the pointer before use.
    ScriptedKkt *addRegister(const QString &name, QJsonObject settings = {});

    // Members are destroyed in reverse order of declaration, so even without cleanup() the
    // registers go before the database.
    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<RepoKktFactory> m_registers;
};

void TestPrinters::initTestCase()
{
    registerScriptedDriver();
}

// Runs before each test and each data row, so no register or stored row carries over. The
// migration comes first: the register list is built on a database that already has its tables.
void TestPrinters::init()
{
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(CumulativeMigration().up(m_db->db()));
    m_registers = std::make_unique<RepoKktFactory>();
}

void TestPrinters::cleanup()
{
    m_registers.reset();
    m_db.reset();
}

ScriptedKkt *TestPrinters::addRegister(const QString &name, QJsonObject settings)
{
    // insert() replaces an existing key, so these three values win over whatever the caller passed
    // in settings.
    settings.insert("type", ScriptedKkt::TYPE);
    settings.insert("name", name);
    settings.insert("legal_entity_id", 1);
    QFuture<Kkt::IDevice *> stored = m_registers->upsert(settings);
    // A future can finish with no result, after an exception for example, and result() must not be
    // called on it then.
    if (!waitForFuture(stored) || stored.resultCount() == 0)
        return nullptr;
    auto *device = qobject_cast<ScriptedKkt *>(stored.result());
    // The tests script connect results and a plan right after this. Waiting for the scan to end
    // keeps those scripted answers for the print under test.
    if (!device || !QTest::qWaitFor([&] { return !device->isScanning(); }, 5000)) {
        qWarning("register %s: no scripted device, or its first scan did not end", qPrintable(name));
        return nullptr;
    }
    return device;
}

void TestPrinters::labelPrinter_data()
{
    QTest::addColumn<QString>("where"); // simulator, refused, silent
    QTest::addColumn<QString>("zpl");
    QTest::addColumn<QByteArray>("sent");
    // Compared with what printed() returns, so 0 asks for exactly one report of false; silence
    // would give -1 and fail the row.
    QTest::addColumn<int>("ok");
    QTest::addColumn<int>("connections");
    QTest::newRow("ZPL goes out as UTF-8") << "simulator" << "^XA^FDСклад №1^FS^XZ"
                                           << QByteArray("^XA^FDСклад №1^FS^XZ") << 1 << 1;
    // Control characters are no ZPL; line feeds between commands stay.
    QTest::newRow("control characters dropped")
        << "simulator" << QStringLiteral("^XA\r\n^FDa") + QChar(0x1B) + QChar(0) + QStringLiteral("b^FS") + QChar(0x7F)
               + QStringLiteral("\n^XZ")
        << QByteArray("^XA\n^FDab^FS\n^XZ") << 1 << 1;
    // No document of the system has ZPL: connected, and false.
    QTest::newRow("empty ZPL") << "simulator" << "" << QByteArray() << 0 << 1;
    // In this row and the next the simulator runs too but is not the target, hence 0 connections
    // at it.
    QTest::newRow("refused port") << "refused" << "^XA^XZ" << QByteArray() << 0 << 0;
    QTest::newRow("silent listener") << "silent" << "^XA^XZ" << QByteArray() << 0 << 0;
}

void TestPrinters::labelPrinter()
{
    QFETCH(QString, where);
    QFETCH(QString, zpl);
    QFETCH(QByteArray, sent);
    QFETCH(int, ok);
    QFETCH(int, connections);
    PrinterSimulatorProcess simulator;
    SilentListener silent;
    // Any value other than "refused" and "silent" leads to the simulator.
    const quint16 port = where == QLatin1String("refused") ? refusedPort()
        : where == QLatin1String("silent")                 ? silent.port()
                                                           : simulator.port();
    // With a 500 ms connect timeout the silent listener is given up long before the 30 seconds
    // printed() waits.
    ZplPrinter printer(zplAt(port, 500));
    // A label printer offers no actions and turns down a drawer request before anything is
    // printed.
    QCOMPARE(printer.actions(), 0);
    QVERIFY(!printer.openCashdrawer());
    const Doc doc = document(Predcheck, zpl);
    QCOMPARE(printed(printer, doc), ok);
    if (connections) {
        // For the empty ZPL row this expects a connection that carried no bytes, which differs
        // from no connection at all.
        QCOMPARE(simulator.connectionBytes(1), sent);
        QCOMPARE(static_cast<TestDocument *>(doc.data())->askedTapeSize, QSize(58, 40));
    }
    // Leaves time for a connection nobody asked for to show up in the count below.
    QTest::qWait(100);
    QCOMPARE(simulator.connections(), connections);
}

void TestPrinters::systemPrinterFindsItsQueueByExactName()
{
    PrivateCupsd cupsd;
    QVERIFY2(cupsd.isRunning(), qPrintable(cupsd.failure()));
    QVERIFY(cupsd.addQueue(QStringLiteral("Office")));
    // Qt itself has to list the queue first; otherwise the failures expected below would prove
    // nothing about matching names.
    QVERIFY(QPrinterInfo::availablePrinterNames().contains(QStringLiteral("Office")));

    // A name that differs only in case, an unknown one and an empty one must each give a single
    // false, although a queue exists that could have taken the page.
    for (const QString &name : {QStringLiteral("office"), QStringLiteral("Nowhere"), QString()}) {
        SystemPrinter printer(QJsonObject{{"type", "system"}, {"printer_name", name}});
        QCOMPARE(printed(printer, document()), 0);
    }
    SystemPrinter office(QJsonObject{{"type", "system"}, {"printer_name", "Office"}});
    // printed() waits for one report at a time, so two prints under way together need a spy of
    // their own.
    QSignalSpy finished(&office, &IPrinterDevice::printingFinished);
    // A queue: each its own report, in order.
    const Doc first = document();
    const Doc second = document();
    office.print(first);
    office.print(second);
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 2; }, 60000));
    QCOMPARE(finished.at(0).at(0).value<Doc>(), first);
    QCOMPARE(finished.at(1).at(0).value<Doc>(), second);
    QVERIFY(finished.at(0).at(1).toBool() && finished.at(1).at(1).toBool());
}

void TestPrinters::registerPrinter_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("answer"); // ok, error, unreachable, retired, none
    QTest::addColumn<int>("ok");
    // The number of print tasks the register executed, which tells a print that failed at the
    // register (1) from one that never got there (0).
    QTest::addColumn<int>("tasks");

    QTest::newRow("printed") << "image" << "ok" << 1 << 1;
    QTest::newRow("register error") << "text" << "error" << 0 << 1;
    QTest::newRow("register unreachable -3") << "image" << "unreachable" << 0 << 0;
    QTest::newRow("register retired") << "image" << "retired" << 0 << 1;
    // The spelling of the form matters: "text" in the row above reaches the register, while "TEXT"
    // is answered false with no task.
    QTest::newRow("print form TEXT") << "TEXT" << "ok" << 0 << 0;
    QTest::newRow("no such register") << "image" << "none" << 0 << 0;
}

void TestPrinters::registerPrinter()
{
    QFETCH(QString, form);
    QFETCH(QString, answer);
    QFETCH(int, ok);
    QFETCH(int, tasks);

    ScriptedKkt *device = addRegister(QStringLiteral("Касса"));
    QVERIFY(device);
    if (answer == QLatin1String("unreachable"))
        device->connectResults = {false, false, false, false, false, false};
    // Holds print tasks back and answers the others at once, so the test decides when and how a
    // print ends.
    if (answer != QLatin1String("ok"))
        device->plan = [](const Kkt::ITask &task) {
            return task.type == Kkt::ITask::Print ? ScriptedKkt::Answer::Never : ScriptedKkt::Answer::Now;
        };
    // The first scan may have left tasks in the list already; only those after this mark are
    // counted.
    const int executedBefore = int(device->executed.size());
    // Disconnected only after the connect results are scripted, so a connection attempt that
    // follows finds the refusals in place.
    if (answer == QLatin1String("unreachable"))
        device->kktDisconnect();

    KktPrinter printer(QJsonObject{{"type", "kkt"},
                                   {"type_print", form},
                                   {"kkt_uuid", answer == QLatin1String("none") ? QStringLiteral("gone") : device->uuid}},
                       m_registers.get());
    QSignalSpy spy(&printer, &IPrinterDevice::printingFinished);
    const Doc doc = document();
    printer.print(doc);

    if (answer == QLatin1String("error")) {
        // Waits until the print is held by the register, so that the error answers a task already
        // begun and not one still queued.
        QVERIFY(QTest::qWaitFor([&] { return device->held.size() == 1; }, 10000));
        device->answerHeld(0, QJsonDocument(), 5, QStringLiteral("Нет бумаги"));
    } else if (answer == QLatin1String("retired")) {
        QVERIFY(QTest::qWaitFor([&] { return device->held.size() == 1; }, 10000));
        // As a reload of the register list retires a replaced register.
        device->retire();
    }
    QVERIFY(QTest::qWaitFor([&] { return spy.size() > 0; }, 30000));
    // As in printed(), a short wait for a second report before the count is compared with 1.
    QTest::qWait(50);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().at(0).value<Doc>(), doc);
    QCOMPARE(int(spy.first().at(1).toBool()), ok);
    int printTasks = 0;
    // Other kinds of task may run around a print. The comparison adds 1 for a print task and 0 for
    // the rest.
    for (const auto &task : device->executed.mid(executedBefore))
        printTasks += task->type == Kkt::ITask::Print;
    QCOMPARE(printTasks, tasks);
    QCOMPARE(printer.getStatus(), 0);
}

void TestPrinters::registerPrinterFormsAndWidth()
{
    ScriptedKkt *device = addRegister(QStringLiteral("Касса"), {{"is_have_cashdraw", true}});
    QVERIFY(device);
    KktPrinter text(QJsonObject{{"type", "kkt"}, {"type_print", "text"}, {"kkt_uuid", device->uuid}},
                    m_registers.get());
    // The drawer is set on the register and not in the printer's settings, so the printer must ask
    // its register what it can do.
    QCOMPARE(text.actions(), int(IPrinterDevice::CashDrawer));
    QCOMPARE(printed(text, document()), 1);
    QCOMPARE(printed(text, document(Egais)), 1);
    QList<const Kkt::PrintTask *> prints;
    for (const auto &task : std::as_const(device->executed)) {
        // The type is checked before the cast. The pointers stay usable because the device's list
        // keeps the tasks.
        if (task->type == Kkt::ITask::Print)
            prints << static_cast<const Kkt::PrintTask *>(task.data());
    }
    QCOMPARE(prints.size(), 2);
    QCOMPARE(prints.at(0)->asJson, 1);
    // The alcohol-register receipt always goes as a picture.
    QCOMPARE(prints.at(1)->asJson, 0);
    // The picture width comes from the register; the printer's settings name none.
    QCOMPARE(prints.at(0)->width, device->receiptLineLengthPix());
    QCOMPARE(prints.at(1)->document->type, Egais);

    // The drawer: queued on the register; the asynchronous form tells how it went.
    QVERIFY(text.openCashdrawer());
    QFuture<bool> drawer = text.openCashdrawerAsync();
    QVERIFY(waitForFuture(drawer));
    QVERIFY(drawer.result());
    QVERIFY(QTest::qWaitFor(
        [&] {
            int drawers = 0;
            for (const auto &task : std::as_const(device->executed))
                drawers += task->type == Kkt::ITask::OpenCashDraw;
            return drawers == 2;
        },
        5000));
}

void TestPrinters::registerPrinterFollowsTheRegisterList()
{
    const QString later = QStringLiteral("later");
    KktPrinter printer(QJsonObject{{"type", "kkt"}, {"type_print", "image"}, {"kkt_uuid", later}}, m_registers.get());
    // A printer can be built for a register the list does not hold; the gap shows only in use, as
    // a false report, a refused drawer and no actions.
    QCOMPARE(printed(printer, document()), 0);
    QVERIFY(!printer.openCashdrawer());
    QCOMPARE(printer.actions(), 0);

    // A register that joins the list later is found by the next print.
    ScriptedKkt *device = addRegister(QStringLiteral("Касса"), {{"is_have_cashdraw", true}});
    QVERIFY(device);
    KktPrinter found(QJsonObject{{"type", "kkt"}, {"type_print", "image"}, {"kkt_uuid", device->uuid}},
                     m_registers.get());
    QCOMPARE(printed(found, document()), 1);

    // Prints in turn: each report names its document.
    QSignalSpy spy(&found, &IPrinterDevice::printingFinished);
    const Doc a = document();
    const Doc b = document();
    found.print(a);
    found.print(b);
    QVERIFY(QTest::qWaitFor([&] { return spy.size() == 2; }, 10000));
    QCOMPARE(spy.at(0).at(0).value<Doc>(), a);
    QCOMPARE(spy.at(1).at(0).value<Doc>(), b);
}

void TestPrinters::retiredRegisterPrinterWaitsForItsPrints()
{
    ScriptedKkt *device = addRegister(QStringLiteral("Касса"));
    QVERIFY(device);
    device->plan = [](const Kkt::ITask &task) {
        return task.type == Kkt::ITask::Print ? ScriptedKkt::Answer::Never : ScriptedKkt::Answer::Now;
    };
    // QPointer turns null when the object is deleted, which lets the test watch the retired
    // printer remove itself. Nothing here deletes it.
    QPointer<KktPrinter> printer =
        new KktPrinter(QJsonObject{{"type", "kkt"}, {"type_print", "image"}, {"kkt_uuid", device->uuid}},
                       m_registers.get());
    QSignalSpy spy(printer.data(), &IPrinterDevice::printingFinished);
    printer->print(document());
    QVERIFY(QTest::qWaitFor([&] { return device->held.size() == 1; }, 10000));
    printer->retire();
    // The event loop runs for 100 ms, long enough to expose a printer that goes away, or reports,
    // while its document is still held.
    QTest::qWait(100);
    QVERIFY(printer);
    QCOMPARE(spy.size(), 0);
    // The answer releases both: the report of true comes first, and then the printer is deleted.
    device->answerHeld(0);
    QVERIFY(QTest::qWaitFor([&] { return spy.size() == 1; }, 5000));
    QVERIFY(spy.first().at(1).toBool());
    QVERIFY(QTest::qWaitFor([&] { return printer.isNull(); }, 5000));
}

QTEST_MAIN(TestPrinters)
#include "tst_printers.moc"
