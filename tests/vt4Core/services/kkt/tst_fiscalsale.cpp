/*
 * Sells receipts through FiscalKktService on a mock register and checks what ends up in the
 * database, in the pending sales file and in the log. A sale travels from the service to the
 * register as a task, and its answer becomes a receipt_fiscal row; while the outcome is unknown, a
 * pending entry keeps the receipt from being sent again. init() gives each test a new database,
 * directory and set of services. TestMock is steered through static members, because the device
 * registry creates the device and the tests hold no pointer to it. Line splitting and the receipt
 * model are also tested on their own.
 */
#include "appenv.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "kkt/atol/atolanswereparser.h"
#include "kkt/deviceregistry.h"
#include "kkt/kktexception.h"
#include "kkt/mock/mockkkt.h"
#include "kktPrintingShared/money.h"
#include "models/legalentitymodel.h"
#include "models/usermodel.h"
#include "printing/primitive.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/pointconfig.h"
#include "services/kkt/fiscalkktservice.h"
#include "services/kkt/kktservice.h"
#include "services/kkt/printkktreceipt.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QUuid>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <memory>

using Kkt::AggregatedItems;
using Kkt::ItemsAggregator;
using Kkt::ReceiptItem;

namespace {

QStringList g_lines;
void captureLine(const QString &message, const char *, const char *, int, int level)
{
    // The level comes first so that a filter such as "3 [KKT] op=sell" can match it too. The
    // message is put in last, so a %1 inside it is not taken for a placeholder.
    g_lines << QStringLiteral("%1 %2").arg(level).arg(message);
}

// How the register answers a sale.
struct SaleReply {
    // Register hands the sale to the base mock, Drop lets it time out, and Answer sends back the
    // code, error and answer below.
    enum Mode { Register, Drop, Answer } mode = Register;
    int code = 0;
    QString error;
    QJsonDocument answer;
};

// The mock register with a hand on its sales: it counts every sale that reached it and may drop
// the answer (registered, the answer lost) or answer as told.
class TestMock : public Mock::KktDevice
{
public:
    // A dropped sale ends by this timeout, so half a second keeps those tests short.
    explicit TestMock(const QJsonObject &settings) : Mock::KktDevice(settings) { setTaskTimeoutMs(500); }

    static inline std::atomic<int> documents{0};
    static inline SaleReply reply;
    // Shared ownership keeps the task alive after the sale, so a test can still look at its items
    // and primitives.
    static inline QSharedPointer<Kkt::ITask> lastSale;

    void taskExecute(const QSharedPointer<Kkt::ITask> &task) override
    {
        // Tasks other than sales pass through whatever the reply says, so service traffic keeps
        // working while a sale is being dropped. A return arrives as a Sell task as well and
        // differs by its operationType.
        if (task->type != Kkt::ITask::Sell || reply.mode == SaleReply::Register) {
            if (task->type == Kkt::ITask::Sell) {
                ++documents;
                lastSale = task;
            }
            Mock::KktDevice::taskExecute(task);
            return;
        }
        lastSale = task;
        if (reply.mode == SaleReply::Drop) {
            ++documents;
            return; // registered; the answer never comes
        }
        // Code 0 means that a document was printed, even if the answer is incomplete; an error
        // code adds nothing to the count.
        if (reply.code == 0)
            ++documents;
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The start and end signals share one id, so the two can be matched; _taskExecuted carries
        // the task itself. The tests that expect a completed kkt_task row use this path as well.
        Q_EMIT taskStartExecute(id, task->getNameTask(), QJsonDocument(QJsonObject{{"type", task->getNameTask()}}));
        Q_EMIT taskEndExecute(id, reply.answer, reply.code, reply.error);
        Q_EMIT _taskExecuted(task, reply.answer, reply.code, reply.error);
    }
};

// Must match the legal_entity row from init(), whose id 7 ties the register to the receipts.
const QString kLegal = QStringLiteral("le-1");

Receipt receiptOf(const QString &uuid, const QString &orderUuid = QStringLiteral("o-1"))
{
    Receipt receipt;
    receipt.uuid = uuid;
    receipt.legal_entity_uuid = kLegal;
    receipt.taxation = QStringLiteral("osn");
    receipt.order_uuid = orderUuid;
    return receipt;
}

// Returns the message of the AppException that the future carries, or an empty string on success.
// waitForFinished() rethrows the stored exception; one of another type is not caught here and goes
// on to the caller.
QString failureOf(QFuture<void> future)
{
    try {
        future.waitForFinished();
    } catch (const AppException &e) {
        return e.message();
    }
    return QString();
}

QStringList texts(const QList<Printing::Primitive *> &primitives)
{
    QStringList out;
    for (const Printing::Primitive *primitive : primitives) {
        // The cast below is valid only for Text primitives, so others are skipped by their type
        // first.
        if (primitive->type == Printing::PrimitiveType::Text)
            out << static_cast<const Printing::Text *>(primitive)->text;
    }
    return out;
}

// Builds a line with amounts in kopecks, so 1001 stands for 10.01. The fixed name is what
// recipeNameOnlyOnSplitParts() expects in front of the brackets.
ReceiptItem line(bool bulk, double quantity, int price, int total, int discount = 0)
{
    ReceiptItem item;
    item.name = QStringLiteral("Товар");
    item.isBulk = bulk;
    item.quantity = quantity;
    item.priceAmount = price;
    item.totalAmount = total;
    item.totalDiscount = discount;
    return item;
}

} // namespace

// Owns everything a test needs, with the members declared from the database up to the fiscal
// service that rests on the others. cleanup() releases them in the opposite direction.
class TstFiscalSale : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    // Holds pending.json. A new directory per test means that no entry is carried over from the
    // test before.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<Kkt::Service> m_kkt;
    std::unique_ptr<FiscalKktService> m_fiscal;

    QVariant scalar(const QString &sql) const { return m_db->scalar(sql); }
    int count(const QString &sql) const { return scalar(sql).toInt(); }

    // A paid receipt: two plain lines merged, a weighed line, two marked lines (one of them
    // checked twice), cash and card payments. Lines total 1000 + 1001 + 2 * 500 = 3001.
    bool addReceipt(const QString &uuid)
    {
        const QString u = uuid;
        // arg() replaces every %1 in a statement, so r-1 gives line uuids r-1-a to r-1-e. The
        // weighed line is 0.355 x 2820 = 1001.1, stored as 1001, which makes it one that has to be
        // split. The payments, 1001 in cash and 2000 by card, add up to the same 3001 as the
        // lines.
        return m_db->execAll({
            QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_uuid, taxation, is_paid)"
                           " VALUES ('%1', 's-1', 'o-1', 'le-1', 'osn', 1)").arg(u),
            QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total,"
                           " discount_amount, discount_receipt, created_at) VALUES"
                           " ('%1-a', '%1', 1, 500, 1, 500, 0, 0, 1), ('%1-b', '%1', 1, 500, 1, 500, 0, 0, 2),"
                           " ('%1-c', '%1', 2, 2820, 0.355, 1001, 0, 0, 3)").arg(u),
            QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total,"
                           " discount_amount, discount_receipt, markcode, created_at) VALUES"
                           " ('%1-d', '%1', 3, 500, 1, 500, 0, 0, 'code-1', 4),"
                           " ('%1-e', '%1', 3, 500, 1, 500, 0, 0, 'code-2', 5)").arg(u),
            QStringLiteral("INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, amount) VALUES"
                           " ('%1-p1', 1, '%1', 1001), ('%1-p2', 2, '%1', 2000)").arg(u),
        });
    }

    // Brings the services up in the order they depend on each other: the environment with its
    // cashier, the models, the register service, then the fiscal service. The tables must be
    // filled by now, since the models and the register list are loaded from them.
    void startServices()
    {
        m_env = std::make_unique<AppEnv>();
        User cashier;
        cashier.id = 1;
        cashier.lastname = QStringLiteral("Петров");
        cashier.firstname = QStringLiteral("Иван");
        m_env->user.set(cashier);
        QVERIFY(waitForFuture(m_env->legalEntityModel.update()));
        QVERIFY(waitForFuture(m_env->userModel.update()));
        m_kkt = std::make_unique<Kkt::Service>(m_env.get());
        m_kkt->run();
        // The register shows up some time after run(). A sale started before that could fail with
        // "ККТ не выбран" for want of a register.
        QTRY_COMPARE_WITH_TIMEOUT(m_kkt->kktCount(), 1, 30000);
        m_fiscal = std::make_unique<FiscalKktService>(m_env.get(), m_kkt.get(), nullptr, nullptr);
        // fileLeftByAnEarlierRun() writes its entries to this same path, so the two names must
        // agree.
        m_fiscal->setPendingSalesPath(m_dir->filePath(QStringLiteral("pending.json")));
    }

    // Sells and waits for the end, returning the future so that failureOf() can read the outcome.
    // A failed sale still counts as finished here; QVERIFY only catches one that never ends.
    QFuture<void> sell(const QString &uuid, const QJsonObject &args = {})
    {
        const QFuture<void> future = m_fiscal->standardSell(receiptOf(uuid), args);
        // QVERIFY leaves the function with a bare return, which does not compile in one that
        // returns a QFuture, hence the void lambda around it.
        [&] { QVERIFY(waitForFuture(future)); }();
        return future;
    }

private Q_SLOTS:
    // The registry and the logger hook are global, so they are set once for the whole run. init()
    // then clears the state that TestMock and g_lines gather.
    void initTestCase()
    {
        Kkt::DriverEntry entry;
        entry.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new TestMock(settings); };
        entry.deviceType = Kkt::IDevice::Atol;
        // The Atol parser reads the mock's answers, so the ones made up in the tests follow its
        // layout, with the figures under fiscalParams.
        entry.answerParser = [] { return std::make_shared<AtolAnswereParser>(); };
        Kkt::DeviceRegistry::instance()->registerMock(std::move(entry));
        Logger::writeToDb = &captureLine;
    }

    void init()
    {
        g_lines.clear();
        // Static members outlive a test, so without this reset a Drop reply or a document count
        // would leak into the next one.
        TestMock::documents = 0;
        TestMock::reply = SaleReply();
        TestMock::lastSale.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(CumulativeMigration().up(m_db->db()));
        // Receipts name their legal entity by the uuid le-1 while the register names it by the id
        // 7; the legal_entity row joins the two. code-1 has two checks, at 100 and 200, and code-2
        // has none, which receiptModelReadsLinesPaymentsAndChecks() relies on.
        QVERIFY(m_db->execAll({
            QStringLiteral("INSERT INTO legal_entity (id, uuid, name) VALUES (7, 'le-1', 'ООО Ромашка')"),
            QStringLiteral("INSERT INTO user_general (id, firstname, lastname, is_active) VALUES (1, 'Иван', 'Петров', 1)"),
            QStringLiteral("INSERT INTO payment_type (id, type, name, icon) VALUES (1, 'cash', 'Наличные', ''),"
                           " (2, 'card', 'Карта', '')"),
            QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position,"
                           " created_at, updated_at) VALUES (1, 'm1', 'Чай', 500, 0, 1, 0, 0, 0, 0),"
                           " (2, 'm2', 'Сыр', 2820, 1, 1, 0, 0, 0, 0), (3, 'm3', 'Вода', 500, 0, 1, 0, 0, 0, 0)"),
            QStringLiteral("INSERT INTO chz_logs (req_id, req_timestamp, code, inst, version, is_sync) VALUES"
                           " ('old', '100', 'code-1', 'i0', 'v0', 0), ('new', '200', 'code-1', 'i1', 'v1', 0)"),
            QStringLiteral("INSERT INTO `order` (uuid, number) VALUES ('o-1', '17'), ('o-2', '99')"),
            QStringLiteral("INSERT INTO kkt (uuid, type, name, data, legal_entity_id, created_at, updated_at)"
                           " VALUES ('kkt-1', 'atol', 'Касса', '{\"is_mock\": true}', 7, 1, 1)"),
        }));
        QVERIFY(addReceipt(QStringLiteral("r-1")));
        QVERIFY(addReceipt(QStringLiteral("r-2")));
        startServices();
    }

    // Order matters: the fiscal service holds a pointer to the register service, and both hold one
    // to the environment. Work still running in the global pool is waited for before the
    // environment and the database go, as it may be using them.
    void cleanup()
    {
        m_fiscal.reset();
        m_kkt.reset();
        QThreadPool::globalInstance()->waitForDone();
        m_env.reset();
        m_db.reset();
    }

    // --- Line splitting ---

    void splitLines_data()
    {
        QTest::addColumn<ReceiptItem>("item");
        QTest::addColumn<bool>("split");
        // quantity x price = total, per part
        QTest::addColumn<QStringList>("parts");

        // 1001 / 0.355 is about 2819.7, so no whole price gives the total. At 2819 the parts come
        // to 28.19 and 972.555, rounded to 28 and 973, which is 1001 again.
        QTest::newRow("weighed_0.355_at_28.20_total_10.01")
            << line(true, 0.355, 2820, 1001) << true << QStringList{"0.01x2819=28", "0.345x2819=973"};
        // Here the parts get different prices: 0.1 x 114 = 11.4 gives 11 and 1.4 x 116 = 162.4
        // gives 162, together 173.
        QTest::newRow("weighed_1.5_at_1.15_total_1.73")
            << line(true, 1.5, 115, 173) << true << QStringList{"0.1x114=11", "1.4x116=162"};
        QTest::newRow("weighed_exact_total_stays") << line(true, 2, 150, 300) << false << QStringList{};
        // 0.01 x 2820 rounds to 28 rather than 29, yet the line stays whole: a split takes off a
        // part of at least 0.01, and nothing would be left for the other.
        QTest::newRow("weighed_0.01_never_split") << line(true, 0.01, 2820, 29) << false << QStringList{};
        // With no quantity there is no price per unit to derive, so a total of 5 is left as it is.
        QTest::newRow("weighed_zero_never_split") << line(true, 0, 0, 5) << false << QStringList{};
        QTest::newRow("merged_2_total_301") << line(false, 2, 150, 301) << true << QStringList{"1x150=150", "1x151=151"};
        // 1003 is 5 x 200 with 3 left over, so three units cost one more and the other two keep
        // 200.
        QTest::newRow("merged_5_total_1003")
            << line(false, 5, 200, 1003) << true << QStringList{"2x200=400", "3x201=603"};
        QTest::newRow("merged_divisible_stays") << line(false, 3, 100, 300) << false << QStringList{};
        QTest::newRow("single_plain_line_stays") << line(false, 1, 333, 333) << false << QStringList{};
    }

    // The parts of a split line add up to its total, each part at a price the register can
    // multiply out exactly.
    void splitLines()
    {
        QFETCH(ReceiptItem, item);
        QFETCH(bool, split);
        QFETCH(QStringList, parts);

        const AggregatedItems result = ItemsAggregator::aggreateItems(item);
        QCOMPARE(result.split, split);
        if (!split)
            return;
        const auto describe = [](const ReceiptItem &part) {
            // arg() prints a double with six significant digits, so noise from subtracting
            // quantities does not spoil a compare with 0.345.
            return QStringLiteral("%1x%2=%3").arg(part.quantity).arg(part.priceAmount).arg(part.totalAmount);
        };
        QCOMPARE((QStringList{describe(result.first), describe(result.second)}), parts);
        QCOMPARE(result.first.totalAmount + result.second.totalAmount, item.totalAmount);
    }

    void splitDiscount_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("discount");
        QTest::addColumn<int>("firstDiscount");
        QTest::addColumn<int>("secondDiscount");
        // The first part takes its share rounded down, 100 x 700 / 1001 = 69.9, so 69, and the
        // second takes the rest, 31. Nothing is lost to rounding that way.
        QTest::newRow("700_301_discount_100") << 700 << 301 << 100 << 69 << 31;
        QTest::newRow("150_151_discount_1") << 150 << 151 << 1 << 0 << 1;
        // No share can be worked out from a zero sum, so the whole discount falls to the second
        // part.
        QTest::newRow("zero_totals") << 0 << 0 << 10 << 0 << 10;
    }

    void splitDiscount()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, discount);
        // Both parts come in with the full discount, as copies of one line would, and
        // splitDiscount() replaces it in place with their shares.
        ReceiptItem a = line(true, 1, first, first, discount);
        ReceiptItem b = line(true, 1, second, second, discount);
        ItemsAggregator::splitDiscount(a, b);
        QTEST(a.totalDiscount, "firstDiscount");
        QTEST(b.totalDiscount, "secondDiscount");
    }

    void recipeNameOnlyOnSplitParts()
    {
        // 1.5 x 115 = 172.5 differs from 173 so the line is split, and the parts carry the recipe
        // name in brackets. The JSON line below multiplies out exactly and keeps its bare name.
        ReceiptItem split = line(true, 1.5, 115, 173);
        split.recipeName = QStringLiteral("большой");
        QCOMPARE(ItemsAggregator::aggreateItems(split).first.name, QStringLiteral("Товар(большой)"));

        Kkt::PrintKktReceipt model;
        QVERIFY(waitForFuture(model.init(QJsonObject{
            {"items", QJsonArray{QJsonObject{{"name", "Чай"}, {"recipe_name", "большой"}, {"price_amount", 100},
                                             {"total_amount", 100}, {"quantity", 1}}}}})));
        QCOMPARE(model.items.size(), 1);
        QCOMPARE(static_cast<ReceiptItem *>(model.items.first())->name, QStringLiteral("Чай"));
    }

    // --- The receipt read from the database ---

    void receiptModelReadsLinesPaymentsAndChecks()
    {
        Kkt::PrintKktReceipt model;
        model.receiptUuid = QStringLiteral("r-1");
        // Added to the cash payment only: 1001 + 200 = 1201, while the card stays at 2000.
        model.change = 200;
        QVERIFY(waitForFuture(model.init()));

        QStringList payments;
        for (const Kkt::PaymentItem &payment : model.payments)
            payments << QStringLiteral("%1:%2").arg(payment.type).arg(payment.amount);
        // Sorted so that the check does not depend on the order in which payments are read.
        payments.sort();
        QCOMPARE(payments, (QStringList{"0:1201", "1:2000"})); // cash with the change, card as cashless

        QStringList lines;
        for (const Kkt::IItem *item : model.items) {
            // The cast holds because a plain sale has just receipt lines here; a return puts an
            // AttributeItem first.
            const auto *l = static_cast<const ReceiptItem *>(item);
            lines << QStringLiteral("%1 %2x%3=%4 %5").arg(l->name).arg(l->quantity).arg(l->priceAmount).arg(l->totalAmount).arg(l->reqId);
        }
        // The two plain tea lines merge into one with quantity 2. The marked water lines have the
        // same price but stay apart, since each has its own code and its own check. The weighed
        // line comes out as its two parts.
        const QStringList expected{
            QStringLiteral("Чай 2x500=1000 "),
            QStringLiteral("Сыр 0.01x2819=28 "),
            QStringLiteral("Сыр 0.345x2819=973 "),
            QStringLiteral("Вода 1x500=500 new"), // the newest check of its code
            QStringLiteral("Вода 1x500=500 "),    // a code never checked
        };
        QCOMPARE(lines, expected);
    }

    void uuidWithAQuoteMatchesNothing()
    {
        Kkt::PrintKktReceipt model;
        // Pasted into the SQL text, this would make the condition true for every row; empty lists
        // show that it is compared as a plain value.
        model.receiptUuid = QStringLiteral("r-1' OR '1'='1");
        QVERIFY(waitForFuture(model.init()));
        QVERIFY(model.items.isEmpty());
        QVERIFY(model.payments.isEmpty());
    }

    // --- The sale ---

    void sellEndToEnd()
    {
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"), {{"change", 0}})), QString());

        QCOMPARE(count("SELECT COUNT(*) FROM receipt_fiscal"), 1);
        QCOMPARE(scalar("SELECT type FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toString(), QStringLiteral("sell"));
        QCOMPARE(count("SELECT kkt_total FROM receipt_fiscal WHERE receipt_uuid = 'r-1'"), 3001);
        QVERIFY(!scalar("SELECT kkt_doc_sign FROM receipt_fiscal").toString().isEmpty());
        QCOMPARE(count("SELECT COUNT(*) FROM sync WHERE name = 'receipt_fiscal'"), 1);
        // The journal row and its sync row may be written after the sale's future has finished, so
        // they are polled for rather than read once.
        QTRY_COMPARE(count("SELECT COUNT(*) FROM kkt_task WHERE name = 'Sell' AND is_completed = 1"), 1);
        QTRY_COMPARE(count("SELECT COUNT(*) FROM sync WHERE name = 'kkt_task' AND entity_uuid IN"
                           " (SELECT uuid FROM kkt_task WHERE name = 'Sell')"),
                     1);
        // Once the fiscal row is stored, the entry has done its work and must be gone.
        QVERIFY(m_fiscal->pendingSales().all().isEmpty());

        // Sold once: the next call succeeds at once without a second document.
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), QString());
        QCOMPARE(TestMock::documents.load(), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM receipt_fiscal"), 1);
        QVERIFY(g_lines.filter(QStringLiteral("status=already-registered")).size() == 1);
    }

    void returnPrintsItsOwnOrderNumber()
    {
        PointConfig point;
        point.is_print_order_number_on_fiscal = true;
        m_env->pointConfig.set(point);
        Order current;
        current.uuid = QStringLiteral("o-2");
        current.number = QStringLiteral("99");
        // The current order is deliberately another one, number 99, while both receipts belong to
        // o-1. The slip must show 17, taken from the receipt's order.
        m_env->currentOrder.set(current);
        // The return looks up the fiscal sign of the original sale, so r-1 needs its sell row
        // beforehand. That sign is then expected as the first, printed item of the task.
        QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt_fiscal (uuid, receipt_uuid, type, kkt_doc_sign)"
                                              " VALUES ('f-0', 'r-1', 'sell', '123456')")}));

        const QFuture<void> done =
            m_fiscal->standardSellReturn(receiptOf(QStringLiteral("r-1")), receiptOf(QStringLiteral("r-2")), {});
        QVERIFY(waitForFuture(done));
        QCOMPARE(failureOf(done), QString());

        QCOMPARE(scalar("SELECT type FROM receipt_fiscal WHERE receipt_uuid = 'r-2'").toString(),
                 QStringLiteral("sellReturn"));
        const auto *task = static_cast<const Kkt::BaseSellTask *>(TestMock::lastSale.data());
        QCOMPARE(task->operationType, Receipt::TYPE_RETURN);
        QVERIFY(texts(task->primitivesAfter).contains(QStringLiteral("ЗАКАЗ №17")));
        const auto *sign = static_cast<const Kkt::AttributeItem *>(task->items.first());
        QCOMPARE(sign->kind, int(Kkt::IItem::Attribute));
        QCOMPARE(sign->value, QStringLiteral("123456"));
        QVERIFY(sign->print);
    }

    // The register registers the sale and the answer is lost: the receipt waits for the
    // operator; every other receipt sells on the same register meanwhile.
    void lostAnswerIsNeverSoldTwice()
    {
        TestMock::reply.mode = SaleReply::Drop;
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), QStringLiteral("Нет ответа от ККТ"));
        QVERIFY(m_fiscal->pendingSales().find(QStringLiteral("r-1")).has_value());

        // The register would answer normally from here on, so the refusal of r-1 comes from its
        // pending entry alone. The document count staying at 1 shows that the task was not sent.
        TestMock::reply = SaleReply();
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), QStringLiteral("Результат продажи на ККТ неизвестен, проверьте ККТ"));
        QCOMPARE(TestMock::documents.load(), 1);
        QCOMPARE(failureOf(sell(QStringLiteral("r-2"))), QString());
        QCOMPARE(TestMock::documents.load(), 2);

        // The operator confirms the sale and supplies its figures, which are stored as the fiscal
        // row. The last sale of r-1 then finds that row and ends at once.
        QFuture<void> resolved = m_fiscal->resolvePendingSale(
            QStringLiteral("r-1"), true,
            {{"kkt_doc_number", 41}, {"kkt_doc_sign", "777"}, {"kkt_receipt_number", 3}, {"kkt_total", 3001},
             {"kkt_shift_number", 2}});
        QVERIFY(waitForFuture(resolved));
        QCOMPARE(failureOf(resolved), QString());
        QCOMPARE(scalar("SELECT kkt_doc_sign FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toString(),
                 QStringLiteral("777"));
        QCOMPARE(g_lines.filter(QStringLiteral("op=resolve status=sold")).size(), 1);

        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), QString());
        QCOMPARE(TestMock::documents.load(), 2); // r-1 went to the register once
    }

    void resolvedAsNotSoldSellsAgain()
    {
        TestMock::reply.mode = SaleReply::Drop;
        sell(QStringLiteral("r-1"));
        // False means the register has no such document, so the entry is dropped without a fiscal
        // row and the receipt may be sent again.
        QVERIFY(waitForFuture(m_fiscal->resolvePendingSale(QStringLiteral("r-1"), false)));
        QVERIFY(m_fiscal->pendingSales().all().isEmpty());

        TestMock::reply = SaleReply();
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), QString());
        QCOMPARE(count("SELECT COUNT(*) FROM receipt_fiscal WHERE receipt_uuid = 'r-1'"), 1);
    }

    // The last column tells whether the outcome stays in doubt. -3, -9 and a refusal by the
    // register mean that nothing was registered, so the entry goes. After -6, or a success without
    // complete fiscal data, a document may exist, so the entry stays.
    void pendingEntryAfterAnswer_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonDocument>("answer");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("kept");

        QTest::newRow("unreachable_-3") << -3 << QStringLiteral("Нет связи с ККТ") << QJsonDocument()
                                        << QStringLiteral("Нет связи с ККТ") << false;
        QTest::newRow("unsupported_-9") << -9 << QStringLiteral("Не поддерживается") << QJsonDocument()
                                        << QStringLiteral("Не поддерживается") << false;
        QTest::newRow("register_refusal") << 136 << QStringLiteral("Смена превысила 24 часа") << QJsonDocument()
                                          << QStringLiteral("Смена превысила 24 часа") << false;
        QTest::newRow("driver_-6") << -6 << QStringLiteral("Ошибка обмена") << QJsonDocument()
                                   << QStringLiteral("Ошибка обмена") << true;
        QTest::newRow("cut_short_success") << 0 << QString() << QJsonDocument()
                                           << QStringLiteral("Неполный ответ ККТ") << true;
        QTest::newRow("success_without_sign")
            << 0 << QString()
            << QJsonDocument(QJsonObject{{"fiscalParams", QJsonObject{{"fiscalDocumentNumber", 5}, {"total", 30.01}}}})
            << QStringLiteral("Неполный ответ ККТ") << true;
    }

    // An entry goes only when the register surely did not register the sale.
    void pendingEntryAfterAnswer()
    {
        QFETCH(int, code);
        QFETCH(QString, error);
        QFETCH(QJsonDocument, answer);
        QFETCH(QString, failure);
        QFETCH(bool, kept);

        TestMock::reply = {SaleReply::Answer, code, error, answer};
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), failure);
        const std::optional<Kkt::PendingSale> entry = m_fiscal->pendingSales().find(QStringLiteral("r-1"));
        QCOMPARE(entry.has_value(), kept);
        if (kept) {
            // Sets this entry apart from the one a lost answer leaves behind: an answer did come,
            // but it does not settle the sale.
            QVERIFY(entry->answered);
            QCOMPARE(entry->kktUuid, QStringLiteral("kkt-1"));
            // Taken from the receipt's lines, since two of the kept cases have an empty answer and
            // no total to read.
            QCOMPARE(entry->total, 3001);
        }
        QCOMPARE(count("SELECT COUNT(*) FROM receipt_fiscal"), 0);
        // The journal holds the register's answer too.
        QTRY_COMPARE(count("SELECT COUNT(*) FROM kkt_task WHERE name = 'Sell' AND completed_at IS NOT NULL"), 1);
    }

    void kktTotal_data()
    {
        QTest::addColumn<double>("total");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("mismatch");
        // 30.0099999999 x 100 is just below 3001, so cutting off the fraction would store 3000 and
        // report a false mismatch.
        QTest::newRow("a_hair_under_a_kopeck") << 30.0099999999 << 3001 << false;
        QTest::newRow("register_figures_differ") << 30.02 << 3002 << true;
    }

    // The register's total, rounded to the kopeck, is what is stored; a difference from the
    // lines is logged with both figures.
    void kktTotal()
    {
        QFETCH(double, total);
        QFETCH(bool, mismatch);
        const QJsonObject params{{"fiscalDocumentNumber", 5}, {"fiscalDocumentSign", "123"}, {"total", total}};
        TestMock::reply = {SaleReply::Answer, 0, QString(), QJsonDocument(QJsonObject{{"fiscalParams", params}})};
        // A mismatch does not fail the sale: the document exists, so its row is stored with the
        // register's figure.
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), QString());
        QTEST(count("SELECT kkt_total FROM receipt_fiscal WHERE receipt_uuid = 'r-1'"), "stored");
        const QStringList logged = g_lines.filter(QStringLiteral("3 [KKT] op=sell status=mismatch"));
        QCOMPARE(logged.size(), mismatch ? 1 : 0);
        if (mismatch)
            QVERIFY(logged.first().contains(QStringLiteral("lines=3001 kkt=3002")));
    }

    // The row could not be stored: the entry keeps the fiscal data and the next sale of that
    // receipt (or the next start) stores it, never sending it again.
    void failedRowIsStoredLaterNeverResold()
    {
        // The trigger makes each insert into receipt_fiscal fail after the register has already
        // printed, which is the moment this test is about.
        QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER refuse_fiscal BEFORE INSERT ON receipt_fiscal"
                                              " BEGIN SELECT RAISE(ABORT, 'refused'); END")}));
        QVERIFY(!failureOf(sell(QStringLiteral("r-1"))).isEmpty());
        // The sync entry must be missing too, or it would announce a row that does not exist.
        QCOMPARE(count("SELECT COUNT(*) FROM sync WHERE name = 'receipt_fiscal'"), 0);
        const std::optional<Kkt::PendingSale> entry = m_fiscal->pendingSales().find(QStringLiteral("r-1"));
        QVERIFY(entry && entry->parsed);

        QVERIFY(m_db->execAll({QStringLiteral("DROP TRIGGER refuse_fiscal")}));
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), QString());
        QCOMPARE(TestMock::documents.load(), 1);
        // The sign kept in the entry reaches the row unchanged, and the document count above is
        // still 1, so the row came from the entry and not from a second sale.
        QCOMPARE(scalar("SELECT kkt_doc_sign FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toString(),
                 entry->parsed->documentSign);
        QVERIFY(m_fiscal->pendingSales().all().isEmpty());
    }

    // A file left by an earlier run: an unanswered entry blocks its receipt; an answered one
    // is stored by run().
    void fileLeftByAnEarlierRun()
    {
        Kkt::PendingSale unanswered;
        unanswered.receiptUuid = QStringLiteral("r-1");
        unanswered.rowType = QStringLiteral("sell");
        unanswered.kktUuid = QStringLiteral("kkt-1");
        Kkt::PendingSale answered = unanswered;
        answered.receiptUuid = QStringLiteral("r-2");
        answered.answered = true;
        // Filled by position, so reordering the fields of KktSellResult would silently change what
        // this entry says. The sign, 9999, is checked below.
        answered.parsed = KktSellResult{0, 12, QStringLiteral("9999"), 1, 3001, 4};
        {
            // The service was given this path in startServices(), before the file existed, so it
            // has to pick up the entries afterwards. The inner scope ends this writer before run()
            // starts.
            Kkt::PendingSales earlier(m_dir->filePath(QStringLiteral("pending.json")));
            earlier.put(unanswered);
            earlier.put(answered);
        }

        m_fiscal->run();
        QTRY_COMPARE_WITH_TIMEOUT(count("SELECT COUNT(*) FROM receipt_fiscal WHERE receipt_uuid = 'r-2'"), 1, 30000);
        QCOMPARE(scalar("SELECT kkt_doc_sign FROM receipt_fiscal WHERE receipt_uuid = 'r-2'").toString(),
                 QStringLiteral("9999"));
        QCOMPARE(failureOf(sell(QStringLiteral("r-1"))), QStringLiteral("Результат продажи на ККТ неизвестен, проверьте ККТ"));
        // Neither receipt reached the register: r-2 was completed from the file and r-1 was
        // refused.
        QCOMPARE(TestMock::documents.load(), 0);
    }

    void saleWithoutRegisterFailsAndFreesItsLines()
    {
        Receipt receipt = receiptOf(QStringLiteral("r-1"));
        receipt.legal_entity_uuid = QStringLiteral("unknown");
        // Moves the only register to another legal entity. The second run() of the register
        // service reads the table again, and the wait below lasts until le-1 has no register.
        QVERIFY(m_db->execAll({QStringLiteral("UPDATE kkt SET legal_entity_id = 8")}));
        m_kkt->run();
        QTRY_VERIFY(m_kkt->kktByLegalEntity(kLegal) == nullptr);
        const QFuture<void> done = m_fiscal->standardSell(receiptOf(QStringLiteral("r-1")), {});
        QVERIFY(waitForFuture(done));
        QCOMPARE(failureOf(done), QStringLiteral("ККТ не выбран"));
        // Nothing was sent, so there is no doubtful outcome to remember, and an entry left here
        // would block the receipt for no reason.
        QVERIFY(m_fiscal->pendingSales().all().isEmpty());
        QCOMPARE(TestMock::documents.load(), 0);
    }
};

// The guiless main still creates a QCoreApplication, whose event loop the waits and the queued
// signals need.
QTEST_GUILESS_MAIN(TstFiscalSale)
#include "tst_fiscalsale.moc"
