/*
 * Runs the pre-check, X report and warehouse report flows against a test database, a real print
 * service and printer simulators, then compares the outcome with what was stored, printed,
 * signalled and logged. A test builds the fixture, registers a printer for certain document kinds,
 * sets the current order or shift where the flow needs one, and runs the flow by name. An empty
 * answer means success; a failure answers with a title and a description. Log lines are caught
 * through a logger hook, and the flow clock is pinned so that update times can be compared
 * exactly.
 */
#include "../services/printing/printfixture.h"

#include "appservices.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "printingfixtures.h"
#include "services/printing/printservice.h"
#include "shared/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QThreadPool>

using namespace Printing;

namespace {

// Guards g_lines, which the logger hook appends to and the tests read: a line logged from another
// thread must not change the list during a read.
QMutex g_linesMutex;
QStringList g_lines;
// Installed as Logger::writeToDb. It keeps just the level and the text, so an error at level 3
// starts with "3 [FLOW]", the prefix the tests compare.
void captureLine(const QString &message, const char *, const char *, int, int level)
{
    QMutexLocker lock(&g_linesMutex);
    // The message is substituted last, so a percent marker inside it is left as it stands.
    g_lines << QStringLiteral("%1 %2").arg(level).arg(message);
}

// The failure lines of one flow tag ("PRINTPRECHECK").
QStringList flowLines(const QString &tag)
{
    QMutexLocker lock(&g_linesMutex);
    QStringList out;
    for (const QString &line : std::as_const(g_lines)) {
        // The closing bracket is part of the pattern: without it PRINTXREPORT would also match a
        // longer tag such as PRINTXREPORTKKT.
        if (line.contains(QStringLiteral("[FLOW][%1]").arg(tag)))
            out << line;
    }
    return out;
}

// The pinned time, in seconds since the epoch. It differs from the 5 in heldOrder(), so a row
// stamped by a flow can be told by this value.
constexpr qint64 kNow = 1800000000;

// The point database of PrintFixture with its shifts, the real print service and printers
// aimed at printer simulators; flows are made by name and run to their end.
struct PrintFlowFixture : PrintFixture
{
    // The base is complete before the service takes the address of env. The shift rows are
    // inserted only when ok() holds, and the combined result is kept in m_ready for the test to
    // check.
    PrintFlowFixture() : service(&env, nullptr)
    {
        m_ready = ok() && db.execAll(shiftStatements());
        services.printService = &service;
        User cashier;
        cashier.id = 42;
        env.user.set(cashier);
    }
    // Stops the service and drains the global thread pool while the members and the base still
    // exist; work left running could otherwise reach the environment or the database after they
    // are gone.
    ~PrintFlowFixture()
    {
        service.stop();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Tests check this first, because after a failed setup their later comparisons would mean
    // nothing.
    bool ready() const { return m_ready; }

    // A receipt printer on `port` that takes the given kinds ("for_predcheck", "for_x_report").
    bool addPrinter(quint16 port, const QStringList &kinds)
    {
        QJsonObject json{{"type", "pos"},          {"name", QStringLiteral("Принтер %1").arg(port)},
                         {"ip_address", "127.0.0.1"}, {"ip_port", port},
                         {"type_print", "text"},    {"tape_width", 80}, {"tape_width_pix", 512},
                         {"connect_timeout_ms", 5000}};
        // A kind is a key set to true, so {"for_predcheck"} gives a printer without the X report
        // flag. The tests with no fitting printer rely on this.
        for (const QString &kind : kinds)
            json.insert(kind, true);
        QFuture<IPrinterDevice *> added = service.factory()->upsert(json);
        // Success takes a finished future with exactly one result, a non-null device. The count is
        // checked before result(), since an empty future has no result to give.
        return waitForFuture(added) && added.resultCount() == 1 && added.result();
    }

    // The answer's elements as texts, once the flow and what it queued for this thread ended.
    QStringList run(const QString &name, const QJsonObject &args = {})
    {
        // Owns the flow until its future has been read.
        std::unique_ptr<IFlow> flow(FlowFactory::create(name, &env, services, args));
        const QFuture<QList<QJSValue>> future = flow->run();
        // A timeout gives one element, so it can't be taken for success (no elements) or for a
        // failure answer (two elements).
        if (!waitForFuture(future, 60000))
            return {QStringLiteral("timed out")};
        // Delivers what was posted to this thread during the flow, so the caller sees the
        // environment after those updates.
        QCoreApplication::sendPostedEvents();
        QStringList texts;
        for (const QJSValue &value : future.result())
            texts << value.toString();
        return texts;
    }

    QVariant value(const QString &sql) const { return db.scalar(sql); }

    QList<QJsonObject> journal(const QString &table) const
    {
        QList<QJsonObject> bodies;
        QSqlQuery q(db.db());
        // Ordered by id so that first() is a definite row when a table has several entries.
        q.prepare(QStringLiteral("SELECT body FROM sync WHERE name = ? ORDER BY id"));
        q.addBindValue(table);
        q.exec();
        while (q.next())
            bodies << QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
        return bodies;
    }

    // The copy of order-1 the operator holds: older than the stored row (another comment).
    Order heldOrder(const QString &uuid = orderUuid) const
    {
        Order order;
        order.uuid = uuid;
        order.comment = QStringLiteral("старый комментарий");
        order.updated_at = 5;
        return order;
    }

    // Declared before services, which points to it, so it is destroyed after services.
    PrintService service;
    AppServices services;

private:
    bool m_ready = false;
};

} // namespace

// Qt Test runs init() and cleanup() around each data row as well as each plain test, so every row
// starts with no caught lines and the pinned clock.
class TestPrintFlows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The hook stays installed for the whole run; init() empties the list instead of installing it
    // again.
    void initTestCase() { Logger::writeToDb = &captureLine; }
    void init()
    {
        QMutexLocker lock(&g_linesMutex);
        g_lines.clear();
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); });
    }
    // Replaces the pinned clock with an empty function, so the fixed time does not outlast the
    // test.
    void cleanup() { FlowClock::set({}); }

    void precheckPrintsThenMarksTheStoredOrder();
    void precheckKeepsAnotherCurrentOrder();
    void precheckFailuresLeaveTheOrderUnmarked_data();
    void precheckFailuresLeaveTheOrderUnmarked();

    void xReportShift_data();
    void xReportShift();
    void xReportPrinterFailure();

    void warehouseReport_data();
    void warehouseReport();
};

// Follows one successful print through its effects: the receipt, the stored row, the journal entry
// and the current order. Then it prints again to show that the mark does not block a second print.
void TestPrintFlows::precheckPrintsThenMarksTheStoredOrder()
{
    PrintFlowFixture f;
    QVERIFY(f.ready());
    PrinterSimulatorProcess printer;
    QVERIFY(printer.isRunning());
    QVERIFY(f.addPrinter(printer.port(), {"for_predcheck"}));
    f.env.currentOrder.set(f.heldOrder());
    // Attached after the stale copy is set, so the spy counts the flow's change and not the
    // assignment above.
    QSignalSpy changed(&f.env.currentOrder, &PrivateEnvVariable::changed);
    QSignalSpy announced(&f.env, &AppEnv::tablesChanged);

    QCOMPARE(f.run("print_precheck", {{"ignored", 1}}), QStringList());
    // The signal may arrive through the event loop, so QTRY_COMPARE keeps processing events until
    // it is there or the wait runs out.
    QTRY_COMPARE(announced.size(), 1);
    QCOMPARE(announced.first().first().value<TableSet>(), TableSet{QStringLiteral("order")});
    QVERIFY(printer.waitForConnections(1));
    // The simulator returns the raw bytes sent to the printer, so they are decoded from CP866
    // before the title is searched for.
    QVERIFY(iconvFromCp866(printer.connectionBytes(1)).contains(QStringLiteral("Предварительный счёт")));

    QCOMPARE(f.value("SELECT is_printed_predcheck FROM `order` WHERE uuid = 'order-1'").toInt(), 1);
    QCOMPARE(f.value("SELECT updated_at FROM `order` WHERE uuid = 'order-1'").toLongLong(), kNow);
    // The mark lands on the stored row: the stale copy held by the operator is not written back.
    QCOMPARE(f.value("SELECT comment FROM `order` WHERE uuid = 'order-1'").toString(), QStringLiteral("Быстрее"));
    const QList<QJsonObject> journal = f.journal("order");
    QCOMPARE(journal.size(), 1);
    QCOMPARE(journal.first().value("uuid").toString(), PrintFixture::orderUuid);
    QCOMPARE(journal.first().value("is_printed_predcheck").toVariant().toBool(), true);
    QCOMPARE(journal.first().value("updated_at").toVariant().toLongLong(), kNow);
    // The entry carries the changed columns and not the whole row, so the comment, which the mark
    // leaves alone, must be absent.
    QVERIFY(!journal.first().contains("comment"));

    QTRY_COMPARE(changed.size(), 1);
    const Order current = f.env.currentOrder.get();
    QVERIFY(current.is_printed_predcheck);
    QCOMPARE(current.updated_at, kNow);
    // The current order ends up with the stored comment, which shows that it was refreshed from
    // the row and not merely marked in place.
    QCOMPARE(current.comment, QStringLiteral("Быстрее"));
    QVERIFY(flowLines("PRINTPRECHECK").isEmpty());

    // A marked order prints again and takes the new time.
    FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow + 60); });
    QCOMPARE(f.run("print_precheck"), QStringList());
    // The simulator is the same one as for the first print, so the repeat is its connection number
    // 2.
    QVERIFY(printer.waitForConnections(2));
    QCOMPARE(f.value("SELECT updated_at FROM `order` WHERE uuid = 'order-1'").toLongLong(), kNow + 60);
    QTRY_COMPARE(f.env.currentOrder.get().updated_at, kNow + 60);
}

// The flow must mark the order it started with, order-1, and leave the current order alone once
// another one has taken its place.
void TestPrintFlows::precheckKeepsAnotherCurrentOrder()
{
    PrintFlowFixture f;
    QVERIFY(f.ready());
    PrinterSimulatorProcess printer;
    QVERIFY(f.addPrinter(printer.port(), {"for_predcheck"}));
    f.env.currentOrder.set(f.heldOrder());

    // Started by hand instead of through run(), because the current order has to change between
    // the start of the flow and the wait for its end.
    std::unique_ptr<IFlow> flow(FlowFactory::create("print_precheck", &f.env, f.services, {}));
    const QFuture<QList<QJSValue>> future = flow->run();
    // The operator opens another order while the bill prints.
    f.env.currentOrder.set(f.heldOrder("order-2"));
    QVERIFY(waitForFuture(future, 60000));
    // A wrong update of the current order could still be queued here; without this step the checks
    // below might pass before it lands.
    QCoreApplication::sendPostedEvents();
    QVERIFY(future.result().isEmpty());

    QCOMPARE(f.value("SELECT is_printed_predcheck FROM `order` WHERE uuid = 'order-1'").toInt(), 1);
    QCOMPARE(f.env.currentOrder.get().uuid, QStringLiteral("order-2"));
    QVERIFY(!f.env.currentOrder.get().is_printed_predcheck);
}

// From row to row the failure moves further along the flow: no order, nothing to print, no fitting
// printer, no connection, and last a database refusal after the print.
void TestPrintFlows::precheckFailuresLeaveTheOrderUnmarked_data()
{
    QTest::addColumn<QString>("current");   // the current order's uuid
    QTest::addColumn<QString>("printerFor"); // what the one printer takes; "refused": nothing listens
    QTest::addColumn<bool>("journalRefused");
    QTest::addColumn<QStringList>("answer"); // empty: any failure
    QTest::addColumn<bool>("logged");

    QTest::newRow("no current order") << "" << "for_predcheck" << false
                                      << QStringList{"Не удалось напечатать предчек", "Заказ не найден"} << false;
    QTest::newRow("no live line") << "order-2" << "for_predcheck" << false
                                  << QStringList{"Нет элементов для печати", ""} << true;
    QTest::newRow("no pre-check printer") << "order-1" << "for_x_report" << false
                                          << QStringList{"Не удалось напечатать документ", ""} << true;
    QTest::newRow("printer unreachable") << "order-1" << "refused" << false << QStringList() << true;
    // Printed, but the mark's journal row is refused: neither the row nor the journal moves.
    QTest::newRow("mark refused") << "order-1" << "for_predcheck" << true << QStringList() << true;
}

// Wherever the flow fails, no order may be marked or stamped, no journal row may remain and the
// current order must not change.
void TestPrintFlows::precheckFailuresLeaveTheOrderUnmarked()
{
    QFETCH(QString, current);
    QFETCH(QString, printerFor);
    QFETCH(bool, journalRefused);
    QFETCH(QStringList, answer);
    QFETCH(bool, logged);

    PrintFlowFixture f;
    QVERIFY(f.ready());
    PrinterSimulatorProcess printer;
    // "refused" is not a printer kind. It asks for a pre-check printer on a port where nothing
    // listens; other values are passed on as the kind itself.
    if (printerFor == "refused")
        QVERIFY(f.addPrinter(refusedPort(), {"for_predcheck"}));
    else
        QVERIFY(f.addPrinter(printer.port(), {printerFor}));
    // The trigger aborts the journal insert for the order table. The counts of zero below then
    // hold only if the row's own update is not kept without its journal entry.
    if (journalRefused)
        QVERIFY(f.db.execAll({"CREATE TRIGGER refuse_order_journal BEFORE INSERT ON sync WHEN NEW.name = 'order'"
                              " BEGIN SELECT RAISE(ABORT, 'refused'); END"}));
    if (!current.isEmpty())
        f.env.currentOrder.set(f.heldOrder(current));
    QSignalSpy changed(&f.env.currentOrder, &PrivateEnvVariable::changed);

    const QStringList result = f.run("print_precheck");
    if (answer.isEmpty()) {
        // With no fixed text to compare, the answer must still have the shape of a failure: two
        // elements, the first of them with text.
        QVERIFY2(result.size() == 2 && !result.first().isEmpty() && result.first() != "timed out", qPrintable(result.join('|')));
    } else {
        QCOMPARE(result, answer);
    }
    QCOMPARE(f.value("SELECT COUNT(*) FROM `order` WHERE is_printed_predcheck = 1").toInt(), 0);
    // The pinned clock exposes an unwanted write: a row stamped by the flow would carry exactly
    // kNow.
    QCOMPARE(f.value("SELECT COUNT(*) FROM `order` WHERE updated_at = " + QString::number(kNow)).toInt(), 0);
    QVERIFY(f.journal("order").isEmpty());
    // Runs pending events first, so that a late change signal would still be counted.
    QCoreApplication::processEvents();
    QCOMPARE(changed.size(), 0);
    QVERIFY(!f.env.currentOrder.get().is_printed_predcheck);

    const QStringList lines = flowLines("PRINTPRECHECK");
    QCOMPARE(lines.size(), logged ? 1 : 0);
    if (logged)
        QVERIFY2(lines.first().startsWith("3 [FLOW][PRINTPRECHECK] status=error msg="), qPrintable(lines.first()));
}

// The printed number tells which shift was chosen: 7 for shift-1, 8 for shift-2. A missing
// argument or one that is not text falls back to the general shift, while an unknown uuid is an
// error with no fallback.
void TestPrintFlows::xReportShift_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("heldShift");
    QTest::addColumn<QString>("printed"); // the shift line the report carries; empty: nothing printed

    QTest::newRow("no argument: the general shift") << QJsonObject() << "shift-1" << "Смена №7";
    QTest::newRow("empty text") << QJsonObject{{"shift_uuid", ""}} << "shift-1" << "Смена №7";
    QTest::newRow("a number") << QJsonObject{{"shift_uuid", 8}} << "shift-1" << "Смена №7";
    QTest::newRow("null") << QJsonObject{{"shift_uuid", QJsonValue::Null}} << "shift-1" << "Смена №7";
    QTest::newRow("named shift") << QJsonObject{{"shift_uuid", "shift-2"}} << "shift-1" << "Смена №8";
    QTest::newRow("unknown shift") << QJsonObject{{"shift_uuid", "shift-x"}} << "shift-1" << "";
    QTest::newRow("no general shift") << QJsonObject() << "" << "";
}

// An empty expected line selects the failure branch, which also checks that the printer was not
// contacted. Otherwise the decoded receipt must contain the shift line.
void TestPrintFlows::xReportShift()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, heldShift);
    QFETCH(QString, printed);

    PrintFlowFixture f;
    QVERIFY(f.ready());
    PrinterSimulatorProcess printer;
    QVERIFY(f.addPrinter(printer.port(), {"for_x_report"}));
    Shift shift;
    shift.uuid = heldShift;
    f.env.generalShift.set(shift);

    const QStringList result = f.run("print_x_report", args);
    const QStringList lines = flowLines("PRINTXREPORT");
    if (printed.isEmpty()) {
        // The outer parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(result, (QStringList{"Невозможно создать документ, данные повреждены", "Проверьте базу данных"}));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith("3 [FLOW][PRINTXREPORT] status=error msg=\"Невозможно создать документ"));
        QCOMPARE(printer.connections(), 0);
        return;
    }
    QCOMPARE(result, QStringList());
    QVERIFY(lines.isEmpty());
    QVERIFY(printer.waitForConnections(1));
    const QString text = iconvFromCp866(printer.connectionBytes(1));
    QVERIFY2(text.contains(printed), qPrintable(text));
}

// The shift exists, so the failure comes from printing. The log line is compared whole: level,
// tag, then the answer's title as msg and its description as desc.
void TestPrintFlows::xReportPrinterFailure()
{
    PrintFlowFixture f;
    QVERIFY(f.ready());
    // The only printer takes pre-checks, not reports.
    PrinterSimulatorProcess printer;
    QVERIFY(f.addPrinter(printer.port(), {"for_predcheck"}));
    QCOMPARE(f.run("print_x_report", {{"shift_uuid", "shift-1"}}),
             (QStringList{"Не удалось напечатать документ", ""}));
    const QStringList lines = flowLines("PRINTXREPORT");
    QCOMPARE(lines, (QStringList{"3 [FLOW][PRINTXREPORT] status=error msg=\"Не удалось напечатать документ\" desc=\"\""}));
}

// The limit is probed from both sides: 10001 items are refused by the item check, while 10000 pass
// it and fail later for want of a printer. The different titles tell the two apart without
// printing a huge report.
void TestPrintFlows::warehouseReport_data()
{
    QTest::addColumn<QJsonObject>("report");
    QTest::addColumn<bool>("reportPrinter");
    QTest::addColumn<QStringList>("answer");

    QJsonArray limit;
    for (int i = 0; i < 10000; ++i)
        limit.append(QJsonObject{{"name", "Мука"}, {"quantity", 1}});
    // Appending detaches this copy, so overLimit grows to 10001 items while limit stays at 10000.
    QJsonArray overLimit = limit;
    overLimit.append(QJsonObject{{"name", "Соль"}});
    const QJsonArray one{QJsonObject{{"name", "Мука"}, {"categoryName", "Бакалея"}, {"quantity", 2.5}, {"measurement", "кг"}}};

    QTest::newRow("one item") << QJsonObject{{"title", "Остатки"}, {"items", one}} << true << QStringList();
    // An empty list is a valid report and still prints, unlike a missing list or a value of
    // another type.
    QTest::newRow("empty list") << QJsonObject{{"title", "Остатки"}, {"items", QJsonArray()}} << true << QStringList();
    QTest::newRow("items not a list") << QJsonObject{{"title", "Остатки"}, {"items", "Мука"}} << true
                                      << QStringList{"Не удалось напечатать отчет", "Некорректный список товаров"};
    QTest::newRow("no items") << QJsonObject{{"title", "Остатки"}} << true
                              << QStringList{"Не удалось напечатать отчет", "Некорректный список товаров"};
    QTest::newRow("over the limit") << QJsonObject{{"items", overLimit}} << true
                                    << QStringList{"Не удалось напечатать отчет", "Слишком много товаров: не более 10000"};
    // At the limit the report goes to the printers (none takes it here).
    QTest::newRow("at the limit") << QJsonObject{{"items", limit}} << false
                                  << QStringList{"Не удалось напечатать документ", ""};
}

void TestPrintFlows::warehouseReport()
{
    QFETCH(QJsonObject, report);
    QFETCH(bool, reportPrinter);
    QFETCH(QStringList, answer);

    PrintFlowFixture f;
    QVERIFY(f.ready());
    PrinterSimulatorProcess printer;
    // The warehouse report goes to a printer flagged for X reports, so a pre-check printer leaves
    // it without a taker.
    QVERIFY(f.addPrinter(printer.port(), {reportPrinter ? "for_x_report" : "for_predcheck"}));

    QCOMPARE(f.run("print_warehouse_report_flow", report), answer);
    const QStringList lines = flowLines("PRINTWAREHOUSEREPORT");
    QCOMPARE(lines.size(), answer.isEmpty() ? 0 : 1);
    if (answer.isEmpty()) {
        QVERIFY(printer.waitForConnections(1));
        // The empty list also reaches the printer but has no item line to look for. An item is
        // printed with its category in brackets after the name.
        if (report.value("items").toArray().size() == 1)
            QVERIFY(iconvFromCp866(printer.connectionBytes(1)).contains(QStringLiteral("Мука (Бакалея)")));
    } else {
        QVERIFY(lines.first().startsWith("3 [FLOW][PRINTWAREHOUSEREPORT] status=error msg="));
        // Neither a refused list nor the lack of a fitting printer may open a connection.
        QCOMPARE(printer.connections(), 0);
    }
}

QTEST_MAIN(TestPrintFlows)
#include "tst_printflows.moc"
