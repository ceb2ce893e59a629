/*
 * Drives the print service from printer rows in a temporary database to the output that printers
 * receive. A test starts its simulators first, because their ports go into the rows, then inserts
 * the rows and runs the service, whose model reset tells that the list is loaded. Documents are
 * laid out by init() and handed to print(), which reports failure as an exception in its future.
 * Results are read back from simulator connections, a private CUPS queue, a mock register and the
 * database. The barcode renderer is shared through a registry: run() installs it and stop() clears
 * it.
 */
#include "printfixture.h"

#include "models/syncmodel.h"
#include "printing/barcoderenderer.h"
#include "printing/iprinterdevice.h"
#include "printingfixtures.h"
#include "services/env/configs/terminalconfig.h"
#include "services/printing/manufactorycheckdocument.h"
#include "kkt/drivers.h"
#include "kkt/kktprinter.h"
#include "kkt/tasks.h"
#include "services/env/configs/tipsconfig.h"
#include "services/kkt/kktservice.h"
#include "services/printing/labeltipfactory.h"
#include "services/printing/predcheckdocument.h"
#include "services/printing/printorder.h"
#include "services/printing/printservice.h"
#include "services/printing/xreportdocument.h"
#include "shared/appexception.h"

#include <QAbstractItemModelTester>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace Printing;

namespace {

// A script callback that records each call's arguments as JSON.
struct ScriptCallback
{
    // The script's arguments object is not a real array. slice() copies it into one, so that
    // JSON.stringify() writes a list and not an object with numbered keys.
    ScriptCallback()
    {
        engine.evaluate("var calls = []; function cb() { calls.push(Array.prototype.slice.call(arguments)); }");
        function = engine.globalObject().property("cb");
    }
    // Returns one JSON array per call, in call order: a call without arguments reads "[]". JSON
    // keeps the types apart, so true and "true" differ.
    QStringList calls()
    {
        QStringList list;
        const int n = engine.evaluate("calls.length").toInt();
        for (int i = 0; i < n; ++i)
            list << engine.evaluate(QStringLiteral("JSON.stringify(calls[%1])").arg(i)).toString();
        return list;
    }

    // Declared before the function so that it is destroyed after it: the QJSValue belongs to this
    // engine.
    QJSEngine engine;
    QJSValue function;
};

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The departments and the precheck flag decide which documents the printer takes, and form chooses
// between "text" and "image" output. The other values are the same for every simulated printer.
QJsonObject posSettings(quint16 port, const QString &form, const QJsonArray &departments, bool precheck)
{
    return {{"ip_address", "127.0.0.1"}, {"ip_port", port},          {"type_print", form},
            {"tape_width", 80},          {"tape_width_pix", 512},    {"connect_timeout_ms", 5000},
            {"chunks_delay_ms", 1},      {"for_department", true},   {"dapartment_ids", departments},
            {"for_predcheck", precheck}};
}

// Inserts a printer row with bound values.
bool insertPrinter(const TempDatabase &db, const QString &uuid, const QVariant &userId, const QString &type,
                   const QString &name, const QString &data, const QVariant &deletedAt = QVariant())
{
    QSqlQuery q(db.db());
    q.prepare(QStringLiteral("INSERT INTO printer (uuid, terminal_user_id, type, name, data, created_at, updated_at,"
                             " deleted_at) VALUES (?, ?, ?, ?, ?, 100, 100, ?)"));
    // The values follow the order of the placeholders. A null QVariant is stored as SQL NULL: as
    // the owner it makes a shared printer, as the deletion time a live row.
    for (const QVariant &v : {QVariant(uuid), userId, QVariant(type), QVariant(name), QVariant(data), deletedAt})
        q.addBindValue(v);
    return q.exec();
}

// Names come in row order, so comparing with a list also checks the order of the printers.
QStringList printerNames(const IPrintFactory &factory)
{
    QStringList names;
    for (int row = 0; row < factory.rowCount(); ++row)
        names << factory.at(row)->name;
    return names;
}

// Turns the outcome into text that QCOMPARE can show: empty for success, the message of a
// TextException, or a fixed marker for another QException. waitForFinished() blocks until the
// future is done and rethrows what it holds, so a test that needs its event loop meanwhile waits
// with waitForFuture() first.
template <typename T>
QString failureOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (const TextException &e) {
        return e.message();
    } catch (const QException &) {
        return QStringLiteral("<other exception>");
    }
    return {};
}

} // namespace

class TestPrintService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void loadsThisTerminalsAndSharedPrinters();
    void kitchenTicketsReachOnlyTheirDepartmentsPrinter();
    void printFailures();
    void reloadKeepsAnUnchangedPrinterWhilePrinting();
    void writesStoreRowAndJournalTogether();
    void failedWriteChangesNothing_data();
    void failedWriteChangesNothing();
    void runInstallsOneRendererAndStopClearsIt();
    void editAndSaveWithTestPage_data();
    void editAndSaveWithTestPage();
    void slotsAnswerUnknownPrinters();
    void endToEndOnFourKindsOfPrinter();
};

namespace {

// The service for terminal user 12, with no register list. Rows owned by 12 or by nobody are
// candidates for loading, and those of user 13 stand for another terminal.
struct ServiceFixture : PrintFixture
{
    ServiceFixture() : service(&env, nullptr)
    {
        TermianlConfig terminal;
        terminal.user_id = 12;
        env.terminalConfig.set(terminal);
    }
    // Runs while the service and the base's environment and database still exist, since members
    // and base are destroyed after this body.
    ~ServiceFixture() { service.stop(); }

    // Loads or reloads the printers and waits for the list. The spy is created before run(), so a
    // reset sent during the call counts too. It is new for every call, so a reload is not
    // satisfied by an earlier reset. The result is false if no reset comes within 30 seconds.
    bool run()
    {
        QSignalSpy reset(service.getPrintFactory(), &QAbstractItemModel::modelReset);
        service.run();
        return QTest::qWaitFor([&] { return reset.count() > 0; }, 30000);
    }

    PrintService service;
};


// The service with the register list beside it, as the program runs them: a "kkt" printer
// finds its register there.
struct RegisterFixture : PrintFixture
{
    RegisterFixture() : kkt(&env), service(&env, &kkt)
    {
        TermianlConfig terminal;
        terminal.user_id = 12;
        env.terminalConfig.set(terminal);
    }
    ~RegisterFixture()
    {
        service.stop();
        // Jobs still in the global pool finish here, before the services and the environment they
        // may use are destroyed.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Declared before the print service, which is given its address: it is built first and
    // destroyed last.
    Kkt::Service kkt;
    PrintService service;
};

} // namespace

// Qt Test calls this once before the other tests. The end-to-end test relies on it for its "kkt"
// printer and "atol" register.
void TestPrintService::initTestCase()
{
    // What start-up registers.
    registerKktPrinter();
    Kkt::registerDrivers();
}

void TestPrintService::loadsThisTerminalsAndSharedPrinters()
{
    ServiceFixture f;
    QVERIFY(f.ok());
    const QString settings = json(posSettings(refusedPort(), "text", {1}, true));
    QVERIFY(insertPrinter(f.db, "p-own", 12, "pos", "Own", settings));
    // Settings that cannot be parsed do not drop the printer: it is listed with empty data.
    QVERIFY(insertPrinter(f.db, "p-shared", QVariant(), "pos", "Shared", "not json"));
    QVERIFY(insertPrinter(f.db, "p-other", 13, "pos", "Other terminal", settings));
    // Kinds match by exact case, so "POS" is as unknown as "label".
    QVERIFY(insertPrinter(f.db, "p-upper", 12, "POS", "Upper case kind", settings));
    QVERIFY(insertPrinter(f.db, "p-label", 12, "label", "Unknown kind", settings));
    QVERIFY(insertPrinter(f.db, "p-gone", 13, "pos", "Removed", settings, 500));

    // Attached before loading, so the tester also watches the reset that brings the rows in.
    QAbstractItemModelTester tester(f.service.getPrintFactory(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(f.run());
    QCOMPARE(printerNames(*f.service.getPrintFactory()), (QStringList{"Own", "Shared"}));
    QVERIFY(f.service.getPrintFactory()->byUuid("p-shared")->data.isEmpty());
    // Every removed row goes, whoever owned it.
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM printer WHERE uuid = 'p-gone'").toInt(), 0);
    // Six rows went in and one was purged. Another terminal's printer and those of unknown kind
    // are left out of the list but stay in the table.
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM printer").toInt(), 5);
}

void TestPrintService::kitchenTicketsReachOnlyTheirDepartmentsPrinter()
{
    ServiceFixture f;
    QVERIFY(f.ok());
    PrinterSimulatorProcess kitchen;
    PrinterSimulatorProcess bar;
    QVERIFY(kitchen.isRunning() && bar.isRunning());
    QVERIFY(insertPrinter(f.db, "p-kitchen", 12, "pos", "Kitchen", json(posSettings(kitchen.port(), "text", {1}, true))));
    // The bar takes department 2 and draws its tickets as images, while the kitchen takes
    // department 1 as text.
    QVERIFY(insertPrinter(f.db, "p-bar", 12, "pos", "Bar", json(posSettings(bar.port(), "image", {2}, false))));
    QVERIFY(f.run());
    QCOMPARE(f.service.getPrintFactory()->rowCount(), 2);

    PrintOrder order;
    QVERIFY(waitForFuture(order.init(PrintFixture::orderUuid)));
    // As the send-to-work flow does it: from the pool, waiting there.
    QFuture<QString> printed = QtConcurrent::run([&f, &order] {
        QString failures;
        // Order tickets come before cancel tickets, which fixes the order of the kitchen's
        // connections read below.
        for (bool cancel : {false, true}) {
            for (int department : {1, 2}) {
                const PrintOrder subset = order.byDepartment(department, cancel);
                // Of the four combinations, department 2 has nothing cancelled, so three tickets
                // are printed: two for the kitchen and one for the bar.
                if (subset.getItems().isEmpty())
                    continue;
                QSharedPointer<AbstractPrintableDocument> ticket(new ManufactoryCheckDocument(
                    &f.env, subset, department, department == 1 ? "Кухня" : "Бар", cancel));
                // Asked before init(): a printer is matched to the document without its layout.
                if (!f.service.getPrintFactory()->canPrintDoc(ticket))
                    failures += QStringLiteral("nobody takes %1;").arg(department);
                // Blocking is acceptable on a pool thread. It also makes sure the ticket is laid
                // out before print() gets it, and rethrows a layout failure.
                ticket->init().waitForFinished();
                failures += failureOf(f.service.print(ticket));
            }
        }
        return failures;
    });
    QVERIFY(waitForFuture(printed, 60000));
    QCOMPARE(printed.result(), QString());

    // A printed ticket is one connection, numbered from 1, so the order ticket is 1 and the cancel
    // ticket 2.
    QVERIFY(kitchen.waitForConnections(2));
    // Text printers are sent CP866 bytes, which have to be converted before Cyrillic can be
    // searched.
    const QString ticket = iconvFromCp866(kitchen.connectionBytes(1));
    QVERIFY2(ticket.contains(QStringLiteral("ЗАКАЗ  \"КУХНЯ\"")), qPrintable(ticket));
    QVERIFY(ticket.contains(QStringLiteral("Сметана")));
    QVERIFY(!ticket.contains(QStringLiteral("Пиво")));
    const QString cancel = iconvFromCp866(kitchen.connectionBytes(2));
    QVERIFY2(cancel.contains(QStringLiteral("Отмена блюда  \"КУХНЯ\"")), qPrintable(cancel));
    QVERIFY(cancel.contains(QStringLiteral("Малый")));
    // The bar prints its one ticket as a picture.
    QVERIFY(bar.waitForConnections(1));
    // waitForConnections() is satisfied by the first connection. This count would show a second
    // ticket.
    QCOMPARE(bar.connections(), 1);
    QVERIFY(!decodeRasters(bar.connectionBytes(1)).image.isNull());
}

void TestPrintService::printFailures()
{
    ServiceFixture f;
    QVERIFY(f.ok());
    // No rows were inserted, so the list loads empty and no printer can take a document.
    QVERIFY(f.run());
    // A null document is reported through the future like any other failure.
    QCOMPARE(failureOf(f.service.print({})), QStringLiteral("Не удалось напечатать документ"));
    // Nobody takes it: the fan-out's false becomes the same failure.
    PrintOrder order;
    QVERIFY(waitForFuture(order.init(PrintFixture::orderUuid)));
    QSharedPointer<AbstractPrintableDocument> ticket(
        new ManufactoryCheckDocument(&f.env, order.byDepartment(1, false), 1, "Кухня", false));
    ticket->init();
    QFuture<void> printed = f.service.print(ticket);
    QVERIFY(waitForFuture(printed));
    QCOMPARE(failureOf(printed), QStringLiteral("Не удалось напечатать документ"));
}

void TestPrintService::reloadKeepsAnUnchangedPrinterWhilePrinting()
{
    ServiceFixture f;
    QVERIFY(f.ok());
    SilentListener slow; // the print waits on the connection meanwhile
    PrinterSimulatorProcess changed;
    QVERIFY(insertPrinter(f.db, "p-slow", 12, "pos", "Slow", json(posSettings(slow.port(), "text", {1}, false))));
    QVERIFY(insertPrinter(f.db, "p-edit", 12, "pos", "Edited", json(posSettings(changed.port(), "text", {2}, false))));
    QVERIFY(f.run());
    // The address is kept to tell a reused device from a new one, which a comparison by uuid could
    // not do.
    IPrinterDevice *kept = f.service.getPrintFactory()->byUuid("p-slow");
    IPrinterDevice *replaced = f.service.getPrintFactory()->byUuid("p-edit");
    QVERIFY(kept && replaced);
    // Becomes null when the device is destroyed, so it can be tested after the plain pointer has
    // stopped being valid.
    QPointer<IPrinterDevice> replacedGuard(replaced);

    PrintOrder order;
    QVERIFY(waitForFuture(order.init(PrintFixture::orderUuid)));
    QSharedPointer<AbstractPrintableDocument> ticket(
        new ManufactoryCheckDocument(&f.env, order.byDepartment(1, false), 1, "Кухня", false));
    ticket->init();
    int reports = 0;
    // Success and failure both raise the counter, as the outcome does not matter here. What
    // matters is that the reload neither loses the report nor causes a second one.
    QFuture<void> printed = f.service.print(ticket).then([&reports] { ++reports; }).onFailed([&reports] { ++reports; });

    QVERIFY(f.db.execAll({"UPDATE printer SET name = 'Edited again' WHERE uuid = 'p-edit'"}));
    QVERIFY(f.run());
    QCOMPARE(f.service.getPrintFactory()->byUuid("p-slow"), kept);
    // Just the address is compared, since the old device may already be gone.
    QVERIFY(f.service.getPrintFactory()->byUuid("p-edit") != replaced);
    QCOMPARE(f.service.getPrintFactory()->byUuid("p-edit")->name, QStringLiteral("Edited again"));
    // The replaced device may be deleted later than the model reset, so the test waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(replacedGuard.isNull(), 30000);

    QVERIFY(waitForFuture(printed, 60000));
    // Lets the event loop run a little longer, so that a second report would still be counted.
    QTest::qWait(50);
    QCOMPARE(reports, 1);
}

void TestPrintService::writesStoreRowAndJournalTogether()
{
    ServiceFixture f;
    QVERIFY(f.ok());
    QVERIFY(f.run());
    BasePrintFactory *factory = f.service.factory();
    QAbstractItemModelTester tester(factory, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QJsonObject settings = posSettings(refusedPort(), "text", {1}, false);
    settings.insert("type", "pos");
    // The quotes would break an SQL statement put together from text, so the name also checks that
    // it is stored as a value.
    settings.insert("name", "Kitchen 'A'");
    // Settings without a uuid add a printer, and the returned device carries the new uuid used for
    // the next two writes.
    QFuture<IPrinterDevice *> added = factory->upsert(settings);
    QVERIFY(waitForFuture(added));
    const QString uuid = added.result()->uuid;
    QCOMPARE(factory->rowCount(), 1);
    QCOMPARE(f.db.scalar("SELECT name FROM printer").toString(), QStringLiteral("Kitchen 'A'"));
    QCOMPARE(QJsonDocument::fromJson(f.db.scalar("SELECT data FROM printer").toString().toUtf8())
                 .object()
                 .value("tape_width")
                 .toInt(),
             80);
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM sync WHERE name = 'printer'").toInt(), 1);

    // With the uuid present the same call edits. The printer table stays at one row while the
    // journal grows to two.
    settings.insert("uuid", uuid);
    settings.insert("name", "Kitchen B");
    QFuture<IPrinterDevice *> edited = factory->upsert(settings);
    QVERIFY(waitForFuture(edited));
    // Waiting for the future does not show whether the write succeeded. This call rethrows a
    // failure.
    edited.waitForFinished();
    QCOMPARE(factory->rowCount(), 1);
    QCOMPARE(factory->at(0)->name, QStringLiteral("Kitchen B"));
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM printer").toInt(), 1);
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM sync WHERE name = 'printer'").toInt(), 2);

    // Removal takes the printer off the list but keeps its row, marked with a deletion time. Such
    // rows are purged at loading, as loadsThisTerminalsAndSharedPrinters() shows.
    QFuture<void> removed = factory->remove(uuid);
    QVERIFY(waitForFuture(removed));
    removed.waitForFinished();
    QCOMPARE(factory->rowCount(), 0);
    QVERIFY(f.db.scalar("SELECT deleted_at FROM printer").toLongLong() > 0);
    // The highest rowid is the entry written last, here the one for the removal. Its body must
    // carry the deletion time too.
    const QString body = f.db.scalar("SELECT body FROM sync WHERE name = 'printer' ORDER BY rowid DESC").toString();
    QVERIFY2(QJsonDocument::fromJson(body.toUtf8()).object().value("deleted_at").toInteger() > 0, qPrintable(body));
}

void TestPrintService::failedWriteChangesNothing_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("add") << "add";
    QTest::newRow("edit") << "edit";
    QTest::newRow("remove") << "remove";
}

// The journal refuses the row: the printer table, the journal and the list stay as they were.
void TestPrintService::failedWriteChangesNothing()
{
    QFETCH(QString, write);
    ServiceFixture f;
    QVERIFY(f.ok());
    QVERIFY(insertPrinter(f.db, "p-old", 12, "pos", "Old", json(posSettings(refusedPort(), "text", {1}, false))));
    QVERIFY(f.run());
    BasePrintFactory *factory = f.service.factory();
    QAbstractItemModelTester tester(factory, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The trigger rejects the journal entry and not the printer row, so a printer write that is
    // not rolled back with it shows up below. It is created after loading and matches just entries
    // named 'printer'.
    QVERIFY(f.db.execAll({"CREATE TRIGGER refuse BEFORE INSERT ON sync WHEN NEW.name = 'printer'"
                          " BEGIN SELECT RAISE(ABORT, 'refused'); END"}));
    // The signal must stay silent too, or its listeners would hear of an entry that was not
    // stored.
    QSignalSpy journalled(f.env.syncModel, &SyncModel::inserted);

    QJsonObject settings = posSettings(refusedPort(), "text", {2}, false);
    settings.insert("type", "pos");
    settings.insert("name", "New");
    QFuture<void> written;
    if (write == "add") {
        // Converting to QFuture<void> drops the device but keeps the exception, so the three kinds
        // of write share one check.
        written = QFuture<void>(factory->upsert(settings));
    } else if (write == "edit") {
        settings.insert("uuid", "p-old");
        written = QFuture<void>(factory->upsert(settings));
    } else {
        written = factory->remove("p-old");
    }
    QVERIFY(waitForFuture(written));
    bool failed = false;
    try {
        written.waitForFinished();
    } catch (const QException &) {
        failed = true;
    }
    QVERIFY(failed);
    // The list lets go of a printer it could not store on its next turns.
    QTRY_COMPARE_WITH_TIMEOUT(factory->rowCount(), 1, 30000);
    QCOMPARE(factory->at(0)->uuid, QStringLiteral("p-old"));
    QCOMPARE(factory->at(0)->name, QStringLiteral("Old"));
    // Polled as well, for the removal case: the mark on the device in memory has to return to
    // zero.
    QTRY_COMPARE_WITH_TIMEOUT(factory->at(0)->deleted_at, qint64(0), 30000);
    // Folds every row into one string, so a single comparison covers the count, the name and the
    // deletion mark. Joining NULL with || gives NULL, and group_concat() skips NULL, so without
    // ifnull() a live row would disappear from the result.
    QCOMPARE(f.db.scalar("SELECT group_concat(uuid || ':' || name || ':' || ifnull(deleted_at, 0)) FROM printer")
                 .toString(),
             QStringLiteral("p-old:Old:0"));
    // The old printer was inserted directly and left no journal entry, so zero is the right count
    // even before the write.
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM sync").toInt(), 0);
    QCOMPARE(journalled.count(), 0);
}

void TestPrintService::runInstallsOneRendererAndStopClearsIt()
{
    ServiceFixture f;
    QVERIFY(f.ok());
    QVERIFY(f.run());
    IBarcodeRenderer *first = BarcodeRendererRegistry::renderer();
    QVERIFY(first);
    // This second owner keeps the renderer alive after stop() has emptied the registry.
    const std::shared_ptr<IBarcodeRenderer> held = BarcodeRendererRegistry::shared();
    QVERIFY(f.run());
    // A second run() keeps the installed renderer and does not replace it, so pointers taken
    // earlier stay valid across a reload.
    QCOMPARE(BarcodeRendererRegistry::renderer(), first);
    f.service.stop();
    QVERIFY(!BarcodeRendererRegistry::renderer());
    // A rendering that still holds it can draw.
    QVERIFY(!held->renderQrCode("still here", 100, 100).isNull());
}

void TestPrintService::editAndSaveWithTestPage_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("check");
    QTest::newRow("stored and checked") << true << true;
    QTest::newRow("stored only") << false << false;
    // Storing succeeds here and just the test page fails, so the callback and the error signal
    // report different results.
    QTest::newRow("check fails") << false << true;
}

void TestPrintService::editAndSaveWithTestPage()
{
    QFETCH(bool, reachable);
    QFETCH(bool, check);
    ServiceFixture f;
    QVERIFY(f.ok());
    PrinterSimulatorProcess simulator;
    // The simulator runs in every case. An unreachable printer is made by storing a port that
    // refuses connections.
    const quint16 port = reachable ? simulator.port() : refusedPort();
    QVERIFY(insertPrinter(f.db, "p-1", 12, "pos", "Kitchen", json(posSettings(port, "text", {1}, false))));
    QVERIFY(f.run());
    ScriptCallback cb;
    // Selects the printer that save() stores afterwards, as save() itself is given no uuid. An
    // answer without arguments means no error.
    f.service.edit("p-1", cb.function);
    QCOMPARE(cb.calls(), QStringList{"[]"});

    QSignalSpy errors(&f.service, &IService::error);
    f.service.save(check, cb.function);
    QTRY_COMPARE_WITH_TIMEOUT(cb.calls().size(), 2, 30000);
    // The answer covers storing alone. It is empty even when the test page cannot be printed,
    // which arrives through the error signal.
    QCOMPARE(cb.calls().at(1), QStringLiteral("[]"));
    QCOMPARE(f.service.getPrintFactory()->rowCount(), 1);
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM sync WHERE name = 'printer'").toInt(), 1);
    if (check && reachable) {
        QVERIFY(simulator.waitForConnections(1));
        QVERIFY(!simulator.connectionBytes(1).isEmpty());
    }
    if (check && !reachable) {
        QTRY_COMPARE(errors.count(), 1);
        // The message is the second argument of the signal.
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Не удалось напечатать документ"));
    } else {
        // Gives a late error time to arrive before the count is taken.
        QTest::qWait(50);
        QCOMPARE(errors.count(), 0);
    }
}

void TestPrintService::slotsAnswerUnknownPrinters()
{
    ServiceFixture f;
    QVERIFY(f.ok());
    // A system printer with empty settings is listed but has no cash drawer action, which brings
    // out the "not supported" answer below.
    QVERIFY(insertPrinter(f.db, "p-sys", 12, "system", "Office", "{}"));
    QVERIFY(f.run());
    ScriptCallback cb;
    f.service.edit("nobody", cb.function);
    f.service.runAction("nobody", "cashdrawer", cb.function);
    f.service.runAction("p-sys", "Cashdrawer", cb.function); // unknown action: no answer
    f.service.runAction("p-sys", "cashdrawer", cb.function);
    f.service.remove("nobody", cb.function);
    // Five calls give four answers, because the action with a capital letter is not answered.
    QTRY_COMPARE(cb.calls().size(), 4);
    // The shape depends on the slot: edit() and runAction() pass one text for an unknown printer,
    // remove() passes two, and runAction() on a known printer passes true and a message.
    QCOMPARE(cb.calls(), (QStringList{R"(["Устройство не найдено"])", R"(["Устройство не найдено"])",
                                      R"([true,"Действие не поддерживается"])", R"(["Устройство не найдено",""])"}));
}

// Four printers from the database: department 1 and pre-checks as text, department 2 as a
// picture, pre-checks and X-reports on the operating system's printer, X-reports on the
// mock register. Each document reaches exactly its printers, and the tips QR code reads back
// as the link from every form it is printed in.
void TestPrintService::endToEndOnFourKindsOfPrinter()
{
    PrinterSimulatorProcess text;
    PrinterSimulatorProcess image;
    PrivateCupsd cupsd;
    QVERIFY2(cupsd.isRunning(), qPrintable(cupsd.failure()));
    // The queue has to exist before the pre-check is printed, as the printer row refers to it by
    // name.
    QVERIFY(cupsd.addQueue(QStringLiteral("Office_A4")));

    RegisterFixture f;
    QVERIFY(f.ok());
    QVERIFY(f.db.execAll({"INSERT INTO kkt (uuid, type, name, data, legal_entity_id, terminal_user_id, created_at,"
                          " updated_at) VALUES ('k-1', 'atol', 'Касса', '{\"is_mock\": true}', 0, 12, 1, 1)"}));
    TipsConfig tips;
    tips.is_active = true;
    tips.type = "netmonet";
    tips.general_code = "G7";
    f.env.tipsConfig.set(tips);
    f.kkt.run();
    // The register must be in its list before the print service runs, because the "kkt" printer
    // looks it up there by the uuid k-1.
    QTRY_COMPARE_WITH_TIMEOUT(f.kkt.kktCount(), 1, 30000);
    Kkt::IDevice *cash = f.kkt.factory()->kkt(0);
    QSignalSpy registerTasks(cash, &Kkt::IDevice::_taskExecuted);
    // The register's print tasks with their answer codes (status requests left out).
    const auto registerPrints = [&registerTasks] {
        // Goes through the recorded signals again on every call. Argument 0 is the task and
        // argument 2 its answer code. The cast gives null for other kinds of task, which are
        // skipped.
        QList<std::pair<QSharedPointer<Kkt::PrintTask>, int>> prints;
        // Without as_const the range-for could detach the spy's list and copy it.
        for (const QList<QVariant> &call : std::as_const(registerTasks)) {
            if (auto task = call.at(0).value<QSharedPointer<Kkt::ITask>>().dynamicCast<Kkt::PrintTask>())
                prints.append({task, call.at(2).toInt()});
        }
        return prints;
    };

    QVERIFY(insertPrinter(f.db, "p-text", 12, "pos", "Кухня", json(posSettings(text.port(), "text", {1}, true))));
    QVERIFY(insertPrinter(f.db, "p-image", 12, "pos", "Бар", json(posSettings(image.port(), "image", {2}, false))));
    // Has no owner, so it also loads as a shared printer beside those of user 12.
    QVERIFY(insertPrinter(
        f.db, "p-system", QVariant(), "system", "Офис",
        json({{"printer_name", "Office_A4"}, {"for_predcheck", true}, {"for_x_report", true}})));
    // Has no for_predcheck, so the pre-check must not reach the register. That is checked before
    // the X-report is printed.
    QVERIFY(insertPrinter(f.db, "p-kkt", 12, "kkt", "На кассе",
                          json({{"kkt_uuid", "k-1"}, {"type_print", "image"}, {"for_x_report", true}})));
    QSignalSpy reset(f.service.getPrintFactory(), &QAbstractItemModel::modelReset);
    f.service.run();
    QVERIFY(QTest::qWaitFor([&] { return reset.count() > 0; }, 30000));
    QCOMPARE(printerNames(*f.service.getPrintFactory()), (QStringList{"Кухня", "Бар", "Офис", "На кассе"}));

    // Prints the document and keeps its picture as document-<name>.png among the screenshots.
    const auto printed = [&f](AbstractPrintableDocument *doc, const QString &name) {
        QSharedPointer<AbstractPrintableDocument> held(doc);
        if (!waitForFuture(held->init()))
            return QStringLiteral("init did not finish");
        QFuture<void> done = f.service.print(held);
        if (!waitForFuture(done, 120000))
            return QStringLiteral("print did not finish");
        documentScreenshots().save(held->asImage(512, QImage::Format_RGB32),
                                   QStringLiteral("document-%1.png").arg(name));
        return failureOf(done);
    };

    // Kitchen tickets and the cancel ticket: each department on its own printer.
    PrintOrder order;
    QVERIFY(waitForFuture(order.init(PrintFixture::orderUuid)));
    QCOMPARE(printed(new ManufactoryCheckDocument(&f.env, order.byDepartment(1, false), 1, "Кухня", false), "kitchen"),
             QString());
    QCOMPARE(printed(new ManufactoryCheckDocument(&f.env, order.byDepartment(2, false), 2, "Бар", false), "bar"),
             QString());
    QCOMPARE(printed(new ManufactoryCheckDocument(&f.env, order.byDepartment(1, true), 1, "Кухня", true), "cancel"),
             QString());
    QVERIFY(text.waitForConnections(2));
    QVERIFY(image.waitForConnections(1));
    // Connection 2 is the cancel ticket, the third document printed, because the bar's ticket in
    // between went to the other simulator.
    const QString cancel = iconvFromCp866(text.connectionBytes(2));
    QVERIFY2(cancel.contains(QStringLiteral("Отмена блюда")), qPrintable(cancel));
    QVERIFY(cancel.contains(QStringLiteral("Малый")));
    QVERIFY(!cancel.contains(QStringLiteral("Пиво")));

    // The pre-check: text printer and the operating system's printer.
    const QString link = LabelTipFactory("netmonet", "G7", "A/B?1#2", 234500, "7").buildUrl();
    QCOMPARE(printed(new PredCheckDocument(PrintFixture::orderUuid, &f.env), "precheck"), QString());
    QCOMPARE(zbarDecodeFile(documentScreenshots().filePath(QStringLiteral("document-precheck.png"))),
             QStringList{link});
    QVERIFY(text.waitForConnections(3));
    // Even in text form the QR code travels as raster data, so one connection yields both the
    // CP866 text and a picture to decode.
    const QByteArray precheckBytes = text.connectionBytes(3);
    QVERIFY(iconvFromCp866(precheckBytes).contains(QStringLiteral("Предварительный счёт")));
    const Rasters pictures = decodeRasters(precheckBytes);
    printedImages().save(pictures.image, QStringLiteral("service-precheck-raster.png"));
    QCOMPARE(zbarDecode(pictures.image), QStringList{link});

    const QString pdf = cupsd.outputPath(QStringLiteral("Office_A4"));
    // Polls with pdfinfo and not for the file's existence, as a file still being written is not
    // yet a readable PDF. The code starts at -1, so it does not read as success by default.
    const auto pdfReady = [&pdf] {
        int code = -1;
        runTool(QStringLiteral("pdfinfo"), {pdf}, &code);
        return code == 0;
    };
    QVERIFY(QTest::qWaitFor(pdfReady, 60000));
    // Given without an extension, because pdftoppm adds ".png" itself. With -singlefile it adds no
    // page number either, so the name is known in advance.
    const QString pagePng = printedImages().filePath(QStringLiteral("service-precheck-pdf"));
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"),
                                         QStringLiteral("-singlefile"), pdf, pagePng});
    printedImages().publish(QStringLiteral("service-precheck-pdf.png"));
    QCOMPARE(zbarDecodeFile(pagePng + QStringLiteral(".png")), QStringList{link});
    QCOMPARE(registerPrints().size(), 0);

    // The X-report: the operating system's printer and the register, not the text printer.
    // (The shift's receipts come now: their lines would join the order's pre-check.)
    QVERIFY(f.db.execAll(PrintFixture::shiftStatements()));
    // Removes the pre-check's PDF. Otherwise pdfReady would succeed at once on the old file and
    // prove nothing about the X-report.
    QVERIFY(QFile::remove(pdf));
    QCOMPARE(printed(new XReportDocument(QStringLiteral("shift-1"), &f.env), "x-report"), QString());
    QVERIFY(QTest::qWaitFor(pdfReady, 60000));
    QTRY_COMPARE_WITH_TIMEOUT(registerPrints().size(), 1, 30000);
    // Copies the pair, and with it a shared hold on the task, out of the temporary list. A
    // reference would dangle after this line.
    const auto [task, code] = registerPrints().first();
    QVERIFY(task->document);
    QCOMPARE(task->document->type, Printing::XReport);
    QCOMPARE(code, 0);
    // Both counts are the same as before the X-report, so neither simulator received it.
    QCOMPARE(text.connections(), 3);
    QCOMPARE(image.connections(), 1);
}

QTEST_MAIN(TestPrintService)
#include "tst_printservice.moc"
