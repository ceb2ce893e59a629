/*
 * Checks the reads an order offers on its receipts, items, payments, kegs and modifiers. Most
 * cases are rows in reads_data(), each with an order key, a short command and the expected texts;
 * read() turns the command into a call and the result into a list of strings. The remaining tests
 * alter the fixture rows first, compare single fields, or run a read on a pool thread. Each test
 * works on its own LogicFixture, which must exist before an OrderLogic is used.
 */
#include "logicfixture.h"
#include "services/logic/orderlogic.h"

#include <QtConcurrent>
#include <QtTest>

namespace {

// Turns a bool into text so that yes/no reads fit the same list of expected strings as the others.
QString flag(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Runs one read named in a table row; records come back as their uuids (sorted), values as text.
QStringList read(const QString &key, const QString &what)
{
    const OrderLogic o(key);
    // The first word picks the read and the rest are its arguments. "currentReceipts full 1 0"
    // gives type "full", printed true and paid false. A command must carry each word its branch
    // takes, since at() does not allow a missing index.
    const QStringList w = what.split(QLatin1Char(' '));
    const QString &op = w.first();
    // A single record is wrapped in a list of one, so a missing record gives one empty text,
    // whereas a list read without hits gives an empty list.
    if (op == QLatin1String("order"))
        return {take(o.order()).uuid};
    if (op == QLatin1String("delivery"))
        return {take(o.delivery()).uuid};
    if (op == QLatin1String("receipts"))
        return uuidsOf(take(o.receipts(w.at(1))));
    if (op == QLatin1String("currentReceipts"))
        return uuidsOf(take(o.currentReceipts(w.at(1), w.at(2) == QLatin1String("1"), w.at(3) == QLatin1String("1"))));
    if (op == QLatin1String("items"))
        return uuidsOf(take(o.items(w.at(1))));
    if (op == QLatin1String("notReturnItems"))
        return uuidsOf(take(o.notReturnItems(w.at(1))));
    if (op == QLatin1String("listPayment"))
        return uuidsOf(take(o.listPayment(w.at(1))));
    // The second number is the recipe, and 0 leaves it open: "7 0" finds the items of menu 7 with
    // whatever recipe.
    if (op == QLatin1String("itemsByMenuId"))
        return uuidsOf(take(o.itemsByMenuId(w.at(1).toInt(), w.at(2).toInt())));
    if (op == QLatin1String("receiptsFiscal"))
        return uuidsOf(take(o.receiptsFiscal(w.at(1))));
    if (op == QLatin1String("kegs"))
        return uuidsOf(take(o.kegs()));
    if (op == QLatin1String("kegActions"))
        return uuidsOf(take(o.kegActions()));
    if (op == QLatin1String("receiptItemRecipeChange"))
        return uuidsOf(take(o.receiptItemRecipeChange()));
    if (op == QLatin1String("tableBooking"))
        return {take(o.tableBooking()).uuid};
    if (op == QLatin1String("receiptItemCount"))
        return {QString::number(take(o.receiptItemCount()))};
    if (op == QLatin1String("isClosedOrder"))
        return {flag(take(o.isClosedOrder()))};
    if (op == QLatin1String("haveItemsForWork"))
        return {flag(take(o.haveItemsForWork()))};
    if (op == QLatin1String("haveItemsInWork"))
        return {flag(take(o.haveItemsInWork()))};
    if (op == QLatin1String("anyReceiptUuid"))
        return {take(o.anyReceiptUuid(w.at(1).toInt()))};
    if (op == QLatin1String("anyItemUuid"))
        return {take(o.anyItemUuid(w.at(1).toInt()))};
    // A misspelled command in the table ends the whole run instead of looking like a failed
    // comparison. As qFatal() does not return, no return value is needed here.
    qFatal("unknown read %s", qPrintable(what));
}

} // namespace

class TestOrderLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void reads_data();
    void reads();
    void returnLineHidesSaleLine();
    void itemsForWork_data();
    void itemsForWork();
    void nullPaidReceiptIsNeitherPaidNorUnpaid();
    void recordsCarryTheirOwnColumns();
    void sameResultOnPoolThread();

private:
    // Owned by the test object; created in init() and deleted in cleanup() around each test and
    // each data row.
    LogicFixture *m_fx = nullptr;
};

void TestOrderLogic::init()
{
    m_fx = new LogicFixture;
    QVERIFY(m_fx->ok());
}

void TestOrderLogic::cleanup()
{
    delete m_fx;
    m_fx = nullptr;
}

void TestOrderLogic::reads_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("expected");

    // The expected value for a missing single record: one empty uuid, not an empty list.
    const QStringList none{QString()};
    // Keeps the table short. Expected uuids must be given in sorted order, because read() compares
    // sorted lists.
    auto row = [](const char *name, const char *key, const char *what, const QStringList &expected) {
        QTest::newRow(name) << QString::fromUtf8(key) << QString::fromUtf8(what) << expected;
    };

    row("order", "o1", "order", {"o1"});
    row("order soft-deleted still found", "o3", "order", {"o3"});
    row("order unknown", "nope", "order", none);
    // The whole text is the key, quotes included, and no order has it.
    row("order key with quote", "o1' OR '1'='1", "order", none);
    row("delivery", "o1", "delivery", {"d1"});
    row("delivery none", "o2", "delivery", none);

    // r4 is soft-deleted, r3 is a return receipt, r5 has NULL flags
    row("receipts full", "o1", "receipts full", {"r1", "r2", "r5"});
    row("receipts return", "o1", "receipts return", {"r3"});
    row("receipts other case", "o1", "receipts FULL", {});
    // "ghost" has receipts and items but no order row. Receipts, items by menu and the item count
    // need that row and come back empty, while the modifiers and anyReceiptUuid further down work
    // without it.
    row("receipts no order row", "ghost", "receipts full", {});
    row("receipts quote", "o1'", "receipts full", {});
    row("current printed unpaid", "o1", "currentReceipts full 1 0", {"r1"});
    // r5 is missing here and in the row above: its NULL flags match neither 0 nor 1.
    row("current unprinted unpaid", "o1", "currentReceipts full 0 0", {"r2"});
    row("current printed paid (only deleted)", "o1", "currentReceipts full 1 1", {});
    row("current return printed paid", "o1", "currentReceipts return 1 1", {"r3"});

    // the deleted receipt r4 still gives its live item i6 and payment p3
    row("items full", "o1", "items full", {"i1", "i2", "i6", "i7"});
    row("items return", "o1", "items return", {"i5"});
    row("items unknown order", "nope", "items full", {});
    // i1 is in the full items above but not here, because a return line takes it back.
    row("not returned full", "o1", "notReturnItems full", {"i2", "i6", "i7"});
    row("not returned return", "o1", "notReturnItems return", {"i5"});
    row("payments full", "o1", "listPayment full", {"p1", "p3"});
    row("payments return", "o1", "listPayment return", {"p4"});
    row("payments unknown order", "", "listPayment full", {});

    // This read has no receipt type, so the return line i5 stands next to the sale lines.
    row("by menu any recipe", "o1", "itemsByMenuId 7 0", {"i1", "i2", "i5", "i7"});
    row("by menu recipe 3", "o1", "itemsByMenuId 7 3", {"i2", "i7"});
    row("by menu deleted only", "o1", "itemsByMenuId 8 0", {});
    row("by menu needs order row", "ghost", "itemsByMenuId 7 0", {});
    row("by menu negative id", "o1", "itemsByMenuId -7 0", {});
    row("fiscal of live full receipts", "o1", "receiptsFiscal full", {"f1", "f2"});
    row("fiscal return", "o1", "receiptsFiscal return", {});
    // Four keg actions are listed in the next row but just two kegs here, so a keg with several
    // actions is not repeated.
    row("kegs once each", "o1", "kegs", {"k1", "k2"});
    row("keg actions of live items", "o1", "kegActions", {"a1", "a2", "a3", "a4"});
    row("kegs quote", "o1'", "kegs", {});
    row("modifiers of live items", "o1", "receiptItemRecipeChange", {"c1"});
    row("modifiers without order row", "ghost", "receiptItemRecipeChange", {"c4"});
    row("booking", "o1", "tableBooking", {"b1"});
    row("booking deleted", "o2", "tableBooking", none);

    // Sale and return lines count together: i1, i2, i6 and i7 plus i5 make 5.
    row("item count", "o1", "receiptItemCount", {"5"});
    row("item count no order row", "ghost", "receiptItemCount", {"0"});
    row("item count empty key", "", "receiptItemCount", {"0"});
    // r1 and r2 are full receipts that are not paid, and one of them would be enough to keep the
    // order open.
    row("closed: unpaid full receipts", "o1", "isClosedOrder", {"false"});
    row("closed: all paid", "o6", "isClosedOrder", {"true"});
    row("closed: only a deleted unpaid receipt", "o5", "isClosedOrder", {"true"});
    // An order counts as closed when no live unpaid receipt is found, so an unknown key is closed
    // too. Callers cannot take true as a sign that the order exists.
    row("closed: unknown", "nope", "isClosedOrder", {"true"});
    row("closed: quote", "o1'", "isClosedOrder", {"true"});
    row("in work", "o1", "haveItemsInWork", {"true"});
    row("in work none", "o2", "haveItemsInWork", {"false"});
    row("for work", "o1", "haveItemsForWork", {"true"});
    row("for work no items", "o2", "haveItemsForWork", {"false"});
    // The receipt r4 is deleted but its item is live, and the item decides. In the next row the
    // items themselves are deleted, so nothing is found.
    row("any receipt of a deleted receipt's item", "o1", "anyReceiptUuid 9", {"r4"});
    row("any receipt only deleted items", "o1", "anyReceiptUuid 8", {""});
    row("any receipt no order row", "ghost", "anyReceiptUuid 7", {"r8"});
    // Of i1, i2, i5 and i7, which share menu 7, the newest one is returned, even though it is a
    // return line.
    row("newest item", "o1", "anyItemUuid 7", {"i5"});
    row("newest item none", "o2", "anyItemUuid 7", {""});
}

void TestOrderLogic::reads()
{
    QFETCH(QString, key);
    QFETCH(QString, what);
    QFETCH(QStringList, expected);
    QCOMPARE(read(key, what), expected);
}

void TestOrderLogic::returnLineHidesSaleLine()
{
    // i1 is taken back by the live return line i5; i7's return line i8 is soft-deleted.
    QCOMPARE(read(QStringLiteral("o1"), QStringLiteral("notReturnItems full")),
             (QStringList{"i2", "i6", "i7"}));
    // Swaps the two cases: with i5 deleted, i1 is no longer taken back and reappears, and with i8
    // live, i7 drops out. i2 and i6 have no part in it and stay.
    QVERIFY(m_fx->exec({QStringLiteral("UPDATE receipt_item SET deleted_at = 2000 WHERE uuid = 'i5'"),
                        QStringLiteral("UPDATE receipt_item SET deleted_at = NULL WHERE uuid = 'i8'")}));
    QCOMPARE(read(QStringLiteral("o1"), QStringLiteral("notReturnItems full")),
             (QStringList{"i1", "i2", "i6"}));
}

void TestOrderLogic::itemsForWork_data()
{
    // Holds four SQL values that are pasted into the INSERT, so a row can tell NULL, 0 and ''
    // apart.
    QTest::addColumn<QString>("values");
    QTest::addColumn<bool>("expected");
    // (deleted_at, warehouse_writeoff_reason_uuid, menu_id, in_work) of the only item of o2
    QTest::newRow("live, department, not in work") << "NULL, NULL, 7, 0" << true;
    // The item must have in_work equal to 0; NULL, in the next row, is not taken as "not in work".
    QTest::newRow("in work") << "NULL, NULL, 7, 1" << false;
    QTest::newRow("in_work NULL") << "NULL, NULL, 7, NULL" << false;
    QTest::newRow("no department") << "NULL, NULL, 8, 0" << false;
    QTest::newRow("no menu row") << "NULL, NULL, 55, 0" << false;
    QTest::newRow("deleted without reason") << "5, NULL, 7, 0" << false;
    QTest::newRow("deleted with an empty reason") << "5, '', 7, 0" << false;
    // A deleted item still needs work if it was written off for a reason. The row above shows that
    // an empty reason counts as none.
    QTest::newRow("deleted with reason") << "5, 'w1', 7, 0" << true;
}

void TestOrderLogic::itemsForWork()
{
    QFETCH(QString, values);
    QFETCH(bool, expected);
    // r6 is a receipt of o2, which has no items in the fixture, so the answer depends on this one
    // line.
    QVERIFY(m_fx->exec({QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, deleted_at,"
                                       " warehouse_writeoff_reason_uuid, menu_id, in_work) VALUES ('x', 'r6', %1)")
                            .arg(values)}));
    // One qualifying item is enough for true.
    QCOMPARE(take(OrderLogic(QStringLiteral("o2")).haveItemsForWork()), expected);
}

void TestOrderLogic::nullPaidReceiptIsNeitherPaidNorUnpaid()
{
    // Only r5 (is_paid NULL) is left unpaid-looking: it counts as neither.
    QVERIFY(m_fx->exec({QStringLiteral("UPDATE receipt SET is_paid = 1 WHERE uuid IN ('r1', 'r2')")}));
    const OrderLogic o(QStringLiteral("o1"));
    // r1 and r2 are paid now. r5 does not hold the order open, because NULL is not the same as
    // unpaid.
    QVERIFY(take(o.isClosedOrder()));
    // r2 is paid as well but was not printed, so r1 is the one that matches both flags.
    QCOMPARE(uuidsOf(take(o.currentReceipts(Receipt::TYPE_FULL, true, true))), QStringList{"r1"});
    // r5 would turn up here if its NULL flags were read as false.
    QCOMPARE(uuidsOf(take(o.currentReceipts(Receipt::TYPE_FULL, false, false))), QStringList{});
}

void TestOrderLogic::recordsCarryTheirOwnColumns()
{
    const Order order = take(OrderLogic(QStringLiteral("o3")).order());
    QCOMPARE(order.number, QStringLiteral("11"));
    // The created and deleted times differ, so mixed-up columns would be noticed.
    QCOMPARE(order.deleted_at, 1300);
    QCOMPARE(order.created_at, 1200);

    // The modifier c1 (price 50) sits on i1 (price 300): the record holds the modifier's values.
    const QList<ReceiptItemRecipeChange> changes = take(OrderLogic(QStringLiteral("o1")).receiptItemRecipeChange());
    // Checked before first() is used, which requires a list that is not empty.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().price, 50);
    QCOMPARE(changes.first().quantity, 2.0);
    // Price 50 times quantity 2 gives 100; values taken from the item i1 would start from its
    // price of 300.
    QCOMPARE(changes.first().total, 100);
    QCOMPARE(changes.first().created_at, 2001);
    QCOMPARE(changes.first().updated_at, 2002);
    QCOMPARE(changes.first().id, 1);
}

// A read started on a pool thread must be finished by the time it returns, and must give the same
// items as on the main thread.
void TestOrderLogic::sameResultOnPoolThread()
{
    const QStringList onMain = uuidsOf(take(OrderLogic(QStringLiteral("o1")).items(Receipt::TYPE_FULL)));
    // The order is built inside the task, so the read is issued from the pool thread and not
    // merely waited for there.
    auto onPool = QtConcurrent::run([] {
        QFuture<QList<ReceiptItem>> f = OrderLogic(QStringLiteral("o1")).items(Receipt::TYPE_FULL);
        // Asks isFinished() first, because result() would block and hide a read that is still
        // pending. The marker text then makes the comparison below fail.
        return f.isFinished() ? uuidsOf(f.result()) : QStringList{QStringLiteral("not finished")};
    });
    // Waits here first, so that result() below does not block the main thread.
    QVERIFY(waitForFuture(onPool));
    QCOMPARE(onPool.result(), onMain);
}

QTEST_GUILESS_MAIN(TestOrderLogic)
#include "tst_orderlogic.moc"
