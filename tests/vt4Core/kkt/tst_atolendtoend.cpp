/*
 * Drives a register device through a whole shift against a simulated libfptr10.so, then puts the
 * same sale through the mock register. A settings page yields JSON, the factory turns it into a
 * device, run() queues tasks on that device and waits for each answer, and sentTasks() reads back
 * from the library's own log what really arrived there. init() resets the library and builds a new
 * database and factory before each test, so no test relies on devices or log entries left by
 * another.
 */
#include "kkt/atol/atolkkt.h"
#include "kkt/deviceregistry.h"
#include "kkt/driverfolder.h"
#include "kkt/drivers.h"
#include "kkt/mock/mockkkt.h"
#include "kktsettingsstub.h"
#include "printingfixtures.h"
#include "repokktfactory.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QLibrary>
#include <QSignalSpy>
#include <QtTest>

using PromiseAnswer = Kkt::IDevice::PromiseAnswer;
using TaskPtr = QSharedPointer<Kkt::ITask>;

namespace {

const QString standIn = buildPath(VT_KKT_DRIVER_DIR);

// Sends one JSON command to the library's control entry point and parses the JSON reply. Handle
// and function pointer are static, so the lookup runs once per process. If the symbol can't be
// resolved the result is an empty object, and sentTasks() then returns an empty list.
QJsonObject control(const QJsonObject &command)
{
    static QLibrary library(standIn + QStringLiteral("/libfptr10.so"));
    using ControlFn = int (*)(const char *, char *, int);
    static auto fn = reinterpret_cast<ControlFn>(library.resolve("fptr_sim_control"));
    if (!fn)
        return {};
    QByteArray reply(1 << 20, '\0');
    const int needed = fn(QJsonDocument(command).toJson(QJsonDocument::Compact).constData(), reply.data(),
                          int(reply.size()));
    // The returned length counts the closing zero: for a 10-character reply needed is 11 and 10
    // bytes stay. A reply larger than the 1 MiB buffer is cut, no longer parses and comes back as
    // an empty object.
    reply.truncate(qMin(needed - 1, int(reply.size()) - 1));
    return QJsonDocument::fromJson(reply).object();
}

QList<QJsonObject> sentTasks()
{
    QList<QJsonObject> tasks;
    for (const QJsonValue &request : control({{"cmd", "log"}}).value("requests").toArray())
        tasks << request["task"].toObject();
    return tasks;
}

// Hands the raw task to a shared pointer, so the caller must not delete it, and blocks for at most
// 30 seconds. A timeout or a future without exactly one result becomes error code 1, which makes
// the callers' comparisons with 0 fail instead of hanging.
PromiseAnswer run(Kkt::IDevice *device, Kkt::ITask *task)
{
    QFuture<PromiseAnswer> future = device->addTask(TaskPtr(task));
    if (!waitForFuture(future, 30000) || future.resultCount() != 1)
        return PromiseAnswer{QString(), QJsonDocument(), 1, QStringLiteral("no answer")};
    return future.result();
}

// Returns nullptr when the factory doesn't deliver in time; the qobject_cast checks in the tests
// then fail on it before the device is used.
Kkt::IDevice *added(Kkt::BaseFactory &factory, const QJsonObject &json)
{
    QFuture<Kkt::IDevice *> future = factory.upsert(json);
    if (!waitForFuture(future) || future.resultCount() != 1)
        return nullptr;
    return future.result();
}

// A sale with a marked line, a HoReCa line and a card payment with change-free cash.
Kkt::BaseSellTask *saleTask()
{
    auto *sale = new Kkt::BaseSellTask;
    sale->taxation = QStringLiteral("osn");
    sale->operatorName = QStringLiteral("Кассир");
    auto *marked = new Kkt::ReceiptItem;
    marked->name = QStringLiteral("Вода");
    marked->priceAmount = marked->totalAmount = 8900;
    marked->quantity = 1;
    marked->measurementCode = 796;
    marked->vat = QStringLiteral("vat20");
    marked->paymentObject = 33;
    // The literal is split after \x1d because a hex escape takes in every hex digit that follows,
    // and 93abcd are all hex digits.
    marked->markcode = QStringLiteral("0104650118040000215a\x1d" "93abcd");
    marked->reqId = QStringLiteral("req-1");
    marked->reqTimestamp = QStringLiteral("1700000000");
    auto *dish = new Kkt::ReceiptItem;
    dish->name = QStringLiteral("Суп");
    dish->priceAmount = 15050;
    dish->quantity = 2;
    dish->totalAmount = 30100;
    dish->vat = QStringLiteral("no");
    dish->paymentObject = 1;
    dish->isHoReCa = true;
    sale->items << marked << dish;
    // Amounts are in hundredths. The lines add up to 8900 + 30100 = 39000 and the payments to
    // 30000 + 9000 = 39000, so the receipt balances exactly.
    sale->payments << Kkt::PaymentItem{1, 30000} << Kkt::PaymentItem{0, 9000};
    return sale;
}

} // namespace

class TestAtolEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Kkt::registerDrivers(); // what start-up calls
    }

    void init()
    {
        control({{"cmd", "reset"}});
        QVERIFY(Kkt::setDriverFolder(standIn));
        m_db = std::make_unique<TempDatabase>();
        // Tells SQLite not to wait for the disk on each commit; a temporary database has nothing
        // to lose in a crash.
        QVERIFY(m_db->execAll({QStringLiteral("PRAGMA synchronous = OFF")}));
        QVERIFY(CumulativeMigration().up(m_db->db()));
        m_factory = std::make_unique<RepoKktFactory>();
        m_factory->setTerminalUserId(12);
    }

    // Undoes init() in reverse: the factory goes while the database it was created after still
    // exists.
    void cleanup()
    {
        m_factory.reset();
        m_db.reset();
    }

    void registerFromThePageThroughAShift()
    {
        FakeBluetoothAgent *agent = new FakeBluetoothAgent;
        StubKktSettings page(agent);
        page.load();
        page.item("name")->setValue(QStringLiteral("Касса 1"));
        page.item("Port")->setValue(QStringLiteral("TCP/IP"));
        page.item("IPAddress")->setValue(QStringLiteral("127.0.0.1"));
        QVERIFY(page.validate(m_factory->getList()));
        const QJsonObject json = page.toJson();
        // The page takes the label "TCP/IP" but stores the number 2, and the IP port, never set
        // here, comes out as its default.
        QCOMPARE(json.value("Port").toInt(), 2);
        QCOMPARE(json.value("IPPort").toString(), QStringLiteral("5555"));

        Kkt::IDevice *device = added(*m_factory, json);
        QVERIFY(qobject_cast<Atol::KktDevice *>(device));
        // Connecting goes on after the factory has returned the device, so the connection state
        // and model name are checked only once scanning is over.
        QVERIFY(QTest::qWaitFor([&] { return !device->isScanning(); }, 30000));
        QVERIFY(device->kktConnected());
        QCOMPARE(device->model_name, QStringLiteral("АТОЛ Симулятор"));
        // The unchecked cast is valid because the qobject_cast above has already proved the type.
        static_cast<Atol::KktDevice *>(device)->setPolling(3, 10);

        QSignalSpy started(m_factory.get(), &Kkt::IFactory::deviceStartExecute);
        QSignalSpy ended(m_factory.get(), &Kkt::IFactory::deviceEndExecute);
        // Connecting has already put requests in the log; this count lets the test skip them
        // later.
        const int before = sentTasks().size();
        const auto parser = Kkt::DeviceRegistry::instance()->parserFor(device->deviceType());
        QVERIFY(parser);

        QCOMPARE(run(device, new Kkt::OpenShiftTask).errorCode, 0);
        const PromiseAnswer sold = run(device, saleTask());
        QCOMPARE(sold.errorCode, 0);
        const KktSellResult fiscal = parser->sellAnswereParser(sold.answer.object());
        QVERIFY(fiscal.documentNumber > 0);
        QCOMPARE(fiscal.documentSign.size(), 10);
        // The parser returns the total in hundredths again, the same 39000 that saleTask() adds up
        // to.
        QCOMPARE(fiscal.total, 39000.0);
        QVERIFY(fiscal.dateTime > 0);

        // The return carries the sale's fiscal sign as an attribute line.
        Kkt::BaseSellTask *refund = saleTask();
        refund->operationType = Kkt::BaseSellTask::TYPE_RETURN;
        auto *sign = new Kkt::AttributeItem;
        sign->value = fiscal.documentSign;
        // Appended after the two goods lines, so it must arrive as item 2 of the return.
        refund->items << sign;
        QCOMPARE(run(device, refund).errorCode, 0);
        Kkt::BaseSellTask *correction = saleTask();
        correction->correction = true;
        correction->correctionBaseNumber = QStringLiteral("12");
        QCOMPARE(run(device, correction).errorCode, 0);

        QCOMPARE(run(device, new Kkt::CashInTask(5000)).errorCode, 0);
        QCOMPARE(run(device, new Kkt::XReportTask).errorCode, 0);
        QCOMPARE(run(device, new Kkt::OpenCashDrawTask).errorCode, 0);
        QCOMPARE(run(device, new Kkt::SyncDataTimeTask).errorCode, 0);

        QImage logo(64, 16, QImage::Format_RGB32);
        logo.fill(Qt::black);
        auto document = QSharedPointer<Printing::AbstractPrintableDocument>(new TestDocument(
            Printing::Predcheck, {new Printing::Text(QStringLiteral("Счёт"), Qt::AlignCenter),
                                  new Printing::Image(Printing::AbstractPrintableDocument::imageToBase64Png(logo), 384)}));
        // The same document is printed twice: mode 1 sends its elements one by one, mode 0 sends
        // the page drawn as a single picture. Hence two items or more in task 8 below and exactly
        // one in task 9.
        QCOMPARE(run(device, new Kkt::PrintTask(document, 384, 1)).errorCode, 0);
        QCOMPARE(run(device, new Kkt::PrintTask(document, 384, 0)).errorCode, 0);
        QCOMPARE(run(device, new Kkt::CloseShiftTask).errorCode, 0);

        // The core's own status refreshes may ride along; they are not the point here.
        QList<QJsonObject> tasks;
        for (const QJsonObject &task : sentTasks().mid(before)) {
            if (!task.value("type").toString().startsWith(QLatin1String("get")))
                tasks << task;
        }
        QStringList types;
        for (const QJsonObject &task : tasks)
            types << task.value("type").toString();
        // The indexes used below rest on this order: 1 is the sale, 2 the return, 8 and 9 the two
        // prints.
        QCOMPARE(types, (QStringList{"openShift", "sell", "sellReturn", "sellCorrection", "cashIn", "reportX",
                                     "openCashDrawer", "setDateTime", "nonFiscal", "nonFiscal", "closeShift"}));
        const QJsonArray saleItems = tasks.at(1).value("items").toArray();
        QCOMPARE(saleItems.at(0)["imcParams"]["itemEstimatedStatus"].toInt(), 1);
        QCOMPARE(saleItems.at(1)["industryInfo"][0]["industryAttribute"].toString(), QStringLiteral("mode=horeca"));
        QCOMPARE(tasks.at(2).value("items").toArray().at(2)["value"].toString(), fiscal.documentSign);
        // The same marked line is sent with status 1 when sold and 3 when returned.
        QCOMPARE(tasks.at(2).value("items").toArray().at(0)["imcParams"]["itemEstimatedStatus"].toInt(), 3);
        QCOMPARE(tasks.at(8)["items"][1]["type"].toString(), QStringLiteral("pixels"));
        QCOMPARE(tasks.at(9)["items"].toArray().size(), 1);

        // Every journaled task reached the relays, paired.
        QTRY_COMPARE(ended.size(), 11);
        // The wait is on the end signals, which may come after the answer; by then the start
        // signals must be complete too. Exactly 11 also means that status refreshes raise neither
        // signal.
        QCOMPARE(started.size(), 11);
        QCOMPARE(started.at(1).at(0).toString(), device->uuid);
        QCOMPARE(started.at(1).at(2).toString(), QStringLiteral("Sell"));
        // Argument 1 ties a start to its end, so equal values show that entry 1 in both lists is
        // the same sale.
        QCOMPARE(started.at(1).at(1), ended.at(1).at(1));

        // Marking codes through the same register.
        QCOMPARE(run(device, new Kkt::CheckMarkCodeTask("0104\x1d" "93ab")).answer.object().value("ready").toBool(),
                 true);
        // Runs after the signal counts were compared, so these tasks can't disturb the expected
        // 11.
        QCOMPARE(run(device, new Kkt::AcceptMarkCodesTask({"0104\x1d" "93ab"})).errorCode, 0);
    }

    void theMockTakesTheSameSale()
    {
        FakeBluetoothAgent *agent = new FakeBluetoothAgent;
        StubKktSettings page(agent);
        page.load();
        page.item("name")->setValue(QStringLiteral("Тренировка"));
        QVERIFY(page.validate(m_factory->getList()));
        QJsonObject json = page.toJson();
        // With this flag the factory delivers a Mock::KktDevice from otherwise ordinary page
        // settings.
        json.insert("is_mock", true);
        Kkt::IDevice *device = added(*m_factory, json);
        QVERIFY(qobject_cast<Mock::KktDevice *>(device));

        const PromiseAnswer sold = run(device, saleTask());
        QCOMPARE(sold.errorCode, 0);
        const auto parser = Kkt::DeviceRegistry::instance()->parserFor(device->deviceType());
        QCOMPARE(parser->sellAnswereParser(sold.answer.object()).total, 39000.0);

        Kkt::BaseSellTask *bad = saleTask();
        // 50000 by a cashless type against a 39000 receipt would need 11000 in change, which only
        // cash can give.
        bad->payments = {Kkt::PaymentItem{1, 50000}};
        const PromiseAnswer refused = run(device, bad);
        QCOMPARE(refused.errorCode, -1);
        QCOMPARE(refused.error, QStringLiteral("Сумма для оплаты превышает чек, сдача невозможна"));
        // A refusal is a definite answer, so the sale must not be reported as one that may have
        // gone through.
        QVERIFY(!refused.outcomeUnknown);
    }

private:
    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<RepoKktFactory> m_factory;
};

// Drawing a document's text into a picture needs a GUI application object, which
// QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestAtolEndToEnd)
#include "tst_atolendtoend.moc"
