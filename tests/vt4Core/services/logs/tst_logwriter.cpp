/*
 * Drives LogWriter against a real SQLite file in Qt's test-mode data folder and checks from
 * outside what lands there. The tests share that one file: init() empties it before each test
 * function or data row, and start() then builds the tables again. A test writes through the
 * writer, calls settle() so that queued pool work is done, and then looks with query(), which
 * opens its own connection, or with readRows(), which goes through the writer. The remaining cases
 * cover clearing, recreating under a lock, undoing a failed migration, and pool threads that
 * existed before the writer started.
 */
#include "services/logs/initlogmigration.h"
#include "services/logs/logwriter.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QFile>
#include <QSqlError>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

namespace {

// Runs statements on a connection of the test's own and returns the rows as text.
QStringList query(const QString &sql)
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(LogWriter::databasePath());
        db.open();
        QSqlQuery q(db);
        // A failed statement becomes a single "error: ..." row, since next() then yields nothing.
        // A caller that expects an empty list therefore fails too, with the error shown in the
        // comparison.
        if (!q.exec(sql))
            rows.append(QStringLiteral("error: ") + q.lastError().text());
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells.append(q.value(i).toString());
            // NULL and an empty string both give an empty cell here, so a comparison cannot tell
            // them apart.
            rows.append(cells.join(QLatin1Char('|')));
        }
    }
    // The inner block has ended by now, so the query and the database handle are gone. Qt
    // complains that the connection is still in use if one of them outlives this call, and the
    // fixed name must be free for the next query().
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

// Describes each column as name|type|notnull|pk in table order, so "id|INTEGER|0|1" is a primary
// key without NOT NULL. A table that does not exist gives an empty list, not an error. The quotes
// around notnull are needed because it is an SQLite keyword.
QStringList columns(const QString &table)
{
    return query(QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info('%1')").arg(table));
}

struct Row {
    int id;
    QString message, file, function;
    int line, level;
};

// Reads through the writer and waits on the main thread without blocking it.
QList<Row> readRows(LogWriter &writer, int limit = 100)
{
    QList<Row> rows;
    QFuture<QSqlQuery> f = writer.read(limit);
    // If the wait fails the result is an empty list, so a test that needs rows must check the size
    // before indexing.
    if (!waitForFuture(f))
        return rows;
    QSqlQuery q = f.result();
    while (q.next()) {
        rows.append({q.value(QStringLiteral("id")).toInt(), q.value(QStringLiteral("message")).toString(),
                     q.value(QStringLiteral("file")).toString(), q.value(QStringLiteral("function")).toString(),
                     q.value(QStringLiteral("line")).toInt(), q.value(QStringLiteral("level")).toInt()});
    }
    return rows;
}

// Waits until the global thread pool is idle. Tests call it between write() and a check, because
// otherwise the check could run before the row is in the file.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace

class TestLogWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void schemaAndMigrationRecordedOnce();
    void valuesStoredUnchanged_data();
    void valuesStoredUnchanged();
    void emptyMessageWritesNothing();
    void readLimitAndSynced();
    void readOffTheMainThreadIsWalkedOnTheCallersConnection();
    void clearDropsTablesUntilNextStart();
    void failedMigrationIsUndoneAndRetried();
    void recreateEmptiesTheFileOrLeavesIt();
    void poolThreadBeforeStartFollowsTheFile();
};

void TestLogWriter::initTestCase()
{
    // Has to come before the first databasePath(), which follows the standard data location;
    // otherwise the tests would empty the log of the user running them.
    QStandardPaths::setTestModeEnabled(true);
    QFile::remove(LogWriter::databasePath());
}

void TestLogWriter::init()
{
    // Empty the file rather than delete it: every thread's log connection stays on the same file.
    settle();
    // "blocker" is left by the failed-migration test. Dropping that table also drops its index
    // named "logs", which frees the name for the real table. A drop that fails shows up as an
    // error row and stops the test here.
    for (const char *table : {"logs", "migrations", "blocker"})
        QCOMPARE(query(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(table))), QStringList());
}

void TestLogWriter::schemaAndMigrationRecordedOnce()
{
    LogWriter writer;
    writer.start();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs.db");
    QVERIFY(QFile::exists(path));
    // The false argument only looks the connection up and does not open it, so the check does not
    // change the state it inspects.
    QCOMPARE(QSqlDatabase::database(LogWriter::connectionName(), false).databaseName(), path);
    QCOMPARE(QSqlDatabase::database(LogWriter::connectionName(), false).hostName(), QStringLiteral("vantaro"));

    QCOMPARE(columns(QStringLiteral("migrations")),
             QStringList({"id|INTEGER|0|1", "name|TEXT|1|0"}));
    // Besides id, file is the one column that accepts NULL. The order counts as well, since the
    // list follows the column order of the table.
    QCOMPARE(columns(QStringLiteral("logs")),
             QStringList({"id|INTEGER|0|1", "timestamp|INTEGER|1|0", "level|INTEGER|1|0", "message|TEXT|1|0",
                          "file|TEXT|0|0", "line|NUMERIC|1|0", "function|TEXT|1|0", "is_sync|INTEGER|1|0"}));
    QCOMPARE(query(QStringLiteral("SELECT name FROM migrations")), QStringList({"InitLogMigration"}));

    // A second start, as on every run of the service, re-registers the connection and records nothing new.
    writer.write(QStringLiteral("kept"), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 1);
    // The row must be in the file before start() runs again, or the final check would not prove
    // that a restart keeps existing rows.
    settle();
    writer.start();
    LogWriter other;
    other.start();
    QCOMPARE(query(QStringLiteral("SELECT name FROM migrations")), QStringList({"InitLogMigration"}));
    QCOMPARE(query(QStringLiteral("SELECT message FROM logs")), QStringList({"kept"}));
}

void TestLogWriter::valuesStoredUnchanged_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("function");
    // The rows hold text that breaks when SQL is pasted together: a quote ends a literal early,
    // and %1 or %2 would be replaced by QString::arg(). The last row adds non-Latin letters and a
    // trailing blank, which trimming or a wrong encoding would change.
    QTest::newRow("single quote") << "it's" << "o'file.cpp" << "operator()";
    QTest::newRow("percent digit") << "%1 of %2, 100%" << "a%1.cpp" << "f%2";
    QTest::newRow("injection") << "x'); DROP TABLE logs; --" << "a.cpp" << "f";
    QTest::newRow("quotes and blanks") << "[FLOW] name=\"Смена\" " << "a.cpp" << "f";
}

void TestLogWriter::valuesStoredUnchanged()
{
    QFETCH(QString, message);
    QFETCH(QString, file);
    QFETCH(QString, function);
    LogWriter writer;
    writer.start();
    // Taken in seconds before the write, so the stored timestamp must be equal or later; equality
    // is normal when both fall in the same second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    writer.write(message, file, function, 42, 3);
    settle();
    const QList<Row> rows = readRows(writer);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].message, message);
    QCOMPARE(rows[0].file, file);
    QCOMPARE(rows[0].function, function);
    QCOMPARE(rows[0].line, 42);
    QCOMPARE(rows[0].level, 3);
    const QStringList stamp = query(QStringLiteral("SELECT timestamp, is_sync FROM logs"));
    QCOMPARE(stamp.size(), 1);
    QVERIFY(stamp[0].section(QLatin1Char('|'), 0, 0).toLongLong() >= before);
    QCOMPARE(stamp[0].section(QLatin1Char('|'), 1, 1), QStringLiteral("0"));
}

void TestLogWriter::emptyMessageWritesNothing()
{
    LogWriter writer;
    writer.start();
    // Null and empty strings are different QString states, so both are tried.
    writer.write(QString(), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 2);
    writer.write(QStringLiteral(""), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 2);
    settle();
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM logs")), QStringList({"0"}));
}

void TestLogWriter::readLimitAndSynced()
{
    LogWriter writer;
    writer.start();
    for (int i = 0; i < 5; ++i)
        writer.write(QStringLiteral("m%1").arg(i), QStringLiteral("a.cpp"), QStringLiteral("f"), i, 1);
    settle();

    // The test does not assume which three rows come first. It takes their ids and messages from
    // the result and builds the later expectation from them.
    QList<Row> firstBatch = readRows(writer, 3);
    QCOMPARE(firstBatch.size(), 3);

    // The ids keep the given order; they are not sorted.
    QCOMPARE(writer.join({4, 17, 3}, QStringLiteral(",")), QStringLiteral("4,17,3"));
    // An empty id list must give a future that is already finished, so a caller never waits for
    // nothing.
    QVERIFY(writer.synced({}).isFinished());
    QFuture<void> marked = writer.synced({firstBatch[0].id, firstBatch[1].id});
    QVERIFY(waitForFuture(marked));

    // read() leaves out rows marked as synced: with two of five marked, three remain. Sorting
    // makes the comparison independent of the read order.
    QStringList left;
    for (const Row &row : readRows(writer))
        left.append(row.message);
    left.sort();
    QStringList expected{QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3"),
                         QStringLiteral("m4")};
    expected.removeOne(firstBatch[0].message);
    expected.removeOne(firstBatch[1].message);
    QCOMPARE(left, expected);
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM logs WHERE is_sync = 1")), QStringList({"2"}));
}

// The upload walks the rows on its own pool thread: its query must be on that thread's own
// connection, which no other thread writes meanwhile.
void TestLogWriter::readOffTheMainThreadIsWalkedOnTheCallersConnection()
{
    LogWriter writer;
    writer.start();
    writer.write(QStringLiteral("upload me"), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 1);
    settle();
    QFuture<QPair<bool, QStringList>> walked = QtConcurrent::run([&writer] {
        QSqlQuery rows = writer.read(10).result();
        QStringList messages;
        while (rows.next())
            messages.append(rows.value(QStringLiteral("message")).toString());
        // Copies of a QSqlDatabase share one driver object, so equal driver pointers mean the same
        // connection. The comparison has to run inside the lambda, because logDatabase() answers
        // for the calling thread.
        return qMakePair(rows.driver() == ThreadStorage::instance()->logDatabase().driver(), messages);
    });
    QVERIFY(waitForFuture(walked));
    QVERIFY2(walked.result().first, "the query is on the caller's own connection");
    QCOMPARE(walked.result().second, QStringList{"upload me"});
}

void TestLogWriter::clearDropsTablesUntilNextStart()
{
    LogWriter writer;
    writer.start();
    writer.write(QStringLiteral("before"), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 1);
    settle();
    // No settle() follows: the tables must be gone by the time clear() returns.
    writer.clear();
    QCOMPARE(query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('logs', 'migrations')")),
             QStringList());

    // With the tables dropped, this row is discarded. It must neither recreate the table nor turn
    // up after the next start().
    writer.write(QStringLiteral("lost"), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 1);
    settle();
    QVERIFY(readRows(writer).isEmpty());

    writer.start();
    QCOMPARE(query(QStringLiteral("SELECT name FROM migrations")), QStringList({"InitLogMigration"}));
    writer.write(QStringLiteral("after"), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 1);
    settle();
    QCOMPARE(query(QStringLiteral("SELECT message FROM logs")), QStringList({"after"}));
}

void TestLogWriter::recreateEmptiesTheFileOrLeavesIt()
{
    LogWriter writer;
    writer.start();
    writer.write(QStringLiteral("before"), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 1);
    settle();
    QString error;
    QVERIFY(writer.recreate(&error));
    QCOMPARE(error, QString());
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM logs")), QStringList({"0"}));
    QCOMPARE(query(QStringLiteral("SELECT name FROM migrations")), QStringList({"InitLogMigration"}));
    writer.write(QStringLiteral("after"), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 1);
    settle();
    QCOMPARE(query(QStringLiteral("SELECT message FROM logs")), QStringList({"after"}));

    // Another connection holds the write lock: the file stays as it was.
    QSqlQuery(ThreadStorage::instance()->logDatabase()).exec(QStringLiteral("PRAGMA busy_timeout = 50"));
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        other.setDatabaseName(LogWriter::databasePath());
        QVERIFY(other.open());
        // BEGIN IMMEDIATE takes the write lock at once, whereas a plain BEGIN would wait for the
        // first write and leave recreate() free to succeed.
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(!writer.recreate(&error));
        QVERIFY2(error.contains(QStringLiteral("locked")), qPrintable(error));
        other.rollback();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QCOMPARE(query(QStringLiteral("SELECT message FROM logs")), QStringList({"after"}));
    QCOMPARE(query(QStringLiteral("SELECT name FROM migrations")), QStringList({"InitLogMigration"}));
}

void TestLogWriter::failedMigrationIsUndoneAndRetried()
{
    // An index already named "logs" makes the second statement of the step fail.
    QCOMPARE(query(QStringLiteral("CREATE TABLE blocker (a)")), QStringList());
    // Tables and indexes share one namespace in SQLite, so creating a table "logs" now fails.
    QCOMPARE(query(QStringLiteral("CREATE INDEX logs ON blocker (a)")), QStringList());
    LogWriter writer;
    writer.start();
    // With blocker as the sole table left, the migrations table of the failed attempt is gone as
    // well. The name filter hides SQLite's internal tables.
    QCOMPARE(query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name")),
             QStringList({"blocker"}));

    QCOMPARE(query(QStringLiteral("DROP INDEX logs")), QStringList());
    writer.start();
    QCOMPARE(query(QStringLiteral("SELECT name FROM migrations")), QStringList({"InitLogMigration"}));
}

void TestLogWriter::poolThreadBeforeStartFollowsTheFile()
{
    // Pool threads that logged before the writer started must reach the file afterwards.
    QThreadPool pool;
    // One thread that never expires guarantees that both lambdas run on the same thread, so the
    // second meets whatever connection state the first left there.
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    // Puts back the state before any start(), since earlier tests have already set a log database.
    ThreadStorage::instance()->setLogDatabase(QSqlDatabase());
    auto early = QtConcurrent::run(&pool, [] { return ThreadStorage::instance()->logDatabase().databaseName(); });
    QVERIFY(waitForFuture(early));
    QCOMPARE(early.result(), QString());

    LogWriter writer;
    writer.start();
    auto later = QtConcurrent::run(&pool, [] {
        const QSqlDatabase db = ThreadStorage::instance()->logDatabase();
        // Opening the right file is not enough: the count of 1 shows that this thread can also
        // read the migrated tables. On failure the error text takes its place.
        QSqlQuery q(db);
        return db.databaseName() + QLatin1Char('|') + (q.exec(QStringLiteral("SELECT count(*) FROM migrations")) && q.next()
                                                            ? q.value(0).toString() : q.lastError().text());
    });
    QVERIFY(waitForFuture(later));
    QCOMPARE(later.result(), LogWriter::databasePath() + QStringLiteral("|1"));
}

QTEST_GUILESS_MAIN(TestLogWriter)
#include "tst_logwriter.moc"
