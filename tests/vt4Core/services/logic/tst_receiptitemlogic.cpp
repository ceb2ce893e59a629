/*
 * Checks the reads of ReceiptItemLogic and ReceiptItemStatusAtlLogic, mostly from a table. A table
 * row holds a key, a short text command and the expected strings; reads() passes the first two to
 * read(), which runs the named query and turns its outcome into a string list. That way records,
 * lists, flags and numbers share one comparison. QtTest runs init() and cleanup() for each table
 * row too, so a new LogicFixture stands behind each one.
 */
#include "logicfixture.h"
#include "services/logic/receiptitemlogic.h"
#include "services/logic/receiptitemstatusatllogic.h"

#include <QtTest>

namespace {

// Gives booleans a text form that fits the expected string lists.
QString flag(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Runs one read named in a table row; records come back as their uuids, values as text.
QStringList read(const QString &key, const QString &what)
{
    const ReceiptItemLogic l(key);
    // The first word picks the read and the rest are its arguments: "listByUuids i1 zz" leaves
    // {i1, zz}, and "listByUuids" alone leaves an empty list. An argument can therefore hold no
    // blank.
    QStringList w = what.split(QLatin1Char(' '));
    const QString op = w.takeFirst();
    if (op == QLatin1String("item"))
        return {take(l.item()).uuid};
    // value(0) gives an empty string when the command has no argument, where at(0) would be out of
    // range.
    if (op == QLatin1String("byReturnItem"))
        return {take(l.byReturnItem(w.value(0))).uuid};
    if (op == QLatin1String("listByUuids"))
        return uuidsOf(take(l.listByUuids(w)));
    if (op == QLatin1String("kegAction"))
        return {take(l.kegAction()).uuid};
    if (op == QLatin1String("receiptItemRecipeChanges"))
        return uuidsOf(take(l.receiptItemRecipeChanges()));
    if (op == QLatin1String("isContainsCode"))
        return {flag(take(l.isContainsCode(w.value(0))))};
    if (op == QLatin1String("nomenclatureId"))
        return {QString::number(take(l.nomenclatureId()))};
    if (op == QLatin1String("itemStatusAt"))
        return {take(ReceiptItemStatusAtlLogic(key).itemStatusAt()).uuid};
    // Aborts the run, so a misspelt command in the table cannot pass as an empty result.
    qFatal("unknown read %s", qPrintable(what));
}

} // namespace

class TestReceiptItemLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void reads_data();
    void reads();
    void markCodeFollowsReturnLine();
    void statusAtKeyIsCopied();

private:
    // Created in init() and deleted in cleanup(); the tests reach the database through it.
    LogicFixture *m_fx = nullptr;
};

void TestReceiptItemLogic::init()
{
    m_fx = new LogicFixture;
    QVERIFY(m_fx->ok());
}

void TestReceiptItemLogic::cleanup()
{
    delete m_fx;
    m_fx = nullptr;
}

void TestReceiptItemLogic::reads_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("expected");
    auto row = [](const char *name, const char *key, const char *what, const QStringList &expected) {
        QTest::newRow(name) << QString::fromUtf8(key) << QString::fromUtf8(what) << expected;
    };
    // One empty string: the uuid of a default record when nothing is found. An empty list {} is
    // different and means a list read without rows.
    const QStringList none{QString()};

    // A lookup by uuid also returns soft-deleted lines.
    row("item soft-deleted", "i3", "item", {"i3"});
    row("item unknown", "nope", "item", none);
    row("item empty key", "", "item", none);
    row("item quote", "i1'", "item", none);
    row("return line", "", "byReturnItem i1", {"i5"});
    // The key "x" plays no part here; the line is found through the argument i7, even though i8 is
    // deleted.
    row("deleted return line", "x", "byReturnItem i7", {"i8"});
    row("no return line", "", "byReturnItem i2", none);
    row("list empty", "", "listByUuids", {});
    row("list duplicate once", "", "listByUuids i1 i1", {"i1"});
    // The unknown zz is dropped, while the soft-deleted i3 stays. The key i9 adds nothing.
    row("list with unknown and deleted", "i9", "listByUuids i1 zz i3", {"i1", "i3"});
    row("list quote", "", "listByUuids i1' i2", {"i2"});
    row("keg action", "i1", "kegAction", {"a1"});
    row("keg action soft-deleted", "i7", "kegAction", {"a3"});
    row("keg action none", "i4", "kegAction", none);
    row("live modifiers", "i1", "receiptItemRecipeChanges", {"c1"});
    row("no modifiers", "i2", "receiptItemRecipeChanges", {});
    // i1 carries MC'1% and is taken back by the live i5; i7's return line i8 is deleted.
    row("code of a returned line", "", "isContainsCode MC'1%", {"false"});
    row("code whose return line is deleted", "", "isContainsCode MC2", {"true"});
    row("code on a live sold line", "", "isContainsCode mc3", {"true"});
    // The stored code is mc3 and the comparison is case-sensitive.
    row("code in other case", "", "isContainsCode MC3", {"false"});
    row("code only on a deleted line", "", "isContainsCode MC4", {"false"});
    // With no second word read() passes an empty code, which must not count as contained.
    row("empty code", "", "isContainsCode", {"false"});
    // The percent sign is ordinary text; as a pattern it would match the live mc3.
    row("code with wildcard", "", "isContainsCode mc%", {"false"});
    row("nomenclature", "i1", "nomenclatureId", {"70"});
    // A NULL nomenclature and an unknown key both read as 0, so callers cannot tell them apart.
    row("nomenclature NULL", "i3", "nomenclatureId", {"0"});
    row("nomenclature of deleted line", "i10", "nomenclatureId", {"100"});
    row("nomenclature unknown", "nope", "nomenclatureId", {"0"});
    row("status at", "sa1", "itemStatusAt", {"sa1"});
    row("status at soft-deleted", "sa2", "itemStatusAt", {"sa2"});
    row("status at unknown", "nope", "itemStatusAt", none);
}

void TestReceiptItemLogic::reads()
{
    QFETCH(QString, key);
    QFETCH(QString, what);
    QFETCH(QStringList, expected);
    QCOMPARE(read(key, what), expected);
}

void TestReceiptItemLogic::markCodeFollowsReturnLine()
{
    const QString code = QStringLiteral("MC'1%");
    QVERIFY(!take(ReceiptItemLogic(QString()).isContainsCode(code)));
    // Soft-deleting the return line i5 undoes the return, so the code of i1 counts as sold again
    // and the answer turns from false to true.
    QVERIFY(m_fx->exec({QStringLiteral("UPDATE receipt_item SET deleted_at = 2000 WHERE uuid = 'i5'")}));
    QVERIFY(take(ReceiptItemLogic(QString()).isContainsCode(code)));
}

void TestReceiptItemLogic::statusAtKeyIsCopied()
{
    auto *key = new QString(QStringLiteral("sa1"));
    // Gives the string its own heap buffer in place of the literal's static data, so that deleting
    // the key really frees the text.
    key->detach();
    const ReceiptItemStatusAtlLogic logic(*key);
    // The key is gone before the read starts; the logic object has to work from its own copy.
    delete key;
    QCOMPARE(take(logic.itemStatusAt()).receipt_item_uuid, QStringLiteral("i1"));
}

QTEST_GUILESS_MAIN(TestReceiptItemLogic)
#include "tst_receiptitemlogic.moc"
