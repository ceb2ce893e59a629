#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QtConcurrent>
#include <QtTest>

class TestSqlTransaction : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_db.reset(); }

    void commitKeepsAndScopeExitUndoes();
    void nestedScopesJoinTheOuterOne();
    void joinsAPlainBegin();
    void runCommitsOrRethrows();

private:
    void insert(int value)
    {
        QSqlQuery query(m_db->db());
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)")));
        query.addBindValue(value);
        QVERIFY(query.exec());
    }
    QList<int> values()
    {
        QList<int> out;
        QSqlQuery query(m_db->db());
        if (query.exec(QStringLiteral("SELECT v FROM t ORDER BY v")))
            while (query.next())
                out << query.value(0).toInt();
        return out;
    }
    QScopedPointer<TempDatabase> m_db;
};

void TestSqlTransaction::init()
{
    m_db.reset(new TempDatabase);
    QVERIFY(m_db->execAll({QStringLiteral("CREATE TABLE t (v INTEGER)")}));
}

void TestSqlTransaction::commitKeepsAndScopeExitUndoes()
{
    {
        SqlTransaction tx(m_db->db());
        QVERIFY(tx.isOutermost());
        insert(1);
        tx.commit();
        QVERIFY(!tx.isOpen());
    }
    {
        SqlTransaction tx(m_db->db());
        insert(2);
    } // no commit
    QCOMPARE(values(), QList<int>{1});
    // Nothing is left open: a plain BEGIN works again.
    QVERIFY(m_db->db().transaction());
    QVERIFY(m_db->db().commit());
}

void TestSqlTransaction::nestedScopesJoinTheOuterOne()
{
    {
        SqlTransaction outer(m_db->db());
        insert(1);
        {
            SqlTransaction inner(m_db->db());
            QVERIFY(!inner.isOutermost());
            insert(2);
            inner.commit(); // folded into the outer scope, not yet durable
        }
        // outer left without commit: the inner work goes too
    }
    QCOMPARE(values(), QList<int>{});

    {
        SqlTransaction outer(m_db->db());
        insert(1);
        {
            SqlTransaction inner(m_db->db());
            insert(2);
            inner.rollback(); // undoes only the inner scope
        }
        insert(3);
        outer.commit();
    }
    QCOMPARE(values(), (QList<int>{1, 3}));
}

void TestSqlTransaction::joinsAPlainBegin()
{
    QVERIFY(m_db->db().transaction());
    {
        SqlTransaction scope(m_db->db());
        insert(5);
        scope.commit();
    }
    QVERIFY(m_db->db().rollback());
    QCOMPARE(values(), QList<int>{});
}

void TestSqlTransaction::runCommitsOrRethrows()
{
    // run() uses the thread's own connection: exercise it on a pool thread.
    auto ok = QtConcurrent::run([] {
        return SqlTransaction::run([] {
            QSqlQuery query(ThreadStorage::instance()->database());
            query.exec(QStringLiteral("INSERT INTO t (v) VALUES (7)"));
            return 42;
        });
    });
    QVERIFY(waitForFuture(ok));
    QCOMPARE(ok.result(), 42);

    auto failing = QtConcurrent::run([] {
        SqlTransaction::run([] {
            QSqlQuery query(ThreadStorage::instance()->database());
            query.exec(QStringLiteral("INSERT INTO t (v) VALUES (8)"));
            throw TextException(QStringLiteral("m"), QStringLiteral("d"));
        });
    });
    QVERIFY(waitForFuture(failing));
    QVERIFY_THROWS_EXCEPTION(TextException, failing.waitForFinished());
    QCOMPARE(values(), QList<int>{7});
}

QTEST_GUILESS_MAIN(TestSqlTransaction)
#include "tst_sqltransaction.moc"
