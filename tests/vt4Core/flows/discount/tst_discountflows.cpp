// Receipt-level discounts on a real point database: typed-in and ready discounts spread over
// the current order, their undo, the client-discount branch, refusals and rollbacks.

#include "../order/orderflowfixture.h"

#include "flows/flowclock.h"
#include "models/discountmodel.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Turns an answer into comparable texts. A successful flow answers an empty list, so an empty
// QStringList in the data rows means success unless a test says otherwise.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// Later than the 100 that the seeded records carry, so a change of updated_at shows that a flow
// wrote the record.
constexpr qint64 kNow = 5000;

// Current order o1 (receipt r1 with two undiscounted lines of 1000, one of them carrying an
// item discount of 100) and order o2; discount 3 is a ready 10 %, discount 4 a client's own.
const QStringList kOrder = {
    QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, is_paid, created_at, updated_at) VALUES"
                   " ('o1', 'g1', '1', 0, 100, 100), ('o2', 'g1', '2', 0, 100, 100)"),
    QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, discount_amount, discount_base_percent,"
                   " discount_base_sum, created_at, updated_at) VALUES"
                   " ('r1', 'g1', 'o1', 'full', 0, 0, 0, 100, 100), ('r2', 'g1', 'o2', 'full', 0, 0, 0, 100, 100)"),
    QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, recipe_id, quantity, menu_price, recipe_price,"
                   " price, total, discount_amount, discount_receipt, status, created_at, updated_at) VALUES"
                   " ('a', 'r1', 10, 0, 1, 1000, 0, 1000, 1000, 0, 0, 'pending', 100, 100),"
                   " ('b', 'r1', 11, 0, 2, 550, 0, 500, 1000, 100, 0, 'pending', 100, 100),"
                   " ('z', 'r2', 10, 0, 1, 1000, 0, 1000, 1000, 0, 0, 'pending', 100, 100)"),
    QStringLiteral("INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type) VALUES"
                   " (3, 'simple', 'Счастливый час', 1000, 0, 'non_entity', 'in', 'percent'),"
                   " (4, 'client_simple', 'Гость', 500, 0, 'non_entity', 'in', 'percent')"),
    QStringLiteral("INSERT INTO menu (id, uuid, name, price, min_price, is_bulk, is_active, is_free_price, sort_position,"
                   " created_at, updated_at) VALUES (10, 'm10', 'Суп', 1000, 950, 0, 1, 0, 1, 1, 1),"
                   " (11, 'm11', 'Чай', 550, 0, 0, 1, 0, 1, 1, 1)"),
};

} // namespace

// Each test names a flow, passes its arguments through the fixture's run() and compares the answer
// with the rows then in the database. Amounts are whole numbers, and the seed makes them easy to
// trace: line a is 1 x 1000, line b is 2 x 550 less its item discount of 100, so both stand at
// 1000 before a receipt discount.
class TestDiscountFlows : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrderFlowFixture> f;

    // The environment holds the order as stored, as selecting it would.
    void holdOrder(const QString &uuid)
    {
        // Reads the record back instead of building one by hand, so the held updated_at equals the
        // stored one and later comparisons with it are meaningful.
        const QFuture<Order> stored = f->logic.order(uuid).order();
        QVERIFY(waitForFuture(stored));
        f->env.currentOrder.set(stored.result());
    }
    // total/discount_receipt of every line of o1, and r1's discount_amount.
    QStringList state() const
    {
        // The query does not filter by receipt, so line z of order o2 is listed too and each
        // comparison also shows whether the other order was left alone. The last element belongs
        // to r1: its amount and the id of its discount, 0 if there is none.
        return f->strings("SELECT uuid || ':' || total || '/' || IFNULL(discount_receipt, 0) FROM receipt_item ORDER BY uuid")
            << f->value("SELECT IFNULL(discount_amount, 0) || '/' || IFNULL(discount_id, 0) FROM receipt WHERE uuid = 'r1'").toString();
    }

private Q_SLOTS:
    void init()
    {
        // A new fixture for each test function and data row, so the changes of one never reach the
        // next.
        f = std::make_unique<OrderFlowFixture>();
        QVERIFY(f->ok());
        QVERIFY(f->exec(kOrder));
        // Has to follow the seeding, so that what the model reads includes discounts 3 and 4.
        QVERIFY(waitForFuture(f->env.discountModel.update()));
        f->holdShift(QStringLiteral("g1"));
        holdOrder("o1");
        // A fixed time replaces the real one, which keeps the timestamps the flows write
        // independent of when the test runs.
        FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); });
    }
    void cleanup()
    {
        // The replacement clock is shared state outside the fixture, so it is taken back here and
        // not left to the destruction of f.
        FlowClock::set({});
        f.reset();
    }

    // Typed-in and ready discounts spread over the current order only, and the undo brings
    // every line back to its amount net of its own item discount.
    void applyThenUndo_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("applied");
        // Ten percent of each line's net 1000 is 100, so both drop to 900 and the receipt holds
        // 100 + 100 = 200. A typed-in discount has no record of its own, hence the id 0.
        QTest::newRow("free percent") << "change_free_discount_receipt" << QJsonObject{{"type", "percent"}, {"value", 10}}
                                      << QStringList{"a:900/100", "b:900/100", "z:1000/0", "200/0"};
        // The sum is shared out by line totals: a and b both stand at 1000, so 300 splits into 150
        // and 150.
        QTest::newRow("free sum") << "change_free_discount_receipt" << QJsonObject{{"type", "sum"}, {"value", 300}}
                                  << QStringList{"a:850/150", "b:850/150", "z:1000/0", "300/0"};
        // The seeded percent 1000 is 10 %, so stored discounts count in hundredths while a
        // typed-in value of 10 is already percent. Line a falls to 900 although its menu position
        // has a minimum price of 950: the minimum does not hold back a receipt discount, unlike
        // the item discounts further down.
        QTest::newRow("ready") << "change_discount_receipt" << QJsonObject{{"id", 3}}
                               << QStringList{"a:900/100", "b:900/100", "z:1000/0", "200/3"};
    }
    // Compares the state before the discount with the state after its undo, so any rest left in a
    // line or in the receipt fails the test.
    void applyThenUndo()
    {
        QFETCH(QString, flow);
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, applied);
        const QStringList before = state();
        QCOMPARE(f->run(flow, args).size(), 0);
        QCOMPARE(state(), applied);
        QVERIFY(f->env.currentOrder.get().updated_at > 100); // the environment follows the commit
        // One journal entry for the order after the first flow; checked before the undo runs,
        // which changes the order again.
        QVERIFY(f->journal("order").size() == 1);

        QCOMPARE(f->run("undo_discount_receipt").size(), 0);
        QCOMPARE(state(), before);
        // The undo must also clear the base values kept on the order. Left in place, they could
        // bring the discount back when the amounts are worked out again.
        QCOMPARE(f->value("SELECT IFNULL(discount_base_percent, 0) + IFNULL(discount_base_sum, 0) FROM `order` WHERE uuid = 'o1'").toInt(), 0);
        // The undo removes the receipt's share alone: b keeps its own item discount of 100.
        QCOMPARE(f->value("SELECT discount_amount FROM receipt_item WHERE uuid = 'b'").toInt(), 100);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("answer");
        const QStringList badValue{"Невозможно применить скидку", "Некорректное значение скидки"};
        const QString free = QStringLiteral("change_free_discount_receipt");
        // The limit is checked on the fractional value: 100.5 is refused, not cut down to 100.
        QTest::newRow("percent above 100") << free << QJsonObject{{"type", "percent"}, {"value", 100.5}} << "o1" << badValue;
        QTest::newRow("negative percent") << free << QJsonObject{{"type", "percent"}, {"value", -1}} << "o1" << badValue;
        QTest::newRow("negative sum") << free << QJsonObject{{"type", "sum"}, {"value", -5}} << "o1" << badValue;
        // An empty order name makes the test hold a default-built Order, the state in which no
        // order is selected.
        QTest::newRow("no current order") << free << QJsonObject{{"type", "percent"}, {"value", 5}} << ""
                                          << QStringList{"Невозможно изменить заказ", "Заказ не найден"};
        QTest::newRow("paid order") << free << QJsonObject{{"type", "percent"}, {"value", 5}} << "o3"
                                    << QStringList{"Невозможно изменить заказ", "Заказ оплачен"};
        QTest::newRow("unknown discount") << "change_discount_receipt" << QJsonObject{{"id", 99}} << "o1"
                                          << QStringList{"Невозможно применить скидку!", "Скидка не найдена"};
        // The receipt of o1 has base percent and base sum 0, and the order has no client, so there
        // is nothing to take back.
        QTest::newRow("nothing to undo") << "undo_discount_receipt" << QJsonObject{} << "o1"
                                         << QStringList{"Невозможно отменить скидку", "Скидка отсутствует"};
        // Order o4 has no receipt discount either, but its client c1 carries discount 4, which
        // leads to a different title than in the row above.
        QTest::newRow("client's own discount") << "undo_discount_receipt" << QJsonObject{} << "o4"
                                               << QStringList{"Невозможно отменить скидку клиента", "Скидка отсутствует"};
        // An empty answer here does not mean success: the test then asks for a failure of any
        // text, because the words come from the database error.
        QTest::newRow("journal fails") << free << QJsonObject{{"type", "percent"}, {"value", 5}} << "o1" << QStringList();
    }
    void refusals()
    {
        QFETCH(QString, flow);
        QFETCH(QJsonObject, args);
        QFETCH(QString, order);
        QFETCH(QStringList, answer);
        // Adds what the rows refer to: the paid order o3, and o4 with the client c1. The trigger
        // aborts the insert of the order's sync record, so by then the other writes of a discount
        // have been made and must be rolled back together.
        QVERIFY(f->exec({QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, is_paid, updated_at) VALUES ('o3', 'g1', 1, 1)"),
                         QStringLiteral("INSERT INTO client (uuid, is_active, is_male, discount_id) VALUES ('c1', 1, 1, 4)"),
                         QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, is_paid, client_uuid, updated_at)"
                                        " VALUES ('o4', 'g1', 0, 'c1', 100)"),
                         QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, discount_base_percent,"
                                        " discount_base_sum, created_at) VALUES ('r4', 'g1', 'o4', 'full', 0, 0, 100)"),
                         // The order is the last record a discount writes.
                         QStringLiteral("CREATE TRIGGER fail_order BEFORE INSERT ON sync WHEN NEW.name = 'order'"
                                        " BEGIN SELECT RAISE(ABORT, 'journal full'); END")}));
        if (order.isEmpty())
            f->env.currentOrder.set(Order());
        else
            holdOrder(order);
        const QStringList before = state();
        // Taken before the run, to show afterwards that the held order did not move ahead of the
        // database.
        const qint64 held = f->env.currentOrder.get().updated_at;
        const FlowResult result = f->run(flow, args);
        if (answer.isEmpty())
            QVERIFY(result.isFailure()); // the journal write failed: the whole change went
        else
            QCOMPARE(texts(result), answer);
        QCOMPARE(state(), before);
        // No sync record may survive either; one left over would announce a change that was never
        // stored.
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
        QCOMPARE(f->env.currentOrder.get().updated_at, held);
    }

    // Item discounts land on the chosen lines of the edited order only; a ready one keeps every
    // line at its own menu position's minimum price.
    void itemDiscounts_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QStringList>("lines"); // total/discount_amount/discount_id of a and b
        const QStringList untouched{"1000/0/0", "1000/100/0"};
        const QString free = QStringLiteral("change_free_discount_receipt_item");
        const QString ready = QStringLiteral("change_discount_receipt_item");
        // Five percent of 1000 is 50, which leaves 950. The discount id stays 0 for a typed-in
        // value.
        QTest::newRow("free percent") << free << QJsonObject{{"type", "percent"}, {"value", 5}, {"uuids_array", QJsonArray{"a"}}}
                                      << QStringList() << QStringList{"950/50/0", "1000/100/0"};
        // A new item discount replaces the old one and is not added to it: b starts again from 2 x
        // 550 = 1100 and ends at 1100 - 30 = 1070, not at 970.
        QTest::newRow("free sum") << free << QJsonObject{{"type", "sum"}, {"value", 30}, {"uuids_array", QJsonArray{"b"}}}
                                  << QStringList() << QStringList{"1000/0/0", "1070/30/0"};
        QTest::newRow("free percent above 100")
            << free << QJsonObject{{"type", "percent"}, {"value", 101}, {"uuids_array", QJsonArray{"a"}}}
            << QStringList{"Невозможно применить скидку", "Некорректное значение скидки"} << untouched;
        QTest::newRow("free negative sum") << free << QJsonObject{{"type", "sum"}, {"value", -1}, {"uuids_array", QJsonArray{"a"}}}
                                           << QStringList{"Невозможно применить скидку", "Некорректное значение скидки"}
                                           << untouched;
        // Line a could take the discount, but z belongs to o2. One foreign line refuses the whole
        // call, so a must stay at 1000.
        QTest::newRow("free on another order's line")
            << free << QJsonObject{{"type", "percent"}, {"value", 5}, {"uuids_array", QJsonArray{"a", "z"}}}
            << QStringList{"Невозможно изменить заказ", "Позиция не найдена"} << untouched;
        // Ten percent is taken of the menu amount 1100 and not of the discounted 1000, giving 110
        // and a total of 990. The id of the ready discount is stored with the line.
        QTest::newRow("ready") << ready << QJsonObject{{"id", 3}, {"uuids_array", QJsonArray{"b"}}} << QStringList()
                               << QStringList{"1000/0/0", "990/110/3"};
        // Line b has a minimum of 0 and would pass, while a would fall to 900, below its 950.
        // Since a comes second, the unchanged b shows that the whole list is either applied or
        // refused.
        QTest::newRow("ready below a line's own minimum")
            << ready << QJsonObject{{"id", 3}, {"uuids_array", QJsonArray{"b", "a"}}}
            << QStringList{"Невозможно применить скидку", "Цена должна быть выше минимальной"} << untouched;
        QTest::newRow("ready unknown") << ready << QJsonObject{{"id", 99}, {"uuids_array", QJsonArray{"a"}}}
                                       << QStringList{"Невозможно применить скидку!", "Скидка не найдена"} << untouched;
    }
    void itemDiscounts()
    {
        QFETCH(QString, flow);
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, answer);
        QFETCH(QStringList, lines);
        QCOMPARE(texts(f->run(flow, args)), answer);
        // Reads a and b alone, in uuid order, so each pair in the data is a first and b second,
        // whatever the order in the uuid list.
        QCOMPARE(f->strings("SELECT total || '/' || discount_amount || '/' || IFNULL(discount_id, 0) FROM receipt_item"
                            " WHERE uuid IN ('a', 'b') ORDER BY uuid"),
                 lines);
        // A refused call must leave no sync record, not even for a line that was acceptable by
        // itself.
        if (!answer.isEmpty())
            QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    }

    // The item discount goes; a receipt discount of the order is spread again over the result.
    void undoItemDiscount_data()
    {
        QTest::addColumn<QJsonArray>("uuids");
        QTest::addColumn<bool>("receiptDiscount");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QString>("b");
        // Without its discount of 100, b returns to 2 x 550 = 1100.
        QTest::newRow("plain") << QJsonArray{"b"} << false << QStringList() << "b:1100/0";
        // The receipt's ten percent first takes 100 off the net 1000. Once the item discount is
        // gone the base is 1100, so the share is worked out anew as 110 and the total becomes 990;
        // keeping the old share would give 1000.
        QTest::newRow("under a receipt discount") << QJsonArray{"b"} << true << QStringList() << "b:990/110";
        // Line a has no discount to undo, which refuses the list as a whole: b keeps its discount
        // and stays at 1000.
        QTest::newRow("first line without one") << QJsonArray{"a", "b"} << false
                                                << QStringList{"Невозможно отменить скидку", "Скидка отсутствует"} << "b:1000/0";
        QTest::newRow("line of another order") << QJsonArray{"b", "z"} << false
                                               << QStringList{"Невозможно изменить заказ", "Позиция не найдена"} << "b:1000/0";
        // The answer has two elements, the second an empty text, so the expected list needs the
        // empty string too.
        QTest::newRow("empty list") << QJsonArray{} << false << QStringList{"Не найдены позиции", ""} << "b:1000/0";
    }
    void undoItemDiscount()
    {
        QFETCH(QJsonArray, uuids);
        QFETCH(bool, receiptDiscount);
        QFETCH(QStringList, answer);
        QFETCH(QString, b);
        // The receipt discount must be applied first, so that the undo finds one to spread again.
        if (receiptDiscount)
            QCOMPARE(f->run("change_free_discount_receipt", {{"type", "percent"}, {"value", 10}}).size(), 0);
        QCOMPARE(texts(f->run("undo_discount_item", {{"uuids_array", uuids}})), answer);
        QCOMPARE(f->strings("SELECT uuid || ':' || total || '/' || IFNULL(discount_receipt, 0) FROM receipt_item WHERE uuid = 'b'"),
                 QStringList{b});
        // On success the line's own discount is gone in both cases, even where a receipt share
        // remains in discount_receipt.
        if (answer.isEmpty())
            QCOMPARE(f->value("SELECT discount_amount FROM receipt_item WHERE uuid = 'b'").toInt(), 0);
    }

    // Changing the client may drop the client's own discount: nothing is written.
    void clientChangeDropsNothing()
    {
        // Gives o1 the same kind of client as o4 in refusals(), where this flow answers a refusal.
        // With is_change_client set it has to answer success instead, although there is no receipt
        // discount to remove.
        QVERIFY(f->exec({QStringLiteral("INSERT INTO client (uuid, is_active, is_male, discount_id) VALUES ('c1', 1, 1, 4)"),
                         QStringLiteral("UPDATE `order` SET client_uuid = 'c1' WHERE uuid = 'o1'")}));
        QCOMPARE(f->run("undo_discount_receipt", {{"is_change_client", true}}).size(), 0);
        QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    }
};

QTEST_GUILESS_MAIN(TestDiscountFlows)
#include "tst_discountflows.moc"
