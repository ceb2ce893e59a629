/*
 * Checks the repository that stores and deletes orders with their receipts, items, recipe changes
 * and payments, against a temporary SQLite database that is rebuilt before a test and dropped
 * after it. The tests call EntityRepo, let the returned future finish, and read the tables back
 * through m_db with plain SQL, so the outcome is judged independently of the repository. A failed
 * operation shows as a canceled future whose waitForFinished() throws DBException. Triggers that
 * raise ABORT provoke a refusal partway, which is how the all-or-nothing behaviour of insert and
 * delete is observed.
 */
#include "../entities/recordschema.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "entities/receiptpayment.h"
#include "repos/entityrepo.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QtConcurrent>
#include <QtTest>

// QtTest runs the private slots as tests, with init() and cleanup() around them; the helpers sit
// under plain private so that they are not taken for tests.
class TestEntityRepo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_db.reset(); }

    void emptyListRunsNothing();
    void longListIsChunkedAndAllOrNothing();
    void listJoinsTheCallersTransaction();
    void reinsertReplacesAndKeepsText();
    void failedInsertCarriesDBException();
    void deleteOrderWithContent();
    void deleteFailingMidwayChangesNothing();

private:
    // True only if the future finished in time and without an exception: Qt marks a future that
    // holds an exception as canceled, so isCanceled() covers failures too.
    template <typename T>
    bool store(const QList<T> &records)
    {
        QFuture<void> f = EntityRepo::insert(records);
        return waitForFuture(f) && !f.isCanceled();
    }
    // A query that fails or has no row gives -1, which no expected count equals, so a missing
    // table cannot pass for an empty one.
    int count(const QString &sql)
    {
        QSqlQuery query(m_db->db());
        return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
    }
    QString contentSnapshot();
    void seedOrder(const QString &orderUuid);

    QScopedPointer<TempDatabase> m_db;
};

namespace {

// Ties the fields of a row to its index, so a stored row can be checked against itself: index 42
// gives uuid "o-42", number "42" and created_at 1700000042.
QList<Order> orders(int n, const QString &prefix = QStringLiteral("o-"))
{
    QList<Order> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        Order order;
        order.uuid = prefix + QString::number(i);
        order.number = QString::number(i);
        order.number_guests = i % 7;
        order.created_at = 1700000000 + i;
        list << order;
    }
    return list;
}

} // namespace

// A new database for the next test, since several tests drop tables or add triggers that must not
// leak into another.
void TestEntityRepo::init()
{
    m_db.reset(new TempDatabase);
    QVERIFY(m_db->execAll(recordTablesDdl({QStringLiteral("order"), QStringLiteral("receipt"),
                                           QStringLiteral("receipt_item"),
                                           QStringLiteral("receipt_item_recipe_change"),
                                           QStringLiteral("receipt_payment")})));
}

void TestEntityRepo::emptyListRunsNothing()
{
    QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE `order`")}));
    QFuture<void> f = EntityRepo::insert(QList<Order>{});
    // Tested without waiting first: the future for an empty list has to be finished already when
    // insert() returns.
    QVERIFY(f.isFinished());
    QVERIFY(!f.isCanceled()); // a statement would have failed on the missing table
}

void TestEntityRepo::longListIsChunkedAndAllOrNothing()
{
    // 12000 orders bind 288000 values: more than even Debian's SQLite takes in one
    // statement (250000), so this only works as several statements.
    const QList<Order> list = orders(12000);

    // A row refused late in the list takes the earlier chunks with it.
    QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON `order` WHEN NEW.uuid = 'o-11000' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")}));
    // The trigger's row cannot be in a first statement of at most 250000 values: at 24 values an
    // order (288000 / 12000) such a statement holds 10416 rows, and 'o-11000' has 11000 rows
    // before it. At least one chunk has therefore succeeded when the refusal comes.
    QFuture<void> failed = EntityRepo::insert(list);
    QVERIFY(waitForFuture(failed, 60000));
    QVERIFY_THROWS_EXCEPTION(DBException, failed.waitForFinished());
    // Zero rows means the chunks share one transaction; separate commits would leave the earlier
    // ones behind.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM `order`")), 0);

    QVERIFY(m_db->execAll({QStringLiteral("DROP TRIGGER refuse")}));
    QFuture<void> stored = EntityRepo::insert(list);
    QVERIFY(waitForFuture(stored, 60000));
    QVERIFY(!stored.isCanceled());
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM `order`")), 12000);
    // Compares three columns of the same row with each other, so values bound to the wrong row or
    // column at a chunk border are caught even when the row count is right.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM `order` WHERE number = CAST(created_at - 1700000000 AS TEXT) "
                                  "AND uuid = 'o-' || number")),
             12000);
}

void TestEntityRepo::listJoinsTheCallersTransaction()
{
    // On a pool thread the insert runs at once, inside the transaction the caller holds.
    auto seenInside = QtConcurrent::run([] {
        // Opened on the pool thread itself, because the transaction and the insert have to meet on
        // the same thread's connection.
        SqlTransaction transaction;
        QFuture<void> f = EntityRepo::insert(orders(100));
        const bool finishedAtOnce = f.isFinished() && !f.isCanceled();
        QSqlQuery query(ThreadStorage::instance()->database());
        query.exec(QStringLiteral("SELECT COUNT(*) FROM `order`"));
        query.next();
        // The count is returned rather than checked here: QVERIFY and QCOMPARE leave the enclosing
        // function with a plain return, which does not fit a lambda that returns int. -1 stands
        // for an insert that had not finished at once.
        const int inside = finishedAtOnce ? query.value(0).toInt() : -1;
        // Closes the SELECT so that no read is still active on this connection when the rollback
        // runs.
        query.finish();
        transaction.rollback();
        return inside;
    });
    QVERIFY(waitForFuture(seenInside));
    QCOMPARE(seenInside.result(), 100);
    // Had the insert committed a transaction of its own, its 100 rows would have outlived the
    // caller's rollback.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM `order`")), 0);
}

void TestEntityRepo::reinsertReplacesAndKeepsText()
{
    Order order;
    order.uuid = QStringLiteral("same");
    order.comment = QStringLiteral("first");
    QVERIFY(store(QList<Order>{order}));

    // Quotes, a semicolon, Cyrillic letters and a "%1" in one value: it comes back unchanged only
    // if it is bound, not pasted into the SQL or run through QString::arg().
    const QString text = QStringLiteral("it's '%1' \"Ёлка\" ; DROP TABLE `order`; --");
    order.comment = text;
    order.number = QStringLiteral("%1");
    // Uses the overload for a single record, while the first write went through the list overload;
    // both have to replace a row with the same uuid.
    QFuture<void> single = EntityRepo::insert(order);
    QVERIFY(waitForFuture(single));
    QVERIFY(!single.isCanceled());

    QSqlQuery query(m_db->db());
    QVERIFY(query.exec(QStringLiteral("SELECT comment, number, status FROM `order`")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), text);
    QCOMPARE(query.value(1).toString(), QStringLiteral("%1"));
    QVERIFY(query.value(2).isNull()); // an empty status is written as NULL, not left to the default
    // No second row: the reinsert took the place of the first one instead of being added beside
    // it.
    QVERIFY(!query.next());
}

void TestEntityRepo::failedInsertCarriesDBException()
{
    QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE receipt")}));
    Receipt receipt;
    receipt.uuid = QStringLiteral("r");
    QFuture<void> f = EntityRepo::insert(receipt);
    QVERIFY(waitForFuture(f));
    // waitForFinished() rethrows the exception kept in the future, so its type is tested as well
    // as the failure.
    QVERIFY_THROWS_EXCEPTION(DBException, f.waitForFinished());

    // NOT NULL columns are the schema's to enforce: a receipt without its order is refused.
    QVERIFY(m_db->execAll({recordTableDdl(QStringLiteral("receipt"))}));
    // The table exists again, so this failure comes from the record: order_uuid was never set on
    // the receipt.
    QFuture<void> refused = EntityRepo::insert(QList<Receipt>{receipt});
    QVERIFY(waitForFuture(refused));
    QVERIFY_THROWS_EXCEPTION(DBException, refused.waitForFinished());
}

// Stores one order with 2 receipts, 2 payments, 4 items and 4 recipe changes. Child uuids extend
// the parent's, as in "a/r0/i1/c", so a LIKE 'a/%' finds the whole content of order a. A failed
// QVERIFY in here leaves only this helper; the calling test is marked failed but runs on.
void TestEntityRepo::seedOrder(const QString &orderUuid)
{
    Order order;
    order.uuid = orderUuid;
    QList<Receipt> receipts;
    QList<ReceiptItem> items;
    QList<ReceiptItemRecipeChange> changes;
    QList<ReceiptPayment> payments;
    for (int r = 0; r < 2; ++r) {
        Receipt receipt;
        receipt.uuid = orderUuid + QStringLiteral("/r") + QString::number(r);
        receipt.order_uuid = orderUuid;
        receipt.shift_uuid = QStringLiteral("shift");
        receipts << receipt;
        ReceiptPayment payment;
        payment.uuid = receipt.uuid + QStringLiteral("/p");
        payment.receipt_uuid = receipt.uuid;
        payment.payment_type_id = 1;
        payments << payment;
        for (int i = 0; i < 2; ++i) {
            ReceiptItem item;
            item.uuid = receipt.uuid + QStringLiteral("/i") + QString::number(i);
            item.receipt_uuid = receipt.uuid;
            items << item;
            ReceiptItemRecipeChange change;
            change.uuid = item.uuid + QStringLiteral("/c");
            change.receipt_item_uuid = item.uuid;
            changes << change;
        }
    }
    QVERIFY(store(QList<Order>{order}));
    QVERIFY(store(receipts));
    QVERIFY(store(items));
    QVERIFY(store(changes));
    QVERIFY(store(payments));
}

// Joins the uuids of the five tables in a fixed table order and sorted within a table, so two
// snapshots are equal exactly when the same rows are present. Changed columns other than uuid go
// unnoticed.
QString TestEntityRepo::contentSnapshot()
{
    QStringList parts;
    for (const char *table : {"`order`", "receipt", "receipt_item", "receipt_item_recipe_change", "receipt_payment"}) {
        QSqlQuery query(m_db->db());
        query.exec(QStringLiteral("SELECT uuid FROM %1 ORDER BY uuid").arg(QLatin1String(table)));
        while (query.next())
            parts << query.value(0).toString();
    }
    return parts.join(QLatin1Char(' '));
}

void TestEntityRepo::deleteOrderWithContent()
{
    seedOrder(QStringLiteral("a"));
    seedOrder(QStringLiteral("b'1"));
    seedOrder(QStringLiteral("c"));

    // A uuid with a quote is a value like any other.
    QFuture<void> quoted = EntityRepo::deleteOrderWithContent(QStringLiteral("b'1"));
    QVERIFY(waitForFuture(quoted));
    QVERIFY(!quoted.isCanceled());
    // Pasted into the SQL, this text would turn the condition true for all rows; as a bound value
    // it matches no order, and deleting nothing still counts as success.
    QFuture<void> none = EntityRepo::deleteOrderWithContent(QStringLiteral("x' OR '1'='1"));
    QVERIFY(waitForFuture(none));
    QVERIFY(!none.isCanceled());
    QFuture<void> c = EntityRepo::deleteOrderWithContent(QStringLiteral("c"));
    QVERIFY(waitForFuture(c));

    // Orders b'1 and c are gone with their receipts, items and modifiers; payments stay.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM `order`")), 1);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM receipt WHERE order_uuid <> 'a'")), 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM receipt_item WHERE uuid NOT LIKE 'a/%'")), 0);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM receipt_item_recipe_change WHERE uuid NOT LIKE 'a/%'")), 0);
    // Three seeded orders with 2 payments apiece make 6, all still there, while of the 12 recipe
    // changes only the 4 of order a remain.
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM receipt_payment")), 6);
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM receipt_item_recipe_change")), 4);
}

void TestEntityRepo::deleteFailingMidwayChangesNothing()
{
    seedOrder(QStringLiteral("a"));
    // Taken before the trigger is created and compared after the failure: the modifiers and items
    // deleted ahead of the receipts must be back.
    const QString before = contentSnapshot();
    // The third delete (receipts) fails after the modifiers and the items are already gone.
    QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER keep_receipts BEFORE DELETE ON receipt "
                                          "BEGIN SELECT RAISE(ABORT, 'receipts are kept'); END")}));
    QFuture<void> f = EntityRepo::deleteOrderWithContent(QStringLiteral("a"));
    QVERIFY(waitForFuture(f));
    QVERIFY_THROWS_EXCEPTION(DBException, f.waitForFinished());
    QCOMPARE(contentSnapshot(), before);

    QVERIFY(m_db->execAll({QStringLiteral("DROP TRIGGER keep_receipts")}));
    // The same call succeeds once the trigger is gone, so the failure above was the trigger's
    // doing and the rolled-back attempt left nothing that blocks a retry.
    QFuture<void> ok = EntityRepo::deleteOrderWithContent(QStringLiteral("a"));
    QVERIFY(waitForFuture(ok));
    QVERIFY(!ok.isCanceled());
    QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM receipt_item")), 0);
}

// Runs on a QCoreApplication, so the futures have an event loop but no display is needed.
QTEST_GUILESS_MAIN(TestEntityRepo)
#include "tst_entityrepo.moc"
