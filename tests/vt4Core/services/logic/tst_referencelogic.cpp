// Order statuses, receipt payments, clients and payment types.
#include "logicfixture.h"
#include "services/logic/clientlogic.h"
#include "services/logic/orderstatuslogic.h"
#include "services/logic/paymenttypelogic.h"
#include "services/logic/receiptpaymentlogic.h"

#include <QtTest>

namespace {

// Runs one read named in a table row; records come back as their keys, values as text.
QStringList read(const QString &key, const QString &what)
{
    // No logic object is built up front, because the first word decides which of the four classes
    // receives the key. Only the command is split, so keys may contain blanks.
    QStringList w = what.split(QLatin1Char(' '));
    const QString op = w.takeFirst();
    // Empty when the command has no second word; the row "ids empty kind" relies on that.
    const QString arg = w.value(0);
    // Statuses are compared by id, so a miss shows up as "0" and not as an empty string.
    if (op == QLatin1String("orderStatus"))
        return {QString::number(take(OrderStatusLogic(key).orderStatus()).id)};
    // This read returns a text itself, not a record, so there is no field to pick.
    if (op == QLatin1String("firstActive"))
        return {take(OrderStatusLogic(key).firstActive())};
    if (op == QLatin1String("receiptPayment"))
        return {take(ReceiptPaymentLogic(key).receiptPayment()).uuid};
    if (op == QLatin1String("byReceipt"))
        return uuidsOf(take(ReceiptPaymentLogic(key).byReceipt(arg)));
    if (op == QLatin1String("receiptPayments"))
        return uuidsOf(take(ReceiptPaymentLogic(key).receiptPayments()));
    if (op == QLatin1String("client"))
        return {take(ClientLogic(key).client()).uuid};
    if (op == QLatin1String("clients"))
        return uuidsOf(take(ClientLogic(key).clients()));
    if (op == QLatin1String("discount"))
        return {QString::number(take(ClientLogic(key).discount()).id)};
    // Both reads end in a list of numbers and share the sorting below. PaymentTypeLogic takes a
    // number, so the text key is converted, and an empty key becomes 0.
    if (op == QLatin1String("types") || op == QLatin1String("paymentTypesId")) {
        QStringList ids;
        if (op == QLatin1String("types")) {
            for (const PaymentType &t : take(PaymentTypeLogic(key.toInt()).types()))
                ids << QString::number(t.id);
        } else {
            for (int id : take(PaymentTypeLogic(key.toInt()).paymentTypesId(arg)))
                ids << QString::number(id);
        }
        // Makes the result independent of query order. The ids are sorted as text, which matches
        // numeric order only while they have the same number of digits.
        ids.sort();
        return ids;
    }
    // Ends the run at once, so a typing error in the table is noticed.
    qFatal("unknown read %s", qPrintable(what));
}

} // namespace

// Runs one shared table over four logic classes, then checks stored field values and the behaviour
// on emptied tables separately.
class TestReferenceLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void reads_data();
    void reads();
    void recordsAsStored();
    void emptyTables();

private:
    // Held from init() to cleanup(), which QtTest also calls around each table row.
    LogicFixture *m_fx = nullptr;
};

void TestReferenceLogic::init()
{
    // If the fixture could not be set up, the failed check below makes QtTest skip the test body.
    m_fx = new LogicFixture;
    QVERIFY(m_fx->ok());
}

void TestReferenceLogic::cleanup()
{
    delete m_fx;
    m_fx = nullptr;
}

void TestReferenceLogic::reads_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("expected");
    // Takes plain C strings to keep the table short; the name is what QtTest prints when a row
    // fails.
    auto row = [](const char *name, const char *key, const char *what, const QStringList &expected) {
        QTest::newRow(name) << QString::fromUtf8(key) << QString::fromUtf8(what) << expected;
    };
    // Used for reads that return a uuid. Misses on numeric ids are written "0", and misses on
    // lists {}.
    const QStringList none{QString()};

    // Statuses: 7 "given" and 3 "packaged" active, 1 "created" inactive.
    row("status inactive found", "created", "orderStatus", {"1"});
    // Keys are compared with case, so "Given" does not find "given" and the default id 0 comes
    // back.
    row("status case", "Given", "orderStatus", {"0"});
    row("status quote", "given'", "orderStatus", {"0"});
    // Active are 7 "given" and 3 "packaged"; the smaller id 3 wins.
    row("first active smallest id", "", "firstActive", {"packaged"});
    row("first active key unused", "given", "firstActive", {"packaged"});

    // p2 is soft-deleted; p3 pays the deleted receipt r4
    row("payment", "p1", "receiptPayment", {"p1"});
    // A lookup by uuid ignores the deletion mark, while the list of all payments further down
    // leaves p2 out.
    row("payment soft-deleted", "p2", "receiptPayment", {"p2"});
    row("payment case", "P1", "receiptPayment", none);
    row("payment quote", "p1'", "receiptPayment", none);
    row("payments of receipt", "", "byReceipt r1", {"p1"});
    // The receipt's own deletion does not matter: p3 is live and is returned for r4.
    row("payments of deleted receipt", "zz", "byReceipt r4", {"p3"});
    row("payments of unknown receipt", "", "byReceipt nope", {});
    row("payments receipt quote", "", "byReceipt r1'", {});
    row("all live payments", "p1", "receiptPayments", {"p1", "p3", "p4", "p5"});

    // cl2 inactive, cl3 soft-deleted with the deleted and inactive discount 2, cl4's discount missing
    row("client soft-deleted", "cl3", "client", {"cl3"});
    row("client inactive", "cl2", "client", {"cl2"});
    row("client case", "CL1", "client", none);
    // As part of the SQL text this key would match every client; as a bound value it matches none.
    row("client quote", "cl1' OR '1'='1", "client", none);
    // Only soft deletion removes a client from the list: cl3 is missing, but the inactive cl2
    // stays.
    row("live clients", "", "clients", {"cl1", "cl2", "cl4"});
    row("live clients key unused", "cl3", "clients", {"cl1", "cl2", "cl4"});
    row("discount", "cl1", "discount", {"1"});
    // Neither the client's nor the discount's deletion mark stops the lookup, so old records can
    // still be resolved.
    row("discount of deleted client, deleted discount", "cl3", "discount", {"2"});
    row("discount NULL", "cl2", "discount", {"0"});
    // A link to a discount that does not exist gives the same id 0 as a NULL link.
    row("discount missing row", "cl4", "discount", {"0"});
    row("discount quote", "cl1'", "discount", {"0"});

    // Types: 1 cash, 2 cashless active; 3 cash inactive, 4 cash is_active NULL, 5 card deleted
    row("active live types", "1", "types", {"1", "2"});
    // Type 4 is left out as well: a NULL is_active does not count as active.
    row("types key unused", "2", "types", {"1", "2"});
    // Unlike types(), this read filters by kind alone, so the inactive 3 and the NULL 4 are
    // included.
    row("ids of kind incl. inactive", "", "paymentTypesId cash", {"1", "3", "4"});
    row("ids of kind incl. deleted", "", "paymentTypesId card", {"5"});
    row("ids case", "", "paymentTypesId CASH", {});
    row("ids empty kind", "", "paymentTypesId", {});
    row("ids quote", "", "paymentTypesId cash'", {});
}

void TestReferenceLogic::reads()
{
    QFETCH(QString, key);
    QFETCH(QString, what);
    QFETCH(QStringList, expected);
    QCOMPARE(read(key, what), expected);
}

void TestReferenceLogic::recordsAsStored()
{
    // The table compares keys only; here further columns of inactive and deleted records are
    // checked, to show that they arrive unchanged.
    const OrderStatus created = take(OrderStatusLogic(QStringLiteral("created")).orderStatus());
    QCOMPARE(created.title, QStringLiteral("Created"));
    QVERIFY(!created.is_active);

    const ReceiptPayment p2 = take(ReceiptPaymentLogic(QStringLiteral("p2")).receiptPayment());
    QCOMPARE(p2.deleted_at, 1117);
    QCOMPARE(p2.amount, 50);

    const Client cl3 = take(ClientLogic(QStringLiteral("cl3")).client());
    QCOMPARE(cl3.deleted_at, 13);
    // Client cl3 is itself deleted, yet it still leads to discount 2 with its stored values.
    const Discount old = take(ClientLogic(QStringLiteral("cl3")).discount());
    QVERIFY(!old.is_active);
    QCOMPARE(old.deleted_at, 77);
    QCOMPARE(old.percent, 9);

    const Client missing = take(ClientLogic(QString()).client());
    // An unknown key gives a default record, which isValid() tells apart from a stored one.
    QVERIFY(!missing.isValid());
    // Both flags default to true, so is_active alone does not prove that a client was found.
    QVERIFY(missing.is_active && missing.is_male);
}

void TestReferenceLogic::emptyTables()
{
    // Empties the tables behind all four classes, so each read has to cope with no rows at all.
    QVERIFY(m_fx->exec({QStringLiteral("DELETE FROM order_status"), QStringLiteral("DELETE FROM client"),
                        QStringLiteral("DELETE FROM payment_type"), QStringLiteral("DELETE FROM receipt_payment")}));
    // With no status left the result is an empty text and not an error.
    QCOMPARE(take(OrderStatusLogic(QString()).firstActive()), QString());
    QVERIFY(take(ClientLogic(QString()).clients()).isEmpty());
    // The client row that would lead to the discount is gone, so the default id 0 is returned.
    QCOMPARE(take(ClientLogic(QStringLiteral("cl1")).discount()).id, 0);
    QVERIFY(take(PaymentTypeLogic(0).types()).isEmpty());
    QVERIFY(take(PaymentTypeLogic(0).paymentTypesId(QStringLiteral("cash"))).isEmpty());
    QVERIFY(take(ReceiptPaymentLogic(QString()).receiptPayments()).isEmpty());
}

QTEST_GUILESS_MAIN(TestReferenceLogic)
#include "tst_referencelogic.moc"
