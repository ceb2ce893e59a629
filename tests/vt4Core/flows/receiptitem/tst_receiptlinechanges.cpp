// Flows that remove, replace and re-modify receipt lines, on a real point database: which lines
// go, what the new line and the keg carry, how modifier sets are merged, and that a refusal or
// a failing write leaves everything as it was.

#include "../order/orderflowfixture.h"

#include "flows/flowclock.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Turns a flow's result into plain strings so it can be compared with a literal list. In these
// tests a flow that goes through with nothing to report gives an empty list, while a refusal gives
// two strings, the message and its detail, where the detail may be empty.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// The frozen time, in seconds since the epoch. It differs from the 100 that fixture rows carry as
// created_at and updated_at and from the 150 of rows removed beforehand, so a stamp of 5000 in the
// database can come only from the flow under test.
constexpr qint64 kNow = 5000;

// Order o1 (current) with receipt r1, which carries a 10 % receipt discount, and a second order
// o2 with receipt r2. Menu 10 is plain goods at 300, 11 a bulk position.
const QStringList kPoint = {
    QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at, updated_at)"
                   " VALUES ('o1', 'g1', '1', 'new', 0, 100, 100), ('o2', 'g1', '2', 'new', 0, 100, 100)"),
    QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_uuid, taxation, type,"
                   " discount_amount, discount_base_percent, discount_base_sum, created_at, updated_at) VALUES"
                   " ('r1', 'g1', 'o1', 'le1', 'osn', 'full', 0, 1000, 0, 100, 100),"
                   " ('r2', 'g1', 'o2', 'le1', 'osn', 'full', 0, 0, 0, 100, 100)"),
    QStringLiteral("INSERT INTO nomenclature (id, uuid, name, created_at, updated_at) VALUES (1, 'n1', 'Лук', 1, 1)"),
    QStringLiteral("INSERT INTO recipe (id, uuid, price, quantity_in, created_at, updated_at) VALUES (1, 'rcp1', 0, 1, 1, 1)"),
    QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, is_stopped, sort_position,"
                   " nomenclature_id, legal_entity_uuid, taxation, created_at, updated_at) VALUES"
                   " (10, 'm10', 'Суп', 300, 0, 1, 0, 0, 1, 1, 'le1', 'osn', 1, 1),"
                   " (11, 'm11', 'Орехи', 300, 1, 1, 0, 0, 1, 1, 'le1', 'osn', 1, 1)"),
    // Group 5 prices per unit of the line ("change"), group 6 per piece; option 52 is free when
    // taken out.
    QStringLiteral("INSERT INTO recipe_change (id, uuid, type) VALUES (5, 'rc5', 'change'), (6, 'rc6', 'select')"),
    QStringLiteral("INSERT INTO recipe_change_to (id, recipe_change_id, price, is_sub_free) VALUES"
                   " (50, 6, 100, 0), (51, 5, 4000, 0), (52, 6, 100, 1)"),
};

// Builds the INSERT for one line: quantity 1 at 300, total 300, comment 'без лука', mark code
// 'MC'. discount_receipt is not set here, so a value found there later was written by a flow.
// Tests that need another quantity or price follow the insert with an UPDATE. A line made with
// deleted = true carries 150, which keeps it apart from lines removed by the run at 5000.
QString lineRow(const QString &uuid, const QString &receipt, int menuId, bool inWork = false, bool deleted = false)
{
    return QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, recipe_id, quantity, menu_price, price,"
                          " total, status, in_work, comment, markcode, created_by, created_at, updated_at, deleted_at)"
                          " VALUES ('%1', '%2', %3, 0, 1, 300, 300, 300, 'ready', %4, 'без лука', 'MC', 7, 100, 100, %5)")
        .arg(uuid, receipt)
        .arg(menuId)
        .arg(inWork ? 1 : 0)
        .arg(deleted ? QStringLiteral("150") : QStringLiteral("NULL"));
}

} // namespace

// Each test gets a fresh database holding kPoint and no lines. It inserts its own lines, makes an
// order current with holdOrder(), runs one flow by name and then compares the answer, the rows and
// the journal in the sync table. Refusal tests take snapshot() before and after the run instead of
// checking single columns.
class TestReceiptLineChanges : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFlowFixture> f;

    // Loads the order through the logic service and puts it into the environment as the current
    // order, the one the flows work on. Without this call a flow answers "Заказ не найден", which
    // the "no current order" rows rely on.
    void holdOrder(const QString &uuid)
    {
        const QFuture<Order> stored = f->logic.order(uuid).order();
        QVERIFY(waitForFuture(stored));
        f->env.currentOrder.set(stored.result());
    }
    // Everything a flow may change, to compare before and after a refusal.
    QStringList snapshot() const
    {
        // In SQLite, joining text with NULL gives NULL, which would hide the whole row, so the
        // nullable columns go through IFNULL. Sorting by uuid makes two snapshots comparable as
        // plain lists. A column that is not listed here is not covered by the refusal and rollback
        // tests.
        return f->strings("SELECT uuid || '/' || IFNULL(deleted_at, '-') || '/' || total || '/' || in_work"
                          " || '/' || IFNULL(discount_receipt, 0) FROM receipt_item ORDER BY uuid")
            + f->strings("SELECT uuid || '/' || IFNULL(deleted_at, '-') || '/' || discount_amount FROM receipt ORDER BY uuid")
            + f->strings("SELECT uuid || '/' || IFNULL(deleted_at, '-') || '/' || total FROM receipt_item_recipe_change ORDER BY uuid")
            + f->strings("SELECT uuid || '/' || used_quantity FROM keg")
            + f->strings("SELECT uuid || '/' || IFNULL(deleted_at, '-') FROM keg_action ORDER BY uuid");
    }

private Q_SLOTS:
    // Qt runs this before each test function and again before each data row, so rows never see
    // each other's changes. concurrentFlowsMatchASerialRun() also calls it directly to get a
    // second clean database in one test.
    void init()
    {
        f = std::make_unique<OrderFlowFixture>();
        QVERIFY(f->ok());
        QVERIFY(f->exec(kPoint));
        // The same shift uuid that kPoint writes into the orders and receipts.
        f->holdShift(QStringLiteral("g1"));
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); });
    }
    // The clock is set through a static call and would outlive the fixture, so it is released here
    // as well as the database.
    void cleanup()
    {
        FlowClock::set({});
        f.reset();
    }

    // ---- down_receipt_item_qty -----------------------------------------------------------

    // Lines not in work go first; what stays gets the receipt discount spread again.
    void downQty_data()
    {
        // qty is how many of the listed lines to keep, not how many to remove. With three lines
        // and qty 2.5 the surplus is 0.5, less than one whole line, so nothing goes. A negative
        // qty acts as 0, and one above the count removes nothing. The "removed" lists are in uuid
        // order because the check sorts by uuid.
        QTest::addColumn<QJsonArray>("uuids");
        QTest::addColumn<double>("qty");
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("keep one: the line in work stays") << QJsonArray{"a", "b", "c"} << 1.0 << QStringList{"a", "c"};
        QTest::newRow("keep none: the line in work goes last") << QJsonArray{"a", "b", "c"} << 0.0 << QStringList{"a", "b", "c"};
        QTest::newRow("2.5 removes nothing") << QJsonArray{"a", "b", "c"} << 2.5 << QStringList{};
        QTest::newRow("above the count") << QJsonArray{"a", "b"} << 5.0 << QStringList{};
        QTest::newRow("negative keeps none") << QJsonArray{"a", "b"} << -3.0 << QStringList{"a", "b"};
        // Two of the three uuids exist, so keeping one removes one: 'a' goes and 'c' stays. The
        // unknown uuid is tolerated because it is not first in the list; downQtyRefusals_data()
        // shows it refused in first place.
        QTest::newRow("unknown uuid does not count") << QJsonArray{"a", "nope", "c"} << 1.0 << QStringList{"a"};
        // 'gone' and 'b' make two lines, so one has to go. 'gone' is not in work and is taken
        // before 'b', which moves its deleted_at from 150 to 5000 and gives it the new reason.
        QTest::newRow("a removed line counts and goes again") << QJsonArray{"gone", "b"} << 1.0 << QStringList{"gone"};
    }
    void downQty()
    {
        QFETCH(QJsonArray, uuids);
        QFETCH(double, qty);
        QFETCH(QStringList, removed);
        // All four lines exist in every data row, whether listed or not. Lines left out of the
        // list must survive and still take their share of the discount.
        QVERIFY(f->exec({lineRow("a", "r1", 10), lineRow("b", "r1", 10, true), lineRow("c", "r1", 10),
                         lineRow("gone", "r1", 10, false, true)}));
        holdOrder("o1");
        QCOMPARE(texts(f->run("down_receipt_item_qty", {{"reason_uuid", "spoilt"}, {"qty", qty}, {"uuids_array", uuids}})),
                 QStringList());

        // Finds the lines removed by this run through the stamp 5000; 'gone' with its old 150
        // appears only if it was removed again. The condition in_work = 0 also requires that 'b',
        // which starts in work, leaves work when it is removed.
        QCOMPARE(f->strings("SELECT uuid FROM receipt_item WHERE deleted_at = 5000 AND updated_at = 5000 AND in_work = 0"
                            " AND warehouse_writeoff_reason_uuid = 'spoilt' ORDER BY uuid"),
                 removed);
        const int live = f->count("SELECT COUNT(*) FROM receipt_item WHERE deleted_at IS NULL");
        // 10 % of a 300 line is 30, so the sum has to be 30 for each line still live, for example
        // 90 when three remain. This holds even where nothing was removed: the fixture sets no
        // discount on the lines, so the flow spreads it in that case too. With no live lines SUM
        // is NULL, which is expected to read as 0.
        QCOMPARE(f->count("SELECT SUM(discount_receipt) FROM receipt_item WHERE deleted_at IS NULL"), 30 * live);
        // Reached by the row that removes a, b and c: the receipt has no live line left, so it is
        // removed with them and its discount drops to 0.
        if (live == 0) {
            QCOMPARE(f->value("SELECT deleted_at FROM receipt WHERE uuid = 'r1'").toLongLong(), kNow);
            QCOMPARE(f->count("SELECT discount_amount FROM receipt WHERE uuid = 'r1'"), 0);
        } else {
            QVERIFY(f->value("SELECT deleted_at FROM receipt WHERE uuid = 'r1'").isNull());
            QCOMPARE(f->count("SELECT discount_amount FROM receipt WHERE uuid = 'r1'"), 30 * live);
        }
        // The journal may also hold lines that stayed and only got a new discount, so the reason
        // and the removal time are checked just for the removed ones.
        for (const QJsonObject &row : f->journal("receipt_item")) {
            if (removed.contains(row.value("uuid").toString())) {
                QCOMPARE(row.value("warehouse_writeoff_reason_uuid").toString(), QStringLiteral("spoilt"));
                QCOMPARE(row.value("deleted_at").toInteger(), kNow);
            }
        }
        // The order stays current even when its receipt was emptied and removed.
        QCOMPARE(f->env.currentOrder.get().uuid, QStringLiteral("o1"));
    }

    // The first uuid in the list is the model line and has to be found in the current order, while
    // a line of another order refuses the run wherever it stands. The answers are compared
    // exactly, and here the heading ends with "!" only when there is no current order.
    void downQtyRefusals_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("answer");
        const QString refused = QStringLiteral("Невозможно изменить заказ");
        QTest::newRow("no current order") << "" << QJsonObject{{"uuids_array", QJsonArray{"a"}}}
                                          << QStringList{refused + "!", "Заказ не найден"};
        QTest::newRow("empty list") << "o1" << QJsonObject{{"qty", 0}} << QStringList{"Нет позиций для уменьшения", ""};
        QTest::newRow("unknown model line") << "o1" << QJsonObject{{"uuids_array", QJsonArray{"nope", "a"}}}
                                            << QStringList{refused, "Позиция не найдена"};
        QTest::newRow("another order's model line") << "o1" << QJsonObject{{"uuids_array", QJsonArray{"x2"}}}
                                                    << QStringList{refused, "Позиция не найдена"};
        QTest::newRow("another order's line among them") << "o1" << QJsonObject{{"uuids_array", QJsonArray{"a", "x2"}}}
                                                         << QStringList{refused, "Позиция не найдена"};
        // 'n1' here is the uuid of a receipt line of menu 11, the bulk position, not the
        // nomenclature that has the same uuid in kPoint.
        QTest::newRow("bulk position") << "o1" << QJsonObject{{"uuids_array", QJsonArray{"n1"}}}
                                       << QStringList{refused, "Ошибка логики приложения"};
        QTest::newRow("infinite count") << "o1" << QJsonObject{{"qty", qInf()}, {"uuids_array", QJsonArray{"a"}}}
                                        << QStringList{refused, "Некорректное количество"};
    }
    void downQtyRefusals()
    {
        QFETCH(QString, order);
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, answer);
        QVERIFY(f->exec({lineRow("a", "r1", 10), lineRow("n1", "r1", 11), lineRow("x2", "r2", 10)}));
        // An empty order name leaves the environment without a current order.
        if (!order.isEmpty())
            holdOrder(order);
        // Taken after the setup and just before the run, so any difference found afterwards comes
        // from the flow.
        const QStringList before = snapshot();
        QCOMPARE(texts(f->run("down_receipt_item_qty", args)), answer);
        QCOMPARE(snapshot(), before);
        // A refusal must not leave anything in the journal either, since snapshot() does not read
        // the sync table.
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    }

    // ---- change_receipt_item_bulk_qty ----------------------------------------------------

    // The line is replaced: the old one removed with the reason, the new one "pending" and not
    // in work with the old one's codes but not its comment; modifiers move and are priced for
    // the new quantity, removed ingredients stay on the old line.
    void bulkQtyReplacesTheLine()
    {
        // The line starts in work with quantity 0.4 at 10000, total 4000. m1 is a modifier of
        // option 50, priced per piece: 2 at 1500, total 3000. m2 is a removed ingredient. The
        // receipt discount is set to 0 so that the expected price and total come from the line and
        // its modifiers alone.
        QVERIFY(f->exec({lineRow("a", "r1", 11, true),
                         QStringLiteral("UPDATE receipt_item SET quantity = 0.4, menu_price = 10000, price = 10000,"
                                        " total = 4000, is_recipe_change = 1 WHERE uuid = 'a'"),
                         QStringLiteral("UPDATE receipt SET discount_base_percent = 0"),
                         QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, recipe_change_to_id,"
                                        " base_price, price, quantity, total, is_removed, created_at, updated_at) VALUES"
                                        " ('m1', 'a', 50, 1500, 1500, 2, 3000, 0, 100, 100),"
                                        " ('m2', 'a', 0, 0, 0, 0, 0, 1, 100, 100)")}));
        holdOrder("o1");
        QCOMPARE(texts(f->run("change_receipt_item_bulk_qty", {{"uuid", "a"}, {"reason_uuid", "spoilt"}, {"qty", 2}})),
                 QStringList());

        QCOMPARE(f->value("SELECT deleted_at || '/' || in_work || '/' || warehouse_writeoff_reason_uuid"
                          " FROM receipt_item WHERE uuid = 'a'").toString(),
                 QStringLiteral("5000/0/spoilt"));
        // The new line gets a uuid the test cannot know in advance. It can be found as the one
        // live line, because this test inserts no other.
        const QString fresh = f->value("SELECT uuid FROM receipt_item WHERE deleted_at IS NULL").toString();
        QVERIFY(!fresh.isEmpty());
        // For quantity 2 the goods cost 2 * 10000 = 20000. m1 is per piece, so its 3000 does not
        // grow with the quantity, and the total is 23000. The price is that total per unit, 23000
        // / 2 = 11500. The string ends with a slash because the comment of the new line is empty.
        QCOMPARE(f->value(QStringLiteral("SELECT quantity || '/' || price || '/' || total || '/' || status || '/' || in_work"
                                         " || '/' || markcode || '/' || IFNULL(comment, '') FROM receipt_item WHERE uuid = '%1'")
                              .arg(fresh))
                     .toString(),
                 QStringLiteral("2/11500/23000/pending/0/MC/"));
        QCOMPARE(f->value("SELECT receipt_item_uuid FROM receipt_item_recipe_change WHERE uuid = 'm1'").toString(), fresh);
        QCOMPARE(f->value("SELECT receipt_item_uuid FROM receipt_item_recipe_change WHERE uuid = 'm2'").toString(),
                 QStringLiteral("a"));
        // One row for the removed line and one for its replacement. Of the modifiers just m1 is
        // journalled, as m2 did not change.
        QCOMPARE(f->journal("receipt_item").size(), 2);
        QCOMPARE(f->journal("receipt_item_recipe_change").size(), 1);
    }

    // A line poured from a keg moves the keg's volume: the exact remainder fits, more does not,
    // 0 gives the volume back and empties the receipt. Only a live sale action counts.
    void bulkQtyOnAKeg_data()
    {
        // The keg holds 50 with 49.75 used, 0.25 of it by this line. The line's own volume is
        // given back before the new one is taken: 49.75 - 0.25 + 0.5 = 50 fits exactly, while 0.75
        // would make 50.25 and is refused. With qty 0 the use falls to 49.5. All these amounts are
        // multiples of a quarter, which doubles hold exactly.
        QTest::addColumn<double>("qty");
        QTest::addColumn<bool>("liveAction");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<double>("used");
        QTest::addColumn<QStringList>("actions"); // quantity/deleted of each action, by quantity
        QTest::newRow("exactly fits") << 0.5 << true << QStringList() << 50.0 << QStringList{"0.25/5000", "0.5/-"};
        QTest::newRow("too much") << 0.75 << true << QStringList{"Объем больше, чем осталось в кеге", ""} << 49.75
                                  << QStringList{"0.25/-"};
        QTest::newRow("zero gives it back") << 0.0 << true << QStringList() << 49.5 << QStringList{"0.25/5000"};
        // The action was already removed at 150, so its 0.25 is not given back a second time:
        // used_quantity stays at 49.75 and the action keeps its old stamp.
        QTest::newRow("a removed action is not credited") << 0.0 << false << QStringList() << 49.75
                                                          << QStringList{"0.25/150"};
    }
    void bulkQtyOnAKeg()
    {
        QFETCH(double, qty);
        QFETCH(bool, liveAction);
        QFETCH(QStringList, answer);
        QFETCH(double, used);
        QFETCH(QStringList, actions);
        QVERIFY(f->exec({lineRow("a", "r1", 11),
                         QStringLiteral("UPDATE receipt_item SET quantity = 0.25 WHERE uuid = 'a'"),
                         QStringLiteral("INSERT INTO keg (uuid, quantity, used_quantity, created_at, updated_at)"
                                        " VALUES ('k1', 50, 49.75, 1, 1)"),
                         QStringLiteral("INSERT INTO keg_action (uuid, keg_uuid, quantity, type, receipt_item_uuid, deleted_at)"
                                        " VALUES ('ka', 'k1', 0.25, 'sale', 'a', %1)")
                             .arg(liveAction ? QStringLiteral("NULL") : QStringLiteral("150"))}));
        holdOrder("o1");
        QCOMPARE(texts(f->run("change_receipt_item_bulk_qty", {{"uuid", "a"}, {"qty", qty}})), answer);
        QCOMPARE(f->value("SELECT used_quantity FROM keg").toDouble(), used);
        QCOMPARE(f->strings("SELECT quantity || '/' || IFNULL(deleted_at, '-') FROM keg_action ORDER BY quantity"), actions);
        // After a refusal there is no new line to look for, so the checks below do not apply.
        if (!answer.isEmpty()) {
            QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
            return;
        }
        // The subquery finds the replacement line, so the new sale action has to point at it and
        // not at the removed one. With qty 0 no live line exists, the subquery gives NULL and
        // nothing matches, hence 0.
        QCOMPARE(f->count("SELECT COUNT(*) FROM keg_action WHERE deleted_at IS NULL AND receipt_item_uuid ="
                          " (SELECT uuid FROM receipt_item WHERE deleted_at IS NULL)"),
                 qty == 0 ? 0 : 1);
        QCOMPARE(f->value("SELECT deleted_at FROM receipt WHERE uuid = 'r1'").isNull(), qty != 0);
        // The keg is journalled only if its volume changed. With the action already removed and
        // qty 0 there is nothing to write.
        QCOMPARE(f->journal("keg").size(), liveAction ? 1 : 0);
    }

    // Two cases differ from down_receipt_item_qty: a line that is already removed is refused here
    // instead of being counted, and a negative quantity is refused instead of being read as 0.
    void bulkQtyRefusals_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("answer");
        const QString refused = QStringLiteral("Невозможно изменить заказ");
        QTest::newRow("no current order") << "" << QJsonObject{{"uuid", "a"}, {"qty", 1}} << QStringList{refused, "Заказ не найден"};
        QTest::newRow("unknown line") << "o1" << QJsonObject{{"uuid", "nope"}, {"qty", 1}} << QStringList{refused, "Позиция не найдена"};
        QTest::newRow("removed line") << "o1" << QJsonObject{{"uuid", "gone"}, {"qty", 1}} << QStringList{refused, "Позиция не найдена"};
        QTest::newRow("another order's line") << "o1" << QJsonObject{{"uuid", "x2"}, {"qty", 1}}
                                              << QStringList{refused, "Позиция не найдена"};
        QTest::newRow("negative") << "o1" << QJsonObject{{"uuid", "a"}, {"qty", -0.5}} << QStringList{refused, "Некорректное количество"};
        QTest::newRow("keg gone") << "o1" << QJsonObject{{"uuid", "k"}, {"qty", 0.5}} << QStringList{refused, "Кега не найдена"};
    }
    void bulkQtyRefusals()
    {
        QFETCH(QString, order);
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, answer);
        // Line 'k' has a live sale action on keg 'lost', for which no keg row exists. The other
        // lines have no action, so their rows are decided without a keg.
        QVERIFY(f->exec({lineRow("a", "r1", 11), lineRow("k", "r1", 11), lineRow("gone", "r1", 11, false, true),
                         lineRow("x2", "r2", 11),
                         QStringLiteral("INSERT INTO keg_action (uuid, keg_uuid, quantity, type, receipt_item_uuid)"
                                        " VALUES ('ka', 'lost', 1, 'sale', 'k')")}));
        if (!order.isEmpty())
            holdOrder(order);
        const QStringList before = snapshot();
        QCOMPARE(texts(f->run("change_receipt_item_bulk_qty", args)), answer);
        QCOMPARE(snapshot(), before);
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    }

    // ---- change_receipt_item_recipe -------------------------------------------------------

    // A "change" option is priced per unit of the line; the line is repriced and leaves work.
    void recipePricesAChangeOption()
    {
        // Quantity 0.5 at a menu price of 20000 makes 10000 for the goods. Option 51 belongs to
        // group 5, so its 4000 per unit becomes 4000 * 0.5 = 2000.
        QVERIFY(f->exec({lineRow("a", "r1", 10, true),
                         QStringLiteral("UPDATE receipt SET discount_base_percent = 0"),
                         QStringLiteral("UPDATE receipt_item SET quantity = 0.5, menu_price = 20000 WHERE uuid = 'a'")}));
        holdOrder("o1");
        const QJsonObject mods{{"modItems", QJsonArray{QJsonObject{{"recipeChangeToId", 51}, {"price", 4000}, {"qty", 1}}}}};
        QCOMPARE(texts(f->run("change_receipt_item_recipe", {{"receipt_item_uuid", "a"}, {"mod_items", mods}})), QStringList());
        // base_price keeps the price for a whole unit, 4000; price and total hold what it comes to
        // for half a unit.
        QCOMPARE(f->strings("SELECT base_price || '/' || price || '/' || total FROM receipt_item_recipe_change"),
                 QStringList{"4000/2000/2000"});
        // The total is 10000 + 2000 = 12000, and the price per unit is 12000 / 0.5 = 24000. The
        // line started in work and is taken out of it because its contents changed.
        QCOMPARE(f->value("SELECT price || '/' || total || '/' || in_work || '/' || is_recipe_change FROM receipt_item").toString(),
                 QStringLiteral("24000/12000/0/1"));
    }

    // The line has option 50 (count 1) and the onion taken out of recipe 1; the table sends
    // another set. Live modifiers are "option/count/total" (removals "-/0/0"), by option.
    void recipeMergesTheSet_data()
    {
        // The line starts at 400, made of the menu price 300 and option 50 at 100. The set sent is
        // the full wanted state: what it leaves out is removed, what it repeats is kept, and the
        // price is counted anew from 300. For example, option 50 with count 2 gives 300 + 200 =
        // 500. is_recipe_change stays 1 even after an empty set.
        QTest::addColumn<QJsonArray>("set");
        QTest::addColumn<double>("lineQty");
        QTest::addColumn<QStringList>("live");
        QTest::addColumn<QString>("line"); // price/total/is_recipe_change, or "unchanged"
        const QJsonObject option{{"recipeChangeToId", 50}, {"price", 100}, {"qty", 1}};
        // The table names the removed ingredient by numeric ids, while the stored record holds the
        // uuids 'n1' and 'rcp1'. "The same set" passes only if the flow matches the two forms.
        const QJsonObject removal{{"isRemoved", true}, {"remove_nomenclature_recipe_id", 1}, {"remove_nomenclature_id", 1}};
        QJsonObject twice = option;
        twice["qty"] = 2;
        QTest::newRow("the same set") << QJsonArray{option, removal} << 1.0 << QStringList{"-/0/0", "50/1/100"} << "unchanged";
        QTest::newRow("a new count") << QJsonArray{twice, removal} << 1.0 << QStringList{"-/0/0", "50/2/200"} << "500/500/1";
        QTest::newRow("empty set") << QJsonArray{} << 1.0 << QStringList{} << "300/300/1";
        QTest::newRow("removal no longer sent") << QJsonArray{option} << 1.0 << QStringList{"50/1/100"} << "400/400/1";
        // Option 52 is marked is_sub_free, so count -1 adds a record with total 0 and the line
        // stays at 300 + 100 = 400.
        QTest::newRow("sub-free taken out costs nothing")
            << QJsonArray{option, removal, QJsonObject{{"recipeChangeToId", 52}, {"price", 100}, {"qty", -1}}} << 1.0
            << QStringList{"-/0/0", "50/1/100", "52/-1/0"} << "400/400/1";
        // Option 51 has no such mark, so count -1 takes off its price: 300 + 100 - 100 = 300. The
        // amount follows the price sent with the set, 100, not the 4000 stored for the option.
        QTest::newRow("a priced option taken out lowers the price")
            << QJsonArray{option, removal, QJsonObject{{"recipeChangeToId", 51}, {"price", 100}, {"qty", -1}}} << 1.0
            << QStringList{"-/0/0", "50/1/100", "51/-1/-100"} << "300/300/1";
        // The goods cost 300 * 0 = 0 and the option 2 * 100 = 200, so the total is 200. A price
        // per unit cannot be worked out by dividing by 0, so the old 400 stays.
        QTest::newRow("a line of quantity 0 keeps its price") << QJsonArray{twice} << 0.0 << QStringList{"50/2/200"}
                                                              << "400/200/1";
    }
    void recipeMergesTheSet()
    {
        QFETCH(QJsonArray, set);
        QFETCH(double, lineQty);
        QFETCH(QStringList, live);
        QFETCH(QString, line);
        // Price and total are set to 400 up front to agree with the stored option. The line is in
        // work, so the checks below can tell whether the flow took it out.
        QVERIFY(f->exec({lineRow("a", "r1", 10, true),
                         QStringLiteral("UPDATE receipt SET discount_base_percent = 0"),
                         QStringLiteral("UPDATE receipt_item SET is_recipe_change = 1, quantity = %1, price = 400, total = 400"
                                        " WHERE uuid = 'a'").arg(lineQty),
                         QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, recipe_change_to_id,"
                                        " base_price, price, quantity, total, is_removed, removed_nomenclature_uuid,"
                                        " removed_nomenclature_recipe_uuid, created_at, updated_at) VALUES"
                                        " ('o50', 'a', 50, 100, 100, 1, 100, 0, '', '', 100, 100),"
                                        " ('rm', 'a', 0, 0, 0, 0, 0, 1, 'n1', 'rcp1', 100, 100)")}));
        holdOrder("o1");
        QCOMPARE(texts(f->run("change_receipt_item_recipe",
                              {{"receipt_item_uuid", "a"}, {"mod_items", QJsonObject{{"modItems", set}}}})),
                 QStringList());
        // Quantities come out of SQLite as reals, such as "1.0", and the replacement shortens them
        // to "1". Removals have no option id and sort first, which is why "-/0/0" leads the
        // expected lists.
        QCOMPARE(f->strings("SELECT CASE WHEN is_removed THEN '-' ELSE recipe_change_to_id END || '/' || quantity || '/' || total"
                            " FROM receipt_item_recipe_change WHERE deleted_at IS NULL ORDER BY recipe_change_to_id, quantity DESC")
                     .replaceInStrings(".0/", "/"),
                 live);
        // Kept records keep their uuids.
        if (live.contains("50/1/100") || live.contains("50/2/200"))
            QCOMPARE(f->count("SELECT COUNT(*) FROM receipt_item_recipe_change WHERE uuid = 'o50' AND deleted_at IS NULL"), 1);
        // An identical set must be a complete no-op: nothing is journalled, and the line stays in
        // work instead of being sent to the kitchen again.
        if (line == QLatin1String("unchanged")) {
            QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
            QCOMPARE(f->count("SELECT in_work FROM receipt_item"), 1);
            return;
        }
        QCOMPARE(f->value("SELECT price || '/' || total || '/' || is_recipe_change FROM receipt_item").toString(), line);
        QCOMPARE(f->count("SELECT in_work FROM receipt_item"), 0);
        QCOMPARE(f->journal("receipt_item").size(), 1);
    }

    // A sub-free option taken out stays free while it stays in the set: it does not lower the
    // price when another modifier changes.
    void recipeKeepsAFreeRemovalFree()
    {
        // The record of option 52 keeps base price 100 but price 0 and total 0, which is how it is
        // stored once taken out for free.
        QVERIFY(f->exec({lineRow("a", "r1", 10),
                         QStringLiteral("UPDATE receipt SET discount_base_percent = 0"),
                         QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid, recipe_change_to_id,"
                                        " base_price, price, quantity, total, is_removed, created_at, updated_at) VALUES"
                                        " ('o50', 'a', 50, 100, 100, 1, 100, 0, 100, 100),"
                                        " ('o52', 'a', 52, 100, 0, -1, 0, 0, 100, 100)")}));
        holdOrder("o1");
        // Option 50 goes from 1 to 2, while option 52 is sent as before, with its full price of
        // 100.
        const QJsonArray set{QJsonObject{{"recipeChangeToId", 50}, {"price", 100}, {"qty", 2}},
                             QJsonObject{{"recipeChangeToId", 52}, {"price", 100}, {"qty", -1}}};
        QCOMPARE(texts(f->run("change_receipt_item_recipe", {{"receipt_item_uuid", "a"}, {"mod_items", QJsonObject{{"modItems", set}}}})),
                 QStringList());
        // 300 + 2 * 100 + 0 = 500. If option 52 were charged again at the price sent, the result
        // would be 400.
        QCOMPARE(f->value("SELECT price || '/' || total FROM receipt_item").toString(), QStringLiteral("500/500"));
        // Option 50 is the one record that changed; option 52 is left alone and not journalled.
        QCOMPARE(f->journal("receipt_item_recipe_change").size(), 1);
    }

    // In this flow the heading ends with "!" in all the refusals listed, unlike in
    // change_receipt_item_bulk_qty, and the strings are compared exactly.
    void recipeRefusals_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QStringList>("answer");
        const QString refused = QStringLiteral("Невозможно изменить заказ!");
        QTest::newRow("no current order") << "" << "a" << QStringList{refused, "Заказ не найден"};
        QTest::newRow("unknown line") << "o1" << "nope" << QStringList{refused, "Позиция не найдена"};
        QTest::newRow("removed line") << "o1" << "gone" << QStringList{refused, "Позиция не найдена"};
        QTest::newRow("another order's line") << "o1" << "x2" << QStringList{refused, "Позиция не найдена"};
    }
    void recipeRefusals()
    {
        QFETCH(QString, order);
        QFETCH(QString, uuid);
        QFETCH(QStringList, answer);
        QVERIFY(f->exec({lineRow("a", "r1", 10), lineRow("gone", "r1", 10, false, true), lineRow("x2", "r2", 10)}));
        if (!order.isEmpty())
            holdOrder(order);
        const QStringList before = snapshot();
        // The set itself is a valid one, so each refusal comes from the order or the line and not
        // from the modifiers.
        const QJsonObject mods{{"modItems", QJsonArray{QJsonObject{{"recipeChangeToId", 50}, {"price", 100}, {"qty", 1}}}}};
        QCOMPARE(texts(f->run("change_receipt_item_recipe", {{"receipt_item_uuid", uuid}, {"mod_items", mods}})), answer);
        QCOMPARE(snapshot(), before);
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    }

    // ---- concurrency ---------------------------------------------------------------------

    // Twenty flows of four kinds on one order at once queue at the write lock: none fails, and
    // the order ends as the same flows run one after another leave it.
    void concurrentFlowsMatchASerialRun()
    {
        // Lines L1 to L5 each get a comment and are then reduced to nothing; L6 to L10 are
        // replaced by lines of quantity 2; five new lines are created. A comment flow and a
        // removal share a line, so the parallel run also covers two flows meeting on one row.
        QList<QPair<QString, QJsonObject>> flows;
        for (int i = 1; i <= 5; ++i) {
            const QString mine = QStringLiteral("L%1").arg(i);
            const QString bulk = QStringLiteral("L%1").arg(i + 5);
            flows << qMakePair(QStringLiteral("create_receipt_item"), QJsonObject{{"id", 10}, {"qty", 1}})
                  << qMakePair(QStringLiteral("change_receipt_item_comment"),
                               QJsonObject{{"comment", "быстро"}, {"uuids_array", QJsonArray{mine}}})
                  << qMakePair(QStringLiteral("change_receipt_item_bulk_qty"), QJsonObject{{"uuid", bulk}, {"qty", 2}})
                  << qMakePair(QStringLiteral("down_receipt_item_qty"), QJsonObject{{"qty", 0}, {"uuids_array", QJsonArray{mine}}});
        }
        const auto prepare = [this] {
            QStringList lines;
            for (int i = 1; i <= 10; ++i)
                lines << lineRow(QStringLiteral("L%1").arg(i), "r1", 10);
            QVERIFY(f->exec(lines));
            holdOrder("o1");
        };
        // Compares counts and sums instead of rows, because new lines get different uuids in the
        // two runs. The comment count includes removed lines, as L1 to L5 end up removed.
        const auto totals = [this] {
            return f->value("SELECT COUNT(*) || '/' || SUM(total) || '/' || SUM(discount_receipt) FROM receipt_item"
                            " WHERE deleted_at IS NULL").toString()
                + f->value("SELECT '/' || discount_amount FROM receipt WHERE uuid = 'r1'").toString()
                + f->value("SELECT '/' || COUNT(*) FROM receipt_item WHERE comment = 'быстро'").toString();
        };

        prepare();
        // Accepts an empty result as well as one whose first value is false; an error message in
        // first place fails the check.
        for (const auto &[name, args] : flows)
            QCOMPARE(texts(f->run(name, args)).value(0, "false"), QStringLiteral("false"));
        const QString serial = totals();
        // Five created lines at 300 and five replaced ones at 2 * 300 make 10 lines worth 1500 +
        // 3000 = 4500. The 10 % discount is 450, on the lines and on the receipt alike, and line
        // totals are net of it: 4050. The last 5 are the comments.
        QCOMPARE(serial, QStringLiteral("10/4050/450/450/5"));

        // The second run needs the same starting point, so the database is dropped and built anew;
        // cleanup() also releases the clock, which init() freezes again.
        cleanup();
        init();
        prepare();
        // All flows are started before any is waited for. Calling run() in this loop, as above,
        // would put them back in sequence and test nothing about the lock.
        QList<OrderFlowFixture::Started> started;
        for (const auto &[name, args] : flows)
            started << f->start(name, args);
        for (const auto &run : started)
            QCOMPARE(texts(f->finish(run)).value(0, "false"), QStringLiteral("false"));
        QCOMPARE(totals(), serial);
    }

    // ---- rollback ------------------------------------------------------------------------

    // A trigger failing the flow's last journal write undoes every row, journal row and the
    // current order of the environment.
    void failingLastWriteRollsBack_data()
    {
        // When a flow starts to journal its tables in another order, the "table" column has to
        // follow, or the failure would no longer come at the end, with the most work to undo.
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("table"); // the journal table whose row fails
        QTest::newRow("down qty") << "down_receipt_item_qty" << QJsonObject{{"qty", 0}, {"uuids_array", QJsonArray{"a", "b"}}}
                                  << "receipt_item";
        QTest::newRow("bulk qty on a keg") << "change_receipt_item_bulk_qty" << QJsonObject{{"uuid", "b"}, {"qty", 0.5}}
                                           << "keg_action";
        QTest::newRow("recipe") << "change_receipt_item_recipe"
                                << QJsonObject{{"receipt_item_uuid", "a"},
                                               {"mod_items", QJsonObject{{"modItems", QJsonArray{QJsonObject{
                                                                            {"recipeChangeToId", 50}, {"price", 100}, {"qty", 1}}}}}}}
                                << "order";
    }
    void failingLastWriteRollsBack()
    {
        QFETCH(QString, flow);
        QFETCH(QJsonObject, args);
        QFETCH(QString, table);
        // RAISE(ABORT) undoes just the failing INSERT and leaves the transaction open, so the
        // earlier rows disappear only if the flow itself rolls back. Line 'b' has a live keg
        // action, which lets the bulk flow reach the keg_action journal.
        QVERIFY(f->exec({lineRow("a", "r1", 10), lineRow("b", "r1", 10),
                         QStringLiteral("INSERT INTO keg (uuid, quantity, used_quantity, created_at, updated_at)"
                                        " VALUES ('k1', 50, 1, 1, 1)"),
                         QStringLiteral("INSERT INTO keg_action (uuid, keg_uuid, quantity, type, receipt_item_uuid)"
                                        " VALUES ('ka', 'k1', 1, 'sale', 'b')"),
                         QStringLiteral("CREATE TRIGGER fail_last BEFORE INSERT ON sync WHEN NEW.name = '%1'"
                                        " BEGIN SELECT RAISE(ABORT, 'journal full'); END")
                             .arg(table)}));
        holdOrder("o1");
        const QStringList before = snapshot();
        // Created before the run so that it sees the lines the flow logs.
        LogCapture log;
        const FlowResult result = f->run(flow, args);
        QVERIFY(result.isFailure());
        QCOMPARE(result.size(), 2);
        QCOMPARE(snapshot(), before);
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
        // 100 is the stamp from kPoint. A changed order must not reach the environment when its
        // transaction was undone, or the current order would show data the database does not hold.
        QCOMPARE(f->env.currentOrder.get().updated_at, 100);
        QCOMPARE(f->env.currentOrder.get().discount_base_percent, 0);
        bool logged = false;
        // One matching line of level 2 is enough; other log lines may appear beside it.
        for (const auto &line : log.taken())
            logged = logged || (line.level == 2 && line.text.contains(QStringLiteral("status=error")));
        QVERIFY(logged);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The class has Q_OBJECT in a
// .cpp file, which is why the generated .moc file is included after it.
QTEST_GUILESS_MAIN(TestReceiptLineChanges)
#include "tst_receiptlinechanges.moc"
