// The orders page controller: the preparing and ready filters over the orders list, the
// counts the header shows, the terminal's status switches and the item models' switching.
#include "entities/order.h"
#include "entities/receiptitem.h"
#include "orderfixture.h"
#include "pages/orderspage/models/sqlorderitemsmodel.h"
#include "pages/orderspage/orderspage.h"
#include "services/env/configs/terminalconfig.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Fills just the counts that the filters split by and a uuid to tell the rows apart; the other
// fields keep their defaults.
SqlOrder order(const QString &uuid, int count, int ready, int preparing)
{
    SqlOrder row;
    row.uuid = uuid;
    row.ri_count = count;
    row.ri_ready_count = ready;
    row.ri_preparing_count = preparing;
    return row;
}

// Takes the base model type, so the same reading serves the full list and the two filtered ones,
// which answer the same uuid role.
QStringList uuidsOf(const QAbstractItemModel *model)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data(SqlOrdersViewModel::UuidRole).toString();
    return out;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestOrdersPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void filtersSplitByItemState_data();
    void filtersSplitByItemState();
    void reloadMovesAnOrderBetweenPages();
    void listAppliedFollowsEveryChangeOfTheLists_data();
    void listAppliedFollowsEveryChangeOfTheLists();
    void terminalSwitchesFollowTheConfiguration();
    void itemModelsReloadOnceWhenThePagesComeBack();

private:
    std::unique_ptr<PointDatabase> db;
    std::unique_ptr<AppEnv> env;
};

void TestOrdersPage::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestOrdersPage::init()
{
    db = std::make_unique<PointDatabase>();
    QVERIFY(db->ok());
    QVERIFY(db->exec(orderFixture()));
    env = std::make_unique<AppEnv>();
}

// Each test's page is a local object, so it is already gone here; env follows, then the database.
void TestOrdersPage::cleanup()
{
    env.reset();
    db.reset();
}

// The rows agree with two separate rules: preparing when an item is being prepared or when some
// but not all are ready, ready when the ready count equals the item count. So 3/3/1 is on both
// pages, 3/0/0 on neither, and 0/0/0 is ready because 0 equals 0.
void TestOrdersPage::filtersSplitByItemState_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("ready");
    QTest::addColumn<int>("preparing");
    QTest::addColumn<bool>("onPreparing");
    QTest::addColumn<bool>("onReady");

    QTest::newRow("some ready: preparing") << 3 << 1 << 0 << true << false;
    QTest::newRow("all ready: ready") << 3 << 3 << 0 << false << true;
    QTest::newRow("all pending: neither") << 3 << 0 << 0 << false << false;
    QTest::newRow("one being prepared: preparing") << 3 << 0 << 1 << true << false;
    QTest::newRow("all ready and one preparing: both") << 3 << 3 << 1 << true << true;
    QTest::newRow("nothing counted: ready") << 0 << 0 << 0 << false << true;
}

void TestOrdersPage::filtersSplitByItemState()
{
    QFETCH(int, count);
    QFETCH(int, ready);
    QFETCH(int, preparing);
    QFETCH(bool, onPreparing);
    QFETCH(bool, onReady);

    OrdersPage page(env.get());
    QAbstractItemModelTester preparingTester(page.preparingOrderViewModel(),
                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester readyTester(page.readyOrderViewModel(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The filtered order sits between two orders that are on both pages.
    page.allOrderViewModel()->endUpdateModel(
        {order("first", 2, 2, 1), order("tested", count, ready, preparing), order("last", 2, 2, 1)});

    // The list was handed over on the main thread, so it and both filters are checked straight
    // away, without waiting.
    QCOMPARE(page.allOrdersCount(), 3);
    // The tested order must appear between its neighbours, so a filter that lists the right orders
    // in the wrong places fails too.
    const QStringList expectPreparing = onPreparing ? QStringList{"first", "tested", "last"} : QStringList{"first", "last"};
    const QStringList expectReady = onReady ? QStringList{"first", "tested", "last"} : QStringList{"first", "last"};
    QCOMPARE(uuidsOf(page.preparingOrderViewModel()), expectPreparing);
    QCOMPARE(uuidsOf(page.readyOrderViewModel()), expectReady);
    QCOMPARE(page.preparingOrdersCount(), expectPreparing.size());
    QCOMPARE(page.readyOrdersCount(), expectReady.size());
}

void TestOrdersPage::reloadMovesAnOrderBetweenPages()
{
    OrdersPage page(env.get());
    QSignalSpy allCount(&page, &OrdersPage::allOrdersCountChanged);
    env->generalShift.set(generalShift("g1"));
    QTRY_COMPARE(page.allOrderViewModel()->finishedLoads(), 1);
    QVERIFY(!allCount.isEmpty());
    QCOMPARE(page.allOrdersCount(), 5);
    // oA and oE are ready; oB (1 of 3 ready, 1 preparing) and oK (1 of 2) are being prepared;
    // oL (all pending) is on neither page.
    QCOMPARE(uuidsOf(page.preparingOrderViewModel()), (QStringList{"oB", "oK"}));
    // The extra parentheses keep the comma inside the braces from being taken as one more macro
    // argument.
    QCOMPARE(uuidsOf(page.readyOrderViewModel()), (QStringList{"oA", "oE"}));

    QSignalSpy preparingCount(&page, &OrdersPage::preparingOrdersCountChanged);
    QSignalSpy readyCount(&page, &OrdersPage::readyOrdersCountChanged);
    // The kitchen finishes oB's last items; a flow announces it from a pool thread.
    QVERIFY(db->exec({"UPDATE receipt_item SET status = 'ready' WHERE uuid IN ('b2', 'b3')"}));
    notifyFromPool<ReceiptItem>(*env);
    QTRY_COMPARE(page.allOrderViewModel()->finishedLoads(), 2);

    // oB now has 1 + 2 = 3 of 3 items ready and none preparing, so it moves to the ready page,
    // between oA and oE as in the full list. The filters must look at a row again when its data
    // changes, since the order itself was neither added nor removed.
    QCOMPARE(uuidsOf(page.preparingOrderViewModel()), QStringList{"oK"});
    QCOMPARE(uuidsOf(page.readyOrderViewModel()), (QStringList{"oA", "oB", "oE"}));
    QVERIFY(!preparingCount.isEmpty());
    QVERIFY(!readyCount.isEmpty());
    QCOMPARE(page.preparingOrdersCount(), 1);
    QCOMPARE(page.readyOrdersCount(), 3);

    // Given, it leaves every page.
    readyCount.clear();
    QVERIFY(db->exec({"UPDATE `order` SET status = 'given' WHERE uuid = 'oB'"}));
    notifyFromPool<Order>(*env);
    QTRY_COMPARE(page.allOrderViewModel()->finishedLoads(), 3);
    QCOMPARE(uuidsOf(page.readyOrderViewModel()), (QStringList{"oA", "oE"}));
    QVERIFY(!readyCount.isEmpty());
    QCOMPARE(page.allOrdersCount(), 4);
}

void TestOrdersPage::listAppliedFollowsEveryChangeOfTheLists_data()
{
    QTest::addColumn<QList<SqlOrder>>("before");
    QTest::addColumn<QList<SqlOrder>>("after");

    // These cover the outcomes the lists are built from: r1 and r2 are ready only, c1 with 1 of 2
    // ready is on the preparing page, and p1 is on neither, so p1 coming or going touches the full
    // list alone.
    const SqlOrder ready1 = order("r1", 2, 2, 0), ready2 = order("r2", 1, 1, 0), cooking = order("c1", 2, 1, 1),
                   pending = order("p1", 1, 0, 0);
    QTest::newRow("grows, the ready list grows last") << QList<SqlOrder>{cooking, pending}
                                                      << QList<SqlOrder>{cooking, pending, ready1, ready2};
    QTest::newRow("shrinks") << QList<SqlOrder>{ready1, cooking, ready2, pending} << QList<SqlOrder>{cooking, pending};
    // Both lists hold three orders, so a signal tied to the size alone would miss this one, though
    // the ready page goes from r1 to r2, r1.
    QTest::newRow("same size, orders change lists") << QList<SqlOrder>{ready1, cooking, pending}
                                                    << QList<SqlOrder>{cooking, ready2, ready1};
    QTest::newRow("emptied") << QList<SqlOrder>{ready1, cooking} << QList<SqlOrder>{};
}

// A view that lays out on listApplied finds each list whole: no signal of any of the three
// lists comes after it.
void TestOrdersPage::listAppliedFollowsEveryChangeOfTheLists()
{
    QFETCH(QList<SqlOrder>, before);
    QFETCH(QList<SqlOrder>, after);

    // Declared first, it outlives the models that write into it.
    QStringList log;
    OrdersPage page(env.get());
    // The first list is applied before anything is connected, so the log holds only what the
    // second one causes.
    page.allOrderViewModel()->endUpdateModel(before);
    const QList<std::pair<QString, QAbstractItemModel *>> lists{{"all", page.allOrderViewModel()},
                                                                {"preparing", page.preparingOrderViewModel()},
                                                                {"ready", page.readyOrderViewModel()}};
    for (const auto &[name, model] : lists) {
        const QString tag = name;
        // Makes one slot for each signal. The list's name is copied into it, because the slot is
        // called after this turn of the loop has ended. The slots take no arguments, which Qt
        // allows for a signal that has some.
        auto note = [&log, tag](const char *what) { return [&log, tag, what] { log << tag + ':' + what; }; };
        connect(model, &QAbstractItemModel::rowsInserted, this, note("rows"));
        connect(model, &QAbstractItemModel::rowsRemoved, this, note("rows"));
        connect(model, &QAbstractItemModel::dataChanged, this, note("data"));
        connect(model, &QAbstractItemModel::layoutChanged, this, note("layout"));
        connect(model, &QAbstractItemModel::modelReset, this, note("reset"));
    }
    connect(page.allOrderViewModel(), &SqlOrdersViewModel::listApplied, this, [&log] { log << "all:applied"; });
    connect(page.preparingOrderViewModel(), &FilterOrderModel::listApplied, this, [&log] { log << "preparing:applied"; });
    connect(page.readyOrderViewModel(), &FilterOrderModel::listApplied, this, [&log] { log << "ready:applied"; });

    page.allOrderViewModel()->endUpdateModel(after);

    QCOMPARE(uuidsOf(page.allOrderViewModel()).size(), after.size());
    const QStringList applied{"all:applied", "preparing:applied", "ready:applied"};
    // Without any change in the log, the check on the last three entries would prove nothing. It
    // also makes sure that stepping back three from the end stays inside the list.
    QVERIFY2(log.size() > 3, qPrintable(log.join(' ')));
    // Compared as sets, since the three lists may report in any order among themselves. A set
    // hides repeats, so the loop below counts each name.
    QCOMPARE(QSet<QString>(log.end() - 3, log.end()), QSet<QString>(applied.begin(), applied.end()));
    for (const QString &name : applied)
        QCOMPARE(log.count(name), 1);
}

void TestOrdersPage::terminalSwitchesFollowTheConfiguration()
{
    TermianlConfig both;
    both.is_packaged = true;
    both.is_given = true;
    env->terminalConfig.set(both);
    OrdersPage page(env.get());
    QVERIFY(page.enabledPackaged());
    QVERIFY(page.enabledGiven());

    QSignalSpy packaged(&page, &OrdersPage::isEnabledPackagedChanged);
    QSignalSpy given(&page, &OrdersPage::isEnabledGivenChanged);
    TermianlConfig noGiving = both;
    noGiving.is_given = false;
    setFromPool(env->terminalConfig, noGiving);
    QTRY_COMPARE(given.size(), 1);
    // The packaged switch kept its value, yet its signal is expected once as well: the new
    // configuration announces both switches.
    QCOMPARE(packaged.size(), 1);
    QVERIFY(page.enabledPackaged());
    QVERIFY(!page.enabledGiven());
    // Reads the same switch by its property name, which is declared apart from the getter and
    // could differ from it.
    QCOMPARE(page.property("isEnabledGiven").toBool(), false);
}

void TestOrdersPage::itemModelsReloadOnceWhenThePagesComeBack()
{
    OrdersPage page(env.get());
    env->generalShift.set(generalShift("g1"));
    QTRY_COMPARE(page.allOrderViewModel()->finishedLoads(), 1);
    // Asking for the role makes the item model; without it there would be nothing for the page to
    // switch off and on.
    auto *items = page.allOrderViewModel()->index(0, 0).data(SqlOrdersViewModel::ItemModelRole).value<SqlOrderItemsModel *>();
    QVERIFY(items);
    QTRY_COMPARE(items->finishedLoads(), 1);

    page.disabled();
    notifyFromPool<ReceiptItem>(*env);
    notifyFromPool<Order>(*env);
    // The list itself keeps following, for the header's counts.
    QTRY_COMPARE(page.allOrderViewModel()->finishedLoads(), 2);
    settle();
    QCOMPARE(items->finishedLoads(), 1);
    // Two notices arrived while the page was off. The item model only remembers that it missed
    // something, so coming back costs one load, not two.
    QVERIFY(items->dirty());

    page.enabled();
    QTRY_COMPARE(items->finishedLoads(), 2);
    // Leaves room for a needless further load to start, which the count after it could show.
    settle();
    QCOMPARE(items->finishedLoads(), 2);

    // Nothing missed in between: coming back loads nothing.
    page.disabled();
    page.enabled();
    settle();
    QCOMPARE(items->finishedLoads(), 2);
}

QTEST_MAIN(TestOrdersPage)
#include "tst_orderspage.moc"
