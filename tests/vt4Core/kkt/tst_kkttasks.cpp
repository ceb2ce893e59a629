/*
 * Checks the task objects, receipt lines and exceptions that a cash register driver works with,
 * without a register or an emulator. Data rows build a task behind a shared pointer, and one test
 * body compares its type number, name and journal flag. Other tests move a sale between objects
 * while counting live print elements, fill a receipt line from JSON and from an SQL row, and throw
 * the exception through a future. The expected numbers and Russian texts are written out here, so
 * changing one in the program must be matched in these rows.
 */
#include "kkt/kktexception.h"
#include "kkt/tasks.h"
#include "printing/primitive.h"
#include "testsupport.h"

#include <QSqlQuery>
#include <QtConcurrent>
#include <QtTest>

namespace {

// Counts its live instances, so a test sees who deletes the print elements.
class CountedPrimitive : public Printing::Primitive
{
public:
    // Construction and destruction are the only places that touch the counter, so a leaked element
    // leaves it above zero and a double delete drives it below. It is shared by the whole program:
    // a test using it must bring it back to 0.
    CountedPrimitive() : Primitive(Printing::PrimitiveType::Text) { ++alive; }
    ~CountedPrimitive() override { --alive; }
    static inline int alive = 0;
};

// The item is created with a bare new and no parent; the task whose list receives it becomes its
// owner and deletes it.
Kkt::ReceiptItem *line(int total)
{
    auto *item = new Kkt::ReceiptItem;
    item->totalAmount = total;
    return item;
}

} // namespace

class TestKktTasks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void names_data();
    void names();
    void fiscalDocuments();
    void saleOwnsAndMovesItsLists();
    void receiptItemFromJsonAndRow();
    void exceptionTexts_data();
    void exceptionTexts();
    void exceptionCrossesThreads();
};

void TestKktTasks::names_data()
{
    // The column type must be exactly the base pointer type, since QFETCH looks data up by that
    // type. Rows therefore wrap each derived task in QSharedPointer<Kkt::ITask> before streaming
    // it.
    QTest::addColumn<QSharedPointer<Kkt::ITask>>("task");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("journaled");

    // The four sale kinds share one class and one type number, 8; only operationType changes the
    // name. The correction flag stays false in these rows, as no caller passes it.
    auto sale = [](const QString &kind, bool correction = false) {
        auto *task = new Kkt::BaseSellTask;
        task->operationType = kind;
        task->correction = correction;
        return QSharedPointer<Kkt::ITask>(task);
    };
    using P = QSharedPointer<Kkt::ITask>;
    QTest::newRow("open shift") << P(new Kkt::OpenShiftTask) << 0 << "OpenShift" << true;
    QTest::newRow("close shift") << P(new Kkt::CloseShiftTask) << 1 << "CloseShift" << true;
    QTest::newRow("cash in") << P(new Kkt::CashInTask(500)) << 2 << "CashIn" << true;
    QTest::newRow("cash out") << P(new Kkt::CashOutTask(500)) << 3 << "CashOut" << true;
    QTest::newRow("x report") << P(new Kkt::XReportTask) << 4 << "XReport" << true;
    QTest::newRow("clock") << P(new Kkt::SyncDataTimeTask) << 5 << "SyncDataTime" << true;
    QTest::newRow("cash drawer") << P(new Kkt::OpenCashDrawTask) << 6 << "OpenCashDraw" << true;
    QTest::newRow("print") << P(new Kkt::PrintTask({}, 256, 0)) << 7 << "Print" << true;
    QTest::newRow("sale") << sale("full") << 8 << "Sell" << true;
    QTest::newRow("sale return") << sale("return") << 8 << "SellReturn" << true;
    QTest::newRow("buy") << sale("buy") << 8 << "Buy" << true;
    QTest::newRow("buy return") << sale("buy_return") << 8 << "BuyReturn" << true;
    // An unrecognised kind falls back to a plain sale instead of giving an empty name.
    QTest::newRow("unknown kind sells") << sale("gift") << 8 << "Sell" << true;
    // The literal is split after \x1d because a hex escape takes as many hex digits as follow:
    // joined up, the "21" would become part of the escape.
    QTest::newRow("check mark code") << P(new Kkt::CheckMarkCodeTask("0104\x1d" "21")) << 10 << "CheckMarkCode" << false;
    // Without a name the task reports "Custom"; with one it reports that name unchanged, as the
    // next row shows. Neither is journaled by default.
    QTest::newRow("custom unnamed") << P(new Kkt::CustomTask) << 14 << "Custom" << false;
    QTest::newRow("custom named") << P(new Kkt::CustomTask("getDeviceStatus")) << 14 << "getDeviceStatus" << false;
}

void TestKktTasks::names()
{
    QFETCH(QSharedPointer<Kkt::ITask>, task);
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(bool, journaled);
    QCOMPARE(task->type, type);
    QCOMPARE(task->getNameTask(), name);
    QCOMPARE(task->journaled, journaled);
}

void TestKktTasks::fiscalDocuments()
{
    // A default sale, with no kind set, already counts as a fiscal document. The same object is
    // reused in the loop below, so operation() has to work from the current fields on each call
    // and must not remember an earlier result.
    Kkt::BaseSellTask sale;
    QVERIFY(sale.isFiscalDocument());
    QVERIFY(Kkt::CloseShiftTask().isFiscalDocument());
    QVERIFY(!Kkt::XReportTask().isFiscalDocument());
    QVERIFY(!Kkt::OpenCashDrawTask().isFiscalDocument());

    // Both inputs matter: "return" gives sellReturn with the flag off and sellReturnCorrection
    // with it on. The table covers the four kinds in both states.
    const QList<std::tuple<QString, bool, Kkt::PaymentOperation>> operations{
        {"full", false, Kkt::sell},           {"full", true, Kkt::sellCorrection},
        {"return", false, Kkt::sellReturn},   {"return", true, Kkt::sellReturnCorrection},
        {"buy", false, Kkt::buy},             {"buy", true, Kkt::buyCorrection},
        {"buy_return", false, Kkt::buyReturn}, {"buy_return", true, Kkt::buyReturnCorrection},
    };
    for (const auto &[kind, correction, operation] : operations) {
        sale.operationType = kind;
        sale.correction = correction;
        QCOMPARE(sale.operation(), operation);
    }
}

void TestKktTasks::saleOwnsAndMovesItsLists()
{
    {
        // The inner block exists so that the three tasks are destroyed before the final count is
        // taken after it.
        Kkt::BaseSellTask sale;
        QVERIFY(sale.print); // paper unless told otherwise
        // Two receipt lines make 1000 + 250 = 1250. The attribute added next sits in the same list
        // and is owned in the same way, but has no amount to add.
        sale.items << line(1000) << line(250);
        auto *attribute = new Kkt::AttributeItem;
        attribute->value = QStringLiteral("1234567890");
        sale.items << attribute;
        sale.primitivesBefore << new CountedPrimitive;
        sale.primitivesAfter << new CountedPrimitive << new CountedPrimitive;
        QCOMPARE(CountedPrimitive::alive, 3);
        QCOMPARE(sale.itemsTotal(), 1250); // the attribute adds nothing

        // Reading the source after the move is intended. The lists hold raw pointers that the task
        // deletes, so a source that kept its copies would delete the same elements a second time.
        Kkt::BaseSellTask moved(std::move(sale));
        QVERIFY(sale.items.isEmpty());
        QVERIFY(sale.primitivesAfter.isEmpty());
        QCOMPARE(moved.items.size(), 3);
        QCOMPARE(moved.items.at(2)->kind, int(Kkt::IItem::Attribute));

        // The target already owns a line worth 1, so move assignment has to release that line and
        // replace the list. A total of 1251 would mean the lists were merged.
        Kkt::BaseSellTask target;
        target.items << line(1);
        target = std::move(moved);
        QCOMPARE(target.itemsTotal(), 1250);
        QCOMPARE(CountedPrimitive::alive, 3);
    }
    // Each element was deleted once, by its last owner (the sanitizer build checks the rest).
    QCOMPARE(CountedPrimitive::alive, 0);
}

void TestKktTasks::receiptItemFromJsonAndRow()
{
    const QJsonObject json{{"name", "Пиво"},          {"price_amount", 25000},   {"total_amount", 50000},
                           {"is_bulk", true},         {"quantity", 2.0},        {"markcode", "0104\u001d21"},
                           {"measurement_code", 41},  {"vat", "vat20"},         {"menu_price", 26000},
                           {"total_discount", 2000},  {"recipe_name", "0,5 л"}, {"reqId", "r1"},
                           {"req_timestamp", "1700"}, {"cl_version", "v"},      {"cl_inst", "i"},
                           {"payment_object", 31}};
    Kkt::ReceiptItem fromJson;
    fromJson.fromRow(json);
    QCOMPARE(fromJson.kind, int(Kkt::IItem::Receipt));
    QCOMPARE(fromJson.name, QStringLiteral("Пиво"));
    QCOMPARE(fromJson.totalAmount, 50000);
    QCOMPARE(fromJson.quantity, 2.0);
    QCOMPARE(fromJson.markcode, QStringLiteral("0104\u001d21")); // as scanned
    QVERIFY(fromJson.isMarked());
    QCOMPARE(fromJson.menuPrice, 26000);
    QCOMPARE(fromJson.recipeName, QStringLiteral("0,5 л"));
    QCOMPARE(fromJson.paymentObject, 31);

    TempDatabase db;
    QSqlQuery q(db.db());
    // The query leaves out markcode and several other columns on purpose: reading a row must cope
    // with absent columns and leave those fields at their defaults.
    QVERIFY(q.exec(QStringLiteral("SELECT 'Квас' AS name, 300 AS price_amount, 900 AS total_amount, 1 AS is_bulk, "
                                  "3.0 AS quantity, 'vat10' AS vat, 350 AS menu_price, 'большой' AS recipe_name")));
    QVERIFY(q.next());
    Kkt::ReceiptItem fromRow;
    fromRow.fromRow(q);
    QCOMPARE(fromRow.name, QStringLiteral("Квас"));
    QCOMPARE(fromRow.totalAmount, 900);
    QVERIFY(fromRow.isBulk);
    QCOMPARE(fromRow.menuPrice, 350);
    QCOMPARE(fromRow.recipeName, QStringLiteral("большой"));
    // No markcode column: not a marked line.
    QVERIFY(fromRow.markcode.isEmpty());
    QVERIFY(!fromRow.isMarked());
}

void TestKktTasks::exceptionTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::newRow("-2") << -2 << "ККТ не выбран" << "Проверьте настройки ККТ";
    QTest::newRow("-3") << -3 << "ККТ не подключен" << "Проверьте ККТ";
    QTest::newRow("-4") << -4 << "Настройки ККТ не найдены" << "";
    QTest::newRow("-5") << -5 << "Не удалось запросить состояние ККТ" << "";
    QTest::newRow("-6") << -6 << "ККТ не смог выполнить задание \n Код ошибки: 1234 \nбумага кончилась" << "";
    // This is the row whose text includes the register's own code and message. The test passes
    // 1234 and the same message for every row, so the others also prove that these details stay
    // out of their texts.
    QTest::newRow("-7 unknown") << -7 << "Неизвестная ошибка ККТ" << "";
    QTest::newRow("-8 busy") << -8 << "Неизвестная ошибка ККТ" << "";
    QTest::newRow("-9") << -9 << "ККТ не поддерживает эту команду" << "";
    QTest::newRow("-10") << -10 << "Не найден пользователь ККТ" << "";
}

void TestKktTasks::exceptionTexts()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, description);
    const KktException e(KktException::KktError(code), 1234, QStringLiteral("бумага кончилась"));
    QCOMPARE(e.message(), message);
    QCOMPARE(e.description(), description);
    QCOMPARE(int(e.code()), code);
}

void TestKktTasks::exceptionCrossesThreads()
{
    // QtConcurrent stores an exception from the worker thread in the future, and result() throws
    // it again in the calling thread. That needs the class to clone and raise itself as its own
    // type; otherwise the exact type is lost on the way.
    QFuture<int> future = QtConcurrent::run([]() -> int {
        throw KktException(KktException::KktUnsupported, 7, QStringLiteral("x"));
    });
    QVERIFY(waitForFuture(future));
    try {
        future.result();
        QFAIL("no exception");
    } catch (const KktPrintingShared::AppException &e) {
        // The catch is by base reference, so the cast shows that the object is still a
        // KktException and was not cut down to its base when copied between threads.
        QVERIFY(dynamic_cast<const KktException *>(&e));
        QCOMPARE(e.message(), QStringLiteral("ККТ не поддерживает эту команду"));
    }
}

QTEST_GUILESS_MAIN(TestKktTasks)
#include "tst_kkttasks.moc"
