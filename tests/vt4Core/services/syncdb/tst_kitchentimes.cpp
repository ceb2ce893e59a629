// The kitchen-times records of a database filled by an earlier version and beside terminals of
// that version: the asking back over a slow link, a line made ready elsewhere without its ready
// time, and the fold of two records when one holds times that cannot be. Against the cloud
// simulator on loopback, with a real point.db per test.

#include "../../repos/journalfixture.h"
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "entities/receiptitemstatusat.h"
#include "models/syncmodel.h"
#include "repos/envrepo.h"
#include "services/env/configs/syncconfig.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/shared/entitiesupdater.h"
#include "services/syncdb/syncreplyrows.h"
#include "shared/gzip.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QMutex>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

#include <memory>

namespace {

QMutex g_logLock;
QStringList g_log;

void captureLog(const QString &message, const char *, const char *, int, int level)
{
    QMutexLocker locker(&g_logLock);
    g_log.append(QString::number(level) + QLatin1Char(' ') + message);
}

QStringList logLines(const QString &contains)
{
    QMutexLocker locker(&g_logLock);
    QStringList lines;
    for (const QString &line : std::as_const(g_log)) {
        if (line.contains(contains))
            lines.append(line);
    }
    return lines;
}

const QString kTerminalA = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kTerminalB = QStringLiteral("00000000-0000-4000-8000-0000000000bb");
const QString kTable = QStringLiteral("receipt_item_status_at");
constexpr int kHeldLines = 120;

QVariant scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// A kitchen-times record as a terminal made it; `preparing` and `ready` as given (any JSON).
QJsonObject record(const QString &uuid, const QString &line, const QJsonValue &preparing, const QJsonValue &ready,
                   qint64 at)
{
    return {{"uuid", uuid}, {"receipt_item_uuid", line}, {"preparing_at", preparing}, {"ready_at", ready},
            {"created_by", 2}, {"created_at", at}, {"updated_at", at}, {"deleted_at", QJsonValue::Null}};
}

// A receipt line as the terminals send it.
QJsonObject lineRow(const QString &uuid, const QString &status, qint64 createdAt, qint64 updatedAt)
{
    return {{"uuid", uuid}, {"receipt_uuid", "r-1"}, {"menu_id", 1}, {"quantity", 1}, {"status", status},
            {"created_by", 2}, {"created_at", createdAt}, {"updated_at", updatedAt}};
}

bool holdLine(const TempDatabase &db, const QString &uuid, const QString &status, qint64 createdAt, qint64 updatedAt)
{
    return db.execAll({QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, "
                                      "created_by, created_at, updated_at) VALUES ('%1', 'r-1', 1, 1, '%2', 2, %3, %4)")
                           .arg(uuid, status)
                           .arg(createdAt)
                           .arg(updatedAt)});
}

bool holdRecord(const TempDatabase &db, const QString &uuid, const QString &line, qint64 preparing, qint64 ready,
                qint64 at)
{
    return db.execAll({QStringLiteral("INSERT INTO receipt_item_status_at (uuid, receipt_item_uuid, preparing_at, "
                                      "ready_at, created_by, created_at, updated_at) VALUES ('%1', '%2', %3, %4, 2, %5, %5)")
                           .arg(uuid, line)
                           .arg(preparing ? QString::number(preparing) : QStringLiteral("NULL"))
                           .arg(ready ? QString::number(ready) : QStringLiteral("NULL"))
                           .arg(at)});
}

// "uuid|preparing_at|ready_at" of each live kitchen-times record of the line.
QStringList liveRecordsOf(const QString &line)
{
    QStringList records;
    QSqlQuery q(QSqlDatabase::database());
    q.prepare("SELECT uuid, preparing_at, ready_at FROM receipt_item_status_at"
              " WHERE receipt_item_uuid = ? AND deleted_at IS NULL ORDER BY uuid");
    q.addBindValue(line);
    q.exec();
    while (q.next())
        records << QStringLiteral("%1|%2|%3").arg(q.value(0).toString()).arg(q.value(1).toLongLong()).arg(q.value(2).toLongLong());
    return records;
}

// The bodies of the unsent journal rows of kitchen-times records, by record.
QHash<QString, QJsonObject> journalledRecords()
{
    QHash<QString, QJsonObject> bodies;
    QSqlQuery q(QSqlDatabase::database());
    q.exec("SELECT entity_uuid, body FROM sync WHERE name = 'receipt_item_status_at' AND is_sync = 0 ORDER BY id");
    while (q.next())
        bodies.insert(q.value(0).toString(), QJsonDocument::fromJson(q.value(1).toByteArray()).object());
    return bodies;
}

bool isAskBack(const QJsonValue &request)
{
    return QUrlQuery(request["query"].toString()).allQueryItemValues("return_only[]") == QStringList{kTable};
}

QString randomText(int length)
{
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char("0123456789abcdef"[QRandomGenerator::global()->bounded(16)]));
    return text;
}

} // namespace

class TestKitchenTimes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void answerIsReadInPieces_data();
    void answerIsReadInPieces();
    void malformedAnswersAreRefused_data();
    void malformedAnswersAreRefused();
    void readingEndsAtItsBoundOrWhenStopped_data();
    void readingEndsAtItsBoundOrWhenStopped();
    void askBackLeavesTheExchangesFree();
    void askBackOverASlowLinkCompletes();
    void stopEndsTheAskingBacksRequest();
    void lineMadeReadyElsewhereTakesItsReadyTime_data();
    void lineMadeReadyElsewhereTakesItsReadyTime();
    void foldKeepsARealStart_data();
    void foldKeepsARealStart();
    void impossibleTimesAreNone_data();
    void impossibleTimesAreNone();

private:
    struct Terminal {
        AppEnv env;
        std::unique_ptr<VTAPI> api;
        std::unique_ptr<BackSyncDBService> service;
        explicit Terminal(const QString &host)
        {
            api = clientFor(host);
            env.terminalUuid.set(kTerminalA);
            env.isOnline.set(true);
            service = std::make_unique<BackSyncDBService>(api.get(), &env);
        }
        bool login()
        {
            // A starved simulator may pass the token request's own bound: only an answer ends the tries.
            for (int tries = 0; tries < 3; ++tries) {
                const Outcome outcome = outcomeOf(api->requestToken(QStringLiteral("demo"), kTerminalA));
                if (outcome.ok || outcome.kind != QLatin1String("network"))
                    return outcome.ok;
            }
            return false;
        }
        bool exchange() { return waitForFuture(service->terminalSync(true), 120000); }
        // The database an earlier version filled: its last exchange came after what the cloud
        // held then (`since` seconds ago), and it was never handed the kitchen-times records.
        void filledByTheEarlierVersion(qint64 since = 0)
        {
            SyncConfig config;
            config.http_sync_ms = 0;
            config.rows_to_sent = 100;
            env.syncConfig.set(config);
            env.lastUpdate.set(QDateTime::currentSecsSinceEpoch() - since);
        }
    };

    std::unique_ptr<Terminal> terminal()
    {
        auto t = std::make_unique<Terminal>(m_cloud->host());
        if (!t->login())
            return nullptr;
        return t;
    }
    void cloudRows(const QString &table, const QJsonArray &rows, qint64 changedAt = 0)
    {
        QJsonObject body{{"domain", "demo"}, {"table", table}, {"rows", rows}, {"terminal", kTerminalB}};
        if (changedAt > 0)
            body.insert("changed_at", changedAt);
        m_cloud->control("POST", "/__control/rows", body);
    }

    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    std::unique_ptr<TempDatabase> m_db;
};

void TestKitchenTimes::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationVersion("1.0.0");
    QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
    Logger::writeToDb = captureLog;
}

void TestKitchenTimes::init()
{
    m_cloud->reset();
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(JournalFixture::applySchema(*m_db));
    QMutexLocker locker(&g_logLock);
    g_log.clear();
}

void TestKitchenTimes::cleanup()
{
    AsyncHttpReply::failPending();
    m_db.reset();
}

// The rows of the table, whatever surrounds them, across many of the reader's pieces.
void TestKitchenTimes::answerIsReadInPieces_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("rows");

    // Other tables around it with the shapes a reader could stumble on: nesting, strings with
    // brackets, quotes and escapes, numbers, literals.
    const QByteArray around = R"("odd":[{"a":"}]\"{[","b":[1,-2.5e3,true,null,{"c":{}}]},[],"\\"])";
    QByteArray rows;
    const int many = 3000;
    for (int i = 0; i < many; ++i) {
        if (i > 0)
            rows += ",\n ";
        rows += QStringLiteral(R"({"uuid":"k-%1","receipt_item_uuid":"line-%1","preparing_at":%2,"note":"%3 \" } ]"})")
                    .arg(i)
                    .arg(1700000000 + i)
                    .arg(randomText(40))
                    .toUtf8();
    }
    const QByteArray table = "\"receipt_item_status_at\":[" + rows + "]";
    const QByteArray first = "{\"tables\":{" + table + "," + around + "},\"timestamp\":1700000000}";
    const QByteArray last = " {\"timestamp\":1700000000, \"tables\" : {" + around + ", " + table + "} } \n";
    QTest::newRow("first table, gzip") << first << true << many;
    QTest::newRow("last table, plain") << last << false << many;
    QTest::newRow("last table, gzip") << last << true << many;
    QTest::newRow("empty table") << QByteArray(R"({"tables":{"receipt_item_status_at":[ ]}})") << true << 0;
    QTest::newRow("no such table") << QByteArray("{\"tables\":{" + around + "}}") << true << 0;
    QTest::newRow("no tables") << QByteArray(R"({"timestamp":5})") << false << 0;
}

void TestKitchenTimes::answerIsReadInPieces()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, gzip);
    QFETCH(int, rows);
    const QJsonArray expected =
        QJsonDocument::fromJson(answer).object().value("tables").toObject().value(kTable).toArray();
    QCOMPARE(expected.size(), rows);

    SyncReplyRows reader(gzip ? Gzip::compress(answer) : answer, kTable);
    QJsonArray read;
    for (QList<QJsonObject> piece = reader.next(7); !piece.isEmpty(); piece = reader.next(7)) {
        QVERIFY(piece.size() <= 7);
        for (const QJsonObject &row : std::as_const(piece))
            read.append(row);
    }
    QCOMPARE(read, expected);
    QVERIFY(reader.next(7).isEmpty());
}

// An answer that is not of its shape is refused as a whole, wherever the fault lies.
void TestKitchenTimes::malformedAnswersAreRefused_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("gzip");

    QByteArray long_;
    for (int i = 0; i < 2000; ++i)
        long_ += QStringLiteral(R"({"uuid":"k-%1","receipt_item_uuid":"line-%1","note":"%2"},)").arg(i).arg(randomText(40)).toUtf8();
    const QByteArray whole = "{\"tables\":{\"receipt_item_status_at\":[" + long_ + "{\"uuid\":\"last\"}]}}";
    QTest::newRow("not json") << QByteArray("no json") << false;
    QTest::newRow("an array") << QByteArray("[]") << false;
    QTest::newRow("tables not an object") << QByteArray(R"({"tables":[]})") << false;
    QTest::newRow("table not an array") << QByteArray(R"({"tables":{"receipt_item_status_at":{}}})") << false;
    QTest::newRow("row not an object") << QByteArray(R"({"tables":{"receipt_item_status_at":[{"uuid":"a"},7]}})") << true;
    QTest::newRow("row cut off inside a string")
        << QByteArray(R"({"tables":{"receipt_item_status_at":[{"uuid":"a)") << false;
    QTest::newRow("text after the answer") << QByteArray(R"({"tables":{}} x)") << false;
    QTest::newRow("another table unclosed") << QByteArray(R"({"tables":{"receipt_item_status_at":[],"x":[1,2})") << false;
    QTest::newRow("gzip cut in the middle") << Gzip::compress(whole).left(Gzip::compress(whole).size() / 2) << false;
    QTest::newRow("plain cut in the middle") << whole.left(whole.size() / 2) << false;
}

void TestKitchenTimes::malformedAnswersAreRefused()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, gzip);
    SyncReplyRows reader(gzip ? Gzip::compress(answer) : answer, kTable);
    int code = 0;
    try {
        while (!reader.next(100).isEmpty()) {
        }
    } catch (const NetworkException &e) {
        code = e.errorCode();
    }
    QCOMPARE(code, int(NetworkException::ReplyParseError));
    QCOMPARE(logLines("malformed reply").size(), 1);
}

// An answer is read only up to its bound, inflated (white space without end from a small body),
// and a reader told to stop ends at its next piece, wherever it is.
void TestKitchenTimes::readingEndsAtItsBoundOrWhenStopped_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("stopAt"); // the piece at which the reader is told to stop, -1 never
    QTest::addColumn<int>("code");   // 0: read to its end

    const QByteArray row = R"({"uuid":"k-1","receipt_item_uuid":"line-1"})";
    const QByteArray spaced = "{\"tables\":{\"receipt_item_status_at\":[" + row + "," + QByteArray(3 << 20, ' ') + row + "]}}";
    const QByteArray gzip = Gzip::compress(spaced);
    QVERIFY(gzip.size() < (1 << 20));
    QTest::newRow("gzip inflating past the bound") << gzip << qint64(1 << 20) << -1 << int(NetworkException::ReplyParseError);
    QTest::newRow("plain text past the bound") << spaced << qint64(1 << 20) << -1 << int(NetworkException::ReplyParseError);
    QTest::newRow("within the bound") << gzip << qint64(16 << 20) << -1 << 0;
    QTest::newRow("stopped in the white space")
        << gzip << qint64(16 << 20) << 8 << int(QNetworkReply::OperationCanceledError);
    QTest::newRow("stopped at the first piece") << spaced << qint64(16 << 20) << 0 << int(QNetworkReply::OperationCanceledError);
}

void TestKitchenTimes::readingEndsAtItsBoundOrWhenStopped()
{
    QFETCH(QByteArray, answer);
    QFETCH(qint64, bound);
    QFETCH(int, stopAt);
    QFETCH(int, code);
    int pieces = 0;
    SyncReplyRows reader(answer, kTable, [&] { return stopAt >= 0 && pieces++ >= stopAt; }, bound);
    int rows = 0;
    int failure = 0;
    try {
        for (QList<QJsonObject> piece = reader.next(1); !piece.isEmpty(); piece = reader.next(1))
            rows += int(piece.size());
    } catch (const NetworkException &e) {
        failure = e.errorCode();
    }
    QCOMPARE(failure, code);
    if (code == 0)
        QCOMPARE(rows, 2);
    QCOMPARE(logLines("reads as more than").size(), code == int(NetworkException::ReplyParseError) ? 1 : 0);
}

// The asking back is a job of its own: while its answer is on its way the exchanges go on,
// and none of them asks again meanwhile. A quit does not wait for it.
void TestKitchenTimes::askBackLeavesTheExchangesFree()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(holdLine(*m_db, "line-held", "preparing", now - 600, now - 600));
    cloudRows(kTable, {record("k-held", "line-held", now - 590, QJsonValue::Null, now - 590)});
    auto t = terminal();
    QVERIFY(t);
    t->filledByTheEarlierVersion();
    t->service->setAskBackBudgetMs(600000);
    // The exchange is answered; the asking back never is.
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "delay"}, {"ms", 0}, {"times", 1}});
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "silent"}, {"times", 1}});
    m_cloud->clearRequests();

    QVERIFY(t->exchange());
    QVERIFY(QTest::qWaitFor([&] { return m_cloud->requests("/v2/sync-db").size() == 2; }, 120000));
    for (int i = 0; i < 3; ++i)
        QVERIFY(t->exchange());
    const QJsonArray requests = m_cloud->requests("/v2/sync-db");
    QCOMPARE(requests.size(), 5);
    QCOMPARE(int(std::count_if(requests.begin(), requests.end(), isAskBack)), 1);
    QVERIFY(isAskBack(requests.at(1)));
    QVERIFY(!t->service->askBack().isFinished());

    // A quit ends it at once, long before its bound would cancel its request; the key stays unset.
    t->service->setStopWaitMs(120000);
    t->service->stop();
    QVERIFY(t->service->askBack().isFinished());
    QCOMPARE(logLines("did not finish in time").size(), 0);
    QCOMPARE(logLines("op=askBack table=receipt_item_status_at status=stopped").size(), 1);
    QVERIFY(ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey).isEmpty());
    QCOMPARE(liveRecordsOf("line-held"), QStringList());
}

// Over a link too slow for its first budget the asking back still completes: each cut attempt
// doubles the next one's budget, and every attempt asks only for the period of the held lines,
// never for the point's older history.
void TestKitchenTimes::askBackOverASlowLinkCompletes()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 earliest = now - 3 * 86400;
    // Random ids, so the answer does not shrink much in gzip: about 8 KB for the held lines.
    const auto randomUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    QStringList lines;
    QStringList records;
    QJsonArray held;
    for (int i = 0; i < kHeldLines; ++i) {
        lines << randomUuid();
        records << randomUuid();
        QVERIFY(holdLine(*m_db, lines.last(), "preparing", earliest + i, earliest + i));
        held.append(record(records.last(), lines.last(), earliest + i + 5, QJsonValue::Null, earliest + i + 5));
    }
    cloudRows(kTable, held, earliest + 600);
    // The point's history: records of lines long gone, ten times as much.
    QJsonArray history;
    for (int i = 0; i < 10 * kHeldLines; ++i)
        history.append(record(randomUuid(), randomUuid(), now - 40 * 86400, now - 40 * 86400 + 60, now - 40 * 86400));
    cloudRows(kTable, history, now - 40 * 86400);

    auto t = terminal();
    QVERIFY(t);
    t->filledByTheEarlierVersion();
    t->service->setAskBackBudgetMs(100);
    m_cloud->settings({{"link_bytes_per_second", 8000}});
    m_cloud->clearRequests();

    t->service->run();
    QVERIFY(QTest::qWaitFor([] { return !ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey).isEmpty(); },
                            240000));
    QVERIFY(waitForFuture(t->service->askBack(), 120000));
    t->service->stop();

    for (int i = 0; i < kHeldLines; ++i)
        QCOMPARE(liveRecordsOf(lines.at(i)), QStringList{QStringLiteral("%1|%2|0").arg(records.at(i)).arg(earliest + i + 5)});
    QCOMPARE(scalar("SELECT count(*) FROM receipt_item_status_at").toInt(), kHeldLines);

    QJsonArray askedBack;
    for (const QJsonValue &request : m_cloud->requests("/v2/sync-db")) {
        if (isAskBack(request))
            askedBack.append(request);
    }
    QVERIFY(!askedBack.isEmpty());
    for (const QJsonValue &request : std::as_const(askedBack)) {
        QCOMPARE(QUrlQuery(request["query"].toString()).queryItemValue("updated_after"),
                 QString::number(earliest - 86400));
        QCOMPARE(request["body"].toArray(), QJsonArray());
    }
    // Every cut attempt gave the next twice its budget (up to the bound); the last one completed.
    const QStringList cuts = logLines("op=askBack table=receipt_item_status_at status=error");
    QCOMPARE(cuts.size(), askedBack.size() - 1);
    int budget = 100;
    for (const QString &cut : cuts) {
        const int next = qMin(budget * 2, 100 * AskBack::kMaxBudgetFactor);
        QVERIFY2(cut.contains(QStringLiteral("budget_ms=%1 next_budget_ms=%2").arg(budget).arg(next)), qPrintable(cut));
        budget = next;
    }
    QCOMPARE(logLines("op=askBack table=receipt_item_status_at status=ok").size(), 1);
}

// A sign-out or a quit while the asking back's answer is on its way over a slow link ends its
// request with it: the cloud sees the connection close long before its answer could have come
// whole or the budget end, nothing of the answer is written, and the stop counts as no failed
// request of the cloud.
void TestKitchenTimes::stopEndsTheAskingBacksRequest()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 earliest = now - 3600;
    QVERIFY(holdLine(*m_db, "line-held", "preparing", earliest, earliest));
    // Records of the period asked for, enough for minutes at the link's rate: random ids keep
    // gzip from shrinking them much.
    const auto randomUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    QJsonArray records{record("k-held", "line-held", earliest + 5, QJsonValue::Null, earliest + 5)};
    for (int i = 0; i < 4000; ++i)
        records.append(record(randomUuid(), randomUuid(), earliest + 10, QJsonValue::Null, earliest + 10));
    cloudRows(kTable, records, earliest + 60);

    auto t = terminal();
    QVERIFY(t);
    t->filledByTheEarlierVersion();
    // Far past the test: only the stop may end the request.
    t->service->setAskBackBudgetMs(3600000);
    m_cloud->settings({{"link_bytes_per_second", 1000}});
    QSignalSpy failedRequests(t->api.get(), &VTAPI::errorRequest);
    const auto askedBack = [this] {
        for (const QJsonValue &stream : m_cloud->streams()) {
            if (isAskBack(stream))
                return stream.toObject();
        }
        return QJsonObject();
    };

    QVERIFY(t->exchange());
    QVERIFY(QTest::qWaitFor([&] { return askedBack()["sent"].toDouble() > 0; }, 120000));
    QCOMPARE(askedBack()["state"].toString(), QStringLiteral("open"));

    t->service->setStopWaitMs(120000);
    t->service->stop();
    QVERIFY(t->service->askBack().isFinished());
    QCOMPARE(AsyncHttpReply::pendingCount(), 0);
    QVERIFY(QTest::qWaitFor([&] { return askedBack()["state"].toString() == QLatin1String("closed"); }, 60000));
    const QJsonObject stream = askedBack();
    QVERIFY2(stream["sent"].toDouble() < stream["size"].toDouble(), qPrintable(QJsonDocument(stream).toJson()));

    QCOMPARE(logLines("did not finish in time").size(), 0);
    QCOMPARE(logLines("op=askBack table=receipt_item_status_at status=stopped").size(), 1);
    QCOMPARE(logLines("op=askBack table=receipt_item_status_at status=ok").size(), 0);
    QVERIFY(ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey).isEmpty());
    QCOMPARE(liveRecordsOf("line-held"), QStringList());
    QCOMPARE(scalar("SELECT count(*) FROM receipt_item_status_at").toInt(), 0);
    QCOMPARE(failedRequests.size(), 0);
}

// A terminal of the earlier version makes a line ready without touching its kitchen-times
// record. The row that made it ready, from a peer or from the cloud, gives the record its
// ready time here, journalled for every other view; a record made for it where none was held.
void TestKitchenTimes::lineMadeReadyElsewhereTakesItsReadyTime_data()
{
    QTest::addColumn<bool>("fromCloud");
    QTest::addColumn<QString>("heldStatus");
    QTest::addColumn<bool>("heldRecord");   // the line's own record, with its start
    QTest::addColumn<bool>("recordWithIt"); // the batch brings the record's ready time itself
    QTest::addColumn<bool>("filled");
    QTest::newRow("peer, record without ready time") << false << "preparing" << true << false << true;
    QTest::newRow("peer, no record") << false << "preparing" << false << false << true;
    QTest::newRow("cloud, record without ready time") << true << "preparing" << true << false << true;
    QTest::newRow("cloud, no record") << true << "preparing" << false << false << true;
    QTest::newRow("peer of this version: the ready time comes with it") << false << "preparing" << true << true << false;
    QTest::newRow("cloud, the ready time comes with it") << true << "preparing" << true << true << false;
    QTest::newRow("line ready here already") << false << "ready" << true << false << false;
}

void TestKitchenTimes::lineMadeReadyElsewhereTakesItsReadyTime()
{
    QFETCH(bool, fromCloud);
    QFETCH(QString, heldStatus);
    QFETCH(bool, heldRecord);
    QFETCH(bool, recordWithIt);
    QFETCH(bool, filled);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 started = now - 900;
    const qint64 readyAt = now - 300;
    const QString own = ReceiptItemStatusAt::uuidFor("line-1");
    QVERIFY(holdLine(*m_db, "line-1", heldStatus, started - 10, started));
    if (heldRecord)
        QVERIFY(holdRecord(*m_db, own, "line-1", started, 0, started));
    ENVRepo::insertENV(BackSyncDBService::KitchenTimesHeldKey, 1);

    QJsonObject batch{{"receipt_item", QJsonArray{lineRow("line-1", "ready", started - 10, readyAt)}}};
    if (recordWithIt) {
        QJsonObject step = record(own, "line-1", started, readyAt, started);
        step.insert("updated_at", readyAt);
        batch.insert(kTable, QJsonArray{step});
    }
    if (fromCloud) {
        for (auto it = batch.begin(); it != batch.end(); ++it)
            cloudRows(it.key(), it.value().toArray());
        auto t = terminal();
        QVERIFY(t);
        t->filledByTheEarlierVersion(60);
        QVERIFY(t->exchange());
        QCOMPARE(scalar("SELECT count(*) FROM sync WHERE is_sync = 0 AND name = 'receipt_item'").toInt(), 0);
    } else {
        AppEnv env;
        LogicService logic(&env);
        EntitiesUpdater updater(&env, &logic);
        QVERIFY(waitForFuture(updater.update(batch), 120000));
    }
    QCOMPARE(scalar("SELECT status FROM receipt_item WHERE uuid = 'line-1'").toString(), QStringLiteral("ready"));

    const QHash<QString, QJsonObject> journal = journalledRecords();
    if (!filled) {
        QCOMPARE(journal.size(), 0);
        if (recordWithIt)
            QCOMPARE(liveRecordsOf("line-1"), QStringList{QStringLiteral("%1|%2|%3").arg(own).arg(started).arg(readyAt)});
        return;
    }
    // The start stays where it was known; the ready time is the line's change time.
    QCOMPARE(liveRecordsOf("line-1"),
             QStringList{QStringLiteral("%1|%2|%3").arg(own).arg(heldRecord ? started : 0).arg(readyAt)});
    QCOMPARE(journal.keys(), QStringList{own});
    const QJsonObject body = journal.value(own);
    QCOMPARE(body.value("ready_at").toInteger(), readyAt);
    QCOMPARE(body.value("receipt_item_uuid").toString(), QStringLiteral("line-1"));
    QVERIFY(body.value("created_at").toInteger() > 0);
    QVERIFY(body.value("updated_at").toInteger() >= readyAt);
    QVERIFY(!body.contains("preparing_at") || body.value("preparing_at").toInteger() == started);
}

// The asking back brings a record made elsewhere for a line this terminal started under the
// line's own id. The record made elsewhere stays, but a time it holds that cannot be one is
// none: it takes the terminal's real start and ready time. The journal rows of both records
// carry the line and the creation time, so a cloud without the record gets a whole one.
void TestKitchenTimes::foldKeepsARealStart_data()
{
    QTest::addColumn<QJsonValue>("impossible");
    QTest::newRow("far in the future") << QJsonValue(1e30);
    QTest::newRow("a day and more ahead") << QJsonValue(double(QDateTime::currentSecsSinceEpoch() + 2 * 86400));
    QTest::newRow("negative") << QJsonValue(-5);
    QTest::newRow("text") << QJsonValue("text");
    QTest::newRow("zero") << QJsonValue(0);
}

void TestKitchenTimes::foldKeepsARealStart()
{
    QFETCH(QJsonValue, impossible);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 started = now - 900;
    const qint64 readyAt = now - 600;
    const QString own = ReceiptItemStatusAt::uuidFor("line-1");
    QVERIFY(holdLine(*m_db, "line-1", "ready", started - 10, readyAt));
    QVERIFY(holdRecord(*m_db, own, "line-1", started, readyAt, started));
    cloudRows(kTable, {record("k-elsewhere", "line-1", impossible, impossible, started - 5)});
    auto t = terminal();
    QVERIFY(t);
    t->filledByTheEarlierVersion();

    QVERIFY(t->exchange());
    QVERIFY(QTest::qWaitFor([] { return !ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey).isEmpty(); }, 120000));
    QVERIFY(waitForFuture(t->service->askBack(), 120000));

    QCOMPARE(liveRecordsOf("line-1"), QStringList{QStringLiteral("k-elsewhere|%1|%2").arg(started).arg(readyAt)});
    QCOMPARE(scalar(QStringLiteral("SELECT deleted_at IS NOT NULL FROM receipt_item_status_at WHERE uuid = '%1'").arg(own)).toBool(),
             true);
    const QHash<QString, QJsonObject> journal = journalledRecords();
    QCOMPARE(journal.size(), 2);
    const QJsonObject kept = journal.value("k-elsewhere");
    QCOMPARE(kept.value("preparing_at").toInteger(), started);
    QCOMPARE(kept.value("ready_at").toInteger(), readyAt);
    for (const QJsonObject &body : journal) {
        QCOMPARE(body.value("receipt_item_uuid").toString(), QStringLiteral("line-1"));
        QVERIFY(body.value("created_at").toInteger() > 0);
        QVERIFY(body.value("updated_at").toInteger() > 0);
    }
    QCOMPARE(journal.value(own).value("created_at").toInteger(), started);
}

// A kitchen time that cannot be one, from the cloud or a peer, is none, whatever the row's time:
// a line still being prepared holds no ready time from it, nor a record without a start a start;
// and one an earlier version stored gives way to a real one.
void TestKitchenTimes::impossibleTimesAreNone_data()
{
    QTest::addColumn<bool>("fromCloud");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("held");  // the record's value before, null for none
    QTest::addColumn<QJsonValue>("given"); // the row's
    QTest::addColumn<bool>("later");       // the row is later than the record
    QTest::addColumn<qint64>("expected");  // 0: none
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QJsonValue ahead(double(now + 3 * 86400));
    const QJsonValue none;
    const QJsonValue real(double(now - 60));
    QTest::newRow("cloud, negative ready time") << true << "ready_at" << none << QJsonValue(-5) << false << qint64(0);
    QTest::newRow("cloud, ready time days ahead") << true << "ready_at" << none << ahead << false << qint64(0);
    QTest::newRow("cloud, later row, negative ready time") << true << "ready_at" << none << QJsonValue(-5) << true << qint64(0);
    QTest::newRow("peer, negative ready time") << false << "ready_at" << none << QJsonValue(-5) << false << qint64(0);
    QTest::newRow("peer, later row, ready time days ahead") << false << "ready_at" << none << ahead << true << qint64(0);
    QTest::newRow("cloud, start days ahead") << true << "preparing_at" << none << ahead << false << qint64(0);
    QTest::newRow("peer, negative start") << false << "preparing_at" << none << QJsonValue(-5) << false << qint64(0);
    QTest::newRow("cloud, a real ready time over a stored impossible one")
        << true << "ready_at" << QJsonValue(-5) << real << false << now - 60;
    QTest::newRow("peer, a real start over a stored impossible one")
        << false << "preparing_at" << ahead << real << false << now - 60;
}

void TestKitchenTimes::impossibleTimesAreNone()
{
    QFETCH(bool, fromCloud);
    QFETCH(QString, field);
    QFETCH(QJsonValue, held);
    QFETCH(QJsonValue, given);
    QFETCH(bool, later);
    QFETCH(qint64, expected);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 started = now - 900;
    const qint64 storedAt = later ? now - 40 : now - 20;
    const QString own = ReceiptItemStatusAt::uuidFor("line-1");
    QVERIFY(holdLine(*m_db, "line-1", "preparing", started - 10, started));
    const bool start = field == QLatin1String("preparing_at");
    const QString heldText = held.isNull() ? QStringLiteral("NULL") : QString::number(held.toInteger());
    QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO receipt_item_status_at (uuid, receipt_item_uuid, preparing_at, "
                                          "ready_at, created_by, created_at, updated_at) VALUES ('%1', 'line-1', %2, %3, 2, "
                                          "%4, %5)")
                               .arg(own, start ? heldText : QString::number(started), start ? QStringLiteral("NULL") : heldText)
                               .arg(started)
                               .arg(storedAt)}));
    ENVRepo::insertENV(BackSyncDBService::KitchenTimesHeldKey, 1);
    QJsonObject row = record(own, "line-1", start ? QJsonValue() : QJsonValue(double(started)), QJsonValue(), started);
    row.insert(field, given);
    row.insert("updated_at", now - 30);
    if (fromCloud) {
        cloudRows(kTable, {row});
        auto t = terminal();
        QVERIFY(t);
        t->filledByTheEarlierVersion(60);
        QVERIFY(t->exchange());
    } else {
        AppEnv env;
        LogicService logic(&env);
        EntitiesUpdater updater(&env, &logic);
        QVERIFY(waitForFuture(updater.update({{kTable, QJsonArray{row}}}), 120000));
    }
    QCOMPARE(scalar(QStringLiteral("SELECT ifnull(%1, 0) FROM receipt_item_status_at WHERE uuid = '%2'").arg(field, own))
                 .toLongLong(),
             expected);
    QCOMPARE(scalar(QStringLiteral("SELECT updated_at FROM receipt_item_status_at WHERE uuid = '%1'").arg(own)).toLongLong(),
             std::max(storedAt, now - 30));
}

QTEST_GUILESS_MAIN(TestKitchenTimes)
#include "tst_kitchentimes.moc"
