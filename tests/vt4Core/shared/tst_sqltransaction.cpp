/*
 * Checks transactions tied to a C++ scope: constructing a SqlTransaction begins one, commit()
 * keeps its work, and leaving without commit undoes it. A scope on a connection that already has a
 * transaction joins it, so only the outermost commit makes data durable, and actions given to
 * afterCommit wait for that moment. Tests write through the temporary database's own connection
 * and read the result back there. A second connection to the same file shows what is locked or
 * visible from outside.
 */
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QtConcurrent>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <vector>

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
    void immediateScopeTakesTheWriteLockAtBegin_data();
    void immediateScopeTakesTheWriteLockAtBegin();
    void immediateScopeFailsWhileAnotherWriterHoldsTheLock();
    void immediateScopeJoinsAPlainBegin();
    void afterCommitActionsFollowTheOutermostCommit_data();
    void afterCommitActionsFollowTheOutermostCommit();
    void failingAfterCommitActionIsLoggedAndTheRestRun();

private:
    void insert(int value)
    {
        QSqlQuery query(m_db->db());
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)")));
        query.addBindValue(value);
        QVERIFY(query.exec());
    }
    // Reads through the same connection that writes, so it would also see uncommitted rows; tests
    // call it once the transaction has ended. A failed query gives an empty list, the same as an
    // empty table.
    QList<int> values()
    {
        QList<int> out;
        QSqlQuery query(m_db->db());
        if (query.exec(QStringLiteral("SELECT v FROM t ORDER BY v")))
            while (query.next())
                out << query.value(0).toInt();
        return out;
    }
    // A second connection to the same file; a busy lock fails at once instead of waiting.
    QSqlDatabase otherConnection()
    {
        // The connection stays registered under its name from one test to the next, so it is
        // looked up first; false keeps the lookup from opening it on the previous file.
        QSqlDatabase other = QSqlDatabase::contains(QStringLiteral("other"))
            ? QSqlDatabase::database(QStringLiteral("other"), false)
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        // Path and options take effect when a connection is opened, so it has to be closed before
        // they are changed.
        other.close();
        other.setDatabaseName(m_db->path());
        other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        other.open();
        return other;
    }
    QScopedPointer<TempDatabase> m_db;
};

namespace {

// Collects log lines as "level message" while it exists, by taking over the logger's database
// hook. Its destructor clears the hook instead of restoring an earlier one, so captures must not
// be nested.
struct LogCapture
{
    // Static because the hook lambda captures nothing and can only reach static data; the
    // constructor empties it so that lines of an earlier capture do not count.
    static inline QStringList lines;
    LogCapture()
    {
        lines.clear();
        Logger::writeToDb = [](const QString &message, const char *, const char *, int, int level) {
            lines << QStringLiteral("%1 %2").arg(level).arg(message);
        };
    }
    ~LogCapture() { Logger::writeToDb = nullptr; }
};

} // namespace

void TestSqlTransaction::init()
{
    // The second connection may still be open on the previous test's file and is closed before a
    // new database is set up.
    if (QSqlDatabase::contains(QStringLiteral("other")))
        QSqlDatabase::database(QStringLiteral("other"), false).close();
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
        // After the commit the scope counts as closed, so its destructor has nothing left to undo.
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
            // Removes 2 but leaves the outer transaction open with 1 in it, so 3 can still be
            // added and committed.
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
        // The transaction was begun by someone else, so this commit must not end it. If it did,
        // the rollback below would have nothing to undo and 5 would stay.
        scope.commit();
    }
    QVERIFY(m_db->db().rollback());
    QCOMPARE(values(), QList<int>{});
}

void TestSqlTransaction::runCommitsOrRethrows()
{
    // run() uses the thread's own connection: exercise it on a pool thread.
    auto ok = QtConcurrent::run([] {
        // The value returned by the work, 42, is passed on once its transaction is committed.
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
            // Thrown after the insert has succeeded, so 8 is missing from the final list only if
            // run() rolled back before passing the exception on.
            throw TextException(QStringLiteral("m"), QStringLiteral("d"));
        });
    });
    QVERIFY(waitForFuture(failing));
    // The future stores the exception and throws it again here, in the waiting thread, still as a
    // TextException.
    QVERIFY_THROWS_EXCEPTION(TextException, failing.waitForFinished());
    QCOMPARE(values(), QList<int>{7});
}

void TestSqlTransaction::immediateScopeTakesTheWriteLockAtBegin_data()
{
    QTest::addColumn<bool>("immediate");
    QTest::newRow("deferred: no lock before the first statement") << false;
    QTest::newRow("immediate: the write lock from the begin") << true;
}

void TestSqlTransaction::immediateScopeTakesTheWriteLockAtBegin()
{
    QFETCH(bool, immediate);
    QSqlDatabase other = otherConnection();
    SqlTransaction tx(m_db->db(), immediate ? SqlTransaction::Mode::Immediate : SqlTransaction::Mode::Deferred);
    QSqlQuery write(other);
    // A deferred begin takes no lock until its first statement, so the other connection can write.
    // An immediate one already holds the write lock, and the zero timeout makes the refusal come
    // at once.
    QCOMPARE(write.exec(QStringLiteral("INSERT INTO t (v) VALUES (9)")), !immediate);
    if (immediate) {
        QVERIFY2(write.lastError().text().contains(QStringLiteral("locked")), qPrintable(write.lastError().text()));
        insert(1);
        tx.commit();
        QCOMPARE(values(), QList<int>{1});
    }
}

void TestSqlTransaction::immediateScopeFailsWhileAnotherWriterHoldsTheLock()
{
    QSqlDatabase other = otherConnection();
    QSqlQuery hold(m_db->db());
    QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
    // The constructor itself throws, so the scope never exists and no destructor will clean up
    // after it; the block below checks that the connection is usable all the same.
    QVERIFY_THROWS_EXCEPTION(DBException, [&] { SqlTransaction refused(other, SqlTransaction::Mode::Immediate); }());
    QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    // Nothing was left open on the refused connection.
    {
        SqlTransaction tx(other, SqlTransaction::Mode::Immediate);
        QVERIFY(tx.isOutermost());
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO t (v) VALUES (4)")));
        tx.commit();
    }
    QCOMPARE(values(), QList<int>{4});
}

void TestSqlTransaction::immediateScopeJoinsAPlainBegin()
{
    QVERIFY(m_db->db().transaction());
    {
        // SQLite does not allow a BEGIN inside a transaction, so a joining scope cannot start its
        // own, even when it asks for immediate mode.
        SqlTransaction scope(m_db->db(), SqlTransaction::Mode::Immediate);
        insert(5);
        scope.commit();
    }
    QVERIFY(m_db->db().rollback());
    QCOMPARE(values(), QList<int>{});
}

void TestSqlTransaction::afterCommitActionsFollowTheOutermostCommit_data()
{
    // Each script runs on a fresh table: 'o' opens the outer scope, 'i' an inner one, 'a' adds
    // an action (numbered in order), 'c' commits and 'r' rolls back the innermost open scope.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("ran");
    QTest::newRow("no scope: at once") << "a" << QList<int>{1};
    QTest::newRow("outer commit: in order, after it") << "oaac" << QList<int>{1, 2};
    QTest::newRow("outer rollback: dropped") << "oaar" << QList<int>{};
    QTest::newRow("inner commit, outer commit") << "oaiacc" << QList<int>{1, 2};
    QTest::newRow("inner commit, outer rollback") << "oiacr" << QList<int>{};
    // Action 1 belongs to the outer scope, 2 to the inner one that rolls back, and 3 is added to
    // the outer scope afterwards, so 1 and 3 run.
    QTest::newRow("inner rollback keeps the outer's") << "oaiarac" << QList<int>{1, 3};
    // A capital "O" opens the outer scope in immediate mode; the order of the actions must be the
    // same as with "o".
    QTest::newRow("immediate outer commit") << "Oaiacc" << QList<int>{1, 2};
    QTest::newRow("immediate outer rollback") << "Oaiacr" << QList<int>{};
}

void TestSqlTransaction::afterCommitActionsFollowTheOutermostCommit()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, ran);
    QSqlDatabase other = otherConnection();
    // Outer scopes write a row; an action sees it from another connection once committed.
    const int visibleWhenRun = script.contains(QLatin1Char('o'), Qt::CaseInsensitive) ? 1 : 0;
    QList<int> seen;
    // Each action can only turn this false, so one wrong view is remembered; it stays true when no
    // action runs.
    bool committedWhenRun = true;
    // Used as a stack: the last scope opened is the one committed or rolled back, which keeps the
    // nesting in order.
    std::vector<std::unique_ptr<SqlTransaction>> scopes;
    int next = 0;
    for (const QChar step : script) {
        switch (step.toLatin1()) {
        case 'o': scopes.push_back(std::make_unique<SqlTransaction>(m_db->db())); insert(100); break;
        case 'O':
            scopes.push_back(std::make_unique<SqlTransaction>(m_db->db(), SqlTransaction::Mode::Immediate));
            insert(100);
            break;
        case 'i': scopes.push_back(std::make_unique<SqlTransaction>(m_db->db())); break;
        case 'a': {
            // Copied into the action, because next goes on counting before a queued action runs.
            const int id = ++next;
            SqlTransaction::afterCommit(m_db->db(), [&, id] {
                seen << id;
                // Another connection already sees the committed row.
                QSqlQuery q(other);
                committedWhenRun = committedWhenRun && q.exec(QStringLiteral("SELECT COUNT(*) FROM t")) && q.next()
                    && q.value(0).toInt() == visibleWhenRun;
            });
            break;
        }
        // The commit must come before the pop, which destroys the scope and would undo its work.
        case 'c': scopes.back()->commit(); scopes.pop_back(); break;
        case 'r': scopes.back()->rollback(); scopes.pop_back(); break;
        }
    }
    QVERIFY(scopes.empty());
    QCOMPARE(seen, ran);
    QVERIFY(committedWhenRun);
}

// Two of the four actions throw, one an application exception and one a standard one. Each failure
// is logged, the actions around them still run, and the committed row stays.
void TestSqlTransaction::failingAfterCommitActionIsLoggedAndTheRestRun()
{
    LogCapture log;
    QList<int> seen;
    {
        SqlTransaction tx(m_db->db());
        SqlTransaction::afterCommit(m_db->db(), [&] { seen << 1; });
        SqlTransaction::afterCommit(m_db->db(), [] { throw TextException(QStringLiteral("gone"), QStringLiteral("d")); });
        SqlTransaction::afterCommit(m_db->db(), [] { throw std::runtime_error("broken"); });
        SqlTransaction::afterCommit(m_db->db(), [&] { seen << 4; });
        insert(1);
        tx.commit(); // does not throw: the data is committed
    }
    QCOMPARE(seen, (QList<int>{1, 4}));
    QCOMPARE(values(), QList<int>{1});
    QCOMPARE(LogCapture::lines.size(), 2);
    // The leading 3 is the log level that LogCapture puts in front of the message.
    QVERIFY2(LogCapture::lines[0].startsWith(QStringLiteral("3 [DB] op=after-commit status=error msg=\"gone\"")),
             qPrintable(LogCapture::lines[0]));
    QVERIFY2(LogCapture::lines[1].contains(QStringLiteral("broken")), qPrintable(LogCapture::lines[1]));
}

QTEST_GUILESS_MAIN(TestSqlTransaction)
#include "tst_sqltransaction.moc"
