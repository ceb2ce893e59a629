/*
 * Checks how LogService keeps log records in logs.db and uploads them, against a simulated cloud
 * in a process of its own. fill() writes records past the level threshold, tick() runs update()
 * once and waits for the upload, and the tests compare what the simulator received with the
 * is_sync flags left in the database. The simulator lives for the whole run and is reset by
 * init(), which also deletes the database and builds a new environment, logged-in client and
 * service. lvlToWrite starts at 100 so that other records do not disturb the counts.
 */
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "services/logs/logservice.h"
#include "services/syncdb/vtapi.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

namespace {

// Reads logs.db on a connection of the test's own.
QList<QVariantList> logRows(const QString &columns, const QString &tail = QString())
{
    QList<QVariantList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(LogWriter::databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            // Both texts are inserted in one arg() call, so the % of a LIKE pattern in tail is
            // left alone. A failed query gives an empty list, as when the table does not exist.
            if (q.exec(QStringLiteral("SELECT %1 FROM logs %2").arg(columns, tail))) {
                while (q.next()) {
                    QVariantList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row.append(q.value(i));
                    rows.append(row);
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

// Unsent rows the test wrote itself (a failed upload also logs its warning).
int unsent()
{
    // The pattern leaves out rows with another prefix. An unreadable table also counts as 0,
    // through the default values.
    return logRows(QStringLiteral("COUNT(*)"), QStringLiteral("WHERE is_sync = 0 AND message LIKE 'row %'")).value(0).value(0).toInt();
}

void settle()
{
    QThreadPool::globalInstance()->waitForDone();
}

// Messages of the uploaded entries, in order.
QStringList uploadedMessages(CloudSimulatorProcess &cloud)
{
    QStringList messages;
    for (const QJsonValue &log : cloud.logs())
        messages.append(log["entry"]["message"].toString());
    return messages;
}

} // namespace

class TestLogUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void idsFollowTheOrderOfLogging();
    void batchesOfAHundredMarkedAfterTheCloudAccepts();
    void slowUploadNeverSendsRowsTwice();
    void failedUploadsKeepRowsAndPushEveryFifth();
    void onlineFlagAndPeriod_data();
    void onlineFlagAndPeriod();
    void disabledOrSupportModeSendsNothing();
    void uploadWaitsForTheLoginToken();
    void writerRestartsOnlyAfterDownAllMigrations();

private:
    // Logs n records at level 2 straight into the writer (no console).
    void fill(int count, const QString &prefix = QStringLiteral("row"));
    void tick();

    // Members are destroyed in reverse order: the service goes before the client and the
    // environment, to which it was given plain pointers.
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<VTAPI> m_api;
    std::unique_ptr<LogService> m_service;
};

void TestLogUpload::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY(m_cloud->isRunning());
}

void TestLogUpload::init()
{
    m_cloud->reset();
    // Must happen before the service is created, so that each test starts without rows from the
    // last one.
    QFile::remove(LogWriter::databasePath());
    m_env = std::make_unique<AppEnv>();
    m_api = std::make_unique<VTAPI>();
    m_api->useHttps(false);
    m_api->setHost(m_cloud->host());
    QFuture<QJsonObject> login = m_api->requestToken(QStringLiteral("demo"), QStringLiteral("log-terminal"));
    QVERIFY(waitForFuture(login));
    m_service = std::make_unique<LogService>(m_api.get(), m_env.get());
    ILogService::lvlToWrite = 100; // the test decides what goes in
    settle();
}

void TestLogUpload::cleanup()
{
    m_service.reset();
    m_api.reset();
    m_env.reset();
    // Lets work still queued in the pool finish before the next init() deletes the database.
    settle();
    ILogService::lvlToWrite = 0;
}

void TestLogUpload::fill(int count, const QString &prefix)
{
    for (int i = 0; i < count; ++i)
        m_service->writer()->write(QStringLiteral("%1 %2").arg(prefix).arg(i), "a.cpp", "f", i, 2);
    settle();
}

void TestLogUpload::tick()
{
    m_service->update();
    // On failure QVERIFY leaves tick() only; the calling test goes on.
    QVERIFY(waitForFuture(m_service->lastUpload(), 30000));
}

void TestLogUpload::idsFollowTheOrderOfLogging()
{
    ILogService::lvlToWrite = 0;
    QThreadPool threads;
    threads.setMaxThreadCount(3);
    for (int t = 0; t < 3; ++t) {
        threads.start([t] {
            // Zero padding makes text order equal to number order: "009" sorts before "010", but
            // "9" after "10".
            for (int i = 0; i < 200; ++i)
                Logger::debugInfo(QStringLiteral("t%1 %2").arg(t).arg(i, 3, 10, QLatin1Char('0')), "a.cpp", "f", i, 2);
        });
    }
    for (int i = 0; i < 300; ++i)
        Logger::debugInfo(QStringLiteral("main %1").arg(i, 3, 10, QLatin1Char('0')), "a.cpp", "f", i, 2);
    // The logging threads must finish before the threshold goes back to 100, or their last records
    // would be dropped.
    threads.waitForDone();
    ILogService::lvlToWrite = 100;
    settle();

    // By id, every thread's records come in the order that thread logged them.
    QMap<QString, QStringList> byThread;
    for (const QVariantList &row : logRows("message", "ORDER BY id")) {
        const QStringList parts = row[0].toString().split(' ');
        byThread[parts[0]].append(parts[1]);
    }
    // Three threads and "main"; a record from elsewhere would add a key.
    QCOMPARE(byThread.size(), 4);
    QCOMPARE(byThread["main"].size(), 300);
    for (const QStringList &sequence : byThread) {
        QStringList sorted = sequence;
        sorted.sort();
        QCOMPARE(sequence, sorted);
    }
}

void TestLogUpload::batchesOfAHundredMarkedAfterTheCloudAccepts()
{
    fill(250);
    // Running totals after each tick: 100, then 100 more, then the last 50.
    for (int sent : {100, 200, 250}) {
        tick();
        QCOMPARE(m_cloud->logs().size(), sent);
        QCOMPARE(unsent(), 250 - sent);
    }
    const QJsonArray requests = m_cloud->requests("/v1/logs");
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[2]["body"].toArray().size(), 50);
    const QJsonObject entry = requests[0]["body"][0].toObject();
    // keys() comes sorted, and comparing the whole list shows that the entry holds no other field.
    QCOMPARE(entry.keys(), QStringList({"file", "function", "level", "line", "message", "timestamp"}));
    QCOMPARE(entry["message"].toString(), QStringLiteral("row 0"));
    // Sent in the order they were logged.
    QStringList expected;
    for (int i = 0; i < 250; ++i)
        expected.append(QStringLiteral("row %1").arg(i));
    QCOMPARE(uploadedMessages(*m_cloud), expected);
    tick(); // nothing left: no request
    QCOMPARE(m_cloud->requests("/v1/logs").size(), 3);
}

void TestLogUpload::slowUploadNeverSendsRowsTwice()
{
    fill(30);
    m_cloud->addFault({{"path", "/terminal/v1/logs"}, {"kind", "delay"}, {"ms", 1200}, {"times", 1}});
    m_service->update();
    // The upload may not have begun when update() returns, so this polls.
    QTRY_VERIFY(m_service->isUploading());
    // Five ticks over about 500 ms fall inside the delay of 1200 ms. One request in the end shows
    // that they started no second upload.
    for (int i = 0; i < 5; ++i) {
        m_service->update(); // ticks while the upload waits
        QTest::qWait(100);
    }
    QVERIFY(waitForFuture(m_service->lastUpload(), 30000));
    QTRY_VERIFY(!m_service->isUploading());
    QCOMPARE(m_cloud->requests("/v1/logs").size(), 1);
    QCOMPARE(m_cloud->logs().size(), 30);
    QCOMPARE(unsent(), 0);
}

void TestLogUpload::failedUploadsKeepRowsAndPushEveryFifth()
{
    fill(3);
    // Without "times" the fault lasts until clearFaults().
    m_cloud->addFault({{"path", "/terminal/v1/logs"}, {"kind", "empty500"}});
    QSignalSpy pushes(m_service.get(), &IService::push);
    QSignalSpy counted(m_api.get(), &VTAPI::errorRequest);
    for (int i = 1; i <= 10; ++i) {
        tick();
        // Integer division: 0 pushes up to the fourth failure, 1 from the fifth, 2 at the tenth.
        QTRY_COMPARE(pushes.size(), i / 5);
    }
    QCOMPARE(pushes[0][0].value<PushType>(), PushType::UploadFailure);
    QVERIFY(pushes[0][1].toString().startsWith(QStringLiteral("Не удалось отправить логи: ")));
    QCOMPARE(pushes[0][2].toBool(), false);
    QCOMPARE(unsent(), 3);
    QCOMPARE(counted.size(), 0); // log uploads do not count against the point's online state

    // A success in between starts the count again.
    m_cloud->clearFaults();
    tick();
    QCOMPARE(unsent(), 0);
}

void TestLogUpload::onlineFlagAndPeriod_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<int>("interval");
    QTest::newRow("stored without a period: floor") << QJsonObject{{"enabled", true}} << 1000;
    QTest::newRow("under a second: floor") << QJsonObject{{"period_push_ms", 10}} << 1000;
    QTest::newRow("configured") << QJsonObject{{"period_push_ms", 45000}} << 45000;
}

void TestLogUpload::onlineFlagAndPeriod()
{
    QFETCH(QJsonObject, config);
    QFETCH(int, interval);
    m_env->logConfig.set(LogConfig(config));
    fill(5);
    m_service->run();
    QVERIFY(m_service->isTimerActive());
    QCOMPARE(m_service->timerInterval(), interval);
    QVERIFY(waitForFuture(m_service->lastUpload(), 30000));
    QCOMPARE(m_cloud->logs().size(), 5); // run() uploads at once

    m_env->isOnline.set(false);
    QVERIFY(!m_service->isTimerActive());
    fill(2, "offline");
    m_env->isOnline.set(true);
    QVERIFY(m_service->isTimerActive());
    // Going online restarts the timer and uploads at once: with a period of 45000 ms the two new
    // rows could not arrive in time through the timer.
    QVERIFY(waitForFuture(m_service->lastUpload(), 30000));
    QTRY_COMPARE(m_cloud->logs().size(), 7);
}

void TestLogUpload::disabledOrSupportModeSendsNothing()
{
    fill(4);
    LogConfig disabled;
    disabled.enabled = false;
    disabled.push_lvl = 1;
    m_env->logConfig.set(disabled);
    m_service->update();
    // push_lvl 1 was not taken over: a disabled config ends the tick before the threshold is set.
    QCOMPARE(ILogService::lvlToWrite.load(), 100);
    QVERIFY(!m_service->isUploading());

    LogConfig enabled;
    enabled.push_lvl = 3;
    m_env->logConfig.set(enabled);
    m_env->isSupportMode.set(true);
    m_service->update();
    QCOMPARE(ILogService::lvlToWrite.load(), 100); // a tick in support mode changes nothing
    QVERIFY(!m_service->isUploading());
    // Gives an upload started by mistake time to reach the simulator.
    QTest::qWait(100);
    QCOMPARE(m_cloud->requests("/v1/logs").size(), 0);

    m_env->isSupportMode.set(false);
    tick();
    QCOMPARE(ILogService::lvlToWrite.load(), 3);
    QCOMPARE(m_cloud->logs().size(), 4);
}

void TestLogUpload::uploadWaitsForTheLoginToken()
{
    // At start with a stored domain the client knows the point before any token has come.
    m_service.reset();
    // The service held a pointer to the old client, so it is reset before the client is replaced.
    m_api = std::make_unique<VTAPI>();
    m_api->useHttps(false);
    m_api->setHost(m_cloud->host());
    // Refuses one token request only. The first login below therefore finishes without a token and
    // the second one succeeds.
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"status", 503}, {"times", 1}});
    QVERIFY(waitForFuture(m_api->requestToken(QStringLiteral("demo"), QStringLiteral("log-terminal"))));
    QVERIFY(!m_api->hasAccessToken());
    m_service = std::make_unique<LogService>(m_api.get(), m_env.get());
    fill(3);

    tick();
    QCOMPARE(m_cloud->requests("/v1/logs").size(), 0);
    QCOMPARE(unsent(), 3);

    QVERIFY(waitForFuture(m_api->requestToken(QStringLiteral("demo"), QStringLiteral("log-terminal"))));
    tick();
    const QJsonArray requests = m_cloud->requests("/v1/logs");
    QCOMPARE(requests.size(), 1);
    // Longer than the bare scheme, so a token was really sent.
    QVERIFY(requests[0]["headers"]["authorization"].toString().size() > int(qstrlen("Bearer ")));
    QCOMPARE(unsent(), 0);
}

void TestLogUpload::writerRestartsOnlyAfterDownAllMigrations()
{
    fill(1);
    QCOMPARE(logRows("COUNT(*)").value(0).value(0).toInt(), 1);
    m_service->downAllMigrations();
    QVERIFY(logRows("COUNT(*)").isEmpty()); // no table
    m_env->isOnline.set(false); // run() without uploading
    m_service->run();
    // A missing table would also read as 0 here; the two rows stored next show that run() created
    // it again.
    QCOMPARE(logRows("COUNT(*)").value(0).value(0).toInt(), 0);
    fill(2);
    QCOMPARE(unsent(), 2);
}

// Needs only a QCoreApplication, no display. The moc include that follows is required because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLogUpload)
#include "tst_logupload.moc"
