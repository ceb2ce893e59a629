/*
 * Checks the reads of ShiftLogic against rows prepared by LogicFixture. Most cases are table rows:
 * reads_data() holds a key, a read spelled as text and the expected strings, and reads() passes
 * the first two to read(), which builds a ShiftLogic on the key, calls the matching method and
 * flattens the answer to strings. The other tests change the data through the fixture first and
 * call ShiftLogic directly. Qt Test runs init() and cleanup() around each test function and each
 * table row, so each gets its own fixture object.
 */
#include "logicfixture.h"
#include "services/logic/shiftlogic.h"

#include <QtTest>

namespace {

// Runs one read named in a table row; records come back as their uuids, values as text.
QStringList read(const QString &key, const QString &what)
{
    const ShiftLogic s(key);
    // Splitting at single spaces gives "maxOrderNumber live byShift" three parts: the read, then
    // its arguments. An argument therefore cannot hold a space itself.
    const QStringList w = what.split(QLatin1Char(' '));
    const QString &op = w.first();
    const QString arg = w.value(1);
    if (op == QLatin1String("orders"))
        return uuidsOf(take(s.orders()));
    if (op == QLatin1String("receipts"))
        return uuidsOf(take(s.receipts()));
    if (op == QLatin1String("numberUnpaidOrders")) {
        QStringList numbers = take(s.numberUnpaidOrders());
        numbers.sort();
        return numbers;
    }
    if (op == QLatin1String("numberOrdersWithUnpaidReceipt"))
        return take(s.numberOrdersWithUnpaidReceipt()); // in the order given
    // Only the exact words "withDeleted" and "byShift" set a flag. "live" and "all" are there for
    // the reader: "live all" passes false, false.
    if (op == QLatin1String("maxOrderNumber"))
        return {take(s.maxOrderNumber(arg == QLatin1String("withDeleted"), w.value(2) == QLatin1String("byShift")))};
    if (op == QLatin1String("previosOrder"))
        return {take(s.previosOrder(arg)).uuid};
    if (op == QLatin1String("lastGeneral"))
        return {take(s.lastGeneral()).uuid};
    if (op == QLatin1String("personalByUserId"))
        return {take(s.personalByUserId(arg.toInt())).uuid};
    if (op == QLatin1String("shift"))
        return {take(s.shift()).uuid};
    if (op == QLatin1String("personalShifts"))
        return uuidsOf(take(s.personalShifts()));
    if (op == QLatin1String("nextGeneralShiftNumber"))
        return {QString::number(take(s.nextGeneralShiftNumber()))};
    if (op == QLatin1String("nextPersonalShiftNumber"))
        return {QString::number(take(s.nextPersonalShiftNumber(arg.toInt())))};
    if (op == QLatin1String("numberReceipt"))
        return {QString::number(take(s.numberReceipt(arg)))};
    // Aborts the run on a mistyped name, which could otherwise pass for an empty result. It also
    // closes the path that has no return value.
    qFatal("unknown read %s", qPrintable(what));
}

} // namespace

class TestShiftLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void reads_data();
    void reads();
    void newestGeneralShiftEvenWhenClosed();
    void emptyShiftTable();
    void maxOrderNumberIgnoresCreationOrder();
    void numberReceiptSkipsDeletedReceipt();

private:
    LogicFixture *m_fx = nullptr;
};

void TestShiftLogic::init()
{
    m_fx = new LogicFixture;
    QVERIFY(m_fx->ok());
}

void TestShiftLogic::cleanup()
{
    delete m_fx;
    m_fx = nullptr;
}

void TestShiftLogic::reads_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("expected");
    // Values go in by position, so they must keep the order and types of the addColumn() calls
    // above.
    auto row = [](const char *name, const char *key, const char *what, const QStringList &expected) {
        QTest::newRow(name) << QString::fromUtf8(key) << QString::fromUtf8(what) << expected;
    };
    // A single-record read that finds nothing gives a list with one empty uuid, which differs from
    // the empty list {} of a read that returns many records.
    const QStringList none{QString()};

    row("orders live", "g2", "orders", {"o1", "o2", "o4", "o5"});
    row("orders other shift", "g1", "orders", {"o6"});
    // The quote must reach the query as part of the value: the key then matches no shift and the
    // list stays empty.
    row("orders quote", "g2'", "orders", {});
    row("receipts live", "g2", "receipts", {"r1", "r2", "r3", "r5", "r6", "r8"});
    row("receipts other shift", "g1", "receipts", {"r9"});
    // o2 is paid, o3 deleted, o5 has is_paid NULL; o4 has no number
    row("unpaid numbers", "g2", "numberUnpaidOrders", {"", "9"});
    // o1 has two unpaid receipts, o5's is deleted, r8's order has no row; "9" before "10"
    row("numbers with unpaid receipt", "g2", "numberOrdersWithUnpaidReceipt", {"9", "10"});
    row("numbers with unpaid receipt, other shift", "g1", "numberOrdersWithUnpaidReceipt", {});

    // Highest number as a number: the newest live numbered order of g2 is "8".
    row("max live in shift", "g2", "maxOrderNumber live byShift", {"10"});
    row("max with deleted in shift", "g2", "maxOrderNumber withDeleted byShift", {"11"});
    row("max live of the point", "g2", "maxOrderNumber live all", {"12"});
    row("max with deleted of the point", "g2", "maxOrderNumber withDeleted all", {"12"});
    // No order matches, and the answer is the text "0", not an empty one.
    row("max none in shift", "", "maxOrderNumber live byShift", {"0"});
    row("max quote", "g2'", "maxOrderNumber withDeleted byShift", {"0"});

    // Live numbers of the point: 8, 9, 10, 12 (smallest 8 as a number, "10" as text).
    row("previous of 9 is 8", "g2", "previosOrder o1", {"o5"});
    row("previous of 10 is 9", "g2", "previosOrder o2", {"o1"});
    // o5 holds 8, the smallest live number, so nothing precedes it and the order with 9 is
    // returned instead.
    row("smallest looks one up", "g2", "previosOrder o5", {"o1"});
    // o6 holds 12. The number before it, 11, exists only on a deleted order, and the read does not
    // go on down to 10.
    row("wanted number only deleted", "g2", "previosOrder o6", none);
    row("other shift's order not returned", "g1", "previosOrder o2", none);
    row("previous of deleted order", "g2", "previosOrder o3", none);
    row("previous of order without number", "g2", "previosOrder o4", none);
    row("previous of unknown", "g2", "previosOrder nope", none);
    row("previous quote", "g2", "previosOrder o1'", none);

    row("last general", "", "lastGeneral", {"g2"});
    row("personal of user under key", "g2", "personalByUserId 5", {"p2"});
    row("personal closed still found", "g2", "personalByUserId 6", {"p3"});
    row("personal only under older general", "g2", "personalByUserId 7", none);
    row("personal empty key matches empty parent", "", "personalByUserId 8", {"p5"});
    row("personal quote", "g2'", "personalByUserId 5", none);
    row("shift", "p1", "shift", {"p1"});
    row("shift unknown", "nope", "shift", none);
    // p3 is missing here though personalByUserId finds it under the same key, since it is closed.
    row("open personal shifts", "g2", "personalShifts", {"p2"});
    row("open personal shifts of g1", "g1", "personalShifts", {"p4"});
    // g2 is the newest general shift and has number 3, hence 3 + 1 = 4.
    row("next general follows newest, not largest", "", "nextGeneralShiftNumber", {"4"});
    row("next personal", "", "nextPersonalShiftNumber 5", {"6"});
    row("next personal across generals", "", "nextPersonalShiftNumber 7", {"3"});
    row("next personal first", "", "nextPersonalShiftNumber 99", {"1"});

    // Live receipts of g2 by creation: r6, r1, r2, r3, r5, r8 (r4 is deleted).
    row("receipt position", "g2", "numberReceipt r2", {"3"});
    row("receipt position first", "g2", "numberReceipt r6", {"1"});
    row("receipt position last", "g2", "numberReceipt r8", {"6"});
    // 1 is also the answer for a receipt that is not among the live ones of the shift, so it does
    // not prove a first place.
    row("deleted receipt", "g2", "numberReceipt r4", {"1"});
    row("receipt of other shift", "g2", "numberReceipt r9", {"1"});
    row("receipt quote", "g2", "numberReceipt r2'", {"1"});
}

void TestShiftLogic::reads()
{
    QFETCH(QString, key);
    QFETCH(QString, what);
    QFETCH(QStringList, expected);
    QCOMPARE(read(key, what), expected);
}

void TestShiftLogic::newestGeneralShiftEvenWhenClosed()
{
    // Closing g2 must not make lastGeneral() fall back to an older general shift.
    QVERIFY(m_fx->exec({QStringLiteral("UPDATE shift SET closed_at = 1900 WHERE uuid = 'g2'")}));
    const Shift s = take(ShiftLogic(QString()).lastGeneral());
    QCOMPARE(s.uuid, QStringLiteral("g2"));
    QCOMPARE(s.closed_at, 1900);
    QCOMPARE(s.number, 3);
}

// With no shift rows at all, single records come back with an empty uuid, lists come back empty,
// and both number sequences start at 1.
void TestShiftLogic::emptyShiftTable()
{
    QVERIFY(m_fx->exec({QStringLiteral("DELETE FROM shift")}));
    const ShiftLogic s(QStringLiteral("g2"));
    QVERIFY(take(s.lastGeneral()).uuid.isEmpty());
    QVERIFY(take(s.shift()).uuid.isEmpty());
    QVERIFY(take(s.personalShifts()).isEmpty());
    QCOMPARE(take(s.nextGeneralShiftNumber()), 1);
    QCOMPARE(take(s.nextPersonalShiftNumber(5)), 1);
}

// n3 is the newest by created_at but holds 2, and as text "9" sorts above "20". Only a comparison
// by number over all the orders gives 20.
void TestShiftLogic::maxOrderNumberIgnoresCreationOrder()
{
    // Two orders of one second, and an older-numbered order that arrived later from another
    // terminal: the next number must still follow the highest.
    QVERIFY(m_fx->exec({QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, created_at) VALUES"
                                       " ('n1', 'g2', '20', 3000), ('n2', 'g2', '19', 3000),"
                                       " ('n3', 'g2', '2', 3500)")}));
    QCOMPARE(take(ShiftLogic(QStringLiteral("g2")).maxOrderNumber(false, true)), QStringLiteral("20"));
    QCOMPARE(take(ShiftLogic(QStringLiteral("g2")).maxOrderNumber(true, false)), QStringLiteral("20"));
}

void TestShiftLogic::numberReceiptSkipsDeletedReceipt()
{
    // The object is kept across the update: r1 moving from 2 to 3 shows that positions are not
    // remembered from the first call.
    const ShiftLogic s(QStringLiteral("g2"));
    QCOMPARE(take(s.numberReceipt(QStringLiteral("r1"))), 2);
    // Reviving r4 (created before r1) moves r1 down one place.
    QVERIFY(m_fx->exec({QStringLiteral("UPDATE receipt SET deleted_at = NULL WHERE uuid = 'r4'")}));
    QCOMPARE(take(s.numberReceipt(QStringLiteral("r4"))), 2);
    QCOMPARE(take(s.numberReceipt(QStringLiteral("r1"))), 3);
}

QTEST_GUILESS_MAIN(TestShiftLogic)
#include "tst_shiftlogic.moc"
