/*
 * Checks a layer of prepared SQLite statements that are cached by connection and SQL text.
 * Constructing a SqlStatement takes a statement, bind, next, exec and row use it, and leaving the
 * scope hands it back, which is why many tests put each use in a block of its own. Raw statement
 * and connection handles are compared to show reuse, or separation between connections, threads
 * and database files. Other tests run the same SQL through QSqlQuery and require the same stored
 * values and the same errors.
 */
#include "shared/appexception.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QSemaphore>
#include <QSqlRecord>
#include <QtConcurrent>
#include <QtTest>

#include <sqlite3.h>

#include <cmath>
#include <limits>

class TestSqlStatement : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void sameTextReusesItsStatement();
    void connectionsNeverShareStatements();
    void cacheBoundHolds();
    void repointedConnectionDropsItsStatements();
    void connectionClosedBehindTheCacheStartsAfresh();
    void poolThreadsNeverShareAStatement();
    void threadsConnectionEndsWithTheThread();
    void valuesRoundTripAsTheDriverDoes_data();
    void valuesRoundTripAsTheDriverDoes();
    void typedTextBindingNeverGivesNull();
    void failuresCarryTheDriversError_data();
    void failuresCarryTheDriversError();
    void failedStepRollsBackWithTheCallersSavepoint();
    void materialisedRowsOutliveTheStatement();

private:
    // Built anew for each test with three rows, ids 1 to 3, which the expected counts and ids
    // below rely on.
    QScopedPointer<TempDatabase> m_db;
};

void TestSqlStatement::init()
{
    // reset() constructs the new database before deleting an old one; cleanup() has already
    // emptied the pointer, so two of them do not overlap here.
    m_db.reset(new TempDatabase);
    QVERIFY(m_db->execAll({QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"),
                           QStringLiteral("INSERT INTO t (v) VALUES ('one'), ('two'), ('three')")}));
}

void TestSqlStatement::cleanup()
{
    m_db.reset();
    // The capacity is a static setting that does not go away with the database. Without this line,
    // the bound of 1 left by cacheBoundHolds would shape the tests after it.
    SqlStatementCache::setCapacity(64);
}

void TestSqlStatement::sameTextReusesItsStatement()
{
    const QString sql = QStringLiteral("SELECT v FROM t WHERE id = ?");
    // Kept only to compare addresses; from the end of the next block the statement belongs to the
    // cache again.
    sqlite3_stmt *first = nullptr;
    {
        SqlStatement statement(m_db->db(), sql);
        statement.bind(0, qint64(2));
        QVERIFY(statement.next());
        QCOMPARE(statement.row().text(0), QStringLiteral("two"));
        first = statement.handle();
    }
    QVERIFY(SqlStatementCache::isCached(m_db->db(), sql));
    {
        // Taken again: the same statement, reset and with no value left bound.
        SqlStatement again(m_db->db(), sql);
        QCOMPARE(again.handle(), first);
        // If the 2 bound in the first block were still there, this would find the row "two".
        QVERIFY(!again.next()); // id = NULL matches nothing

        // A second use of the text while the first is running gets a statement of its own.
        SqlStatement nested(m_db->db(), sql);
        QVERIFY(nested.handle() != first);
    }
    // Two statements for this text were in use at once, but after both are handed back a single
    // one is kept.
    QCOMPARE(SqlStatementCache::cachedCount(m_db->db()), 1);
}

void TestSqlStatement::connectionsNeverShareStatements()
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM t");
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    other.setDatabaseName(m_db->path());
    QVERIFY(other.open());
    {
        // Both statements are alive together, so different handles cannot come from one being
        // freed and its address used again.
        SqlStatement mine(m_db->db(), sql);
        SqlStatement theirs(other, sql);
        QVERIFY(mine.handle() != theirs.handle());
        QCOMPARE(mine.connectionHandle(), SqlStatement::connectionHandleOf(m_db->db()));
        QCOMPARE(theirs.connectionHandle(), SqlStatement::connectionHandleOf(other));
        QVERIFY(mine.connectionHandle() != theirs.connectionHandle());
    }
    // Must come before close(): a prepared statement that still exists can keep SQLite from
    // closing its connection.
    SqlStatementCache::release(other);
    other.close();
    QVERIFY(other.lastError().type() == QSqlError::NoError); // nothing kept the close from happening
    // Drops this copy of the connection first, because Qt warns that a connection is still in use
    // if it is removed while a QSqlDatabase refers to it.
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
}

void TestSqlStatement::cacheBoundHolds()
{
    SqlStatementCache::setCapacity(4);
    // Each statement is handed back at the end of its round, so it is idle and may be evicted when
    // later texts arrive. Ten texts with room for four leave "SELECT 7" to "SELECT 10".
    for (int i = 1; i <= 10; ++i) {
        SqlStatement statement(m_db->db(), QStringLiteral("SELECT %1").arg(i));
        QVERIFY(statement.next());
        QCOMPARE(statement.row().toInt64(0), i);
    }
    QCOMPARE(SqlStatementCache::cachedCount(m_db->db()), 4);
    // The least recently used went first.
    QVERIFY(!SqlStatementCache::isCached(m_db->db(), QStringLiteral("SELECT 6")));
    QVERIFY(SqlStatementCache::isCached(m_db->db(), QStringLiteral("SELECT 7")));
    QVERIFY(SqlStatementCache::isCached(m_db->db(), QStringLiteral("SELECT 10")));

    // Statements in use are never dropped, even past the bound.
    SqlStatementCache::setCapacity(1);
    {
        SqlStatement a(m_db->db(), QStringLiteral("SELECT 'a'"));
        SqlStatement b(m_db->db(), QStringLiteral("SELECT 'b'"));
        // Both are stepped before either is read, so the first row must survive while the second
        // statement runs beyond the bound of 1.
        QVERIFY(a.next() && b.next());
        QCOMPARE(a.row().text(0), QStringLiteral("a"));
        QCOMPARE(b.row().text(0), QStringLiteral("b"));
    }
    // Once both are idle the bound applies again, and one of the two is dropped.
    QCOMPARE(SqlStatementCache::cachedCount(m_db->db()), 1);
}

// Makes a worker thread cache a statement on one database file, switches to a second file, and
// checks that the worker's connection moves over without carrying the old statement along.
void TestSqlStatement::repointedConnectionDropsItsStatements()
{
    // One long-lived worker thread with its own clone of the main database.
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    // The context object lives in the worker, so the work runs there, while the blocking
    // connection holds this thread until it is done. That makes it sound for the lambdas to write
    // to local variables by reference, and for the checks to read them straight afterwards.
    auto onWorker = [&](auto work) {
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    };

    const QString sql = QStringLiteral("SELECT COUNT(*) FROM t");
    qint64 before = -1;
    int cachedBefore = -1;
    onWorker([&] {
        // Without a connection argument the statement uses the calling thread's own connection
        // from ThreadStorage.
        SqlStatement statement(sql);
        if (statement.next())
            before = statement.row().toInt64(0);
        cachedBefore = SqlStatementCache::cachedCount(ThreadStorage::instance()->database());
    });
    QCOMPARE(before, 3);
    QCOMPARE(cachedBefore, 1);

    // Creating this database is what sends the worker's next database() call to another file. The
    // tables differ in size, so a count of 1 instead of 3 shows which file was read.
    TempDatabase second(QStringLiteral("second.db"));
    QVERIFY(second.execAll({QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"),
                            QStringLiteral("INSERT INTO t (v) VALUES ('x')")}));
    qint64 after = -1;
    int cachedOnMove = -1;
    // Starts as an error, as the counters start at -1, so the checks below cannot pass unless the
    // worker has really set it.
    QSqlError::ErrorType closeError = QSqlError::UnknownError;
    onWorker([&] {
        QSqlDatabase db = ThreadStorage::instance()->database(); // follows the file
        closeError = db.lastError().type();
        // Counted before the text is taken again, so that 0 speaks of the old file's statement and
        // is not blurred by a new one.
        cachedOnMove = SqlStatementCache::cachedCount(db);
        SqlStatement statement(sql);
        if (statement.next())
            after = statement.row().toInt64(0);
    });
    QCOMPARE(cachedOnMove, 0);
    QCOMPARE(closeError, QSqlError::NoError); // the old file's connection closed cleanly
    QCOMPARE(after, 1);
    // The event loop has to end before wait() can return, and a QThread must not be destroyed
    // while it is still running.
    worker.quit();
    worker.wait();
}

void TestSqlStatement::connectionClosedBehindTheCacheStartsAfresh()
{
    const QString sql = QStringLiteral("SELECT v FROM t WHERE id = ?");
    QSqlDatabase db = m_db->db();
    {
        SqlStatement statement(db, sql);
        statement.bind(0, qint64(1));
        QVERIFY(statement.next());
    }
    // Closed without releasing: SQLite keeps the old handle alive for the cached statement.
    db.close();
    // Opening again gives the same QSqlDatabase a new SQLite handle, so the cached statement now
    // belongs to a connection that is no longer in use.
    QVERIFY(db.open());
    QCOMPARE(SqlStatementCache::cachedCount(db), 0);
    SqlStatement statement(db, sql);
    // Taking the old statement here would still find a row, but through the old handle; comparing
    // the handles rules that out.
    QCOMPARE(statement.connectionHandle(), SqlStatement::connectionHandleOf(db));
    statement.bind(0, qint64(3));
    QVERIFY(statement.next());
    QCOMPARE(statement.row().text(0), QStringLiteral("three"));
}

// Lets two pool threads hold a statement for the same text at the same moment and checks that each
// has its own, prepared on its own connection.
void TestSqlStatement::poolThreadsNeverShareAStatement()
{
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    // The two tasks hold the same text at the same time, on two threads.
    QSemaphore first, second;
    // What one task saw. Handles are stored as integers because they are compared after the
    // statements have been handed back and must not be used as pointers by then.
    struct Seen
    {
        bool met = false;
        quintptr statement = 0;
        quintptr connection = 0;
        quintptr ownConnection = 0;
    };
    // A task signals its own semaphore once it holds its statement and then waits for the other's
    // signal. Neither can finish early, so equal addresses could only mean real sharing.
    auto task = [](QSemaphore &mine, QSemaphore &other) {
        return [&mine, &other] {
            Seen seen;
            SqlStatement statement(QStringLiteral("SELECT COUNT(*) FROM t"));
            seen.statement = quintptr(statement.handle());
            seen.connection = quintptr(statement.connectionHandle());
            seen.ownConnection = quintptr(SqlStatement::connectionHandleOf(ThreadStorage::instance()->database()));
            mine.release();
            // The time limit keeps the test from hanging if the other task never arrives; met then
            // stays false and the check below fails.
            seen.met = other.tryAcquire(1, 30000);
            statement.next();
            return seen;
        };
    };
    auto a = QtConcurrent::run(&pool, task(first, second));
    auto b = QtConcurrent::run(&pool, task(second, first));
    // The tasks refer to semaphores on this stack frame, so both must be finished before the
    // function can return.
    pool.waitForDone();
    const Seen ra = a.result();
    const Seen rb = b.result();
    QVERIFY(ra.met && rb.met);
    QVERIFY(ra.statement != rb.statement);
    QVERIFY(ra.connection != rb.connection);
    QCOMPARE(ra.connection, ra.ownConnection);
    QCOMPARE(rb.connection, rb.ownConnection);
}

void TestSqlStatement::threadsConnectionEndsWithTheThread()
{
    QThreadPool pool;
    QString name;
    QtConcurrent::run(&pool, [&name] {
        SqlStatement statement(QStringLiteral("SELECT COUNT(*) FROM t"));
        statement.next();
        name = ThreadStorage::instance()->database().connectionName();
    }).waitForFinished();
    // waitForFinished() covers only the function; the pool thread may live on, idle. waitForDone()
    // also makes the pool's threads exit, and that exit is what closes the connection.
    pool.waitForDone();
    QVERIFY(!name.isEmpty());
    // Closed by the thread as it ended. Left open, it would be closed later by someone else
    // while the ended thread may still hold its statements: SQLite refuses, and never frees it.
    QVERIFY(!QSqlDatabase::connectionNames().contains(name));
}

void TestSqlStatement::valuesRoundTripAsTheDriverDoes_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("storedAs");

    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max()) << "integer";
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min()) << "integer";
    QTest::newRow("int") << QVariant(-7) << "integer";
    // 4294967295 does not fit a signed 32-bit integer, so it has to be bound as a 64-bit value to
    // come back unchanged.
    QTest::newRow("uint max") << QVariant(std::numeric_limits<uint>::max()) << "integer";
    QTest::newRow("bool") << QVariant(true) << "integer";
    // The sum is 0.30000000000000004 rather than 0.3, so any rounding on the way through text
    // would show.
    QTest::newRow("double") << QVariant(0.1 + 0.2) << "real";
    QTest::newRow("double max") << QVariant(std::numeric_limits<double>::max()) << "real";
    QTest::newRow("infinity") << QVariant(-std::numeric_limits<double>::infinity()) << "real";
    // SQLite stores NaN as NULL; the records read NULL as "no value".
    QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << "null";
    // Empty and null are different values here: an empty string is stored as text of length 0, a
    // null one as NULL. The blob rows below draw the same line.
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << "text";
    QTest::newRow("null text") << QVariant(QString()) << "null";
    QTest::newRow("invalid") << QVariant() << "null";
    QTest::newRow("cyrillic") << QVariant(QStringLiteral("Ёлка «борщ» 🍲")) << "text";
    QTest::newRow("quotes") << QVariant(QStringLiteral("it's \"%1\"; DROP TABLE t; --")) << "text";
    // The length is given explicitly, since the constructor would otherwise stop at the first NUL
    // and keep only "a".
    QTest::newRow("blob with NUL") << QVariant(QByteArray("a\0b\0\xff", 5)) << "blob";
    QTest::newRow("empty blob") << QVariant(QByteArray("")) << "blob";
    QTest::newRow("null blob") << QVariant(QByteArray()) << "null";
    QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << "text";
}

// Writes the same value once through this layer and once through QSqlQuery, then compares the two
// rows by SQLite type, Qt type, nullness and content.
void TestSqlStatement::valuesRoundTripAsTheDriverDoes()
{
    QFETCH(QVariant, value);
    QFETCH(QString, storedAs);
    // Column v has no declared type, so SQLite keeps the type each value was bound with; a TEXT
    // column would turn the integers into text and hide a wrong binding.
    QVERIFY(m_db->execAll({QStringLiteral("CREATE TABLE kinds (via TEXT, v)")}));
    QSqlDatabase db = m_db->db();

    {
        SqlStatement insert(db, QStringLiteral("INSERT INTO kinds (via, v) VALUES ('layer', ?)"));
        insert.bind(0, value);
        QCOMPARE(insert.exec(), 1);
    }
    QSqlQuery qt(db);
    QVERIFY(qt.prepare(QStringLiteral("INSERT INTO kinds (via, v) VALUES ('qt', ?)")));
    qt.addBindValue(value);
    QVERIFY(qt.exec());

    // Stored as the Qt driver stores it, read back as the Qt driver reads it.
    QSqlQuery stored(db);
    QVERIFY(stored.exec(QStringLiteral("SELECT typeof(v), v FROM kinds WHERE via = 'qt'")));
    QVERIFY(stored.next());
    QCOMPARE(stored.value(0).toString(), storedAs);
    const QVariant qtValue = stored.value(1);

    SqlStatement select(db, QStringLiteral("SELECT typeof(v), v FROM kinds WHERE via = 'layer'"));
    QVERIFY(select.next());
    QCOMPARE(select.row().text(0), storedAs);
    const QVariant ours = select.row().value(1);
    // Compared separately because QVariant equality converts between numeric types, so an int and
    // a qint64 of the same value would count as equal.
    QCOMPARE(ours.metaType(), qtValue.metaType());
    QCOMPARE(ours.isNull(), qtValue.isNull());
    QCOMPARE(ours, qtValue);
    // The typed getters are checked only where the bound value has their type; a null blob was
    // stored as NULL and has no bytes to compare.
    if (value.typeId() == QMetaType::QByteArray && !value.isNull())
        QCOMPARE(select.row().blob(1), value.toByteArray());
    if (value.typeId() == QMetaType::LongLong)
        QCOMPARE(select.row().toInt64(1), value.toLongLong());
}

void TestSqlStatement::typedTextBindingNeverGivesNull()
{
    SqlStatement statement(m_db->db(), QStringLiteral("SELECT typeof(?), typeof(?), ? IS NULL, typeof(?)"));
    // Binding a QString directly turns a null string into empty text, unlike the "null text" row
    // above, where the same string inside a QVariant is stored as NULL. Callers of the typed
    // functions must use bindNull() to get NULL.
    statement.bind(0, QString());
    statement.bindNull(1);
    statement.bindUtf8(2, QByteArray());
    statement.bindUtf8(3, QByteArrayLiteral("\xd0\x81"));
    QVERIFY(statement.next());
    const SqlRow row = statement.row();
    QCOMPARE(row.text(0), QStringLiteral("text"));
    QCOMPARE(row.text(1), QStringLiteral("null"));
    QCOMPARE(row.toInt64(2), 0);
    QCOMPARE(row.text(3), QStringLiteral("text"));
    QVERIFY(!row.text(0).isNull());
}

// The rows fail at different stages: the first three cannot be prepared, the next two have the
// wrong number of values, and the last fails when it runs because init() has already used id 1.
void TestSqlStatement::failuresCarryTheDriversError_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("values");

    QTest::newRow("no such table") << "SELECT * FROM missing" << QVariantList{};
    QTest::newRow("syntax") << "SELEC 1" << QVariantList{};
    QTest::newRow("two statements") << "SELECT 1; SELECT 2" << QVariantList{};
    QTest::newRow("too few values") << "SELECT ?, ?" << QVariantList{1};
    QTest::newRow("too many values") << "SELECT ?" << QVariantList{1, 2};
    QTest::newRow("constraint at step") << "INSERT INTO t (id, v) VALUES (1, ?)" << QVariantList{QStringLiteral("dup")};
}

void TestSqlStatement::failuresCarryTheDriversError()
{
    QFETCH(QString, sql);
    QFETCH(QVariantList, values);

    QSqlQuery qt(m_db->db());
    // If preparing fails, nothing more is run, so lastError() still describes that failure when it
    // is copied below.
    bool qtOk = qt.prepare(sql);
    if (qtOk) {
        for (const QVariant &v : values)
            qt.addBindValue(v);
        qtOk = qt.exec();
    }
    QVERIFY(!qtOk);
    const QSqlError expected = qt.lastError();

    // Any of these three calls may be the one that throws, depending on the row, so all of them
    // stand inside the try block; reaching QFAIL means the error was lost.
    try {
        SqlStatement statement(m_db->db(), sql);
        statement.bindAll(values);
        statement.exec();
        QFAIL("no exception");
    } catch (const DBException &e) {
        QCOMPARE(e.error().type(), expected.type());
        QCOMPARE(e.error().driverText(), expected.driverText());
        QCOMPARE(e.error().databaseText(), expected.databaseText());
        QCOMPARE(e.error().nativeErrorCode(), expected.nativeErrorCode());
        QCOMPARE(e.message(), DBException(expected).message());
    }
}

void TestSqlStatement::failedStepRollsBackWithTheCallersSavepoint()
{
    // The scope and the statements are created without a connection and so use the thread's own,
    // here that of a pool thread.
    auto task = QtConcurrent::run([] {
        const QString insert = QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)");
        QString failure;
        {
            SqlTransaction outer;
            SqlStatement statement(insert);
            statement.bind(0, qint64(10));
            statement.bind(1, QStringLiteral("ten"));
            statement.exec();
            // SQLite refuses new values on a statement that has been run and not reset.
            statement.reset();
            statement.bind(0, qint64(1)); // taken
            statement.bind(1, QStringLiteral("again"));
            // Caught inside the scope, so it is the missing commit, not a passing exception, that
            // rolls the transaction back.
            try {
                statement.exec();
            } catch (const DBException &e) {
                failure = e.error().nativeErrorCode() + QLatin1Char(' ') + e.error().databaseText();
            }
            // The caller gives up: the scope rolls back, the row written before goes with it.
        }
        // The statement that failed is ready again.
        SqlStatement statement(insert);
        // Runs outside any scope and is therefore committed at once. It also shows that the
        // failure did not leave the cached statement unusable.
        statement.bind(0, qint64(11));
        statement.bind(1, QStringLiteral("eleven"));
        statement.exec();
        return failure;
    });
    QVERIFY(waitForFuture(task));
    // 1555 is SQLite's extended code for a primary key violation; the plain constraint code would
    // be 19.
    QCOMPARE(task.result(), QStringLiteral("1555 UNIQUE constraint failed: t.id"));

    QSqlQuery q(m_db->db());
    QVERIFY(q.exec(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)")));
    QVERIFY(q.next());
    // Row 10 was inserted without error but went with the rollback, while row 11, written
    // afterwards, stays.
    QCOMPARE(q.value(0).toString(), QStringLiteral("1,2,3,11"));
}

// Checks that materialise() returns a query holding its own copy of the rows, which can be read
// after the statement has gone back to the cache and run again.
void TestSqlStatement::materialisedRowsOutliveTheStatement()
{
    const QString sql = QStringLiteral("SELECT id, v AS value FROM t WHERE id >= ? ORDER BY id");
    QSqlQuery rows;
    {
        SqlStatement statement(m_db->db(), sql);
        statement.bind(0, qint64(2));
        rows = statement.materialise();
    }
    // The same statement runs again with another value; the rows already taken stay.
    {
        SqlStatement statement(m_db->db(), sql);
        statement.bind(0, qint64(3));
        // With 3 bound only one row matches. If the earlier result were tied to the statement, its
        // two rows would now be lost or changed.
        QCOMPARE(statement.materialise().size(), 1);
    }
    QVERIFY(rows.isSelect());
    QCOMPARE(rows.record().fieldName(1), QStringLiteral("value"));
    QStringList seen;
    while (rows.next())
        seen << rows.value(0).toString() + QLatin1Char(':') + rows.value(QStringLiteral("value")).toString();
    QCOMPARE(seen, (QStringList{QStringLiteral("2:two"), QStringLiteral("3:three")}));
    QVERIFY(rows.first()); // read again from the start, as a non-forward query can
    QCOMPARE(rows.value(1).toString(), QStringLiteral("two"));

    SqlStatement insert(m_db->db(), QStringLiteral("INSERT INTO t (v) VALUES (?)"));
    insert.bind(0, QStringLiteral("four"));
    // For a statement without rows the result carries the change count and the new id instead: 4,
    // as the table starts with ids 1 to 3.
    const QSqlQuery written = insert.materialise();
    QCOMPARE(written.numRowsAffected(), 1);
    QCOMPARE(written.lastInsertId().toLongLong(), 4);
    QVERIFY(!written.isSelect());
}

QTEST_GUILESS_MAIN(TestSqlStatement)
#include "tst_sqlstatement.moc"
