/*
 * Exercises ENVRepo's key/value reads and writes against a temporary SQLite config table, through
 * the blocking calls and the ones that return a future. ENVRepo's functions are static and take no
 * connection, so a test first opens a TempDatabase and creates the table, then calls them. Results
 * are read back through ENVRepo or straight from the table with rowOf, which also shows whether a
 * key has been stored twice.
 */
#include "repos/envrepo.h"
#include "shared/appexception.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QSqlQuery>
#include <QtConcurrent>
#include <QtTest>

namespace {

// ON CONFLICT REPLACE makes a plain INSERT of an existing key remove the old row first, so a key
// keeps a single row.
const QString kConfigDdl = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY,value TEXT NOT NULL,updated_at INTEGER,UNIQUE (\"key\" ASC) ON CONFLICT REPLACE)");

struct Row {
    int count = 0;
    QString value;
    qint64 updatedAt = 0;
};

Row rowOf(const TempDatabase &db, const QString &key)
{
    QSqlQuery q(db.db());
    // An aggregate query returns one row even when nothing matches: an unknown key gives count 0
    // and NULL maxima, which become an empty string and 0.
    q.prepare(QStringLiteral("SELECT count(*), max(value), max(updated_at) FROM config WHERE key = ?"));
    q.addBindValue(key);
    q.exec();
    q.next();
    return Row{q.value(0).toInt(), q.value(1).toString(), q.value(2).toLongLong()};
}

} // namespace

class TestEnvRepo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void missingKey();
    void keysAreReplacedNotDuplicated();
    void quotedValuesRoundTrip_data();
    void quotedValuesRoundTrip();
    void valueForms();
    void keysMatchExactly();
    void failuresThrowOrReachTheFuture();
};

void TestEnvRepo::missingKey()
{
    TempDatabase db;
    QVERIFY(db.execAll({kConfigDdl}));
    // The blocking read reports a missing key as a null string, the future as an invalid QVariant.
    QVERIFY(ENVRepo::selectENV(QStringLiteral("domain")).isNull());
    QFuture<QVariant> f = ENVRepo::asyncSelectENV(QStringLiteral("domain"));
    QVERIFY(waitForFuture(f));
    QVERIFY(!f.result().isValid());
}

void TestEnvRepo::keysAreReplacedNotDuplicated()
{
    TempDatabase db;
    // The seeded time of 1 would fail the check on updatedAt below, so passing it shows that the
    // write renewed the time as well as the value.
    QVERIFY(db.execAll({kConfigDdl, QStringLiteral("INSERT INTO config VALUES ('domain', 'old', 1)")}));

    ENVRepo::insertENV(QStringLiteral("domain"), QStringLiteral("first"));
    Row row = rowOf(db, QStringLiteral("domain"));
    QCOMPARE(row.count, 1);
    QCOMPARE(row.value, QStringLiteral("first"));
    QVERIFY(row.updatedAt >= QDateTime::currentSecsSinceEpoch() - 5);

    auto f = ENVRepo::asyncInsertENV(QStringLiteral("domain"), QStringLiteral("second"));
    QVERIFY(waitForFuture(f));
    row = rowOf(db, QStringLiteral("domain"));
    QCOMPARE(row.count, 1);
    QCOMPARE(row.value, QStringLiteral("second"));
}

void TestEnvRepo::quotedValuesRoundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("quote in value") << "domain" << "O'Brien's bar";
    QTest::newRow("quote in key") << "it's" << "x";
    // SQL text in key and value has to come back as plain data; the table check at the end of the
    // test would fail if the DROP had run.
    QTest::newRow("injection") << "k'); DROP TABLE config; --" << "v'); DROP TABLE config; --";
    // %1 and %2 would be altered by QString::arg, and :key and ? are bind placeholders, so this
    // row breaks if values are pasted into the statement.
    QTest::newRow("placeholders") << "%1" << "%2 :key ?";
    QTest::newRow("double quotes and cyrillic") << "\"точка\"" << "{\"a\":\"б\"}";
}

void TestEnvRepo::quotedValuesRoundTrip()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    TempDatabase db;
    QVERIFY(db.execAll({kConfigDdl}));

    // Synchronous write, both reads.
    ENVRepo::insertENV(key, value);
    QCOMPARE(ENVRepo::selectENV(key), value);
    QFuture<QVariant> read = ENVRepo::asyncSelectENV(key);
    QVERIFY(waitForFuture(read));
    QCOMPARE(read.result().toString(), value);

    // Asynchronous write, both reads.
    const QString second = value + QStringLiteral("'2");
    auto write = ENVRepo::asyncInsertENV(key, second);
    QVERIFY(waitForFuture(write));
    write.waitForFinished(); // finished: rethrows a stored failure, if any
    QCOMPARE(ENVRepo::selectENV(key), second);
    read = ENVRepo::asyncSelectENV(key);
    QVERIFY(waitForFuture(read));
    QCOMPARE(read.result().toString(), second);

    // Two writes of the same key leave one row.
    QCOMPARE(rowOf(db, key).count, 1);
    QCOMPARE(rowOf(db, QStringLiteral("__none__")).count, 0);
    QVERIFY(db.execAll({QStringLiteral("SELECT count(*) FROM config")}));
}

void TestEnvRepo::valueForms()
{
    TempDatabase db;
    QVERIFY(db.execAll({kConfigDdl}));

    // 5000000000 does not fit 32 bits; cut down to an int it would be stored as 705032704.
    ENVRepo::insertENV(QStringLiteral("last_update"), qint64(5000000000LL));
    QCOMPARE(ENVRepo::selectENV(QStringLiteral("last_update")), QStringLiteral("5000000000"));

    // The object is stored as compact JSON with its keys in sorted order, which the exact text
    // comparison below relies on.
    const QJsonObject object{{QStringLiteral("host_ip"), QStringLiteral("10.0.0.1")}, {QStringLiteral("port"), 3000}};
    auto f = ENVRepo::asyncInsertENV(QStringLiteral("waiter-config"), QVariant(object));
    QVERIFY(waitForFuture(f));
    QCOMPARE(ENVRepo::selectENV(QStringLiteral("waiter-config")), QStringLiteral(R"({"host_ip":"10.0.0.1","port":3000})"));

    f = ENVRepo::asyncInsertENV(QStringLiteral("n"), 42);
    QVERIFY(waitForFuture(f));
    QCOMPARE(ENVRepo::selectENV(QStringLiteral("n")), QStringLiteral("42"));

    // From a pool thread the forms run at once on that thread's connection.
    auto onPool = QtConcurrent::run([] {
        QFuture<void> w = ENVRepo::asyncInsertENV(QStringLiteral("pool"), QStringLiteral("p"));
        // Read before anything waits, so it is true only if the write had completed inside the
        // call.
        const bool finishedAtOnce = w.isFinished();
        return finishedAtOnce && ENVRepo::asyncSelectENV(QStringLiteral("pool")).result().toString() == QLatin1String("p");
    });
    QVERIFY(waitForFuture(onPool));
    QVERIFY(onPool.result());
}

void TestEnvRepo::keysMatchExactly()
{
    TempDatabase db;
    QVERIFY(db.execAll({kConfigDdl}));
    ENVRepo::insertENV(QStringLiteral("domain"), QStringLiteral("demo"));
    // A lookup that ignored case or trimmed spaces would find "demo" here.
    QVERIFY(ENVRepo::selectENV(QStringLiteral("Domain")).isNull());
    QVERIFY(ENVRepo::selectENV(QStringLiteral("domain ")).isNull());
}

void TestEnvRepo::failuresThrowOrReachTheFuture()
{
    TempDatabase db;
    QVERIFY(db.execAll({kConfigDdl}));
    // value is NOT NULL.
    QVERIFY_THROWS_EXCEPTION(DBException, ENVRepo::insertENV(QStringLiteral("k"), QVariant()));
    // The refused insert must not leave a row behind.
    QCOMPARE(rowOf(db, QStringLiteral("k")).count, 0);

    QVERIFY(db.execAll({QStringLiteral("DROP TABLE config")}));
    QVERIFY_THROWS_EXCEPTION(DBException, ENVRepo::selectENV(QStringLiteral("k")));

    bool failed = false;
    // The exception skips then() and lands in onFailed. f is the future of the whole chain, so
    // once it is finished the handler has run and failed can be read.
    auto f = ENVRepo::asyncSelectENV(QStringLiteral("k"))
                 .then([](QVariant) {})
                 .onFailed([&](const DBException &e) { failed = !e.description().isEmpty(); });
    QVERIFY(waitForFuture(f));
    QVERIFY(failed);
}

QTEST_GUILESS_MAIN(TestEnvRepo)
#include "tst_envrepo.moc"
