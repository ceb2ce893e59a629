#include "kkt/basefactory.h"
#include "kkt/deviceregistry.h"
#include "kkt/driverfolder.h"
#include "kkt/drivers.h"
#include "kkt/kktexception.h"
#include "kkt/rrelectro/rrelectrokktdevice.h"
#include "kkt/rrelectro/rrelectroprintitems.h"
#include "kkt/rrelectro/rrelectrosettings.h"
#include "printing/abstractprintabledocument.h"
#include "registersale.h"
#include "repokktfactory.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <time.h>

using Answer = Kkt::IDevice::PromiseAnswer;

namespace {

// Both the place control() loads from and the folder tests return to after pointing the driver
// elsewhere.
const QString standIn = buildPath(VT_KKT_DRIVER_DIR);

QJsonObject control(const QJsonObject &command)
{
    // Set up on the first call, so the path is fixed from then on, whatever driver folder a test
    // selects later.
    static QLibrary library(standIn + QStringLiteral("/libclassic_json_fr_drv_ngx.so"));
    using ControlFn = int (*)(const char *, char *, int);
    static auto fn = reinterpret_cast<ControlFn>(library.resolve("rr_sim_control"));
    // A failed lookup is kept as well: fn is not resolved again, so later calls return an empty
    // object too.
    if (!fn)
        return {};
    QByteArray reply(1 << 22, '\0');
    const int needed = fn(QJsonDocument(command).toJson(QJsonDocument::Compact).constData(), reply.data(),
                          int(reply.size()));
    // The returned size is taken to include the terminating zero: 11 means 10 characters of JSON.
    // A reply longer than the 4 MiB buffer is cut to 4194303 bytes, no longer parses, and ends as
    // an empty object.
    reply.truncate(qMin(needed - 1, int(reply.size()) - 1));
    return QJsonDocument::fromJson(reply).object();
}

// Takes the switches by value, so adding "cmd" leaves the caller's object, such as a fetched data
// row, as it was.
QJsonObject set(QJsonObject switches)
{
    switches.insert("cmd", "set");
    return control(switches);
}

// A copy of the log at this moment, oldest entry first, so last() is the newest request. Each
// entry has the uri the request went to beside the request itself. Tests that must prove nothing
// was sent compare its size before and after a task.
QJsonArray requests()
{
    return control({{"cmd", "log"}}).value("requests").toArray();
}

// A new uuid on each call keeps two devices apart even when they have the same address, as when
// deviceGoneMidExchange() makes a second one.
QJsonObject registerJson(const QString &name, const QJsonObject &data)
{
    return {{"name", name}, {"type", "rr_electro"}, {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"data", data}};
}

// Makes a device that stands outside any register list: nothing scans or stores it, so the test
// starts the connect or the scan itself. The caller owns it. Null comes back only if the registry
// has no entry for the type, or create() gives none, so registerDrivers() has to run first.
std::unique_ptr<Kkt::IDevice> makeDevice(const QJsonObject &data, const QString &name = QStringLiteral("RR"))
{
    const auto entry = Kkt::DeviceRegistry::instance()->find(Kkt::DeviceRegistry::RR_ELECTRO, false);
    if (!entry)
        return nullptr;
    return std::unique_ptr<Kkt::IDevice>(entry->create(registerJson(name, data)));
}

// One register on TCP and one on a serial port: the start of the uri in the log then tells which
// of them a request was meant for.
const QJsonObject tcpRegister{{"IPAddress", "10.42.0.111"}, {"IPPort", "7778"}};
const QJsonObject comRegister{{"ComFile", "/dev/ttyS7"}, {"BaudRate", "57600"}};

// Queues a task and waits for its answer. If the wait itself runs out, the code is -1000, which no
// test expects, so a stuck task shows up as a failed comparison with its own text instead of
// blocking the run.
Answer run(Kkt::IDevice &device, const QSharedPointer<Kkt::ITask> &task, int timeoutMs = 60000)
{
    QFuture<Answer> future = device.addTask(task);
    if (!waitForFuture(future, timeoutMs))
        return {QString(), QJsonDocument(), -1000, QStringLiteral("test timed out")};
    return future.result();
}

// A one-item sale with amounts in kopecks: 15050 goes out as 150.5. Price, total and payment get
// the same number with quantity 1, so the receipt balances for whatever total is passed. The item
// also carries a marking code, which lets one task cover the marked-goods fields of the request.
QSharedPointer<Kkt::BaseSellTask> saleTask(int total = 15050)
{
    auto sale = QSharedPointer<Kkt::BaseSellTask>::create();
    sale->operatorName = "Иванов";
    sale->operatorVatin = "500100732259";
    sale->taxation = "usn_income";
    auto *item = new Kkt::ReceiptItem;
    item->name = "Кофе";
    item->priceAmount = total;
    item->totalAmount = total;
    item->quantity = 1;
    item->vat = "vat20";
    // requestBuilder() expects this code to go out as "piece" and the payment object below as
    // "commodityWithMarking".
    item->measurementCode = 796;
    item->paymentObject = 33;
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // \x1d would swallow the 9, 3 and d as well.
    item->markcode = QStringLiteral("0104600000000001215abc\x1d" "93dGVz");
    // These two come back joined in the item's industry attribute as UUID=req-1&Time=1700000000.
    item->reqId = "req-1";
    item->reqTimestamp = "1700000000";
    sale->items.append(item);
    sale->payments.append({1, total});
    return sale;
}

// Every log line of the process goes into *lines until the guard is gone.
QMutex logLock;
// Null while no test collects. It points at a list local to the test, so it must be cleared before
// that list goes, and it is read and written under logLock because messages can come from any
// thread.
QStringList *logLines = nullptr;
QtMessageHandler previousHandler = nullptr;

// Qt calls this on the thread that logs, which is why appending needs the lock.
void collectLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&logLock);
        if (logLines)
            logLines->append(message);
    }
    // Called with the lock released: the mutex is not recursive, so a previous handler that logged
    // something itself would otherwise deadlock here.
    if (previousHandler)
        previousHandler(type, context, message);
}

// Starts collecting and returns a guard that ends it. Keep the guard in a named variable, as a
// discarded one ends the capture at once, and declare the list before it: locals go in reverse
// order, so the list outlives the capture. Captures must not nest, since the inner one would save
// collectLine as its own predecessor and call itself without end.
auto captureLog(QStringList *lines)
{
    {
        QMutexLocker locker(&logLock);
        logLines = lines;
    }
    previousHandler = qInstallMessageHandler(collectLine);
    return qScopeGuard([] {
        // The handler is put back first so that new messages bypass the list. Clearing the pointer
        // then waits for the lock, so a thread halfway through an append finishes before the list
        // can be destroyed.
        qInstallMessageHandler(previousHandler);
        QMutexLocker locker(&logLock);
        logLines = nullptr;
    });
}

// A task of a type code the driver has no request for.
class CodedTask : public Kkt::ITask
{
public:
    // Hands the number straight to the base class, so a data row can try a bare value such as 42
    // without a task class of its own.
    explicit CodedTask(int code) : ITask(code, true) {}
    QString getNameTask() const override { return QStringLiteral("Coded"); }
};

// The smallest document a print task can carry; the test appends the primitives to it directly.
class Document : public Printing::AbstractPrintableDocument
{
public:
    Document()
        : AbstractPrintableDocument(Printing::DocType(0), QStringLiteral("Р"))
    {
    }
    // There is nothing to load, so the future is already finished and a print task need not wait
    // for content.
    QFuture<void> init() override { return QtFuture::makeReadyFuture(); }
};

} // namespace

// Qt Test runs the slots in the order they are declared and calls a slot once for each row of its
// _data function. The driver's settings and the loaded library live on between them.
class TestRRElectro : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Local time away from UTC, so a clock read in the wrong zone shows.
        qputenv("TZ", "XXX-7");
        // Makes the C library take up the new zone. In this form the sign counts westward, so
        // XXX-7 lies seven hours ahead of UTC: 05:00 UTC is 12:00 local, the pair that
        // deviceClock_data() builds on.
        tzset();
        QVERIFY(Kkt::setDriverFolder(standIn));
        Kkt::registerDrivers();
        // Generous, so that a slow machine does not turn an ordinary exchange into a lost answer.
        // hungCall() shortens it for itself and restores this value.
        RRElectroDriver::setExchangeTimeoutMs(60000);
        QVERIFY(!control({{"cmd", "reset"}}).isEmpty());
    }

    // Called before every row. Besides the faults it empties the request log, which
    // refusesALibraryOthersCouldChange() counts on when it expects no requests at all. Settings on
    // the driver's side, such as the timeout and the folder, are not touched.
    void init() { control({{"cmd", "reset"}}); }

    // A register added from its page onto a point.db, scanned and run through every kind of
    // task it takes, its journal going through the register list's relays.
    void endToEnd()
    {
        TempDatabase db;
        // Lets SQLite skip waiting for the disk, which is no loss for a database thrown away after
        // the test.
        QVERIFY(db.execAll({QStringLiteral("PRAGMA synchronous = OFF")}));
        QVERIFY(CumulativeMigration().up(db.db()));
        RepoKktFactory factory;
        factory.setTerminalUserId(12);
        // Both spies exist before the register is stored, so the later check that the scan left no
        // journal entry covers the scan from its start.
        QSignalSpy starts(&factory, &Kkt::IFactory::deviceStartExecute);
        QSignalSpy ends(&factory, &Kkt::IFactory::deviceEndExecute);
        QStringList log;
        const auto restoreLog = captureLog(&log);

        AMenu menu;
        RRElectroSettings page;
        page.setVariant(&menu);
        page.add();
        page.reset();
        menu.byName("Port")->setValue(QStringLiteral("TCP/IP"));
        QVERIFY(page.validate());
        QJsonObject json = QJsonObject::fromVariantMap(menu.currRealSettings());
        // The port choice decides which fields the page hands over: with TCP/IP selected the
        // serial file must not get into the stored register.
        QVERIFY(!json.contains("ComFile"));
        json.insert("name", "Касса RR");
        json.insert("type", "rr_electro");
        json.insert("legal_entity_id", 1);
        json.insert("fiscal_user_id", 7);
        QFuture<Kkt::IDevice *> stored = factory.upsert(json);
        QVERIFY(waitForFuture(stored, 60000));
        // A cancelled future finishes without a result, so the count is checked before result() is
        // read.
        QCOMPARE(stored.resultCount(), 1);
        Kkt::IDevice *device = stored.result();
        QVERIFY(device);
        QCOMPARE(device->deviceType(), Kkt::IDevice::RRElectro);
        QVERIFY(!device->constConnection());

        // The list scans a register once its row exists; the scan's fields reach the row.
        QVERIFY(QTest::qWaitFor([&] { return !device->isScanning() && !device->serial_number.isEmpty(); }, 60000));
        // Retried because the database row may be written later than the device's own field, which
        // the wait above looks at.
        QTRY_COMPARE_WITH_TIMEOUT(db.scalar("SELECT serial_number FROM kkt").toString(), QStringLiteral("004970000001"), 30000);
        QCOMPARE(db.scalar("SELECT fn_number FROM kkt").toString(), QStringLiteral("9999078900000001"));
        QCOMPARE(device->serial_number, QStringLiteral("004970000001"));
        QCOMPARE(device->configuration_version, QStringLiteral("1024"));
        QCOMPARE(device->receiptLineLengthPix(), 576);
        QCOMPARE(device->fn_number, QStringLiteral("9999078900000001"));
        QVERIFY(device->fn_validity_date > 0);
        QCOMPARE(device->registration_number, QStringLiteral("0000000000000001"));
        QCOMPARE(device->taxation_types.size(), 2);
        QCOMPARE(device->ofd_error, QStringLiteral("Нет связи с ОФД"));
        QCOMPARE(device->shiftStateName(), QStringLiteral("closed"));
        QCOMPARE(starts.size(), 0); // status requests are not journalled
        // The test typed in no address: the one in this uri is what page.reset() put into the
        // menu.
        QCOMPARE(requests().last().toObject().value("uri").toString(),
                 QStringLiteral("tcp://10.42.0.111:7778?timeout=30000&plain_transfer=auto"));

        QFuture<QJsonObject> diagnostics = device->ofdDiagnostics();
        QVERIFY(waitForFuture(diagnostics));
        QCOMPARE(diagnostics.result().value("ofdCode").toInt(), 2);
        QCOMPARE(diagnostics.result().value("notSentCount").toInt(), 2);
        QVERIFY(diagnostics.result().contains("dataForSendIsEmpty"));

        // The shift is opened before the receipts and closed after the last task, and the
        // register's state is read at the end to see that both took effect.
        auto open = QSharedPointer<Kkt::OpenShiftTask>::create();
        QCOMPARE(run(*device, open).errorCode, 0);

        // 15049 kopecks go out as 150.49 and must be parsed back to 15049, which checks the
        // conversion in both directions.
        auto sale = saleTask(15049);
        const Answer sold = run(*device, sale);
        QCOMPARE(sold.errorCode, 0);
        const auto parser = Kkt::DeviceRegistry::instance()->parserFor(Kkt::IDevice::RRElectro);
        QVERIFY(parser);
        const KktSellResult fiscal = parser->sellAnswereParser(sold.answer.object());
        QCOMPARE(fiscal.total, 15049.0);
        QCOMPARE(fiscal.receiptNumber, 1);
        QVERIFY(fiscal.documentNumber > 0);
        QVERIFY(fiscal.dateTime > 0);

        auto refund = saleTask(500);
        refund->operationType = Kkt::BaseSellTask::TYPE_RETURN;
        QCOMPARE(run(*device, refund).errorCode, 0);
        auto correction = saleTask(700);
        correction->correction = true;
        correction->correctionBaseNumber = "12";
        QCOMPARE(run(*device, correction).errorCode, 0);

        QCOMPARE(run(*device, QSharedPointer<Kkt::XReportTask>::create()).errorCode, 0);
        QCOMPARE(run(*device, QSharedPointer<Kkt::CashInTask>::create(10000)).errorCode, 0);
        QCOMPARE(run(*device, QSharedPointer<Kkt::CashOutTask>::create(2500)).errorCode, 0);
        QCOMPARE(run(*device, QSharedPointer<Kkt::SyncDataTimeTask>::create()).errorCode, 0);

        auto document = QSharedPointer<Document>::create();
        document->primitives.append(new Printing::Text("Спасибо", Qt::AlignCenter));
        document->primitives.append(new Printing::Primitive(Printing::PrimitiveType::Line));
        QCOMPARE(run(*device, QSharedPointer<Kkt::PrintTask>::create(document, 576, 1)).errorCode, 0);

        QCOMPARE(run(*device, QSharedPointer<Kkt::CheckMarkCodeTask>::create("0104600000000001215abc")).errorCode, 0);
        const Answer accepted = run(*device, QSharedPointer<Kkt::AcceptMarkCodesTask>::create(
                                                 QList<QByteArray>{"code-1", "", "code-2"}));
        QCOMPARE(accepted.errorCode, 0);
        QCOMPARE(run(*device, QSharedPointer<Kkt::CloseShiftTask>::create()).errorCode, 0);

        const QJsonObject state = control({{"cmd", "register"}, {"uri", "tcp://10.42.0.111:7778?timeout=30000&plain_transfer=auto"}});
        QCOMPARE(state.value("shiftOpen").toBool(), false);
        // 100.00 paid in less 25.00 paid out. The three receipts use payment type 1 and leave this
        // sum alone.
        QCOMPARE(state.value("cash").toDouble(), 75.0);

        // What reached the library: every request with the password, receipts as the builder made them.
        QStringList types;
        for (const QJsonValue &entry : requests()) {
            const QJsonObject request = entry.toObject().value("request").toObject();
            types << request.value("type").toString();
            // The configure request is the one kind that is let through without a password.
            if (request.value("type") != "configure")
                QCOMPARE(request.value("password"), QJsonValue(RRElectro::TaskBuilder::password));
        }
        QVERIFY(types.contains("sellReturn"));
        QVERIFY(types.contains("sellCorrection"));
        // One validation comes from the check task and two from the accept task, whose empty
        // middle code is skipped. The check then declines its code, giving the single decline, and
        // the accept task accepts its two.
        QCOMPARE(types.count("beginMarkingCodeValidation"), 3);
        QCOMPARE(types.count("declineMarkingCode"), 1);
        QCOMPARE(types.count("acceptMarkingCode"), 2);

        // The journal rows: every start paired with its end, the password masked; the log never
        // shows it either.
        QTRY_COMPARE(ends.size(), starts.size());
        QStringList names;
        bool sawPassword = false;
        for (int i = 0; i < starts.size(); ++i) {
            // The factory's relay puts the register's uuid first, so the task id is argument 1,
            // the name 2 and the body 3. On the device's own signals, used in
            // checkDeclinesAfterFailure(), the id and the name sit one place earlier.
            QCOMPARE(starts.at(i).at(0).toString(), device->uuid);
            QCOMPARE(starts.at(i).at(1), ends.at(i).at(1));
            names << starts.at(i).at(2).toString();
            const QJsonObject body = starts.at(i).at(3).toJsonDocument().object();
            if (body.contains("password")) {
                sawPassword = true;
                QCOMPARE(body.value("password").toString(), QStringLiteral("***"));
            }
        }
        // Without this the loop would also pass if no journal body carried a password at all.
        QVERIFY(sawPassword);
        // The correction is journalled under "Sell", hence the fourth name, although its request
        // type is sellCorrection.
        QCOMPARE(names.mid(0, 4), (QStringList{"OpenShift", "Sell", "SellReturn", "Sell"}));
        QCOMPARE(names.count("AcceptMarkingCode"), 2);
        QCOMPARE(ends.at(1).at(3).toInt(), 0);
        // Entry 1 is the first sale, after the shift opening. The journal keeps the library's
        // answer as it came, in roubles, while the parser above gives kopecks.
        QCOMPARE(ends.at(1).at(2).toJsonDocument().object().value("fiscalParams").toObject().value("total").toDouble(), 150.49);
        // Other threads may still log while the list is read. The locker is declared after the
        // capture guard and so is released before it; the guard takes the same lock on its way
        // out.
        QMutexLocker locker(&logLock);
        for (const QString &line : std::as_const(log))
            QVERIFY2(!line.contains(QLatin1String("\"password\":30")), qPrintable(line));
    }

    // A paid receipt sold through the register service on a stored RR-Electro register: the
    // fiscal details are parsed and stored, the journal rows are written with the password masked.
    void soldThroughTheRegisterService()
    {
        RegisterSale point(QStringLiteral("rr_electro"), QJsonObject{{"IPAddress", "10.42.0.111"}, {"IPPort", "7778"}});
        QVERIFY(point.start());
        // The register's shift is open, as a sale needs.
        QCOMPARE(run(*point.device(), QSharedPointer<Kkt::OpenShiftTask>::create()).errorCode, 0);
        // sell() returns a text, and an empty one means the sale went through.
        QCOMPARE(point.sell(), QString());

        // Stored in kopecks, so 1000 here is the same sum as the 10.0 in the request below.
        QCOMPARE(point.scalar("SELECT kkt_total FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toInt(), 1000);
        const int documentNumber = point.scalar("SELECT kkt_doc_number FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toInt();
        // The sale is the last fiscal document so far, so the register's current number must equal
        // the one stored with the receipt.
        QCOMPARE(documentNumber,
                 control({{"cmd", "register"}, {"uri", "tcp://10.42.0.111:7778?timeout=30000&plain_transfer=auto"}})
                     .value("documentNumber").toInt());
        QJsonObject sale;
        for (const QJsonValue &entry : requests()) {
            if (entry.toObject().value("request").toObject().value("type") == QLatin1String("sell"))
                sale = entry.toObject().value("request").toObject();
        }
        QCOMPARE(sale.value("password").toInt(), RRElectro::TaskBuilder::password);
        QCOMPARE(sale.value("total").toDouble(), 10.0);
        // The second item is the marked one. If it were absent, at(1) would give an undefined
        // value and an empty text, so the check fails cleanly instead of reading past the end.
        QVERIFY(!sale.value("items").toArray().at(1).toObject().value("imcParams").toObject().value("imc").toString().isEmpty());

        // The journal row is completed after the sale has returned, hence the retry. IFNULL counts
        // a row with no error code the same as one with code 0.
        QTRY_COMPARE_WITH_TIMEOUT(
            point.scalar("SELECT COUNT(*) FROM kkt_task WHERE name = 'Sell' AND is_completed = 1 AND IFNULL(error_code, 0) = 0").toInt(), 1,
            30000);
        const QString body = point.scalar("SELECT body FROM kkt_task WHERE name = 'Sell'").toString();
        QVERIFY2(body.contains(QLatin1String("\"password\":\"***\"")), qPrintable(body));
        // Searches every journal row, the shift opening included, not just the sale.
        QCOMPARE(point.scalar("SELECT COUNT(*) FROM kkt_task WHERE body LIKE '%\"password\":30%'").toInt(), 0);
    }

    // Tasks with no request and raw receipts end at once with -9; nothing reaches the library.
    void unsupportedSendsNothing_data()
    {
        // Each value below is wrapped in the base pointer type because Qt Test wants the exact
        // type of the column, not one that converts to it.
        QTest::addColumn<QSharedPointer<Kkt::ITask>>("task");
        QTest::newRow("cash drawer") << QSharedPointer<Kkt::ITask>(QSharedPointer<Kkt::OpenCashDrawTask>::create());
        for (int code : {9, int(Kkt::ITask::ClearMarkCodeResult), int(Kkt::ITask::CancelMarkCodeValidation), 42})
            QTest::newRow(qPrintable(QStringLiteral("type %1").arg(code))) << QSharedPointer<Kkt::ITask>(new CodedTask(code));
        QTest::newRow("print without document") << QSharedPointer<Kkt::ITask>(QSharedPointer<Kkt::PrintTask>::create());
        // What matters is the request type inside: rawTaskGetsPassword() shows that a raw report
        // is sent, while a raw sell is turned down before it reaches the library.
        QTest::newRow("raw receipt") << QSharedPointer<Kkt::ITask>(QSharedPointer<Kkt::CustomTask>::create(
            "replay", QJsonObject{{"type", "sell"}, {"password", "***"}, {"items", QJsonArray()}}, true));
        QTest::newRow("raw not an object") << QSharedPointer<Kkt::ITask>(QSharedPointer<Kkt::CustomTask>::create(
            "replay", QJsonValue("text"), true));
    }

    void unsupportedSendsNothing()
    {
        QFETCH(QSharedPointer<Kkt::ITask>, task);
        auto device = makeDevice(tcpRegister);
        // Connecting first keeps its own requests out of the count taken below, so an unchanged
        // count speaks for the task alone.
        QVERIFY(waitForFuture(device->kktConnect()));
        const int before = requests().size();
        const Answer answer = run(*device, task);
        QCOMPARE(answer.errorCode, int(KktException::KktUnsupported));
        QCOMPARE(answer.error, QStringLiteral("Операция не поддерживается"));
        QCOMPARE(requests().size(), before);
    }

    // A raw task reaches the library unchanged, the masked password replaced.
    void rawTaskGetsPassword()
    {
        auto device = makeDevice(tcpRegister);
        // The masked password is what the journal stores, so a body taken from there can be sent
        // again as it is.
        auto raw = QSharedPointer<Kkt::CustomTask>::create("replay", QJsonObject{{"type", "reportX"}, {"password", "***"}}, true);
        QCOMPARE(run(*device, raw).errorCode, 0);
        QCOMPARE(requests().last().toObject().value("request").toObject().value("password").toInt(),
                 RRElectro::TaskBuilder::password);
    }

    // Every way the library can fail to answer: a code, a text and whether the register may have acted.
    void libraryFaults_data()
    {
        QTest::addColumn<QJsonObject>("switches");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The two texts tell apart a call that gave nothing to read and one whose answer arrived
        // but could not be taken as complete JSON. Both end in -6.
        const QString none = QStringLiteral("Нет ответа от ККТ");
        const QString cut = QStringLiteral("Неполный ответ ККТ");
        QTest::newRow("request 0") << QJsonObject{{"fault", "requestZero"}} << -6 << none;
        QTest::newRow("response false") << QJsonObject{{"fault", "responseFalse"}} << -6 << none;
        QTest::newRow("no terminating zero") << QJsonObject{{"fault", "noTerminator"}} << -6 << cut;
        QTest::newRow("size too small") << QJsonObject{{"fault", "sizeTooSmall"}} << -6 << cut;
        QTest::newRow("size over the cap") << QJsonObject{{"fault", "hugeSize"}} << -6 << cut;
        QTest::newRow("not json") << QJsonObject{{"fault", "notJson"}} << -6 << cut;
        // The library did answer here, so the failure is definite: -1 stands in for the code it
        // did not give, while the row below passes the register's own code and text through.
        QTest::newRow("failed without code") << QJsonObject{{"fault", "failedNoCode"}} << -1 << QStringLiteral("Ошибка без кода");
        QTest::newRow("failed with code") << QJsonObject{{"failNext", QJsonObject{{"code", 77}, {"message", "Нет бумаги"}}}}
                                          << 77 << QStringLiteral("Нет бумаги");
    }

    void libraryFaults()
    {
        QFETCH(QJsonObject, switches);
        QFETCH(int, code);
        QFETCH(QString, text);
        // The device is connected before the fault is switched on. Otherwise the fault would hit
        // the configure request, and the task would end as not connected, the case
        // failedConfigure() covers.
        auto device = makeDevice(tcpRegister);
        QVERIFY(waitForFuture(device->kktConnect()));
        set(switches);
        const Answer answer = run(*device, QSharedPointer<Kkt::CashInTask>::create(100));
        QCOMPARE(answer.errorCode, code);
        QCOMPARE(answer.error, text);
        QVERIFY(answer.answer.isNull());
        // Only a lost answer leaves the register's outcome open.
        QCOMPARE(answer.outcomeUnknown, code == -6);
    }

    // No library, or one without an export: nothing sent, and never one from the working folder.
    void missingLibrary_data()
    {
        QTest::addColumn<QString>("folder");
        // The path of the temporary folder is not known yet, so an empty value tells the test to
        // use the one it makes.
        QTest::newRow("empty folder") << QString();
        QTest::newRow("no response export") << standIn + QStringLiteral("/no-response");
    }

    void missingLibrary()
    {
        QFETCH(QString, folder);
        QTemporaryDir empty;
        QTemporaryDir work;
        // A library with the right file name is put into the working folder, where a search by
        // bare name could find it. The connect has to fail all the same.
        QVERIFY(QFile::copy(buildPath(VT_RR_FOREIGN_LIBRARY), work.filePath("libclassic_json_fr_drv_ngx.so")));
        const QString oldWorkDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        QVERIFY(Kkt::setDriverFolder(folder.isEmpty() ? empty.path() : folder));
        auto device = makeDevice(comRegister);
        // The device was made while the other folder was set and keeps to it, so the usual folder
        // can come back before the connect. A check that fails further down then does not leave
        // later tests with the wrong folder.
        QVERIFY(Kkt::setDriverFolder(standIn));
        QDir::setCurrent(oldWorkDir);

        QFuture<bool> connected = device->kktConnect();
        QVERIFY(waitForFuture(connected));
        QVERIFY(!connected.result());
        const Answer answer = run(*device, QSharedPointer<Kkt::OpenShiftTask>::create());
        QCOMPARE(answer.errorCode, int(KktException::KktNotConnected));
        QVERIFY(!answer.outcomeUnknown);
    }

    void refusesALibraryOthersCouldChange_data()
    {
        QTest::addColumn<mode_t>("folderMode");
        QTest::addColumn<mode_t>("libraryMode");
        // Each row loosens one mode and keeps the other at 0755, so the folder check and the file
        // check are proved separately.
        QTest::newRow("world-writable folder") << mode_t(0777) << mode_t(0755);
        QTest::newRow("group-writable library") << mode_t(0755) << mode_t(0775);
    }

    // A library another local user could have planted is never loaded: the register stays
    // unconnected and the refusal is logged critical.
    void refusesALibraryOthersCouldChange()
    {
        QFETCH(mode_t, folderMode);
        QFETCH(mode_t, libraryMode);
        QTemporaryDir root;
        const QString folder = root.filePath("drivers");
        QVERIFY(QDir().mkpath(folder));
        const QString library = folder + "/libclassic_json_fr_drv_ngx.so";
        QVERIFY(QFile::copy(standIn + "/libclassic_json_fr_drv_ngx.so", library));
        // The modes are set explicitly because a new folder's mode depends on the umask and the
        // copied file's on its source.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), folderMode) == 0);
        QVERIFY(::chmod(QFile::encodeName(library).constData(), libraryMode) == 0);
        QStringList log;
        const auto restoreLog = captureLog(&log);
        QVERIFY(Kkt::setDriverFolder(folder));
        auto device = makeDevice(comRegister);
        QVERIFY(Kkt::setDriverFolder(standIn));

        QFuture<bool> connected = device->kktConnect();
        QVERIFY(waitForFuture(connected));
        QVERIFY(!connected.result());
        QCOMPARE(run(*device, QSharedPointer<Kkt::OpenShiftTask>::create()).errorCode, int(KktException::KktNotConnected));
        QVERIFY(!log.filter("[KKT] op=load-library status=refused file=" + library).isEmpty());
        QVERIFY(requests().isEmpty()); // the stand-in of the build tree heard nothing either
    }

    // Two registers at once share the library's one lane: no overlap, each request to its own
    // register, the configure sent again on every switch.
    void twoRegistersShareTheLane()
    {
        auto tcp = makeDevice(tcpRegister, "A");
        auto com = makeDevice(comRegister, "B");
        QList<QFuture<Answer>> futures;
        // The tasks are queued in turn without waiting for answers, so both registers have work
        // outstanding and the lane has to change between them.
        for (int i = 0; i < 4; ++i) {
            futures << tcp->addTask(QSharedPointer<Kkt::CashInTask>::create(100 + i));
            futures << com->addTask(QSharedPointer<Kkt::CashInTask>::create(200 + i));
        }
        for (const QFuture<Answer> &f : futures) {
            QVERIFY(waitForFuture(f, 120000));
            QCOMPARE(f.result().errorCode, 0);
        }
        const QJsonObject log = control({{"cmd", "log"}});
        QCOMPARE(log.value("overlaps").toInt(), 0);
        QSet<QString> threads;
        for (const QJsonValue &entry : log.value("requests").toArray()) {
            const QJsonObject e = entry.toObject();
            threads << e.value("thread").toString();
            const QJsonObject request = e.value("request").toObject();
            if (request.value("type") != "cashIn")
                continue;
            // Register A gets 1.00 to 1.03 and B 2.00 to 2.03, so the sum alone tells whose
            // request this is, and the uri must agree with it.
            const bool toTcp = request.value("cashSum").toDouble() < 2;
            QCOMPARE(e.value("uri").toString().startsWith("tcp://"), toTcp);
        }
        // Every request in the log, configure included, came from one and the same thread.
        QCOMPARE(threads.size(), 1);
        const QJsonObject a = control({{"cmd", "register"}, {"uri", "tcp://10.42.0.111:7778?timeout=30000&plain_transfer=auto"}});
        // A's four payments make 4.06 with nothing of B's mixed in. QCOMPARE allows doubles a
        // small rounding difference.
        QCOMPARE(a.value("cash").toDouble(), 1.0 + 1.01 + 1.02 + 1.03);
    }

    // A call that never returns: -6 within the time limit, fast -3s after it, the global pool
    // untouched, and the late answer dropped once the library lets go.
    void hungCall()
    {
        auto device = makeDevice(tcpRegister);
        QVERIFY(waitForFuture(device->kktConnect()));
        // Shortened only after the connect, so that the sale is the call that runs into the 1.5 s
        // limit.
        RRElectroDriver::setExchangeTimeoutMs(1500);
        set({{"hold", true}});
        const Answer hung = run(*device, saleTask());
        QCOMPARE(hung.errorCode, int(KktException::KktTaskFailed));
        QCOMPARE(hung.error, QStringLiteral("Нет ответа от ККТ"));
        QVERIFY(hung.outcomeUnknown);
        // The sale is still inside the library, so the answer above came from the time limit and
        // not from a call that returned.
        QCOMPARE(control({{"cmd", "log"}}).value("held").toInt(), 1);

        // A second register needs the same lane, which the held call still occupies, so its
        // connect has to fail rather than wait for the lane to clear.
        auto other = makeDevice(comRegister, "other");
        QFuture<bool> connected = other->kktConnect();
        QVERIFY(waitForFuture(connected));
        QVERIFY(!connected.result());
        // QtConcurrent uses the global thread pool by default; a finished job shows that the stuck
        // call does not starve it.
        QFuture<int> pool = QtConcurrent::run([] { return 7; });
        QVERIFY(waitForFuture(pool));

        QStringList log;
        // Capturing starts before the hold is lifted, since the late answer may be logged as soon
        // as the call returns.
        const auto restoreLog = captureLog(&log);
        set({{"hold", false}});
        QTRY_COMPARE_WITH_TIMEOUT(control({{"cmd", "log"}}).value("inside").toInt(), 0, 30000);
        // Raised again before the retries below, so that the report is not cut off at 1.5 s.
        RRElectroDriver::setExchangeTimeoutMs(60000);
        // The lane is free again; the register's state tells whether the late sale went in.
        QTRY_COMPARE_WITH_TIMEOUT(run(*device, QSharedPointer<Kkt::XReportTask>::create()).errorCode, 0, 30000);
        // The dropped answer is logged with its request, the password masked.
        QMutexLocker locker(&logLock);
        const QStringList dropped = log.filter(QStringLiteral("late answer dropped"));
        QCOMPARE(dropped.size(), 1);
        QVERIFY2(dropped.first().contains(QLatin1String("\"password\":\"***\"")), qPrintable(dropped.first()));
    }

    // A failed configure on a switch of registers answers the task -3: nothing else was sent.
    void failedConfigure()
    {
        auto tcp = makeDevice(tcpRegister, "A");
        auto com = makeDevice(comRegister, "B");
        // The order matters: B connects first, then A's report leaves the library configured for
        // A. B's next task therefore needs a new configure, and that request takes the fault.
        QVERIFY(waitForFuture(com->kktConnect()));
        QCOMPARE(run(*tcp, QSharedPointer<Kkt::XReportTask>::create()).errorCode, 0);
        set({{"failNext", QJsonObject{{"code", 12}, {"message", "Порт занят"}}}});
        const int before = requests().size();
        const Answer answer = run(*com, QSharedPointer<Kkt::CashInTask>::create(100));
        QCOMPARE(answer.errorCode, int(KktException::KktNotConnected));
        QCOMPARE(answer.error, QStringLiteral("Порт занят"));
        QVERIFY(!answer.outcomeUnknown);
        QCOMPARE(requests().size(), before + 1);
        QCOMPARE(requests().last().toObject().value("request").toObject().value("type").toString(), QStringLiteral("configure"));
    }

    // A failed validation is still declined; the task reports the validation's failure.
    void checkDeclinesAfterFailure()
    {
        auto device = makeDevice(tcpRegister);
        QVERIFY(waitForFuture(device->kktConnect()));
        QSignalSpy starts(device.get(), &Kkt::IDevice::taskStartExecute);
        QSignalSpy ends(device.get(), &Kkt::IDevice::taskEndExecute);
        set({{"failNext", QJsonObject{{"code", 8}, {"message", "Код не прошёл"}}}});
        const Answer answer = run(*device, QSharedPointer<Kkt::CheckMarkCodeTask>::create("code"));
        QCOMPARE(answer.errorCode, 8);
        QCOMPARE(answer.error, QStringLiteral("Код не прошёл"));
        // One task makes two requests, and each gets its own journal entry with its own id. The
        // start and the end of one request share that id.
        QCOMPARE(starts.size(), 2);
        QCOMPARE(ends.size(), 2);
        QCOMPARE(starts.at(0).at(1).toString(), QStringLiteral("BeginMarkingCodeValidation"));
        QCOMPARE(starts.at(1).at(1).toString(), QStringLiteral("DeclineMarkingCode"));
        QCOMPARE(starts.at(0).at(0), ends.at(0).at(0));
        QVERIFY(starts.at(0).at(0) != starts.at(1).at(0));
        QCOMPARE(starts.at(0).at(0).toString().size(), 36);
        QCOMPARE(requests().last().toObject().value("request").toObject().value("type").toString(),
                 QStringLiteral("declineMarkingCode"));

        // Nothing to accept ends at once, with nothing sent.
        const int before = requests().size();
        // Empty codes are skipped, and a list of nothing else counts as done rather than as an
        // error.
        const Answer none = run(*device, QSharedPointer<Kkt::AcceptMarkCodesTask>::create(QList<QByteArray>{"", ""}));
        QCOMPARE(none.errorCode, 0);
        QCOMPARE(requests().size(), before);
    }

    // A register deleted while its call is inside the library: the late answer goes nowhere.
    void deviceGoneMidExchange()
    {
        auto device = makeDevice(tcpRegister);
        QVERIFY(waitForFuture(device->kktConnect()));
        set({{"hold", true}});
        QFuture<Answer> pending = device->addTask(QSharedPointer<Kkt::XReportTask>::create());
        // Waits until the call is really inside the library; a task still in the queue would be a
        // different case.
        QTRY_COMPARE_WITH_TIMEOUT(control({{"cmd", "log"}}).value("held").toInt(), 1, 30000);
        device->retire();
        device.reset();
        QVERIFY(waitForFuture(pending));
        // The report was inside the library too, yet it ends as not connected. A fiscal task in
        // the same position is answered as outcome unknown, as fiscalTaskInFlightWhenRetired()
        // shows.
        QCOMPARE(pending.result().errorCode, int(KktException::KktNotConnected));
        set({{"hold", false}});
        QTRY_COMPARE_WITH_TIMEOUT(control({{"cmd", "log"}}).value("inside").toInt(), 0, 30000);
        // A new device on the same address gets a normal answer, so neither the lane nor the late
        // reply of the old one stands in its way.
        auto next = makeDevice(tcpRegister);
        QCOMPARE(run(*next, QSharedPointer<Kkt::XReportTask>::create()).errorCode, 0);
    }

    // A register retired while a fiscal document is inside the library: the stand-in goes on
    // and does it, so the caller hears "outcome unknown", never "not sent".
    void fiscalTaskInFlightWhenRetired()
    {
        auto device = makeDevice(tcpRegister);
        QVERIFY(waitForFuture(device->kktConnect()));
        set({{"hold", true}});
        QFuture<Answer> pending = device->addTask(QSharedPointer<Kkt::OpenShiftTask>::create());
        QTRY_COMPARE_WITH_TIMEOUT(control({{"cmd", "log"}}).value("held").toInt(), 1, 30000);
        device->retire();
        // Checked with no wait in between: retire() itself settles the future before it returns.
        QVERIFY(pending.isFinished());
        QCOMPARE(pending.result().errorCode, int(KktException::KktTaskFailed));
        QCOMPARE(pending.result().error, QStringLiteral("Нет ответа от ККТ"));
        QVERIFY(pending.result().outcomeUnknown);
        device.reset();
        set({{"hold", false}});
        QTRY_COMPARE_WITH_TIMEOUT(control({{"cmd", "log"}}).value("inside").toInt(), 0, 30000);
        const QJsonObject state =
            control({{"cmd", "register"}, {"uri", "tcp://10.42.0.111:7778?timeout=30000&plain_transfer=auto"}});
        // The shift did open after the caller had its answer, so reporting the task as not sent
        // would have been false and could lead to a repeat.
        QVERIFY(state.value("shiftOpen").toBool());
    }

    // The register's clock: an offset in its text is honoured, none means local time; more than
    // 300 s away from the terminal's clock is flagged.
    void deviceClock_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readable");
        // Register time minus terminal time, so a negative number means the register is behind.
        QTest::addColumn<qint64>("aheadSecs");
        QTest::addColumn<bool>("flagged");
        // The terminal's clock stands at 2026-03-04 05:00:00 UTC, 12:00 local.
        QTest::newRow("offset") << "2026-03-04T10:00:00+05:00" << true << qint64(0) << false;
        QTest::newRow("UTC designator") << "2026-03-04T05:00:00Z" << true << qint64(0) << false;
        // 08:00 at +03:00 is 05:00 UTC, and the half second is lost when the time is taken in
        // whole seconds.
        QTest::newRow("milliseconds") << "2026-03-04T08:00:00.500+03:00" << true << qint64(0) << false;
        QTest::newRow("no offset is local") << "2026-03-04T12:00:00" << true << qint64(0) << false;
        // Without an offset 05:00 is read as local time, which is 22:00 UTC of the day before:
        // 25200 s behind and far over the limit.
        QTest::newRow("UTC wall clock, no offset") << "2026-03-04T05:00:00" << true << qint64(-7 * 3600) << true;
        // Exactly 300 s still passes; the next row, 301 s the other way, is the first to be
        // flagged.
        QTest::newRow("300 s ahead") << "2026-03-04T12:05:00" << true << qint64(300) << false;
        QTest::newRow("301 s behind") << "2026-03-04T04:54:59+00:00" << true << qint64(-301) << true;
        // A text that cannot be read gives an invalid time and no warning, since there is nothing
        // to compare.
        QTest::newRow("unreadable") << "04.03.2026 12:00" << false << qint64(0) << false;
    }

    void deviceClock()
    {
        QFETCH(QString, text);
        QFETCH(bool, readable);
        QFETCH(qint64, aheadSecs);
        QFETCH(bool, flagged);
        const qint64 terminal = QDateTime(QDate(2026, 3, 4), QTime(5, 0), Qt::UTC).toSecsSinceEpoch();
        Kkt::IDevice::setClock([terminal] { return terminal * 1000; });
        // The clock is shared by all devices, and a failed check leaves the function early, so a
        // guard removes the fixed clock on every way out.
        const auto restore = qScopeGuard([] { Kkt::IDevice::setClock({}); });
        set({{"clockText", text}});

        auto device = makeDevice(tcpRegister);
        QSignalSpy wrongClock(device.get(), &Kkt::IDevice::dateTimeIsError);
        QFuture<bool> scan = device->scanKktSettings();
        QVERIFY(waitForFuture(scan, 60000));
        QVERIFY(scan.result());
        QCOMPARE(device->deviceDateTime().isValid(), readable);
        // An invalid time has no meaningful distance from the terminal's clock, so the difference
        // is compared for readable rows only.
        if (readable)
            QCOMPARE(device->deviceDateTime().toSecsSinceEpoch() - terminal, aheadSecs);
        QCOMPARE(wrongClock.size(), flagged ? 1 : 0);
    }

    void settingsPage()
    {
        AMenu menu;
        RRElectroSettings page;
        page.setVariant(&menu);
        // A null menu must leave the earlier one in place: add() below still fills it.
        page.setVariant(nullptr);
        page.add();
        AMenuItem *port = menu.byName("Port");
        QVERIFY(port);
        QCOMPARE(port->value().toString(), QStringLiteral("COM"));
        QCOMPARE(port->menuNames(), (QStringList{"COM", "TCP/IP"}));
        QVERIFY(port->variants().value("COM").byName("BaudRate"));
        QVERIFY(port->variants().value("TCP/IP").byName("IPAddress"));
        // The address is found although COM is the selected port, so the lookup also reaches
        // fields under the variant not chosen.
        QCOMPARE(menu.byName("IPAddress")->value().toString(), QStringLiteral("192.168.1.10"));

        page.reset();
        QCOMPARE(menu.byName("IPAddress")->value().toString(), QStringLiteral("10.42.0.111"));
        QCOMPARE(menu.byName("BaudRate")->value().toString(), QStringLiteral("115200"));
        QVERIFY(page.validate());

        // A new list of ports selects its first entry, and an empty list clears the value, so no
        // name stays behind that is no longer offered.
        page.setAvailableSerialPorts({"COM3", "COM5"});
        QCOMPARE(menu.byName("ComFile")->menuNames(), (QStringList{"COM3", "COM5"}));
        QCOMPARE(menu.byName("ComFile")->value().toString(), QStringLiteral("COM3"));
        page.setAvailableSerialPorts({});
        QVERIFY(menu.byName("ComFile")->menuNames().isEmpty());
        QCOMPARE(menu.byName("ComFile")->value().toString(), QString());

        // Both fields are emptied together to show that validate() marks each of them and does not
        // stop at the first.
        menu.byName("IPAddress")->setValue(QString());
        menu.byName("IPPort")->setValue(QString());
        QVERIFY(!page.validate());
        QCOMPARE(menu.byName("IPAddress")->errorText(), QStringLiteral("Не задан IP адресс"));
        QCOMPARE(menu.byName("IPPort")->errorText(), QStringLiteral("Не задан порт"));

        // The registry offers the page for its type.
        const auto entry = Kkt::DeviceRegistry::instance()->byType(Kkt::DeviceRegistry::RR_ELECTRO);
        QVERIFY(entry && entry->settingsPage);
        // The entry hands out a new page as a plain pointer, and the caller takes it over.
        std::unique_ptr<Kkt::IMakerSettings> made(entry->settingsPage());
        QVERIFY(made);
    }

    void requestBuilder()
    {
        // The builder needs no device and no library: a task goes in and a JSON request comes out,
        // so these checks send nothing.
        const RRElectro::TaskBuilder builder;
        auto sale = saleTask(15050);
        sale->clientEmail = "a@b.ru";
        sale->clientPhone = "+79000000000";
        auto *attribute = new Kkt::AttributeItem;
        attribute->value = "ФП 123";
        sale->items.append(attribute);
        QJsonObject request = builder.fromITask(sale, 576);
        QCOMPARE(request.value("type").toString(), QStringLiteral("sell"));
        QCOMPARE(request.value("total").toDouble(), 150.5);
        QCOMPARE(request.value("taxationType").toString(), QStringLiteral("usnIncome"));
        QCOMPARE(request.value("electronically").toBool(), false);
        // The sale has both an email and a phone, and the email is the one that goes out.
        QCOMPARE(request.value("clientInfo").toObject().value("emailOrPhone").toString(), QStringLiteral("a@b.ru"));
        QCOMPARE(request.value("payments").toArray().first().toObject(), (QJsonObject{{"type", "1"}, {"sum", 150.5}}));
        QVERIFY(!request.contains("correctionType"));
        const QJsonObject position = request.value("items").toArray().at(0).toObject();
        QCOMPARE(position.value("paymentObject").toString(), QStringLiteral("commodityWithMarking"));
        QCOMPARE(position.value("measurementUnit").toString(), QStringLiteral("piece"));
        QCOMPARE(position.value("tax").toObject().value("type").toString(), QStringLiteral("vat20"));
        const QJsonObject imc = position.value("imcParams").toObject();
        // The code travels as base64, which keeps its control character intact in the JSON.
        QCOMPARE(QByteArray::fromBase64(imc.value("imc").toString().toLatin1()),
                 QByteArray("0104600000000001215abc\x1d" "93dGVz"));
        // The status follows the operation: 1 for this sale, 255 for the buy correction further
        // down with the same item data.
        QCOMPARE(imc.value("itemEstimatedStatus").toInt(), 1);
        QCOMPARE(position.value("industryInfo").toArray().at(0).toObject().value("industryAttribute").toString(),
                 QStringLiteral("UUID=req-1&Time=1700000000"));
        const QJsonObject attr = request.value("items").toArray().at(1).toObject();
        // The attribute line carries the password itself, in addition to the one of the whole
        // request.
        QCOMPARE(attr.value("password").toInt(), RRElectro::TaskBuilder::password);

        auto correction = saleTask(100);
        correction->operationType = Kkt::BaseSellTask::TYPE_BUY;
        correction->correction = true;
        correction->correctionType = "instruction";
        // Local noon is 05:00 UTC on the same day, so the date reads the same in both zones and
        // the check is about its format.
        correction->correctionBaseDate = QDateTime(QDate(2026, 3, 4), QTime(12, 0)).toSecsSinceEpoch();
        correction->items.first()->kind = Kkt::IItem::Receipt;
        // The cast holds because saleTask() puts a ReceiptItem first. Setting this field adds the
        // Inst and Ver parts to the industry attribute, with Ver left empty.
        static_cast<Kkt::ReceiptItem *>(correction->items.first())->clInst = "i1";
        request = builder.fromITask(correction, 0);
        QCOMPARE(request.value("type").toString(), QStringLiteral("buyCorrection"));
        QCOMPARE(request.value("correctionType").toString(), QStringLiteral("instruction"));
        QCOMPARE(request.value("correctionBaseDate").toString(), QStringLiteral("2026.03.04"));
        const QJsonObject buyItem = request.value("items").toArray().at(0).toObject();
        QCOMPARE(buyItem.value("imcParams").toObject().value("itemEstimatedStatus").toInt(), 255);
        QCOMPARE(buyItem.value("industryInfo").toArray().at(0).toObject().value("industryAttribute").toString(),
                 QStringLiteral("UUID=req-1&Time=1700000000&Inst=i1&Ver="));
        QVERIFY(!request.contains("clientInfo"));

        QCOMPARE(builder.fromITask(QSharedPointer<Kkt::CashInTask>::create(15050), 0).value("cashSum").toDouble(), 150.5);
        // A status with no text of its own still yields a valid value instead of an empty one.
        QCOMPARE(builder.beginMarkingCodeValidation("x", Kkt::ITask::EstimatedKmStatus(9))
                     .value("params").toObject().value("itemEstimatedStatus").toString(),
                 QStringLiteral("itemStatusUnchanged"));
    }

    void printItems()
    {
        const RRElectro::TaskBuilder builder;
        // The outer row has empty texts and only its child has content, which shows that an empty
        // row prints nothing and that a child is indented by two spaces.
        Printing::Table table(Printing::Table::Cascade,
                              {Printing::Table::Item("", "")});
        table.items[0].children.append(Printing::Table::Item("Кофе", "150.00"));
        QImage picture(1000, 500, QImage::Format_RGB32);
        picture.fill(QColor(127, 127, 127));
        picture.setPixelColor(999, 0, QColor(128, 128, 128));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        Printing::Image image("data:image/png;base64," + png.toBase64());
        QTemporaryDir dir;
        QVERIFY(picture.save(dir.filePath("pic.png")));
        // Holds the same picture as the embedded image, so a blank line in its place can only come
        // from the path being left unread.
        Printing::Image path(dir.filePath("pic.png").toUtf8());
        Printing::Text centred("c", Qt::AlignHCenter);
        Printing::QrCode qr("https://x", 100, 120);
        Printing::Barcode itf("123", Printing::Barcode::ITF, 0, 40);

        const QJsonArray items = builder.buildPrimitivies({&table, &image, &path, &centred, &qr, &itf}, 576);
        // Six primitives give seven items: the table's child makes two, its left and its right
        // text, and the others make one each.
        QCOMPARE(items.size(), 7);
        QCOMPARE(items[0].toObject().value("text").toString(), QStringLiteral("  Кофе"));
        QCOMPARE(items[0].toObject().value("aligment").toString(), QStringLiteral("left"));
        QCOMPARE(items[1].toObject().value("aligment").toString(), QStringLiteral("right"));
        QCOMPARE(items[1].toObject().value("wrap").toString(), QStringLiteral("words"));
        const QJsonObject raster = items[2].toObject();
        QCOMPARE(raster.value("width").toInt(), 512);
        const QByteArray dots = QByteArray::fromBase64(raster.value("pixels").toString().toLatin1());
        // One byte per dot: the 1000 by 500 picture is scaled to 512 by 256 with its proportions
        // kept, which makes 131072 bytes.
        QCOMPARE(dots.size(), 512 * 256);
        QCOMPARE(dots.at(128 * 512 + 10), '\xff'); // grey 127 is a dot
        // A file path is never opened: a blank line.
        QCOMPARE(items[3].toObject().value("text").toString(), QString(64, ' '));
        // AlignHCenter alone gives no alignment text; the value that goes out as "center" is
        // AlignCenter, as printItemShapes_data() shows.
        QCOMPARE(items[4].toObject().value("aligment").toString(), QString());
        QCOMPARE(items[5].toObject().value("barcodeType").toString(), QStringLiteral("QR"));
        QCOMPARE(items[5].toObject().value("height").toInt(), 120);
        QCOMPARE(items[6].toObject().value("barcodeType").toString(), QStringLiteral("ITF"));

        // The two greys next to the threshold: 128 stays white and becomes 0x00, 127 becomes a
        // dot, 0xff.
        QImage tiny(2, 1, QImage::Format_RGB32);
        tiny.setPixelColor(0, 0, QColor(128, 128, 128));
        tiny.setPixelColor(1, 0, QColor(127, 127, 127));
        const QByteArray two = QByteArray::fromBase64(
            RRElectro::ImageLine(tiny, Qt::AlignLeft).toJSON().value("pixels").toString().toLatin1());
        // The length is passed because the first byte is zero; read as a C string the expected
        // value would be empty.
        QCOMPARE(two, QByteArray("\x00\xff", 2));

        RRElectro::TextLine line;
        // 70 characters do not fit a line of 64. Inserted at the right, the text keeps its end, so
        // the z stays and the leading a is cut off.
        line.insert(QString(70, 'x').replace(0, 1, "a").replace(69, 1, "z"), RRElectro::TextLine::Right);
        QCOMPARE(line.toJSON().value("text").toString().right(1), QStringLiteral("z"));
        QCOMPARE(line.toJSON().value("text").toString().size(), 64);
    }

    // The library's own item shape, where it differs from ATOL's: "aligment", a font only
    // from 1, the code under "text", scale 1, text inserted as QString::insert does.
    void printItemShapes_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QJsonObject>("expected");
        // The base the text rows start from: each copies it and changes just the keys its case is
        // about.
        const QJsonObject plainText{{"type", "text"}, {"text", "ab"},        {"aligment", "left"},
                                    {"wrap", "none"}, {"doubleWidth", false}, {"doubleHeight", false}};
        QTest::newRow("text without a font") << RRElectro::TextBlock().insert("ab").font(0).toJSON() << plainText;
        QJsonObject withFont = plainText;
        withFont.insert("font", 2);
        withFont.insert("aligment", "center");
        QTest::newRow("text with a font")
            << RRElectro::TextBlock().insert("ab").font(2).aligment(Qt::AlignCenter).toJSON() << withFont;
        QJsonObject padded = plainText;
        padded.insert("text", "ab  c");
        // Position 4 lies two past the end of "ab", so two spaces fill the gap before the c.
        QTest::newRow("insert past the end pads") << RRElectro::TextBlock().insert("ab").insert(4, "c").toJSON()
                                                  << padded;
        QTest::newRow("insert before the start drops")
            << RRElectro::TextBlock().insert("ab").insert(-1, "c").toJSON() << plainText;
        QTest::newRow("barcode") << RRElectro::Barcode("123", RRElectro::Barcode::EAN13, 40, Qt::AlignLeft).toJSON()
                                 << QJsonObject{{"type", "barcode"}, {"text", "123"},    {"barcodeType", "EAN13"},
                                                {"height", 40},      {"alignment", "left"}, {"scale", 1},
                                                {"printText", false}};
        QTest::newRow("qr keeps its scale")
            << RRElectro::Barcode(Printing::QrCode("q", 0, 80, Qt::AlignRight)).scale(3).printText().toJSON()
            << QJsonObject{{"type", "barcode"}, {"text", "q"},       {"barcodeType", "QR"}, {"height", 80},
                           {"alignment", "right"}, {"scale", 3},    {"printText", true}};
        // Only the type name is compared in this row, so the item is built first and that one
        // field picked out of it.
        const QJsonObject unknown = RRElectro::Barcode("1", RRElectro::Barcode::Type(42), 1, Qt::AlignLeft).toJSON();
        QTest::newRow("unknown type goes out as EAN8")
            << QJsonObject{{"barcodeType", unknown.value("barcodeType")}} << QJsonObject{{"barcodeType", "EAN8"}};
        QImage dot(1, 1, QImage::Format_RGB32);
        dot.fill(Qt::black);
        // One black pixel is a single 0xff byte, which base64 writes as "/w==".
        QTest::newRow("picture") << RRElectro::ImageLine(dot, Qt::AlignCenter).toJSON()
                                 << QJsonObject{{"type", "pixels"}, {"pixels", "/w=="}, {"width", 1},
                                                {"scale", 1},       {"alignment", "center"}};
    }

    void printItemShapes()
    {
        QFETCH(QJsonObject, item);
        QTEST(item, "expected");
    }

    void sellAnswerParser_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<double>("total");
        QTest::addColumn<qint64>("dateTime");
        // Built as local time, with the zone that initTestCase() has already set by the time the
        // rows are made.
        const qint64 local = QDateTime(QDate(2024, 5, 6), QTime(13, 45, 10)).toSecsSinceEpoch();
        // The receipt's time is taken as wall clock time and its offset dropped: 13:45:10 stays
        // 13:45:10 local, where honouring +03:00 would give 17:45:10. The register's clock in
        // deviceClock() is treated the other way.
        QTest::newRow("offset ignored") << QJsonObject{{"fiscalDocumentDateTime", "2024-05-06T13:45:10+03:00"}, {"total", 150.5}}
                                        << 15050.0 << local;
        QTest::newRow("rounded kopecks") << QJsonObject{{"total", 150.49}} << 15049.0 << qint64(0);
        // In binary 0.29 times 100 comes out just under 29, so cutting off the fraction would give
        // 28 where rounding gives 29. The unreadable date becomes 0 and does not spoil the total.
        QTest::newRow("small") << QJsonObject{{"total", 0.29}, {"fiscalDocumentDateTime", "garbage"}} << 29.0 << qint64(0);
    }

    void sellAnswerParser()
    {
        QFETCH(QJsonObject, params);
        QFETCH(double, total);
        QFETCH(qint64, dateTime);
        RRElectroAnswereParser parser;
        const KktSellResult result = parser.sellAnswereParser({{"fiscalParams", params}});
        QCOMPARE(result.total, total);
        QCOMPARE(result.dateTime, dateTime);
        // An answer without fiscal parameters gives zeros rather than a failure, so 0 means that
        // no document number was found.
        QCOMPARE(parser.sellAnswereParser({}).documentNumber, 0);
    }
};

// Runs on a core application without a display, which still provides the event loop that signals
// and retried checks need.
QTEST_GUILESS_MAIN(TestRRElectro)
#include "tst_rrelectro.moc"
