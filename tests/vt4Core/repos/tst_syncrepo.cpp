/*
 * Runs SyncRepo against a temporary database and reads the journal tables back to see what was
 * written. The cases insert rows into sync and http_sync, mark rows as sent, purge an order's
 * unsent rows, and store whole entities through the older insert calls. init() builds a new schema
 * and cleanup() drops it, so row counts start from zero in a case. SyncRepo answers with futures:
 * a case on the main thread waits with waitForFuture() before it looks at a table, and
 * waitForFinished() or result() then brings out a stored exception. Two cases move the calls to a
 * pool thread, where they finish before they return.
 */
#include "journalfixture.h"

#include "entities/receipt.h"
#include "entities/receiptfiscal.h"
#include "entities/receiptitem.h"
#include "entities/shift.h"
#include "repos/syncrepo.h"
#include "shared/appexception.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QtConcurrent>
#include <QtTest>

using namespace JournalFixture;
using Table = SyncRepo::Table;

// QTest keeps column values in a QVariant, so the enum has to be a known metatype for
// addColumn<Table>() and QFETCH.
Q_DECLARE_METATYPE(SyncRepo::Table)

class TestSyncRepo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void rowsAreStoredExactly_data();
    void rowsAreStoredExactly();
    void emptyListsRunNoStatement();
    void markingMatchesOnlyListedUuids_data();
    void markingMatchesOnlyListedUuids();
    void purgeRemovesOnlyThatOrder();
    void failedInsertCarriesDbException();
    void batchIsWholeOrNothing();
    void batchJoinsCallersTransaction();
    void olderInsertsGetFreshUuids();
    void poolThreadCallsFinishAtOnce();

private:
    // Owned by the fixture: created in init(), deleted in cleanup(), null in between.
    TempDatabase *m_db = nullptr;
};

void TestSyncRepo::init()
{
    m_db = new TempDatabase;
    QVERIFY(applySchema(*m_db));
}

void TestSyncRepo::cleanup()
{
    delete m_db;
    m_db = nullptr;
}

void TestSyncRepo::rowsAreStoredExactly_data()
{
    QTest::addColumn<Table>("table");
    QTest::newRow("sync") << Table::Sync;
    QTest::newRow("http_sync") << Table::HttpSync;
}

void TestSyncRepo::rowsAreStoredExactly()
{
    QFETCH(Table, table);
    // The enum picks the SyncRepo call, and this matching table name goes into the SELECT that
    // reads the rows back.
    const QString name = table == Table::Sync ? QStringLiteral("sync") : QStringLiteral("http_sync");

    // The text would break a statement glued together from strings: %5 and %1 are QString::arg()
    // markers, the apostrophe ends an SQL literal, and the Cyrillic letters show whether UTF-8
    // survives.
    QJsonObject tricky{{QStringLiteral("comment"), QStringLiteral("it's %5 and %1 \"quoted\" ёж")},
                       {QStringLiteral("type_operation"), QStringLiteral("post")}};
    Sync first = row(QStringLiteral("u-1"), QStringLiteral("e-1"), QStringLiteral("receipt"), tricky);
    Sync empty = row(QStringLiteral("u-2"), QString(), QString(), {}, true); // null texts, sent
    empty.updated_by = 0;
    empty.updated_at = 0;
    const QList<Sync> rows{first, empty, first}; // the same row twice is stored twice

    auto f = table == Table::Sync ? SyncRepo::insert(rows) : SyncRepo::insertHttpSync(rows);
    // waitForFuture() also returns true for a failed future. The waitForFinished() after it
    // rethrows the stored exception, so a failed insert stops the case here and not at a puzzling
    // row count.
    QVERIFY(waitForFuture(f));
    f.waitForFinished();

    QSqlQuery q(m_db->db());
    // typeof() reports how SQLite stored a value. Without it a text '0' would pass for the number
    // 0, because toInt() converts both to the same result.
    QVERIFY(q.exec(QStringLiteral("SELECT id, uuid, entity_uuid, name, body, is_sync, updated_by, updated_at,"
                                  " typeof(updated_by), typeof(is_sync) FROM %1 ORDER BY id").arg(name)));
    QList<QVariantList> stored;
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < 10; ++i)
            r << q.value(i);
        stored << r;
    }
    QCOMPARE(stored.size(), 3);
    // Consecutive ids in list order.
    QCOMPARE(stored[1][0].toLongLong(), stored[0][0].toLongLong() + 1);
    QCOMPARE(stored[2][0].toLongLong(), stored[1][0].toLongLong() + 1);

    QCOMPARE(stored[0][1].toString(), QStringLiteral("u-1"));
    QCOMPARE(stored[0][3].toString(), QStringLiteral("receipt"));
    QCOMPARE(stored[0][4].toString(),
             QString::fromUtf8(QJsonDocument(tricky).toJson(QJsonDocument::Compact)));
    QCOMPARE(stored[0][5].toInt(), 0);
    // The case does not touch these two fields of the first row, so 3 and 1700000000 are what
    // row() filled in.
    QCOMPARE(stored[0][6].toInt(), 3);
    QCOMPARE(stored[0][7].toLongLong(), 1700000000LL);

    // Empty texts are '' not NULL, an empty body is "{}", 0 is 0, and the numbers are integers in both tables.
    QCOMPARE(stored[1][2].toString(), QString());
    // toString() gives an empty string for NULL as well, so the comparison above cannot tell the
    // two apart; this check does.
    QVERIFY(!stored[1][2].isNull());
    QCOMPARE(stored[1][4].toString(), QStringLiteral("{}"));
    QCOMPARE(stored[1][5].toInt(), 1);
    QCOMPARE(stored[1][8].toString(), QStringLiteral("integer"));
    QCOMPARE(stored[1][9].toString(), QStringLiteral("integer"));
    QCOMPARE(stored[1][6].toInt(), 0);

    QCOMPARE(stored[2][1].toString(), QStringLiteral("u-1"));
}

void TestSyncRepo::emptyListsRunNoStatement()
{
    // Without the tables any statement would fail: success proves nothing ran.
    QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE sync"), QStringLiteral("DROP TABLE http_sync")}));
    // synced() and httpSynced() return a future with a count. Wrapping them in QFuture<void> drops
    // the count, so that they fit into one list with the inserts.
    const QList<QFuture<void>> futures{
        SyncRepo::insert({}), SyncRepo::insertHttpSync({}), QFuture<void>(SyncRepo::synced({})),
        QFuture<void>(SyncRepo::httpSynced({})), SyncRepo::insertReceipt(QList<Receipt *>()),
        SyncRepo::insertShift({}), SyncRepo::insertReceiptItem({})};
    for (auto f : futures) {
        // Asked without waiting first, since the futures must already be finished when they are
        // returned. Qt marks a future that holds an exception as canceled, so the next line also
        // rules out a stored error.
        QVERIFY(f.isFinished());
        QVERIFY(!f.isCanceled());
        f.waitForFinished(); // ready futures: nothing runs inline
    }
}

void TestSyncRepo::markingMatchesOnlyListedUuids_data()
{
    // Same two rows of test data, one for each table.
    rowsAreStoredExactly_data();
}

void TestSyncRepo::markingMatchesOnlyListedUuids()
{
    QFETCH(Table, table);
    const QString name = table == Table::Sync ? QStringLiteral("sync") : QStringLiteral("http_sync");
    const QList<Sync> rows{row(QStringLiteral("a"), QStringLiteral("ea"), QStringLiteral("order")),
                           row(QStringLiteral("b"), QStringLiteral("eb"), QStringLiteral("order")),
                           row(QStringLiteral("it's"), QStringLiteral("ec"), QStringLiteral("order")),
                           row(QStringLiteral("d"), QStringLiteral("ed"), QStringLiteral("order"), {}, true)};
    // Rows a, b and "it's" start unsent and d starts sent, so the is_sync column begins as 0, 0,
    // 0, 1.
    auto written = table == Table::Sync ? SyncRepo::insert(rows) : SyncRepo::insertHttpSync(rows);
    QVERIFY(waitForFuture(written));

    // Returns the number of rows the call changed. result() blocks until the future is ready and
    // rethrows a failure, so the outcome of waitForFuture() can be ignored here.
    auto markList = [&](const QList<QString> &uuids) {
        auto f = table == Table::Sync ? SyncRepo::synced(uuids) : SyncRepo::httpSynced(uuids);
        waitForFuture(f);
        return f.result();
    };
    // Crafted lists: entity uuids, unknown uuids and injection attempts match nothing.
    QCOMPARE(markList({QStringLiteral("') OR ('1'='1"), QStringLiteral("a' OR '1'='1"),
                       QStringLiteral("a','b"), QStringLiteral("\"b\""), QStringLiteral("eb"),
                       QStringLiteral("missing")}),
             0);
    QCOMPARE(column(*m_db, name, QStringLiteral("is_sync")), QStringList({"0", "0", "0", "1"}));

    // Listed rows go sent; an already sent row does not count as changed.
    QCOMPARE(markList({QStringLiteral("a"), QStringLiteral("it's"), QStringLiteral("d"), QStringLiteral("nope")}), 2);
    // Of the four uuids passed, a and "it's" went from 0 to 1, d was 1 already and nope has no
    // row, which makes the count 2. Row b was not listed and stays 0.
    QCOMPARE(column(*m_db, name, QStringLiteral("is_sync")), QStringList({"1", "0", "1", "1"}));
    QCOMPARE(markList({QStringLiteral("a")}), 0);
}

void TestSyncRepo::purgeRemovesOnlyThatOrder()
{
    // Builds a body with a single member, which is enough to link a row to its parent.
    auto obj = [](const char *key, const char *value) { return QJsonObject{{QLatin1String(key), QLatin1String(value)}}; };
    // Order A's content is known only from the journal (its table rows are already gone);
    // order B's content is still in its tables.
    QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid) VALUES ('rB', 's', 'B')"),
                           QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid) VALUES ('iB', 'rB')"),
                           QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid) VALUES ('mB', 'iB')")}));
    // Rows 1 to 5 belong to order A. Row 2 ties receipt rA to A through its body, row 3 follows by
    // its entity uuid rA, row 4 ties item iA to rA, and row 5 ties mA to iA. Row 13 carries the
    // uuid A too but under another name, so it has to stay.
    const QList<Sync> rows{
        row("1", "A", "order"),
        row("2", "rA", "receipt", obj("order_uuid", "A")),
        row("3", "rA", "receipt", obj("total_amount", "5")), // a later change without the link
        row("4", "iA", "receipt_item", obj("receipt_uuid", "rA")),
        row("5", "mA", "receipt_item_recipe_change", obj("receipt_item_uuid", "iA")),
        row("6", "A", "order", {}, true),                     // sent: stays
        row("7", "B", "order"),
        row("8", "rB", "receipt"),
        row("9", "iB", "receipt_item"),
        row("10", "mB", "receipt_item_recipe_change"),
        row("11", "rX", "receipt", obj("order_uuid", "B")),
        row("12", "sh", "shift"),
        row("13", "A", "receipt_item_status_at"),
    };
    QVERIFY(waitForFuture(SyncRepo::insert(rows)));
    // The purge works on sync alone: this row names order A and must outlive both purges.
    QVERIFY(waitForFuture(SyncRepo::insertHttpSync({row("h", "A", "order")})));

    auto purge = SyncRepo::deleteOrderWithContentSyncs(QStringLiteral("A"));
    QVERIFY(waitForFuture(purge));
    purge.waitForFinished();
    QCOMPARE(column(*m_db, "sync", "uuid"), QStringList({"6", "7", "8", "9", "10", "11", "12", "13"}));

    // For B the links come from the tables: rB points to order B, iB to rB and mB to iB, which
    // takes rows 7 to 10. Row 11 goes through the order_uuid in its body, as rX has no table row.
    auto purgeB = SyncRepo::deleteOrderWithContentSyncs(QStringLiteral("B"));
    QVERIFY(waitForFuture(purgeB));
    QCOMPARE(column(*m_db, "sync", "uuid"), QStringList({"6", "12", "13"}));
    QCOMPARE(column(*m_db, "http_sync", "uuid"), QStringList({"h"}));

    // A key with a quote is just a value.
    auto quoted = SyncRepo::deleteOrderWithContentSyncs(QStringLiteral("x' OR '1'='1"));
    QVERIFY(waitForFuture(quoted));
    quoted.waitForFinished();
    QCOMPARE(column(*m_db, "sync", "uuid").size(), 3);
}

void TestSyncRepo::failedInsertCarriesDbException()
{
    QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE sync")}));
    // The call itself does not throw on the missing table. The error is kept in the future until
    // somebody asks for the result.
    auto f = SyncRepo::insert({row("a", "e", "order")});
    QVERIFY(waitForFuture(f));
    QVERIFY_THROWS_EXCEPTION(DBException, f.waitForFinished());
    // The failed write must not end up in the other journal table instead.
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM http_sync"), 0);
}

namespace {

// Row i gets its index as uuid, so the list order can be checked later. The row at failingAt gets
// the entity uuid that the trigger below refuses; the default -1 equals no index, so nothing is
// refused.
QList<Sync> manyRows(int n, int failingAt = -1)
{
    QList<Sync> rows;
    for (int i = 0; i < n; ++i)
        rows << row(QString::number(i), i == failingAt ? QStringLiteral("boom") : QStringLiteral("e"),
                    QStringLiteral("receipt_item"));
    return rows;
}

// RAISE(ABORT) undoes the statement that hit it but leaves the transaction and earlier statements
// in place. Rows written by earlier statements of a batch therefore disappear only if the batch
// itself is rolled back.
const QString kFailOnBoom = QStringLiteral(
    "CREATE TRIGGER fail_boom BEFORE INSERT ON sync WHEN NEW.entity_uuid = 'boom'"
    " BEGIN SELECT RAISE(ABORT, 'boom'); END");

} // namespace

void TestSyncRepo::batchIsWholeOrNothing()
{
    // A long list: written in list order with consecutive ids.
    QVERIFY(waitForFuture(SyncRepo::insert(manyRows(1000))));
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync"), 1000);
    QCOMPARE(count(*m_db, "SELECT MAX(id) - MIN(id) FROM sync"), 999);
    // With ids starting at MIN(id), the row with uuid 5 must have id MIN(id) + 5. Counting the
    // rows that break this proves the order; the two checks above prove that there are no gaps.
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync WHERE CAST(uuid AS INTEGER) + (SELECT MIN(id) FROM sync) != id"), 0);

    // The first batch is cleared and the trigger added only now, so the final count speaks for the
    // second batch alone.
    QVERIFY(m_db->execAll({QStringLiteral("DELETE FROM sync"), kFailOnBoom}));
    auto f = SyncRepo::insert(manyRows(1000, 900)); // the 901st row is refused
    QVERIFY(waitForFuture(f));
    QVERIFY_THROWS_EXCEPTION(DBException, f.waitForFinished());
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync"), 0);
}

void TestSyncRepo::batchJoinsCallersTransaction()
{
    QVERIFY(m_db->execAll({kFailOnBoom}));
    auto task = QtConcurrent::run([] {
        // This is the connection of the pool thread, which the repo uses as well when called from
        // there. That is how its inserts come to lie inside the transaction opened here.
        QSqlDatabase db = ThreadStorage::instance()->database();
        db.transaction();
        SyncRepo::insert({row("before", "e", "order")}).waitForFinished();
        bool failed = false;
        // The exception is caught inside the task so that the commit below still runs after the
        // failed batch.
        try {
            SyncRepo::insert(manyRows(600, 500)).waitForFinished();
        } catch (const DBException &) {
            failed = true;
        }
        // The failed batch left nothing, the caller's own work is still there to commit.
        db.commit();
        return failed;
    });
    QVERIFY(waitForFuture(task));
    QVERIFY(task.result());
    // Had the batch rolled back the whole transaction, "before" would be gone as well. Had it
    // rolled back nothing, the 500 rows ahead of the refused one might have been committed.
    QCOMPARE(column(*m_db, "sync", "uuid"), QStringList({"before"}));
}

void TestSyncRepo::olderInsertsGetFreshUuids()
{
    // The repo receives plain pointers to these locals. They outlive the calls because the loop
    // below waits for a future before it goes on.
    Receipt r1, r2;
    r1.uuid = QStringLiteral("r1");
    r2.uuid = QStringLiteral("r2");
    r2.order_uuid = QStringLiteral("it's");
    Shift shift;
    shift.uuid = QStringLiteral("s1");
    ReceiptItem item;
    item.uuid = QStringLiteral("i1");
    ReceiptFiscal fiscal;
    fiscal.uuid = QStringLiteral("f1");

    // One after the other: calls from the main thread run in no fixed order otherwise.
    const QList<std::function<QFuture<void>()>> calls{
        [&] { return SyncRepo::insertReceipt(QList<Receipt *>{&r1, &r2}); },
        [&] { return SyncRepo::insertShift({&shift}); }, [&] { return SyncRepo::insertReceiptItem({&item}); },
        [&] { return SyncRepo::insertReceipt(&r2); }, [&] { return SyncRepo::insertReceiptFiscal(&fiscal); }};
    // The calls are stored as functions, so one starts only after the previous future has
    // finished. That fixes the row order which the checks below index into.
    for (const auto &call : calls) {
        QFuture<void> f = call();
        QVERIFY(waitForFuture(f));
        f.waitForFinished();
    }
    QCOMPARE(column(*m_db, "sync", "entity_uuid"), QStringList({"r1", "r2", "s1", "i1", "r2", "f1"}));
    QCOMPARE(column(*m_db, "sync", "name"),
             QStringList({"receipt", "receipt", "shift", "receipt_item", "receipt", "receipt_fiskal"}));
    const QStringList uuids = column(*m_db, "sync", "uuid");
    // Six different uuids for six rows, although r2 was stored twice: the journal uuid belongs to
    // the row, not to the entity.
    QCOMPARE(QSet<QString>(uuids.begin(), uuids.end()).size(), 6);
    // Lower-case hex without the braces that QUuid::toString() adds by default.
    const QRegularExpression shape(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    for (const QString &u : uuids)
        QVERIFY2(shape.match(u).hasMatch(), qPrintable(u));

    // Whole record: compact in the list form, indented in the single form.
    const QStringList bodies = column(*m_db, "sync", "body");
    // Index 1 is r2 from the list call and index 4 is r2 from the single call, so the two bodies
    // differ in formatting alone.
    QCOMPARE(bodies[1], QString::fromUtf8(QJsonDocument(r2.toJson()).toJson(QJsonDocument::Compact)));
    QCOMPARE(bodies[4], QString::fromUtf8(QJsonDocument(r2.toJson()).toJson(QJsonDocument::Indented)));
    QCOMPARE(bodies[5], QString::fromUtf8(QJsonDocument(fiscal.toJson()).toJson(QJsonDocument::Indented)));
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync WHERE is_sync = 0 AND typeof(is_sync) = 'integer'"), 6);
}

void TestSyncRepo::poolThreadCallsFinishAtOnce()
{
    auto task = QtConcurrent::run([] {
        QList<bool> finished;
        // Asking isFinished() straight after each call shows that the work was done inline. The
        // chain runs from left to right, so the rows exist before they are marked and are marked
        // before the purge.
        finished << SyncRepo::insert({row("a", "A", "order")}).isFinished()
                 << SyncRepo::insertHttpSync({row("b", "B", "doc")}).isFinished()
                 << SyncRepo::synced({"a"}).isFinished() << SyncRepo::httpSynced({"b"}).isFinished()
                 << SyncRepo::deleteOrderWithContentSyncs("A").isFinished();
        return !finished.contains(false);
    });
    QVERIFY(waitForFuture(task));
    QVERIFY(task.result());
    // Row a belongs to order A, yet the purge leaves it: it was marked as sent just before, and
    // sent rows are kept.
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM sync WHERE is_sync = 1"), 1);
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM http_sync WHERE is_sync = 1"), 1);
}

QTEST_GUILESS_MAIN(TestSyncRepo)
#include "tst_syncrepo.moc"
