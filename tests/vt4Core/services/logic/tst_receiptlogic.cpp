/*
 * Checks the reads of ReceiptLogic, most of them from a table of key, text command and expected
 * strings. read() builds the logic object from the key, runs the named query and returns the
 * outcome as strings for reads() to compare. The other tests cover what the table cannot: which
 * receipt search() picks after rows are added or removed, and whether an order or legal entity
 * carries its own column values. Each run, including each table row, gets a new LogicFixture.
 */
#include "logicfixture.h"
#include "services/logic/receiptlogic.h"

#include <QtTest>

namespace {

QString flag(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Runs one read named in a table row; records come back as their uuids, values as text.
// Arguments follow the read's name, separated by blanks ("-" stands for the empty text).
QStringList read(const QString &key, const QString &what)
{
    const ReceiptLogic r(key);
    QStringList w = what.split(QLatin1Char(' '));
    // Changes the words in place: "search o1 - osn" becomes the arguments o1, empty, osn.
    for (QString &part : w)
        if (part == QLatin1String("-"))
            part.clear();
    const QString op = w.takeFirst();
    // at() needs all three words to be present, so an empty argument must be written as "-" and
    // not left out.
    if (op == QLatin1String("search"))
        return {take(r.search(w.at(0), w.at(1), w.at(2))).uuid};
    if (op == QLatin1String("receipt"))
        return {take(r.receipt()).uuid};
    // Does not go through uuidsOf(), because the order of the items is part of what is tested.
    if (op == QLatin1String("groupsItems")) {
        QStringList ordered; // newest first, as given
        for (const ReceiptItem &i : take(r.groupsItems(w.at(0).toInt(), w.at(1).toInt())))
            ordered << i.uuid;
        return ordered;
    }
    if (op == QLatin1String("items"))
        return uuidsOf(take(r.items()));
    if (op == QLatin1String("countInWork"))
        return {QString::number(take(r.countInWork(w.at(0).toInt())))};
    if (op == QLatin1String("totalItems"))
        return {QString::number(take(r.totalItems()))};
    if (op == QLatin1String("listPayment"))
        return uuidsOf(take(r.listPayment()));
    if (op == QLatin1String("receiptFiscal"))
        return {take(r.receiptFiscal()).uuid};
    if (op == QLatin1String("hasBlockItems"))
        return {flag(take(r.hasBlockItems()))};
    if (op == QLatin1String("needEgais"))
        return {flag(take(r.needEgais()))};
    // Passes all remaining words, so a bare "existItem" hands over an empty list.
    if (op == QLatin1String("existItem"))
        return {flag(take(r.existItem(w)))};
    if (op == QLatin1String("order"))
        return {take(r.order()).uuid};
    if (op == QLatin1String("legalEntity"))
        return {take(r.legalEntity()).uuid};
    // Keeps repeated ids, since the number of repeats is checked too. The sort makes the
    // comparison independent of query order; it sorts text, so "10" would come before "7".
    if (op == QLatin1String("menus")) {
        QStringList ids;
        for (const Menu &m : take(r.menus()))
            ids << QString::number(m.id);
        ids.sort();
        return ids;
    }
    // Stops the whole run on an unknown command instead of returning something a table row might
    // match.
    qFatal("unknown read %s", qPrintable(what));
}

} // namespace

class TestReceiptLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void reads_data();
    void reads();
    void searchPicksOldestLiveSaleReceipt();
    void searchNeverGivesReturnReceipt();
    void joinedRecordsHoldTheirOwnValues();

private:
    // Lives from init() to cleanup(); tests that change rows do so through its exec().
    LogicFixture *m_fx = nullptr;
};

void TestReceiptLogic::init()
{
    m_fx = new LogicFixture;
    QVERIFY(m_fx->ok());
}

void TestReceiptLogic::cleanup()
{
    delete m_fx;
    m_fx = nullptr;
}

void TestReceiptLogic::reads_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("expected");
    auto row = [](const char *name, const char *key, const char *what, const QStringList &expected) {
        QTest::newRow(name) << QString::fromUtf8(key) << QString::fromUtf8(what) << expected;
    };
    // A single empty uuid, as a default record gives it; list reads that find nothing are compared
    // with {} instead.
    const QStringList none{QString()};

    // o1/le1/osn: live r1, the older but deleted r4 and the return receipt r3 all match
    row("search live sale receipt", "", "search o1 le1 osn", {"r1"});
    // search() works from its three arguments alone, so an unrelated key changes nothing.
    row("search key unused", "r9", "search o1 le1 osn", {"r1"});
    row("search other taxation", "", "search o1 le1 usn", {"r2"});
    // A live receipt is preferred, but a deleted one is still returned when it is the only match.
    row("search only a deleted one", "", "search o5 le1 osn", {"r7"});
    // An empty legal entity is not the same as NULL and does not find a receipt stored without
    // one.
    row("search empty legal entity vs NULL", "", "search o1 - osn", none);
    row("search case", "", "search o1 le1 OSN", none);
    row("search quote", "", "search o1' le1 osn", none);

    row("receipt soft-deleted", "r4", "receipt", {"r4"});
    row("receipt unknown", "nope", "receipt", none);
    row("receipt empty key", "", "receipt", none);
    row("receipt quote", "r1'", "receipt", none);
    row("group newest first", "r1", "groupsItems 7 0", {"i2", "i1"});
    // The second argument narrows the group: 3 leaves only i2, while 0 in the row above returns
    // both items.
    row("group recipe", "r1", "groupsItems 7 3", {"i2"});
    row("group deleted only", "r1", "groupsItems 8 0", {});
    row("items live", "r1", "items", {"i1", "i2"});
    // Deleting the receipt does not hide its items; only the deletion mark on the item itself
    // counts.
    row("items of a deleted receipt", "r4", "items", {"i6"});
    row("items quote", "r1'", "items", {});
    row("in work", "r1", "countInWork 7", {"1"});
    row("in work none", "r1", "countInWork 8", {"0"});
    row("total of live items", "r1", "totalItems", {"300"});
    // A sum over no live items must come out as 0, just as for an unknown receipt.
    row("total only deleted items", "r5", "totalItems", {"0"});
    row("total unknown", "nope", "totalItems", {"0"});
    row("payments live", "r1", "listPayment", {"p1"});
    row("payments of a deleted receipt", "r4", "listPayment", {"p3"});
    row("newest fiscal row", "r1", "receiptFiscal", {"f2"});
    row("no fiscal row", "r2", "receiptFiscal", none);
    row("blocked item", "r1", "hasBlockItems", {"true"});
    row("blocked in other case", "r2", "hasBlockItems", {"false"});
    // Unlike totalItems, this check also counts deleted items.
    row("strong alcohol on a deleted item", "r5", "needEgais", {"true"});
    row("no strong alcohol", "r1", "needEgais", {"false"});
    // existItem asks whether a live item lies outside the given list. With nothing listed, i1 and
    // i2 both do, so the answer is true.
    row("exist: empty list", "r1", "existItem", {"true"});
    row("exist: all live listed", "r1", "existItem i1 i2", {"false"});
    row("exist: one left out", "r1", "existItem i1", {"true"});
    // A listed uuid that belongs to no item has no effect: i1 and i2 are covered, so nothing is
    // left out.
    row("exist: stray uuid with quote", "r1", "existItem i1 i2 x'", {"false"});
    row("exist: only deleted items", "r5", "existItem", {"false"});
    row("order", "r1", "order", {"o1"});
    row("order without row", "r8", "order", none);
    row("legal entity", "r1", "legalEntity", {"le1"});
    row("legal entity NULL", "r5", "legalEntity", none);
    // One id per item and not per distinct menu, hence 7 three times.
    row("menus per item, deleted items too", "r1", "menus", {"7", "7", "7", "8"});
}

void TestReceiptLogic::reads()
{
    QFETCH(QString, key);
    QFETCH(QString, what);
    QFETCH(QStringList, expected);
    QCOMPARE(read(key, what), expected);
}

void TestReceiptLogic::searchPicksOldestLiveSaleReceipt()
{
    // Both new receipts match the same search as r1. 'late' is inserted before 'early', so picking
    // by insertion order would fail; only the smallest created_at, 1001, gives 'early'.
    QVERIFY(m_fx->exec({QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_uuid, taxation,"
                                       " type, created_at) VALUES"
                                       " ('late', 'g2', 'o1', 'le1', 'osn', 'full', 1900),"
                                       " ('early', 'g2', 'o1', 'le1', 'osn', 'full', 1001)")}));
    const Receipt found =
        take(ReceiptLogic(QString()).search(QStringLiteral("o1"), QStringLiteral("le1"), QStringLiteral("osn")));
    QCOMPARE(found.uuid, QStringLiteral("early"));
    // 0 marks a receipt that is not deleted.
    QCOMPARE(found.deleted_at, 0);
}

void TestReceiptLogic::searchNeverGivesReturnReceipt()
{
    // Once the sale receipts are gone, the return receipt r3 must not take a new sale item.
    QVERIFY(m_fx->exec({QStringLiteral("DELETE FROM receipt WHERE uuid IN ('r1', 'r4')")}));
    // The key is empty because search() does not use it; one empty uuid means no receipt was
    // found.
    QCOMPARE(read(QString(), QStringLiteral("search o1 le1 osn")), QStringList{QString()});
}

void TestReceiptLogic::joinedRecordsHoldTheirOwnValues()
{
    const ReceiptLogic r(QStringLiteral("r1"));
    const Order order = take(r.order());
    QCOMPARE(order.id, 1);
    // receipt has a created_at column as well, so this would catch a value taken from the wrong
    // table.
    QCOMPARE(order.created_at, 1100);
    QCOMPARE(order.number, QStringLiteral("9"));
    const LegalEntity le = take(r.legalEntity());
    QCOMPARE(le.id, 11);
    // Receipt r1 itself is stored with osn, so usn can only come from the legal entity.
    QCOMPARE(le.taxation, QStringLiteral("usn"));
    QCOMPARE(le.created_at, 5);
}

// Generates main() without a GUI; QtTest then finds the private slots through the meta-object.
QTEST_GUILESS_MAIN(TestReceiptLogic)
#include "tst_receiptlogic.moc"
