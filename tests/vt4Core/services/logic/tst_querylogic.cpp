/*
 * Checks QueryLogic against a small table: where a read runs, what each helper returns, and how
 * errors travel through the QFuture. A read started on the main thread is mapped on another
 * thread, so tests wait with waitForFuture before looking at the result. Inside a pool thread or
 * an InlineReads scope the future must already be finished on return. QtTest calls init() and
 * cleanup() around each test, so the four rows of table t are the same at the start of each one.
 */
#include "kktPrintingShared/futurechain.h"
#include "shared/appexception.h"
#include "shared/querylogic.h"
#include "testsupport.h"

#include <QSqlRecord>
#include <QtConcurrent>
#include <QtTest>

namespace {

// A minimal record: enough to drive the single-record and list reads.
struct Row
{
    QString uuid;
    int n = 0;
    // Looks columns up by name, so it serves both SELECT * and kSelectOne. A NULL n becomes 0
    // through toInt(), as for row 'c'.
    void fromRow(const QSqlQuery &q)
    {
        uuid = q.value(QStringLiteral("uuid")).toString();
        n = q.value(QStringLiteral("n")).toInt();
    }
};

// The column order matters: the hand-written mappers read n as q.value(1).
const QString kSelectOne = QStringLiteral("SELECT uuid, n FROM t WHERE uuid = ?");

} // namespace

class TestQueryLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void mainThreadRunsOnPool();
    void poolThreadIsFinishedAtOnce();
    void inlineReadsRunOnTheMainConnection();
    void resultKinds();
    void failingStatementCarriesDbException();
    void mappingExceptionIsStored();
    void quoteInValueFindsNothing();
    void emptyKeyComparesAsEmptyText();

private:
    // Owned by the test object and alive only from init() to cleanup().
    TempDatabase *m_db = nullptr;
};

void TestQueryLogic::init()
{
    m_db = new TempDatabase;
    // The expected values below rest on these rows: the empty uuid has n = 3, and 'c' has a NULL n
    // that must be told apart from a missing row.
    QVERIFY(m_db->execAll({
        QStringLiteral("CREATE TABLE t (uuid TEXT, n INTEGER)"),
        QStringLiteral("INSERT INTO t VALUES ('a', 1), ('b', 2), ('', 3), ('c', NULL)"),
    }));
}

void TestQueryLogic::cleanup()
{
    delete m_db;
    m_db = nullptr;
}

void TestQueryLogic::mainThreadRunsOnPool()
{
    QThread *mappedOn = nullptr;
    // The mapper writes mappedOn from another thread, so it is read only after the wait.
    auto f = QueryLogic::run(kSelectOne, {QStringLiteral("a")}, [&mappedOn](QSqlQuery &q) {
        mappedOn = QThread::currentThread();
        return q.next() ? q.value(1).toInt() : -1;
    });
    QVERIFY(waitForFuture(f));
    QCOMPARE(f.result(), 1);
    // The null check rules out a mapper that was not run at all, which would also differ from the
    // main thread.
    QVERIFY(mappedOn && mappedOn != QCoreApplication::instance()->thread());
}

void TestQueryLogic::poolThreadIsFinishedAtOnce()
{
    auto outer = QtConcurrent::run([] {
        QFuture<Row> f = QueryLogic::record<Row>(kSelectOne, {QStringLiteral("b")});
        // isFinished() is asked first, because result() would block until the read ended and so
        // hide one that was not immediate.
        return f.isFinished() && f.resultCount() == 1 && f.result().n == 2;
    });
    QVERIFY(waitForFuture(outer));
    QVERIFY(outer.result());
}

void TestQueryLogic::inlineReadsRunOnTheMainConnection()
{
    // A row only the main connection can see: its transaction is still open.
    QVERIFY(m_db->db().transaction());
    QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO t VALUES ('main', 7)")}));
    QThread *mappedOn = nullptr;
    // Started twice, once inside the scope and once after it, so the same read shows both
    // behaviours.
    const auto read = [&mappedOn] {
        return QueryLogic::run(kSelectOne, {QStringLiteral("main")}, [&mappedOn](QSqlQuery &q) {
            mappedOn = QThread::currentThread();
            return q.next() ? q.value(1).toInt() : -1;
        });
    };
    {
        const QueryLogic::InlineReads outer;
        {
            // Ends before the read starts: closing an inner scope must not switch inline mode off
            // while the outer one lives.
            const QueryLogic::InlineReads nested;
        }
        QFuture<int> f = read(); // still inside the outer scope
        QVERIFY(f.isFinished());
        // The 7 shows which connection was used; a mapper that found no row would give -1.
        QCOMPARE(f.result(), 7);
        QCOMPARE(mappedOn, QThread::currentThread());
    }
    QVERIFY(!QueryLogic::InlineReads::active());
    // With both scopes closed the read leaves this thread again. Only the thread is compared,
    // since the open transaction hides the row from other connections.
    QFuture<int> onPool = read();
    QVERIFY(waitForFuture(onPool));
    QVERIFY(mappedOn != QThread::currentThread());
    QVERIFY(m_db->db().rollback());
}

void TestQueryLogic::resultKinds()
{
    auto one = QueryLogic::record<Row>(kSelectOne, {QStringLiteral("a")});
    // No row matches, yet the future still holds one result: a default Row with an empty uuid.
    auto none = QueryLogic::record<Row>(kSelectOne, {QStringLiteral("zz")});
    auto all = QueryLogic::list<Row>(QStringLiteral("SELECT * FROM t ORDER BY n"));
    auto empty = QueryLogic::list<Row>(QStringLiteral("SELECT * FROM t WHERE 0"));
    // The fallback 99 stands for a missing row, not for NULL. Row 'c' exists, so its NULL converts
    // to 0.
    auto nullValue = QueryLogic::value<int>(QStringLiteral("SELECT n FROM t WHERE uuid = 'c'"), {}, 99);
    auto noRow = QueryLogic::value<QString>(QStringLiteral("SELECT uuid FROM t WHERE 0"), {},
                                            QStringLiteral("0"));
    // Sorted by uuid the rows are '', a, b, c, which gives 3, 1, 2 and 0 for the NULL.
    auto column = QueryLogic::values<int>(QStringLiteral("SELECT n FROM t ORDER BY uuid"));
    auto countTrue = QueryLogic::flag(QStringLiteral("SELECT COUNT(*) FROM t"), {}, [](int c) { return c > 0; });
    // The predicate would accept 0, so a false result shows that a missing row is not treated as a
    // zero.
    auto noRowFlag = QueryLogic::flag(QStringLiteral("SELECT 0 WHERE 0"), {}, [](int c) { return c == 0; });
    QVERIFY(waitForFuture(one) && waitForFuture(none) && waitForFuture(all) && waitForFuture(empty)
            && waitForFuture(nullValue) && waitForFuture(noRow) && waitForFuture(column)
            && waitForFuture(countTrue) && waitForFuture(noRowFlag));

    QCOMPARE(one.result().uuid, QStringLiteral("a"));
    QVERIFY(none.result().uuid.isEmpty());
    QCOMPARE(all.result().size(), 4);
    QCOMPARE(all.result().first().uuid, QStringLiteral("c")); // NULL sorts first
    QCOMPARE(one.resultCount(), 1);
    QCOMPARE(all.resultCount(), 1); // a list is one result, not many
    QVERIFY(empty.result().isEmpty());
    QCOMPARE(nullValue.result(), 0);
    QCOMPARE(noRow.result(), QStringLiteral("0"));
    QCOMPARE(column.result(), (QList<int>{3, 1, 2, 0}));
    QVERIFY(countTrue.result());
    QVERIFY(!noRowFlag.result());
}

void TestQueryLogic::failingStatementCarriesDbException()
{
    auto onMain = QueryLogic::list<Row>(QStringLiteral("SELECT * FROM missing_table"));
    QVERIFY(waitForFuture(onMain));
    // The error is kept in the future and thrown when the result is asked for.
    QVERIFY_THROWS_EXCEPTION(DBException, onMain.result());

    // A chained step is skipped and the exception passes on to onFailed.
    auto chained = gated(onMain).then([](QList<Row>) { return 1; }).onFailed([](const DBException &) { return -1; });
    QVERIFY(waitForFuture(chained));
    // 1 would mean the then() step had run in spite of the error.
    QCOMPARE(chained.result(), -1);

    // On a pool thread the read is over when value() returns, but the syntax error must still wait
    // in the future until result() is called.
    auto outer = QtConcurrent::run([] {
        auto f = QueryLogic::value<int>(QStringLiteral("SELEC 1"));
        if (!f.isFinished())
            return false;
        try {
            f.result();
        } catch (const DBException &) {
            return true;
        }
        return false;
    });
    QVERIFY(waitForFuture(outer));
    QVERIFY(outer.result());
}

void TestQueryLogic::mappingExceptionIsStored()
{
    // The SQL is valid, so the error can only come from the mapper. The return type is spelled out
    // because a body that only throws would be deduced as void.
    auto f = QueryLogic::run(QStringLiteral("SELECT 1"), {}, [](QSqlQuery &) -> int {
        throw TextException(QStringLiteral("m"), QStringLiteral("d"));
    });
    QVERIFY(waitForFuture(f));
    QVERIFY_THROWS_EXCEPTION(TextException, f.result());
}

void TestQueryLogic::quoteInValueFindsNothing()
{
    // Pasted into the SQL, the first key would match every row and the second would break the
    // statement. Bound as values, they are plain text that equals no uuid.
    for (const QString &key : {QStringLiteral("a' OR '1'='1"), QStringLiteral("a'"), QStringLiteral("%1'")}) {
        auto f = QueryLogic::list<Row>(QStringLiteral("SELECT * FROM t WHERE uuid = ?"), {key});
        QVERIFY(waitForFuture(f));
        QVERIFY2(f.result().isEmpty(), qPrintable(key));
    }
}

void TestQueryLogic::emptyKeyComparesAsEmptyText()
{
    // A null QString bound as SQL NULL would match nothing, as uuid = NULL is not true for any
    // row. text() must make it compare as '', which finds the row with n = 3.
    auto f = QueryLogic::record<Row>(kSelectOne, {QueryLogic::text(QString())});
    QVERIFY(waitForFuture(f));
    QCOMPARE(f.result().n, 3);
}

// Supplies main() with a QCoreApplication and no GUI. The .moc include that follows is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestQueryLogic)
#include "tst_querylogic.moc"
