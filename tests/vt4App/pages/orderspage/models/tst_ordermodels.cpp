// The orders list and the order items list over a real point database: what their SQL
// lists, how rows read, and how the item models follow the orders.
#include "entities/hall.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "orderfixture.h"
#include "pages/orderspage/models/sqlorderitemsmodel.h"
#include "pages/orderspage/models/sqlordersviewmodel.h"
#include "services/env/configs/terminalconfig.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QtTest>

#include <memory>

namespace {

// "uuid number count/ready/preparing canFinish" of every row.
QStringList ordersOf(const SqlOrdersViewModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex i = model.index(row, 0);
        // The last marker has no space before it because the finish text brings its own: 3 of 3
        // ready and finishable gives "3/3/0 finish", while an order that cannot finish ends at
        // "1/0/0" with no trailing space.
        out << QStringLiteral("%1 %2 %3/%4/%5%6")
                   .arg(i.data(SqlOrdersViewModel::UuidRole).toString())
                   .arg(i.data(SqlOrdersViewModel::NumberRole).toInt())
                   .arg(i.data(SqlOrdersViewModel::ItemCountRole).toInt())
                   .arg(i.data(SqlOrdersViewModel::ItemCountReadyRole).toInt())
                   .arg(i.data(SqlOrdersViewModel::ItemCountPreparingRole).toInt())
                   .arg(i.data(SqlOrdersViewModel::CanFinishRole).toBool() ? QStringLiteral(" finish") : QString());
    }
    return out;
}

// "name quantity" of every row.
QStringList itemsOf(const SqlOrderItemsModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex i = model.index(row, 0);
        out << QStringLiteral("%1 %2")
                   .arg(i.data(SqlOrderItemsModel::MenuNameRole).toString())
                   .arg(i.data(SqlOrderItemsModel::QuantityRole).toDouble());
    }
    return out;
}

// Used where a test must show that nothing happens, since there is no change to wait for. Handling
// one event may post another, hence several rounds. It does not wait for work on a pool thread,
// which is why some checks after it also look at updating().
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for each row of its
// data, so every row starts from the same orders and can change the database freely.
class TestOrderModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void ordersListed_data();
    void ordersListed();
    void orderRowReadsEveryRole();
    void noShiftRunsNoQuery();
    void failedLoadIsFollowedByRecovery();
    void itemModelIsKeptWhileListedAndDeletedAfter();

    void itemsListed_data();
    void itemsListed();
    void itemRowReadsEveryRole();
    void quantityFollowsTheTerminalAtEachRead();
    void itemModelLoadsOnceAndFollowsItsTables();
    void itemLinesFollowTheirItems_data();
    void itemLinesFollowTheirItems();

private:
    std::unique_ptr<PointDatabase> db;
    std::unique_ptr<AppEnv> env;
};

void TestOrderModels::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

// A failed check returns from here at once, leaving env empty, and Qt Test then skips the test
// function, so no test runs with a missing database or half a fixture.
void TestOrderModels::init()
{
    db = std::make_unique<PointDatabase>();
    QVERIFY(db->ok());
    QVERIFY(db->exec(orderFixture()));
    env = std::make_unique<AppEnv>();
}

// The reverse of init(): env goes while the database is still there, so nothing that env owns
// outlives the database.
void TestOrderModels::cleanup()
{
    env.reset();
    db.reset();
}

// Each expected text is what ordersOf() writes: "oB 2 3/1/1" is order oB, number 2, with 3 items,
// 1 ready and 1 preparing. Where finish is expected, the ready count equals the item count. The
// lists are compared in order, so they fix the sorting as well.
void TestOrderModels::ordersListed_data()
{
    QTest::addColumn<QString>("shift");
    QTest::addColumn<bool>("showUnpaid");
    QTest::addColumn<QJsonArray>("departments");
    QTest::addColumn<QStringList>("orders");

    const QString a = "oA 1 3/3/0 finish", b = "oB 2 3/1/1", c = "oC 3 1/0/0", e = "oE 5 2/2/0 finish",
                  k = "oK 0 2/1/0", l = "oL 11 1/0/0";
    QTest::newRow("paid orders of the shift") << "g1" << false << QJsonArray() << QStringList{a, b, e, k, l};
    QTest::newRow("unpaid too") << "g1" << true << QJsonArray() << QStringList{a, b, c, e, k, l};
    // Counts span every department of a listed order.
    QTest::newRow("kitchen") << "g1" << false << QJsonArray{1} << QStringList{a, b, k};
    QTest::newRow("bar and an unknown department") << "g1" << false << QJsonArray{2, 99} << QStringList{b, e};
    // Neither entry may be converted or cut to a whole number. Were "1" read as 1, the kitchen
    // orders oA, oB and oK would appear; were 2.5 cut to 2, oB and oE would.
    QTest::newRow("entries that are not integers count as 0")
        << "g1" << false << QJsonArray{"1", 2.5} << QStringList{l};
    QTest::newRow("another shift") << "g2" << false << QJsonArray() << QStringList{"oJ 12 1/1/0 finish"};
    // With unpaid orders shown and no department filter, only the shift narrows the list. The text
    // would be a condition true for every order if the quote ended the value early, so an empty
    // list shows that it is compared as one value.
    QTest::newRow("a uuid with a quote matches nothing")
        << "g1' OR '1'='1" << true << QJsonArray() << QStringList{};
}

void TestOrderModels::ordersListed()
{
    QFETCH(QString, shift);
    QFETCH(bool, showUnpaid);
    QFETCH(QJsonArray, departments);
    QFETCH(QStringList, orders);

    env->terminalConfig.set(terminal(showUnpaid, departments));
    SqlOrdersViewModel model(env.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A flow opening the shift on a pool thread starts the first load.
    setFromPool(env->generalShift, generalShift(shift));
    QTRY_COMPARE(model.finishedLoads(), 1);
    QCOMPARE(ordersOf(model), orders);
}

void TestOrderModels::orderRowReadsEveryRole()
{
    SqlOrdersViewModel model(env.get());
    env->generalShift.set(generalShift("g1"));
    QTRY_COMPARE(model.finishedLoads(), 1);

    const QModelIndex first = model.index(0, 0);
    const QHash<int, QByteArray> names = model.roleNames();
    // Qt::UserRole is 256, so the roles start at 257, and 13 of them in a row end at 269. Both
    // ends are pinned because a role added in the middle would shift the numbers after it.
    QCOMPARE(names.size(), 13);
    QCOMPARE(names.value(257), "uuidRole");
    QCOMPARE(names.value(269), "itemModelRole");
    QCOMPARE(first.data(names.key("createdAtRole")).toLongLong(), 100);
    QCOMPARE(first.data(names.key("tableNameRole")).toString(), "T1");
    QCOMPARE(first.data(names.key("hallNameRole")).toString(), "Main hall");
    QCOMPARE(first.data(names.key("userFirstNameRole")).toString(), "Ann");
    QCOMPARE(first.data(names.key("userLastNameRole")).toString(), "Smith");
    QCOMPARE(first.data(names.key("statusNameRole")).toString(), "created");
    QCOMPARE(model.index(2, 0).data(names.key("statusNameRole")).toString(), "packaged");
    QCOMPARE(model.index(1, 0).data(names.key("tableNameRole")).toString(), QString());

    // 270 is one past the last role. The second check calls data() on the model itself, because an
    // invalid index knows no model and would answer with an empty value without asking it.
    QVERIFY(!first.data(270).isValid());
    QVERIFY(!model.data(model.index(-1, 0), 257).isValid());
}

void TestOrderModels::noShiftRunsNoQuery()
{
    SqlOrdersViewModel model(env.get());
    env->generalShift.set(generalShift("g1"));
    QTRY_COMPARE(model.finishedLoads(), 1);

    // An empty shift replaces g1 after a good load. The notice that follows names a table the
    // model would otherwise reload for, so only the missing shift holds the load back.
    env->generalShift.set(Shift());
    notifyFromPool<Order>(*env);
    settle();
    // finishedLoads() alone would miss a load still running on the pool, so updating() is checked
    // first. The five rows of the last load stay on show.
    QVERIFY(!model.updating());
    QCOMPARE(model.finishedLoads(), 1);
    QCOMPARE(model.rowCount(), 5);
}

void TestOrderModels::failedLoadIsFollowedByRecovery()
{
    SqlOrdersViewModel model(env.get());
    env->generalShift.set(generalShift("g1"));
    QTRY_COMPARE(model.finishedLoads(), 1);
    const QStringList before = ordersOf(model);

    QVERIFY(db->exec({"ALTER TABLE receipt_item RENAME TO receipt_item_moved"}));
    // Has to be registered before the notice: it takes the expected warning out of the output, and
    // the test fails if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(R"(\[VMODEL\]\[ORDER\] op=load status=error msg=.*receipt_item)"));
    notifyFromPool<ReceiptItem>(*env);
    // A failed load counts as finished too, which gives the test something to wait for. The rows
    // of the last good load must survive it.
    QTRY_COMPARE(model.finishedLoads(), 2);
    QCOMPARE(ordersOf(model), before);

    QVERIFY(db->exec({"ALTER TABLE receipt_item_moved RENAME TO receipt_item",
                      "UPDATE receipt_item SET status = 'ready' WHERE uuid = 'b2' OR uuid = 'b3'"}));
    notifyFromPool<ReceiptItem>(*env);
    QTRY_COMPARE(model.finishedLoads(), 3);
    // oB had 1 of 3 items ready and 1 preparing. With b2 and b3 ready it has 1 + 2 = 3 of 3, none
    // preparing, and it can be finished.
    QCOMPARE(ordersOf(model).at(1), "oB 2 3/3/0 finish");
}

void TestOrderModels::itemModelIsKeptWhileListedAndDeletedAfter()
{
    SqlOrdersViewModel model(env.get());
    env->generalShift.set(generalShift("g1"));
    QTRY_COMPARE(model.finishedLoads(), 1);

    auto itemModelAt = [&](int row) {
        return model.index(row, 0).data(SqlOrdersViewModel::ItemModelRole).value<SqlOrderItemsModel *>();
    };
    // QPointer becomes null when the object is deleted; a plain pointer could not show that at the
    // end of the test.
    QPointer<SqlOrderItemsModel> ofA = itemModelAt(0);
    QVERIFY(ofA);
    QCOMPARE(ofA->orderUuid(), "oA");
    QCOMPARE(ofA->thread(), QThread::currentThread());
    QCOMPARE(itemModelAt(0), ofA.data());
    QVERIFY(!model.cachedModel("oB")); // made only when a view asks
    QTRY_COMPARE(ofA->rowCount(), 3);

    // A new order at the top moves oA down a row: the same model follows it.
    QVERIFY(db->exec({"INSERT INTO `order` (uuid, shift_uuid, number, is_paid, created_at) VALUES ('o0', 'g1', '0', 1, 50)",
                      "INSERT INTO receipt (uuid, shift_uuid, order_uuid, type) VALUES ('r0', 'g1', 'o0', 'full')",
                      "INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, status, in_work) VALUES ('z1', 'r0', 1, 'ready', 1)"}));
    // The new order's created_at of 50 is below oA's 100, which puts it first. Both tables go in
    // one notice, so one more load is expected, not two.
    notifyFromPool<Order, ReceiptItem>(*env);
    QTRY_COMPARE(model.finishedLoads(), 2);
    QCOMPARE(itemModelAt(1), ofA.data());

    // Given, oA leaves the list and its model goes.
    QVERIFY(db->exec({"UPDATE `order` SET status = 'given' WHERE uuid = 'oA'"}));
    notifyFromPool<Order>(*env);
    QTRY_COMPARE(model.finishedLoads(), 3);
    QVERIFY(!model.cachedModel("oA"));
    // The model is out of the cache as soon as the load is applied, but the object itself may go a
    // little later in the event loop, so its end is waited for.
    QTRY_VERIFY(ofA.isNull());
}

// The plain list has 14 rows and the grouped one 12. The return receipt's Tea 1 is left out, and
// Tea 1 and Tea 2 become Tea 3, while the other two Tea 1 rows keep lines of their own.
void TestOrderModels::itemsListed_data()
{
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QJsonArray>("departments");
    QTest::addColumn<QStringList>("items");

    // Grouped: equal simple items summed; items by weight, with recipe changes, of payment
    // object 31 or of a nomenclature not sold as 'simple' stay apart; nothing returned, nothing
    // of a return receipt, nothing of a deleted receipt. Compared sorted (a group's time is one
    // of its items').
    QTest::newRow("grouped") << true << QJsonArray()
                             << QStringList{"Beer 0.5", "Beer 0.5", "Cake 1", "Salad 1", "Salad 1", "Soup 1",
                                            "Soup(Large) 1", "Tea 1", "Tea 1", "Tea 3", "Water 1", "Water 1"};
    QTest::newRow("grouped, bar only") << true << QJsonArray{2}
                                       << QStringList{"Beer 0.5", "Beer 0.5", "Water 1", "Water 1"};
    // Plain: one row per item, oldest first; an item of a return receipt that is itself not
    // returned is listed.
    QTest::newRow("plain") << false << QJsonArray()
                           << QStringList{"Tea 1", "Tea 2", "Soup(Large) 1", "Soup 1", "Beer 0.5", "Beer 0.5",
                                          "Tea 1", "Tea 1", "Tea 1", "Cake 1", "Water 1", "Water 1", "Salad 1",
                                          "Salad 1"};
    QTest::newRow("plain, bar only") << false << QJsonArray{2}
                                     << QStringList{"Beer 0.5", "Beer 0.5", "Water 1", "Water 1"};
}

void TestOrderModels::itemsListed()
{
    QFETCH(bool, grouped);
    QFETCH(QJsonArray, departments);
    QFETCH(QStringList, items);

    env->terminalConfig.set(terminal(false, departments, grouped));
    SqlOrderItemsModel model(env.get(), "oX");
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTRY_COMPARE(model.finishedLoads(), 1);
    QStringList seen = itemsOf(model);
    if (grouped) {
        seen.sort();
        items.sort();
    }
    QCOMPARE(seen, items);
}

void TestOrderModels::itemRowReadsEveryRole()
{
    // Ungrouped, the first row is a single known item, x1, the oldest one. In a grouped list the
    // time could be that of whichever item stands for the line.
    env->terminalConfig.set(terminal(false, {}, false));
    SqlOrderItemsModel model(env.get(), "oX");
    QTRY_COMPARE(model.finishedLoads(), 1);

    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.size(), 8);
    QCOMPARE(names.value(257), "uuidRole");
    QCOMPARE(names.value(264), "commentRole");
    const QModelIndex first = model.index(0, 0);
    QCOMPARE(first.data(names.key("uuidRole")).toString(), "x1");
    QCOMPARE(first.data(names.key("createdAtRole")).toLongLong(), 1);
    QCOMPARE(first.data(names.key("departmentColorRole")).toString(), "#f00");
    QCOMPARE(first.data(names.key("statusRole")).toString(), "pending");
    QCOMPARE(first.data(names.key("measurementRole")).toString(), "pc");
    QCOMPARE(first.data(names.key("commentRole")).toString(), "no sugar");
    QVERIFY(!first.data(265).isValid());
}

void TestOrderModels::quantityFollowsTheTerminalAtEachRead()
{
    SqlOrderItemsModel model(env.get(), "oX");
    QTRY_COMPARE(model.finishedLoads(), 1);
    const QStringList grouped = itemsOf(model);
    QVERIFY(grouped.contains("Tea 3"));

    // No reload: the same grouped rows now answer one item's quantity.
    env->terminalConfig.set(terminal(false, {}, false));
    // The event loop does not run between the change and the reads, so the rows are still those of
    // the first load. Only the answer for the quantity role differs: the line that read Tea 3 now
    // gives one item's amount, and the number of lines stays the same.
    QCOMPARE(model.finishedLoads(), 1);
    const QStringList single = itemsOf(model);
    QVERIFY(!single.contains("Tea 3"));
    QCOMPARE(single.size(), grouped.size());
}

void TestOrderModels::itemModelLoadsOnceAndFollowsItsTables()
{
    SqlOrderItemsModel model(env.get(), "oX");
    QTRY_COMPARE(model.finishedLoads(), 1);
    settle();
    QCOMPARE(model.finishedLoads(), 1);

    notifyFromPool<Hall>(*env);
    settle();
    QVERIFY(!model.updating());
    QCOMPARE(model.finishedLoads(), 1);

    QVERIFY(db->exec({"UPDATE receipt SET deleted_at = 5 WHERE uuid = 'rX'"}));
    notifyFromPool<Receipt>(*env);
    QTRY_COMPARE(model.finishedLoads(), 2);
    QCOMPARE(model.rowCount(), 0);
}

void TestOrderModels::itemLinesFollowTheirItems_data()
{
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("signalsSeen");

    // The same statement serves two rows: plain, the tea is a row of its own; grouped, it joins
    // the line of three and makes 3 + 1 = 4.
    const QString addTea = "INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, in_work,"
                           " created_at) VALUES ('x19', 'rX', 1, 1, 'pending', 1, 19)";
    QTest::newRow("plain, an item gets ready")
        << false << "UPDATE receipt_item SET status = 'ready' WHERE uuid = 'x4'" << QStringList{"changed Soup 1"};
    QTest::newRow("plain, an item is deleted")
        << false << "UPDATE receipt_item SET deleted_at = 20 WHERE uuid = 'x14'" << QStringList{"removed Cake 1"};
    QTest::newRow("plain, an item is added") << false << addTea << QStringList{"inserted Tea 1"};
    // The summed line is the same line with more in it, whichever item the database names it by.
    QTest::newRow("grouped, an item joins its line") << true << addTea << QStringList{"changed Tea 4"};
    QTest::newRow("grouped, an item of its own is added")
        << true
        << "INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, in_work, created_at)"
           " VALUES ('x20', 'rX', 2, 0.5, 'pending', 1, 20)"
        << QStringList{"inserted Beer 0.5"};
}

// A reload tells the views of the lines that changed, and of nothing else.
void TestOrderModels::itemLinesFollowTheirItems()
{
    QFETCH(bool, grouped);
    QFETCH(QString, sql);
    QFETCH(QStringList, signalsSeen);

    env->terminalConfig.set(terminal(false, {}, grouped));
    SqlOrderItemsModel model(env.get(), "oX");
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTRY_COMPARE(model.finishedLoads(), 1);

    QStringList log;
    const auto line = [&model](int row) { return itemsOf(model).at(row); };
    connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            log << "inserted " + line(row);
    });
    // Taken before the removal, because line() reads the row's text and after it the row is gone.
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [&](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            log << "removed " + line(row);
    });
    connect(&model, &QAbstractItemModel::rowsMoved, this, [&] { log << "moved"; });
    connect(&model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &first, const QModelIndex &last) {
        for (int row = first.row(); row <= last.row(); ++row)
            log << "changed " + line(row);
    });

    QVERIFY(db->exec({sql}));
    notifyFromPool<ReceiptItem>(*env);
    QTRY_COMPARE(model.finishedLoads(), 2);
    // The whole log is compared, so an extra signal for an untouched line fails just as a missing
    // one does.
    QCOMPARE(log, signalsSeen);
}

QTEST_MAIN(TestOrderModels)
#include "tst_ordermodels.moc"
