#include "kktPrintingShared/futurechain.h"
#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QSemaphore>
#include <QSqlRecord>
#include <QtConcurrent>
#include <QtTest>

class TestAsyncSqlQuery : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mainThreadRunsOnPool();
    void poolThreadRunsAtOnce();
    void poolThreadsNeverShareConnections();
    void repointingMovesClones();
    void failedStatementGivesDbException();
    void heldDatabaseGivesBusyException();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void logDatabaseConnectionName();
};

// The main thread never runs the statement itself: it runs on a pool thread's own connection.
// Where a continuation runs says nothing of that (it runs on the caller's thread when the pool
// has finished first), so the statement tells which connection it ran on: a temporary table
// exists in the one connection that made it, here the main thread's.
void TestAsyncSqlQuery::mainThreadRunsOnPool()
{
    TempDatabase tmp;
    QVERIFY(tmp.execAll({QStringLiteral("CREATE TEMP TABLE main_thread_only (x)")}));
    const QString seesIt = QStringLiteral("SELECT count(*) FROM sqlite_temp_master WHERE name = ?");
    const QVariantList table{QStringLiteral("main_thread_only")};
    QSqlQuery onMain = AsyncSQLQuery::execOn(ThreadStorage::instance()->database(), seesIt, table);
    QVERIFY(onMain.next());
    QCOMPARE(onMain.value(0).toInt(), 1);

    QFuture<QSqlQuery> f = AsyncSQLQuery::exec(seesIt, table);
    QVERIFY(waitForFuture(f));
    QSqlQuery ran = f.result();
    QVERIFY(ran.next());
    QCOMPARE(ran.value(0).toInt(), 0);
}

void TestAsyncSqlQuery::poolThreadRunsAtOnce()
{
    TempDatabase tmp;
    auto outer = QtConcurrent::run([] {
        QFuture<QSqlQuery> f = AsyncSQLQuery::exec(QStringLiteral("SELECT 7"));
        const bool finished = f.isFinished();
        QSqlQuery q = f.result();
        return finished && q.next() && q.value(0).toInt() == 7;
    });
    QVERIFY(waitForFuture(outer));
    QVERIFY(outer.result());
}

void TestAsyncSqlQuery::poolThreadsNeverShareConnections()
{
    TempDatabase tmp;
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    // The two tasks wait for each other, so they run on two threads at the same time.
    QSemaphore first, second;
    auto task = [](QSemaphore &mine, QSemaphore &other) {
        return [&mine, &other] {
            const QString name = ThreadStorage::instance()->database().connectionName();
            mine.release();
            const bool met = other.tryAcquire(1, 30000);
            return qMakePair(met, qMakePair(reinterpret_cast<quint64>(QThread::currentThread()), name));
        };
    };
    auto a = QtConcurrent::run(&pool, task(first, second));
    auto b = QtConcurrent::run(&pool, task(second, first));
    pool.waitForDone();
    const auto ra = a.result();
    const auto rb = b.result();
    QVERIFY(ra.first && rb.first);
    QVERIFY(ra.second.first != rb.second.first);
    QVERIFY(ra.second.second != rb.second.second);
    // Each name is the address of its own thread.
    QCOMPARE(ra.second.second, QString::number(ra.second.first));
    QCOMPARE(rb.second.second, QString::number(rb.second.first));
}

void TestAsyncSqlQuery::repointingMovesClones()
{
    TempDatabase first(QStringLiteral("a.db"));
    // One long-lived worker thread, asked twice.
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    auto nameOnPool = [&] {
        QString name;
        QMetaObject::invokeMethod(&context, [&name] {
            QSqlDatabase db = ThreadStorage::instance()->database();
            name = db.connectionName() + QLatin1Char('|') + db.databaseName();
        }, Qt::BlockingQueuedConnection);
        return name;
    };
    const QString before = nameOnPool();
    QVERIFY(before.endsWith(QStringLiteral("a.db")));
    TempDatabase second(QStringLiteral("b.db"));
    const QString after = nameOnPool();
    QVERIFY(after.endsWith(QStringLiteral("b.db")));
    QCOMPARE(after.section(QLatin1Char('|'), 0, 0), before.section(QLatin1Char('|'), 0, 0));
    worker.quit();
    worker.wait();
}

void TestAsyncSqlQuery::failedStatementGivesDbException()
{
    TempDatabase tmp;
    QString description;
    QString message;
    auto f = gated(AsyncSQLQuery::exec(QStringLiteral("SELECT * FROM no_such_table")))
                 .then([](QSqlQuery) {})
                 .onFailed([&](const DBException &e) {
                     description = e.description();
                     message = e.message();
                 });
    QVERIFY(waitForFuture(f));
    QVERIFY2(description.contains(QStringLiteral("no such table")), qPrintable(description));
    QVERIFY(!message.isEmpty());
}

// Another connection holding the file is told apart from a broken one, by its own type (what a
// retry catches) and by its text.
void TestAsyncSqlQuery::heldDatabaseGivesBusyException()
{
    TempDatabase tmp;
    QVERIFY(tmp.execAll({QStringLiteral("CREATE TABLE t (x INTEGER)")}));
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        writer.setDatabaseName(tmp.path());
        QVERIFY(writer.open());
        QSqlQuery hold(writer);
        QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        QString message;
        bool busyType = false;
        auto f = gated(AsyncSQLQuery::exec(QStringLiteral("SELECT x FROM t")))
                     .then([](QSqlQuery) {})
                     .onFailed([&](const DBException &e) {
                         message = e.message();
                         busyType = dynamic_cast<const DBBusyException *>(&e) != nullptr;
                     });
        QVERIFY(waitForFuture(f, 60000)); // after SQLite's own busy time-out
        QCOMPARE(message, QStringLiteral("База данных занята"));
        QVERIFY(busyType);
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
}

void TestAsyncSqlQuery::valuesRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("quote") << "O'Brien";
    QTest::newRow("percent") << "%1 %2";
    QTest::newRow("double quote") << "say \"hi\"";
    QTest::newRow("injection") << "x'); DROP TABLE t; --";
    QTest::newRow("cyrillic") << "Борщ";
}

void TestAsyncSqlQuery::valuesRoundTrip()
{
    QFETCH(QString, value);
    TempDatabase tmp;
    QVERIFY(tmp.execAll({QStringLiteral("CREATE TABLE t (v TEXT)")}));
    auto f = gated(AsyncSQLQuery::exec(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {value}))
                 .then([](QSqlQuery) { return AsyncSQLQuery::exec(QStringLiteral("SELECT v FROM t WHERE v = ?"), {QStringLiteral("%1 %2")}).result(); })
                 .then([](QSqlQuery) {
                     QSqlQuery q = AsyncSQLQuery::exec(QStringLiteral("SELECT v, (SELECT count(*) FROM t) FROM t")).result();
                     q.next();
                     return q.value(0).toString() + QLatin1Char('#') + q.value(1).toString();
                 });
    QVERIFY(waitForFuture(f));
    QCOMPARE(f.result(), value + QStringLiteral("#1"));
}

void TestAsyncSqlQuery::logDatabaseConnectionName()
{
    QSqlDatabase log = ThreadStorage::instance()->logDatabase();
    QCOMPARE(log.connectionName(),
             QStringLiteral("log-%1").arg(reinterpret_cast<quint64>(QThread::currentThread())));
    QVERIFY(log.connectionName() != QStringLiteral("logs_connection"));
}

QTEST_GUILESS_MAIN(TestAsyncSqlQuery)
#include "tst_asyncsqlquery.moc"
