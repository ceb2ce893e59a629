// The cloud database sync against the cloud simulator on loopback, with a real point.db per test.

#include "../../repos/journalfixture.h"
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "appservices.h"
#include "entities/order.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemstatus.h"
#include "entities/receiptitemstatusat.h"
#include "flows/flowfactory.h"
#include "repos/entityrepo.h"
#include "shared/flowresult.h"
#include "models/syncmodel.h"
#include "repos/envrepo.h"
#include "services/env/configs/syncconfig.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/shared/entitiesupdater.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

#include <memory>
#include <optional>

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
    for (const QString &line : g_log) {
        if (line.contains(contains))
            lines.append(line);
    }
    return lines;
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariant scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

int count(const QString &table, const QString &where = QStringLiteral("1"))
{
    return scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table, where)).toInt();
}

Sync journalRow(const QString &uuid, const QString &table, const QJsonObject &body)
{
    Sync s;
    s.uuid = uuid;
    s.entity_uuid = body.value(QStringLiteral("uuid")).toString(uuid);
    s.name = table;
    s.body = body;
    s.updated_by = 4;
    s.updated_at = 1700000000;
    return s;
}

// A kitchen-times record as a terminal of an earlier version made it at the line's start.
QJsonObject startedRecord(const QString &uuid, const QString &line, qint64 at)
{
    return {{"uuid", uuid}, {"receipt_item_uuid", line}, {"preparing_at", at}, {"ready_at", 0}, {"created_by", 2},
            {"created_at", at}, {"updated_at", at}, {"deleted_at", QJsonValue::Null}};
}

// "uuid|preparing_at|ready_at" of each kitchen-times record of the line, in the main database.
QStringList kitchenRecordsOf(const QString &line)
{
    QStringList records;
    QSqlQuery q(QSqlDatabase::database());
    q.prepare("SELECT uuid, preparing_at, ready_at FROM receipt_item_status_at WHERE receipt_item_uuid = ? ORDER BY uuid");
    q.addBindValue(line);
    q.exec();
    while (q.next())
        records << QStringLiteral("%1|%2|%3").arg(q.value(0).toString()).arg(q.value(1).toLongLong()).arg(q.value(2).toLongLong());
    return records;
}

const QString kTerminalA = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kTerminalB = QStringLiteral("00000000-0000-4000-8000-0000000000bb");

} // namespace

class TestBackSyncDBService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstExchangeFillsTheDatabase();
    void changeCrossesToASecondTerminal();
    void olderUploadLeavesTheNewerOrderEverywhere();
    void valuesAreBoundExactly();
    void upsertKeepsTheNewerRow_data();
    void upsertKeepsTheNewerRow();
    void hollowOrderIsCompletedByTheCloudsOlderRow_data();
    void hollowOrderIsCompletedByTheCloudsOlderRow();
    void operatorsChangeOfACompletedHollowOrderStands();
    void hollowOrderTheCloudHoldsHollowWaitsForItsCreation_data();
    void hollowOrderTheCloudHoldsHollowWaitsForItsCreation();
    void cloudRowKeepsTheColumnsItLacks_data();
    void cloudRowKeepsTheColumnsItLacks();
    void recordsTheCloudCompletesAreForgotten();
    void refusedRowsAreSkipped_data();
    void refusedRowsAreSkipped();
    void refusedHollowRowLeavesNothingRemembered();
    void terminalsOwnConfigRowsStay();
    void malformedRepliesAreRejected_data();
    void malformedRepliesAreRejected();
    void periodStartAndTimerFloor_data();
    void periodStartAndTimerFloor();
    void failureCountingAndPushes();
    void clockNotice_data();
    void clockNotice();
    void schedulingFollowsTheOnlineState();
    void batchesDrainByRowsToSent();
    void replaySendsInOrderWithoutOperation();
    void replayStopsAtFirstFailureWithoutDuplicates();
    void createWithALostAnswerIsOneDocument();
    void permanentRefusalLetsTheRestGoOn();
    void refusalKinds_data();
    void refusalKinds();
    void unsendableRowsStayUnsentAndOutOfTheWay();
    void replayErrorCounting();
    void forciblySyncRunsBothJobs();
    void directRequests();
    void rowsOfOtherTerminalsAreJournalled();
    void quitAgainstASilentCloudIsBounded();
    void mergeSyncs();
    void kitchenTimesAreAskedBackOnce_data();
    void kitchenTimesAreAskedBackOnce();
    void failedAskBackIsAskedAgain_data();
    void failedAskBackIsAskedAgain();
    void readyAfterAnUpdateCompletesTheRecordOfTheStart();

private:
    struct Terminal {
        AppEnv env;
        std::unique_ptr<VTAPI> api;
        std::unique_ptr<BackSyncDBService> service;
        Terminal(const QString &host, const QString &uuid, bool online = true)
        {
            api = clientFor(host);
            env.terminalUuid.set(uuid);
            env.isOnline.set(online);
            service = std::make_unique<BackSyncDBService>(api.get(), &env);
        }
        bool login(const QString &uuid)
        {
            // The token request has a bound of its own, which a starved simulator may pass: only
            // an answer ends the tries.
            for (int tries = 0; tries < 3; ++tries) {
                const Outcome outcome = outcomeOf(api->requestToken(QStringLiteral("demo"), uuid));
                if (outcome.ok || outcome.kind != QLatin1String("network"))
                    return outcome.ok;
            }
            return false;
        }
        void journal(const QList<Sync> &rows) { QVERIFY(waitForFuture(env.syncModel->insert(rows))); }
        void journalHttp(const QList<Sync> &rows) { QVERIFY(waitForFuture(env.syncModel->insertHttpSyncs(rows))); }
        bool exchange(bool force = true) { return waitForFuture(service->terminalSync(force), 20000); }
        bool replay(bool force = true) { return waitForFuture(service->httpSync(force), 20000); }
        void setConfig(int periodMs, int rows, bool enabled = true)
        {
            SyncConfig config;
            config.http_sync_ms = periodMs;
            config.rows_to_sent = rows;
            config.enabled = enabled;
            env.syncConfig.set(config);
        }
        // The last exchange came after everything the cloud holds now reached it, and the period
        // starts there with no margin: no later exchange is handed any of that.
        void pastWhatTheCloudHolds()
        {
            setConfig(0, 100);
            env.lastUpdate.set(QDateTime::currentSecsSinceEpoch());
        }
        // Runs a flow of this terminal to its end.
        FlowResult runFlow(const QString &name, const QJsonObject &args)
        {
            LogicService logic(&env);
            AppServices services;
            services.logicService = &logic;
            std::unique_ptr<IFlow> flow(FlowFactory::create(name, &env, services, args));
            const QFuture<QList<QJSValue>> done = flow->run();
            if (!waitForFuture(done, 20000))
                return FlowResult::failure(QStringLiteral("timed out"));
            QCoreApplication::sendPostedEvents();
            return done.result();
        }
    };

    std::unique_ptr<Terminal> terminal(const QString &uuid = kTerminalA)
    {
        auto t = std::make_unique<Terminal>(m_cloud->host(), uuid);
        if (!t->login(uuid))
            return nullptr;
        return t;
    }
    void rawSyncReply(const QJsonObject &reply, int times = -1)
    {
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "raw"}, {"status", 200},
                           {"body", json(reply)}, {"times", times}});
    }
    static QStringList sentUuids(const QString &table)
    {
        QStringList out;
        QSqlQuery q(QSqlDatabase::database());
        q.exec(QStringLiteral("SELECT uuid FROM %1 WHERE is_sync = 1 ORDER BY id").arg(table));
        while (q.next())
            out.append(q.value(0).toString());
        return out;
    }

    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    std::unique_ptr<TempDatabase> m_db;
};

void TestBackSyncDBService::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationVersion("1.0.0");
    QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
    Logger::writeToDb = captureLog;
}

void TestBackSyncDBService::init()
{
    m_cloud->reset();
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(JournalFixture::applySchema(*m_db));
    QMutexLocker locker(&g_logLock);
    g_log.clear();
}

void TestBackSyncDBService::cleanup()
{
    AsyncHttpReply::setTimeoutOverride(0);
    AsyncHttpReply::failPending();
    m_db.reset();
}

void TestBackSyncDBService::firstExchangeFillsTheDatabase()
{
    auto t = terminal();
    QVERIFY(t);
    QSignalSpy synced(t->service.get(), &ISyncDBService::tableSynced);
    QSignalSpy first(t->service.get(), &ISyncDBService::firstSyncFinished);
    QSignalSpy finished(t->service.get(), &ISyncDBService::syncFinished);
    m_cloud->clearRequests();

    t->service->run();
    QVERIFY(t->service->isTimerActive());
    QVERIFY(QTest::qWaitFor([&] { return first.size() == 1; }, 20000));

    // The demonstration point's tables are written, the kitchen times of its lines too.
    QVERIFY(count("menu") > 0);
    QVERIFY(count("`order`") > 0);
    QVERIFY(count("user_general") > 0);
    QVERIFY(count("receipt_item_status_at") > 0);
    const qint64 stored = scalar("SELECT value FROM config WHERE key = 'last_update'").toLongLong();
    QVERIFY(stored > 0);
    QTRY_COMPARE(t->env.lastUpdate.get(), stored);

    // One announcement per written table, after the commit.
    QStringList tables;
    for (const QList<QVariant> &args : synced)
        tables.append(args.at(0).toString());
    QCOMPARE(tables.size(), QSet<QString>(tables.begin(), tables.end()).size());
    QVERIFY(tables.contains("menu") && tables.contains("order") && tables.contains("config"));
    QVERIFY(tables.contains("receipt_item_status_at"));
    QCOMPARE(finished.size(), 1);
    QVERIFY(!t->service->isFirstSyncPending());

    // The request: every sync table in order, the period from lastUpdate 0 (30 s back).
    const QJsonArray requests = m_cloud->requests("/v2/sync-db");
    QCOMPARE(requests.size(), 1);
    const QUrlQuery query(requests.at(0)["query"].toString());
    QCOMPARE(query.queryItemValue("updated_after"), QStringLiteral("-30"));
    QCOMPARE(query.allQueryItemValues("return_only[]"), BackSyncDBService::syncTables().keys());
    QCOMPARE(BackSyncDBService::syncTables().size(), 56);
}

void TestBackSyncDBService::changeCrossesToASecondTerminal()
{
    const QJsonObject order{{"uuid", "cross-1"}, {"shift_uuid", "s-1"}, {"comment", "Столик у окна"},
                            {"updated_at", 1800000000}};
    {
        auto a = terminal(kTerminalA);
        QVERIFY(a);
        a->journal({journalRow("j-1", "order", order)});
        QVERIFY(a->exchange());
        QCOMPARE(sentUuids("sync"), QStringList{"j-1"});
        // Asking from the beginning, the terminal gets every row the cloud holds, its own too.
        QCOMPARE(count("`order`", "uuid = 'cross-1'"), 1);
        const QJsonArray uploaded = m_cloud->requests("/v2/sync-db").last()["body"].toArray();
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(uploaded.at(0)["table"].toString(), QStringLiteral("order"));
        QCOMPARE(uploaded.at(0)["fields"]["updated_by"].toInt(), 4);
    }
    m_db.reset();
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(JournalFixture::applySchema(*m_db));
    auto b = terminal(kTerminalB);
    QVERIFY(b);
    QVERIFY(b->exchange());
    QCOMPARE(scalar("SELECT comment FROM `order` WHERE uuid = 'cross-1'").toString(), QStringLiteral("Столик у окна"));
}

void TestBackSyncDBService::olderUploadLeavesTheNewerOrderEverywhere()
{
    // An order ready on two terminals; the first is cut off from the other terminals but not
    // from the cloud. Each terminal has its own point.db, made the main database while it acts.
    const QJsonObject ready{{"uuid", "o-race"}, {"shift_uuid", "s-1"}, {"number", "12"}, {"status", "created"},
                            {"created_at", 1700000100}, {"updated_at", 1700000100}};
    m_cloud->control("POST", "/__control/rows", {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{ready}}});
    TempDatabase secondDb;
    QVERIFY(JournalFixture::applySchema(secondDb));
    auto t2 = terminal(kTerminalB);
    QVERIFY(t2);
    QVERIFY(t2->exchange());
    m_db->use();
    auto t1 = terminal(kTerminalA);
    QVERIFY(t1);
    QVERIFY(t1->exchange());

    // What the order-status flow does: the status and the time, stored with their journal row.
    const auto setStatus = [](Terminal &t, const QString &status, qint64 at) {
        Order order;
        {
            QSqlQuery q(QSqlDatabase::database());
            q.prepare("SELECT * FROM `order` WHERE uuid = ?");
            q.addBindValue(QStringLiteral("o-race"));
            if (!q.exec() || !q.next())
                return false;
            order.fromRow(q);
        }
        order.set_status(status);
        order.updated_at = at;
        QFuture<void> stored = t.env.syncModel->store(order);
        if (!waitForFuture(stored))
            return false;
        try {
            stored.waitForFinished();
        } catch (const AppException &e) {
            qWarning("%s", qPrintable(e.description()));
            return false;
        }
        return true;
    };
    const auto held = [] {
        return scalar("SELECT status || ' ' || updated_at FROM `order` WHERE uuid = 'o-race'").toString();
    };

    secondDb.use();
    QVERIFY(setStatus(*t2, "packaged", 1700000125));
    m_db->use();
    QVERIFY(setStatus(*t1, "packaged", 1700000128));
    QCOMPARE(held(), QStringLiteral("packaged 1700000128"));
    secondDb.use();
    QVERIFY(setStatus(*t2, "given", 1700000132));
    QVERIFY(t2->exchange());

    // The first terminal's own row was journalled while its exchange was on the way: that
    // exchange only downloads, the next one uploads the older row.
    m_db->use();
    QVERIFY(t1->exchange(false));
    QCOMPARE(held(), QStringLiteral("given 1700000132"));
    QVERIFY(t1->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(held(), QStringLiteral("given 1700000132"));

    secondDb.use();
    QVERIFY(t2->exchange());
    QCOMPARE(held(), QStringLiteral("given 1700000132"));
    QCOMPARE(count("sync", "is_sync = 0"), 0);

    QJsonObject cloud;
    for (const QJsonValue &row : m_cloud->rows("demo", "order")) {
        if (row["uuid"] == QStringLiteral("o-race"))
            cloud = row.toObject();
    }
    QCOMPARE(cloud["status"].toString(), QStringLiteral("given"));
    QCOMPARE(cloud["updated_at"].toInteger(), 1700000132LL);
    m_db->use();
}

void TestBackSyncDBService::valuesAreBoundExactly()
{
    auto t = terminal();
    QVERIFY(t);
    const QString text = QStringLiteral("O'Neil \"%1\" '); DROP TABLE menu; --");
    const QJsonObject menu{{"id", 7}, {"uuid", "m-7"}, {"name", text}, {"price", 1234.5678},
                           {"nomenclature_id", QJsonValue(qint64(9007199254740993LL))}, {"is_bulk", true},
                           {"is_active", false}, {"is_free_price", false}, {"sort_position", 1},
                           {"compound", QJsonArray{1, "a"}}, {"allergens", QJsonObject{{"nuts", true}}},
                           {"created_at", 1}, {"updated_at", 2}, {"no_such_column", "ignored"}};
    QJsonObject order{{"uuid", "o-7"}, {"shift_uuid", "s"}, {"comment", text}, {"number_guests", 3},
                      {"is_paid", true}, {"updated_at", 5}, {"created_at", QJsonValue(qint64(-9000000000000000000LL))}};
    rawSyncReply({{"tables", QJsonObject{{"menu", QJsonArray{menu}}, {"order", QJsonArray{order}},
                                        {"menu; DROP TABLE menu", QJsonArray{menu}}}}});
    QSignalSpy synced(t->service.get(), &ISyncDBService::tableSynced);
    QVERIFY(t->exchange());
    QCOMPARE(synced.size(), 2);

    QSqlQuery q(QSqlDatabase::database());
    QVERIFY(q.exec("SELECT name, price, typeof(price), nomenclature_id, is_bulk, is_active, compound, allergens, "
                   "description, typeof(description) FROM menu WHERE id = 7"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), text);
    QCOMPARE(q.value(1).toDouble(), 1234.5678);
    QCOMPARE(q.value(2).toString(), QStringLiteral("real"));
    QCOMPARE(q.value(3).toLongLong(), 9007199254740993LL);
    QCOMPARE(q.value(4).toInt(), 1);
    QCOMPARE(q.value(5).toInt(), 0);
    QCOMPARE(q.value(6).toString(), QStringLiteral("[1,\"a\"]"));
    QCOMPARE(q.value(7).toString(), QStringLiteral("{\"nuts\":true}"));
    QCOMPARE(q.value(9).toString(), QStringLiteral("null"));
    QVERIFY(q.exec("SELECT comment, number_guests, is_paid, created_at, table_uuid FROM `order` WHERE uuid = 'o-7'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), text);
    QCOMPARE(q.value(1).toInt(), 3);
    QCOMPARE(q.value(2).toInt(), 1);
    QCOMPARE(q.value(3).toLongLong(), -9000000000000000000LL);
    QVERIFY(q.value(4).isNull());
    QCOMPARE(count("menu"), 1);
    QCOMPARE(logLines("menu; DROP TABLE menu").size(), 1);
}

void TestBackSyncDBService::upsertKeepsTheNewerRow_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("incomingUpdatedAt");
    QTest::addColumn<QString>("expected");
    QTest::newRow("order older") << "order" << 99 << "local";
    // The cloud's row settles a tie it hands back, whatever its values.
    QTest::newRow("order equal") << "order" << 100 << "cloud";
    QTest::newRow("order newer") << "order" << 101 << "cloud";
    QTest::newRow("receipt_item older") << "receipt_item" << 99 << "local";
    QTest::newRow("receipt_item newer") << "receipt_item" << 101 << "cloud";
    QTest::newRow("menu older replaces") << "menu" << 99 << "cloud";
}

void TestBackSyncDBService::upsertKeepsTheNewerRow()
{
    QFETCH(QString, table);
    QFETCH(int, incomingUpdatedAt);
    QFETCH(QString, expected);
    auto t = terminal();
    QVERIFY(t);
    const QString column = table == "menu" ? "name" : "comment";
    QJsonObject base{{"id", 1}, {"uuid", "u-1"}, {"updated_at", 100}, {column, "local"}};
    if (table == "order")
        base.insert("shift_uuid", "s");
    if (table == "receipt_item")
        base.insert("receipt_uuid", "r");
    if (table == "menu") {
        for (const char *key : {"price", "is_bulk", "is_active", "is_free_price", "sort_position", "created_at"})
            base.insert(key, 0);
    }
    QJsonObject incoming = base;
    incoming.insert("updated_at", incomingUpdatedAt);
    incoming.insert(column, "cloud");
    rawSyncReply({{"tables", QJsonObject{{table, QJsonArray{base}}}}}, 1);
    QVERIFY(t->exchange());
    rawSyncReply({{"tables", QJsonObject{{table, QJsonArray{incoming}}}}}, 1);
    QVERIFY(t->exchange());
    const QString quoted = "`" + table + "`";
    QCOMPARE(count(quoted), 1);
    QCOMPARE(scalar(QStringLiteral("SELECT %1 FROM %2").arg(column, quoted)).toString(), expected);
}

// Another terminal's status change of an order reached this terminal before anything whole of
// the order: the record it left lacks the number, shift, table and author. The cloud's row of
// the order, older than the change, completes it whenever it comes, and the change stands.
void TestBackSyncDBService::hollowOrderIsCompletedByTheCloudsOlderRow_data()
{
    QTest::addColumn<bool>("restart");   // the terminal starts again before the cloud's row comes
    QTest::addColumn<bool>("handedOut"); // a later status-only change (the hand-out) came first too
    QTest::newRow("cloud row next") << false << false;
    QTest::newRow("restart before the cloud row") << true << false;
    QTest::newRow("hand-out before the cloud row") << false << true;
    QTest::newRow("hand-out and restart") << true << true;
}

void TestBackSyncDBService::hollowOrderIsCompletedByTheCloudsOlderRow()
{
    QFETCH(bool, restart);
    QFETCH(bool, handedOut);
    Order created;
    created.uuid = QStringLiteral("o-hollow");
    created.shift_uuid = QStringLiteral("s-1");
    created.table_uuid = QStringLiteral("t-4");
    created.number = QStringLiteral("17");
    created.status = QStringLiteral("created");
    created.source = QStringLiteral("site");
    created.created_by = 7;
    created.created_at = 1700000100;
    created.updated_at = 1700000100;
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{created.toJson()}}});

    auto t = terminal();
    QVERIFY(t);
    {
        LogicService logic(&t->env);
        EntitiesUpdater updater(&t->env, &logic);
        const auto status = [&updater](const char *name, qint64 at) {
            const QJsonObject row{{"uuid", "o-hollow"}, {"status", name}, {"created_at", 1700000100}, {"updated_at", at}};
            QFuture<QJsonObject> applied = updater.update({{"order", QJsonArray{row}}});
            return waitForFuture(applied) && applied.resultCount() == 1;
        };
        QVERIFY(status("packaged", 1700000130));
        if (handedOut)
            QVERIFY(status("given", 1700000160));
    }
    const auto held = [] {
        return scalar("SELECT status || '|' || ifnull(number, '-') || '|' || ifnull(shift_uuid, '-') || '|' ||"
                      " ifnull(table_uuid, '-') || '|' || ifnull(source, '-') || '|' || ifnull(created_by, '-') || '|' ||"
                      " updated_at FROM `order` WHERE uuid = 'o-hollow'")
            .toString();
    };
    const QString status = handedOut ? QStringLiteral("given") : QStringLiteral("packaged");
    const QString time = handedOut ? QStringLiteral("1700000160") : QStringLiteral("1700000130");
    QCOMPARE(held(), status + QStringLiteral("|-|-|-|-|-|") + time);
    if (restart) {
        t.reset();
        m_db->use(); // every connection to point.db opened again
        t = terminal();
        QVERIFY(t);
    }

    QVERIFY(t->exchange(false));
    QCOMPARE(held(), status + QStringLiteral("|17|s-1|t-4|site|7|") + time);
    // Whole now: nothing is left to complete.
    QCOMPARE(count("partial_record"), 0);
    // A still older row of the cloud changes nothing any more.
    created.status = QStringLiteral("new");
    created.updated_at = 1700000050;
    rawSyncReply({{"tables", QJsonObject{{"order", QJsonArray{created.toJson()}}}}}, 1);
    QVERIFY(t->exchange(false));
    QCOMPARE(held(), status + QStringLiteral("|17|s-1|t-4|site|7|") + time);
}

// The cloud's rows of an order lack the discount bases. Completed by one, a hollow order is an
// ordinary record all the same: after the operator's hand-out an older row of the cloud is
// refused, and the cloud gets the hand-out.
void TestBackSyncDBService::operatorsChangeOfACompletedHollowOrderStands()
{
    Order created;
    created.uuid = QStringLiteral("o-hollow");
    created.shift_uuid = QStringLiteral("s-1");
    created.number = QStringLiteral("17");
    created.status = QStringLiteral("created");
    created.created_at = 1700000100;
    created.updated_at = 1700000100;
    const auto cloudRow = [&created](const char *status, qint64 at) {
        QJsonObject row = created.toJson();
        row.remove(QStringLiteral("discount_base_sum"));
        row.remove(QStringLiteral("discount_base_percent"));
        row.insert(QStringLiteral("status"), QString::fromLatin1(status));
        row.insert(QStringLiteral("updated_at"), at);
        return row;
    };
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{cloudRow("created", 1700000100)}}});

    auto t = terminal();
    QVERIFY(t);
    {
        LogicService logic(&t->env);
        EntitiesUpdater updater(&t->env, &logic);
        const QJsonObject row{{"uuid", "o-hollow"}, {"status", "packaged"}, {"created_at", 1700000100}, {"updated_at", 1700000130}};
        QFuture<QJsonObject> applied = updater.update({{"order", QJsonArray{row}}});
        QVERIFY(waitForFuture(applied) && applied.resultCount() == 1);
    }
    QCOMPARE(count("partial_record"), 1);
    QVERIFY(t->exchange(false));
    const auto held = [] {
        return scalar("SELECT status || '|' || ifnull(number, '-') || '|' || updated_at FROM `order` WHERE uuid = 'o-hollow'")
            .toString();
    };
    QCOMPARE(held(), QStringLiteral("packaged|17|1700000130"));
    QCOMPARE(count("partial_record"), 0);

    // The hand-out, as the order-status flow stores it.
    Order order;
    {
        QSqlQuery q(QSqlDatabase::database());
        q.prepare("SELECT * FROM `order` WHERE uuid = ?");
        q.addBindValue(QStringLiteral("o-hollow"));
        QVERIFY(q.exec() && q.next());
        order.fromRow(q);
    }
    order.set_status(QStringLiteral("given"));
    order.updated_at = 1700000190;
    order.mark("updated_at");
    QVERIFY(waitForFuture(t->env.syncModel->store(order)));

    // The cloud still hands out the packing, older than the hand-out.
    rawSyncReply({{"tables", QJsonObject{{"order", QJsonArray{cloudRow("packaged", 1700000160)}}}}}, 1);
    QVERIFY(t->exchange(false));
    QCOMPARE(held(), QStringLiteral("given|17|1700000190"));
    QVERIFY(t->exchange());
    QCOMPARE(held(), QStringLiteral("given|17|1700000190"));
    QJsonObject inCloud;
    for (const QJsonValue &row : m_cloud->control("GET", "/__control/rows?domain=demo&table=order").value("rows").toArray()) {
        if (row["uuid"].toString() == QLatin1String("o-hollow"))
            inCloud = row.toObject();
    }
    QCOMPARE(inCloud.value("status").toString(), QStringLiteral("given"));
    QCOMPARE(inCloud.value("updated_at").toInteger(), 1700000190);
}

// A change of an order reached this terminal, and through the master the cloud, before the
// order's creating row: the cloud holds the order as hollow as this terminal does. Its rows,
// whether another writer changed the order meanwhile or not, end nothing: the creating row, when
// it comes (also after a restart), fills the order and the newer change stands.
void TestBackSyncDBService::hollowOrderTheCloudHoldsHollowWaitsForItsCreation_data()
{
    QTest::addColumn<bool>("cloudWriter"); // another writer changed the order in the cloud
    QTest::addColumn<bool>("restart");     // the terminal starts again before the creating row
    QTest::newRow("cloud writer") << true << false;
    QTest::newRow("cloud writer, restart") << true << true;
    QTest::newRow("own row back, restart") << false << true;
}

void TestBackSyncDBService::hollowOrderTheCloudHoldsHollowWaitsForItsCreation()
{
    QFETCH(bool, cloudWriter);
    QFETCH(bool, restart);
    constexpr qint64 created = 1700000100;
    const QJsonObject change{{"uuid", "o-hollow"}, {"status", "packaged"}, {"created_at", created},
                             {"updated_at", created + 55}};
    auto t = terminal();
    QVERIFY(t);
    const auto apply = [&t](const QJsonObject &row) {
        LogicService logic(&t->env);
        EntitiesUpdater updater(&t->env, &logic);
        QFuture<QJsonObject> applied = updater.update({{"order", QJsonArray{row}}});
        return waitForFuture(applied) && applied.resultCount() == 1;
    };
    QVERIFY(apply(change));
    m_cloud->control("POST", "/__control/rows", {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{change}}});
    QString status = QStringLiteral("packaged");
    qint64 time = created + 55;
    if (cloudWriter) {
        status = QStringLiteral("given");
        time = created + 100;
        m_cloud->control("POST", "/__control/rows",
                         {{"domain", "demo"},
                          {"table", "order"},
                          {"rows", QJsonArray{QJsonObject{{"uuid", "o-hollow"}, {"status", status}, {"created_at", created},
                                                          {"updated_at", time}}}},
                          {"terminal", kTerminalB}});
    }
    QVERIFY(t->exchange(false));
    // The cloud hands its row back as a row of its table: every column, null where it has none.
    const auto held = [] {
        return scalar("SELECT status || '|' || ifnull(number, '-') || '|' || ifnull(shift_uuid, '-') || '|' ||"
                      " ifnull(table_uuid, '-') || '|' || ifnull(is_paid, '-') || '|' || updated_at FROM `order`"
                      " WHERE uuid = 'o-hollow'")
            .toString();
    };
    QCOMPARE(held(), status + QStringLiteral("|-|-|-|0|") + QString::number(time));
    QCOMPARE(count("partial_record"), 1);
    if (restart) {
        t.reset();
        m_db->use(); // every connection to point.db opened again
        t = terminal();
        QVERIFY(t);
        QVERIFY(t->exchange(false));
        QCOMPARE(count("partial_record"), 1);
    }

    Order creating;
    creating.uuid = QStringLiteral("o-hollow");
    creating.number = QStringLiteral("17");
    creating.shift_uuid = QStringLiteral("s-1");
    creating.table_uuid = QStringLiteral("t-4");
    creating.status = QStringLiteral("created");
    creating.created_by = 7;
    creating.created_at = creating.updated_at = created;
    creating.markAllChanged();
    QVERIFY(apply(creating.changedToJson()));
    QCOMPARE(held(), status + QStringLiteral("|17|s-1|t-4|0|") + QString::number(time));
    QCOMPARE(count("partial_record"), 0);
}

// A receipt and a line first known here from another terminal's change: the cloud's rows of its
// tables, which lack the receipt's discount bases and most of a line's columns, hold every value
// a created record holds, so nothing stays remembered, and the change stands.
void TestBackSyncDBService::recordsTheCloudCompletesAreForgotten()
{
    auto t = terminal();
    QVERIFY(t);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString receipt = QStringLiteral("5d0c1a52-000f-4000-8000-000000000101");
    const QString line = QStringLiteral("5d0c1a52-000a-4000-8000-000000000001");
    {
        LogicService logic(&t->env);
        EntitiesUpdater updater(&t->env, &logic);
        QFuture<QJsonObject> applied = updater.update(
            {{"receipt", QJsonArray{QJsonObject{{"uuid", receipt}, {"shift_uuid", "5d0c1a52-0000-4000-8000-000000000001"},
                                                {"order_uuid", "5d0c1a52-000e-4000-8000-000000000101"},
                                                {"is_printed", true}, {"updated_at", now}}}},
             {"receipt_item", QJsonArray{QJsonObject{{"uuid", line}, {"receipt_uuid", receipt}, {"status", "ready"},
                                                     {"updated_at", now}}}}});
        QVERIFY(waitForFuture(applied) && applied.resultCount() == 1);
    }
    QCOMPARE(count("partial_record"), 2);
    QVERIFY(t->exchange(false));
    QCOMPARE(count("partial_record"), 0);
    QCOMPARE(scalar(QStringLiteral("SELECT is_printed || '|' || order_uuid FROM receipt WHERE uuid = '%1'").arg(receipt))
                 .toString(),
             QStringLiteral("1|5d0c1a52-000e-4000-8000-000000000101"));
    QCOMPARE(scalar(QStringLiteral("SELECT status || '|' || receipt_uuid FROM receipt_item WHERE uuid = '%1'").arg(line))
                 .toString(),
             QStringLiteral("ready|") + receipt);
}

// A newer row of the cloud that lacks columns (the cloud's order rows carry no discount bases)
// leaves what the terminal stored in them; a column it carries, null included, is taken.
void TestBackSyncDBService::cloudRowKeepsTheColumnsItLacks_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<QString>("held"); // an SQL expression over the record after the newer row
    QTest::addColumn<QString>("expected");
    QTest::newRow("order")
        << "order"
        << R"({"uuid":"o-paid","shift_uuid":"s-1","status":"created","is_paid":true,"discount_base_sum":500,)"
           R"("discount_base_percent":1000,"comment":"у окна","created_at":100,"updated_at":100})"
        << R"({"uuid":"o-paid","status":"packaged","comment":null,"updated_at":200})"
        << "status || '|' || shift_uuid || '|' || is_paid || '|' || discount_base_sum || '|' || discount_base_percent"
           " || '|' || ifnull(comment, 'NULL') || '|' || updated_at FROM `order` WHERE uuid = 'o-paid'"
        << "packaged|s-1|1|500|1000|NULL|200";
    QTest::newRow("a table of the hall")
        << "table"
        << R"({"id":7,"uuid":"t-7","hall_uuid":"h-1","name":"7","x":1,"y":2,"width":3,"height":4,"shape":"round",)"
           R"("max_guests":4,"created_at":100,"updated_at":100,"deleted_at":null})"
        << R"({"id":7,"uuid":"t-7","name":"7а","x":1,"y":2,"width":3,"height":4,"shape":"square","max_guests":6,)"
           R"("created_at":100,"updated_at":200,"deleted_at":null})"
        << "hall_uuid || '|' || name || '|' || shape || '|' || max_guests || '|' || updated_at FROM `table` WHERE id = 7"
        << "h-1|7а|square|6|200";
}

void TestBackSyncDBService::cloudRowKeepsTheColumnsItLacks()
{
    QFETCH(QString, table);
    QFETCH(QString, stored);
    QFETCH(QString, newer);
    QFETCH(QString, held);
    QFETCH(QString, expected);
    auto t = terminal();
    QVERIFY(t);
    const auto rowOf = [](const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); };
    rawSyncReply({{"tables", QJsonObject{{table, QJsonArray{rowOf(stored)}}}}}, 1);
    QVERIFY(t->exchange(false));
    rawSyncReply({{"tables", QJsonObject{{table, QJsonArray{rowOf(newer)}}}}}, 1);
    QVERIFY(t->exchange(false));
    QCOMPARE(scalar("SELECT " + held).toString(), expected);
}

void TestBackSyncDBService::refusedRowsAreSkipped_data()
{
    QTest::addColumn<QString>("trigger"); // on hall, for the row named "bad"; empty for none
    QTest::addColumn<bool>("skipped");    // false: the whole exchange is refused
    QTest::addColumn<QString>("constraint");
    // The menu row without a name breaks NOT NULL in every case.
    QTest::newRow("NOT NULL") << QString() << true << "NOT NULL constraint failed: menu.name";
    QTest::newRow("trigger aborts") << "ABORT" << true << "hall refused";
    // A trigger that rolls the whole transaction back leaves nothing to go on with.
    QTest::newRow("trigger rolls back") << "ROLLBACK" << false << QString();
}

void TestBackSyncDBService::refusedRowsAreSkipped()
{
    QFETCH(QString, trigger);
    QFETCH(bool, skipped);
    QFETCH(QString, constraint);
    auto t = terminal();
    QVERIFY(t);
    if (!trigger.isEmpty()) {
        QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER refuse_hall BEFORE INSERT ON hall WHEN NEW.name = 'bad' "
                                              "BEGIN SELECT RAISE(%1, 'hall refused'); END").arg(trigger)}));
    }
    t->env.lastUpdate.set(1000);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    QSignalSpy synced(t->service.get(), &ISyncDBService::tableSynced);
    QSignalSpy errors(t->service.get(), &BackSyncDBService::syncError);
    const QJsonObject dish{{"id", 2}, {"uuid", "m-2"}, {"name", "Суп"}, {"price", 100}, {"is_bulk", false},
                           {"is_active", true}, {"is_free_price", false}, {"sort_position", 1},
                           {"created_at", 1900}, {"updated_at", 1900}};
    rawSyncReply({{"timestamp", 2000},
                  {"tables", QJsonObject{{"barcode", QJsonArray{QJsonObject{{"id", 1}, {"barcode", "460"}}}},
                                         {"hall", QJsonArray{QJsonObject{{"id", 1}, {"uuid", "h-1"}, {"name", "bad"}},
                                                             QJsonObject{{"id", 2}, {"uuid", "h-2"}, {"name", "Зал"}}}},
                                         {"menu", QJsonArray{QJsonObject{{"id", 1}, {"uuid", "m-1"}}, dish}}}}},
                 1);
    QVERIFY(t->exchange());

    if (!skipped) {
        QCOMPARE(errors.size(), 1);
        QCOMPARE(count("barcode") + count("hall") + count("menu"), 0);
        QCOMPARE(count("config", "key = 'last_update'"), 0);
        QCOMPARE(t->env.lastUpdate.get(), 1000LL);
        QCOMPARE(count("sync", "is_sync = 0"), 1);
        QCOMPARE(synced.size(), 0);
        // Nothing is left half done: the next exchange goes through.
        QVERIFY(m_db->execAll({QStringLiteral("DROP TRIGGER refuse_hall")}));
        QVERIFY(t->exchange());
        QCOMPARE(count("sync", "is_sync = 0"), 0);
        return;
    }
    // The refused rows alone stay out; the rest applies, both ways.
    QCOMPARE(errors.size(), 0);
    QCOMPARE(count("barcode"), 1);
    QCOMPARE(count("hall"), trigger.isEmpty() ? 2 : 1);
    QCOMPARE(count("menu"), 1);
    QCOMPARE(scalar("SELECT name FROM menu").toString(), QStringLiteral("Суп"));
    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'last_update'").toString(), QStringLiteral("2000"));
    QTRY_COMPARE(t->env.lastUpdate.get(), 2000LL);
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(synced.size(), 3);

    QStringList skips = logLines("op=updateTable status=skip");
    skips.sort();
    const QString menuLine =
        QStringLiteral(R"(2 [SYNC] op=updateTable status=skip table="menu" id="1" constraint="NOT NULL constraint failed: menu.name")");
    const QString hallLine =
        QStringLiteral(R"(2 [SYNC] op=updateTable status=skip table="hall" id="1" constraint="%1")").arg(constraint);
    QCOMPARE(skips, trigger.isEmpty() ? QStringList{menuLine} : (QStringList{hallLine, menuLine}));
}

// A hollow row of a record not held here that the table refuses (a receipt without its shift)
// is skipped, and nothing is remembered of a record that was never written.
void TestBackSyncDBService::refusedHollowRowLeavesNothingRemembered()
{
    auto t = terminal();
    QVERIFY(t);
    rawSyncReply({{"tables", QJsonObject{{"receipt", QJsonArray{QJsonObject{{"uuid", "r-hollow"}, {"shift_uuid", QJsonValue()},
                                                                            {"is_printed", 1}, {"updated_at", 1900}},
                                                                QJsonObject{{"uuid", "r-kept"}, {"shift_uuid", "s-1"},
                                                                            {"order_uuid", "o-1"}, {"updated_at", 1900}}}}}}},
                 1);
    QVERIFY(t->exchange(false));
    QCOMPARE(scalar("SELECT group_concat(uuid) FROM receipt").toString(), QStringLiteral("r-kept"));
    QCOMPARE(scalar("SELECT group_concat(uuid) FROM partial_record").toString(), QStringLiteral("r-kept"));
}

// The cloud's `config` rows set the point's configuration, never the rows that are this
// terminal's own: the point whose data it holds, its database's identity, its exchange time.
void TestBackSyncDBService::terminalsOwnConfigRowsStay()
{
    auto t = terminal();
    QVERIFY(t);
    QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO config (key, value, updated_at) VALUES ('domain', 'demo', 1),"
                                          " ('database_id', 'db-own', 1)")}));
    const auto row = [](const QString &key, const QString &value) {
        return QJsonObject{{"key", key}, {"value", value}, {"updated_at", 1900}};
    };
    rawSyncReply({{"timestamp", 2000},
                  {"tables", QJsonObject{{"config", QJsonArray{row("domain", "cax"), row("database_id", "db-other"),
                                                               row("last_update", "9999999999"),
                                                               row("point", R"({"id":7,"name":"Кафе"})")}}}}},
                 1);
    QVERIFY(t->exchange());

    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'domain'").toString(), QStringLiteral("demo"));
    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'database_id'").toString(), QStringLiteral("db-own"));
    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'last_update'").toString(), QStringLiteral("2000"));
    QCOMPARE(scalar("SELECT value FROM config WHERE key = 'point'").toString(), QStringLiteral(R"({"id":7,"name":"Кафе"})"));
    QCOMPARE(logLines("table=config key=").size(), 3);
}

void TestBackSyncDBService::malformedRepliesAreRejected_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("reason");
    const QJsonObject hall{{"id", 1}, {"uuid", "h-1"}, {"name", "Зал"}};
    QTest::newRow("tables not an object") << QJsonObject{{"tables", QJsonArray{}}} << "\"tables\" is not an object";
    QTest::newRow("table not an array")
        << QJsonObject{{"tables", QJsonObject{{"hall", QJsonArray{hall}}, {"menu", QJsonObject{}}}}}
        << "table menu is not an array";
    QTest::newRow("row not an object")
        << QJsonObject{{"tables", QJsonObject{{"hall", QJsonArray{hall, 5}}}}} << "table hall row 1 is not an object";
    QTest::newRow("row without uuid")
        << QJsonObject{{"tables", QJsonObject{{"hall", QJsonArray{hall}}, {"order", QJsonArray{QJsonObject{{"id", 1}}}}}}}
        << "table order row 0 has no uuid";
    QTest::newRow("row with a null id")
        << QJsonObject{{"tables", QJsonObject{{"hall", QJsonArray{hall}}, {"menu", QJsonArray{QJsonObject{{"id", QJsonValue::Null}}}}}}}
        << "table menu row 0 has no id";
}

void TestBackSyncDBService::malformedRepliesAreRejected()
{
    QFETCH(QJsonObject, reply);
    QFETCH(QString, reason);
    auto t = terminal();
    QVERIFY(t);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    QSignalSpy errors(t->service.get(), &BackSyncDBService::syncError);
    QSignalSpy pushes(t->service.get(), &IService::push);
    reply.insert("timestamp", 2000);
    rawSyncReply(reply);
    QVERIFY(t->exchange());
    QCOMPARE(errors.size(), 1); // the first synchronisation is still pending: every failure shows
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Неудалось разобрать ответ от сервера"));
    QCOMPARE(pushes.size(), 1);
    QCOMPARE(count("hall"), 0);
    QCOMPARE(count("sync", "is_sync = 0"), 1);
    QCOMPARE(count("config", "key = 'last_update'"), 0);
    QCOMPARE(logLines(reason).size(), 1);
    QCOMPARE(t->service->syncErrors(), 0);
}

void TestBackSyncDBService::periodStartAndTimerFloor_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("interval");
    QTest::newRow("30000") << 30000 << "970" << 30000;
    QTest::newRow("1500") << 1500 << "999" << 1500;
    QTest::newRow("999") << 999 << "1000" << 1000;
    QTest::newRow("0") << 0 << "1000" << 1000;
}

void TestBackSyncDBService::periodStartAndTimerFloor()
{
    QFETCH(int, periodMs);
    QFETCH(QString, after);
    QFETCH(int, interval);
    auto t = terminal();
    QVERIFY(t);
    t->setConfig(periodMs, 100);
    t->env.lastUpdate.set(1000);
    QSignalSpy timeouts(t->service.get(), &BackSyncDBService::timeout);
    m_cloud->clearRequests();
    t->service->run();
    QCOMPARE(t->service->timerInterval(), interval);
    QVERIFY(QTest::qWaitFor([&] { return !timeouts.isEmpty(); }, 20000));
    t->service->stop();
    QCOMPARE(timeouts.at(0).at(0).toInt(), periodMs);
    const QJsonArray requests = m_cloud->requests("/v2/sync-db");
    QCOMPARE(QUrlQuery(requests.at(0)["query"].toString()).queryItemValue("updated_after"), after);
}

void TestBackSyncDBService::failureCountingAndPushes()
{
    auto t = terminal();
    QVERIFY(t);
    QVERIFY(t->exchange()); // the first synchronisation is announced
    QSignalSpy errors(t->service.get(), &BackSyncDBService::syncError);
    QSignalSpy pushes(t->service.get(), &IService::push);
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "raw"}, {"status", 200}, {"body", "no json"}});
    for (int i = 1; i <= 4; ++i)
        QVERIFY(t->exchange());
    QCOMPARE(pushes.size(), 0);
    QCOMPARE(t->service->syncErrors(), 4);
    QVERIFY(t->exchange());
    QCOMPARE(pushes.size(), 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(pushes.at(0).at(0).value<PushType>(), PushType::UploadFailure);
    QVERIFY(pushes.at(0).at(1).toString().startsWith(QStringLiteral("Не удалось синхронизировать данные: ")));
    QCOMPARE(t->service->syncErrors(), 0);

    // A refusal shows every time and leaves the count alone.
    QVERIFY(t->exchange());
    QCOMPARE(t->service->syncErrors(), 1);
    m_cloud->clearFaults();
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "refuse"}, {"status", 403}, {"code", 1007},
                       {"message", "stop"}});
    QVERIFY(t->exchange());
    QVERIFY(t->exchange());
    QCOMPARE(pushes.size(), 3);
    QCOMPARE(t->service->syncErrors(), 1);
    m_cloud->clearFaults();
    QVERIFY(t->exchange());
    QCOMPARE(t->service->syncErrors(), 0);
}

void TestBackSyncDBService::clockNotice_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("notice");
    QTest::newRow("310 ahead") << 310 << true;
    QTest::newRow("310 behind") << -310 << true;
    QTest::newRow("290 ahead") << 290 << false;
    QTest::newRow("no timestamp") << 0 << false;
}

void TestBackSyncDBService::clockNotice()
{
    QFETCH(int, offset);
    QFETCH(bool, notice);
    auto t = terminal();
    QVERIFY(t);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    QJsonObject reply{{"tables", QJsonObject()}};
    const qint64 timestamp = QDateTime::currentSecsSinceEpoch() + offset;
    if (offset != 0)
        reply.insert("timestamp", timestamp);
    rawSyncReply(reply);
    QSignalSpy errors(t->service.get(), &IService::error);
    QVERIFY(t->exchange());
    QCOMPARE(errors.size(), notice ? 1 : 0);
    if (notice) {
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Неправильно установлено время!"));
        QVERIFY(errors.at(0).at(1).toString().startsWith(
            "Действительное время: " + QDateTime::fromSecsSinceEpoch(timestamp).toString(Qt::TextDate) + ". На устройстве: "));
    }
    // The batch is sent either way; without a timestamp lastUpdate stays.
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QTRY_COMPARE(t->env.lastUpdate.get(), offset != 0 ? timestamp : 0LL);
}

void TestBackSyncDBService::schedulingFollowsTheOnlineState()
{
    Terminal t(m_cloud->host(), kTerminalA, false);
    QVERIFY(t.login(kTerminalA));
    QSignalSpy first(t.service.get(), &ISyncDBService::firstSyncFinished);
    QSignalSpy finished(t.service.get(), &ISyncDBService::syncFinished);
    m_cloud->clearRequests();

    // Offline: parked, the first synchronisation is announced once.
    t.service->run();
    t.service->run();
    QCOMPARE(first.size(), 1);
    QCOMPARE(finished.size(), 2);
    QVERIFY(!t.service->isTimerActive());

    // Coming online starts one cycle at once; a second run() changes nothing.
    t.env.isOnline.set(true);
    QVERIFY(t.service->isTimerActive());
    t.service->run();
    QVERIFY(waitForFuture(t.service->terminalSync(false), 20000));
    QCOMPARE(m_cloud->requests("/v2/sync-db").size(), 1);
    QCOMPARE(first.size(), 1);

    t.env.isOnline.set(false);
    QVERIFY(!t.service->isTimerActive());

    // Stopped (a sign-out), the cycle no longer follows the online state: coming online starts
    // nothing, going offline announces nothing.
    t.service->stop();
    QVERIFY(!t.service->isStarted());
    t.env.isOnline.set(true);
    QVERIFY(!t.service->isTimerActive());
    t.env.isOnline.set(false);
    QCOMPARE(first.size(), 1);

    // The next run() (a sign-in) announces a first synchronisation again.
    t.env.isOnline.set(true);
    t.service->run();
    QVERIFY(QTest::qWaitFor([&] { return first.size() == 2; }, 20000));

    // Paused, likewise it follows nothing; run() then goes on without a new announcement.
    t.service->pause();
    t.env.isOnline.set(false);
    t.env.isOnline.set(true);
    QVERIFY(!t.service->isTimerActive());
    t.service->run();
    QVERIFY(t.service->isTimerActive());
    QVERIFY(waitForFuture(t.service->terminalSync(false), 20000));
    QCOMPARE(first.size(), 2);
    t.service->stop();

    // Disabled: the timer runs, the exchanges do nothing.
    t.setConfig(30000, 100, false);
    m_cloud->clearRequests();
    t.service->run();
    QVERIFY(t.service->isTimerActive());
    QVERIFY(t.exchange());
    QVERIFY(t.replay());
    QCOMPARE(m_cloud->requests().size(), 0);
    QCOMPARE(first.size(), 2);
    t.service->stop();
}

void TestBackSyncDBService::batchesDrainByRowsToSent()
{
    auto t = terminal();
    QVERIFY(t);
    QList<Sync> rows;
    for (int i = 0; i < 250; ++i)
        rows.append(journalRow(QStringLiteral("j-%1").arg(i), "menu", {{"id", 10000 + i}, {"name", "x"}}));
    t->journal(rows);
    QVERIFY(t->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 150);
    QVERIFY(t->exchange(false)); // download only
    QCOMPARE(count("sync", "is_sync = 0"), 150);
    QVERIFY(t->exchange());
    QVERIFY(t->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(m_cloud->rows("demo", "menu").size() >= 250, true);
}

void TestBackSyncDBService::replaySendsInOrderWithoutOperation()
{
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "warehouse_writeoff", {{"type_operation", "post"}, {"id", 17}, {"note", "a"}}),
                    journalRow("h-2", "warehouse_writeoff", {{"type_operation", "patch"}, {"id", 17}, {"note", "b"}}),
                    journalRow("h-3", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}})});
    QSignalSpy finished(t->service.get(), &BackSyncDBService::httpSyncFinished);
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    const QJsonArray requests = m_cloud->requests();
    QStringList sent;
    for (const QJsonValue &r : requests) {
        sent.append(r["method"].toString() + " " + r["path"].toString());
        QVERIFY(!r["body"].toObject().contains("type_operation"));
    }
    QCOMPARE(sent, (QStringList{"POST /terminal/v1/orders", "POST /terminal/v1/warehouse/writeoffs",
                                "PATCH /terminal/v1/warehouse/writeoffs/17"}));
    QCOMPARE(sentUuids("http_sync").size(), 3);
    QCOMPARE(finished.size(), 1);

    // Without force nothing is read or sent.
    t->journalHttp({journalRow("h-4", "orders", {{"type_operation", "post"}, {"uuid", "o-2"}})});
    m_cloud->clearRequests();
    QVERIFY(t->replay(false));
    QCOMPARE(m_cloud->requests().size(), 0);
    QCOMPARE(finished.size(), 1);
}

void TestBackSyncDBService::replayStopsAtFirstFailureWithoutDuplicates()
{
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}}),
                    journalRow("h-2", "warehouse_inventory", {{"type_operation", "post"}, {"n", 1}}),
                    journalRow("h-3", "warehouse_writeoff", {{"type_operation", "delete"}, {"id", 5}})});
    m_cloud->addFault({{"path", "/terminal/v1/warehouse/inventories"}, {"kind", "empty500"}, {"times", 1}});
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), 2);
    QCOMPARE(sentUuids("http_sync"), QStringList{"h-1"});

    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QStringList sent;
    for (const QJsonValue &r : m_cloud->requests())
        sent.append(r["method"].toString() + " " + r["path"].toString());
    // The delete of an unknown id is refused by the cloud: h-3 stays unsent, h-1 is not sent again.
    QCOMPARE(sent, (QStringList{"POST /terminal/v1/warehouse/inventories", "DELETE /terminal/v1/warehouse/writeoffs/5"}));
    QCOMPARE(sentUuids("http_sync"), (QStringList{"h-1", "h-2"}));
}

// The cloud stores a write-off and its answer is lost: the row stays unsent and goes out again
// next cycle, and the cloud takes it as the document of its uuid, not as a second one.
void TestBackSyncDBService::createWithALostAnswerIsOneDocument()
{
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "warehouse_writeoff",
                               {{"type_operation", "post"}, {"id", QJsonValue::Null}, {"uuid", "w-1"}, {"note", "a"}})});
    m_cloud->addFault({{"path", "/terminal/v1/warehouse/writeoffs"}, {"kind", "lost"}, {"times", 1}});
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QCOMPARE(sentUuids("http_sync"), QStringList());
    QVERIFY(t->replay());
    QCOMPARE(sentUuids("http_sync"), QStringList{"h-1"});
    QCOMPARE(m_cloud->requests("/warehouse/writeoffs").size(), 2);
    const QJsonArray documents = m_cloud->control("GET", "/__control/resources?domain=demo&resource=warehouse/writeoffs")
                                     .value("items")
                                     .toArray();
    QCOMPARE(documents.size(), 1);
    QCOMPARE(documents.at(0)["uuid"].toString(), QStringLiteral("w-1"));
}

void TestBackSyncDBService::permanentRefusalLetsTheRestGoOn()
{
    auto t = terminal();
    QVERIFY(t);
    t->setConfig(30000, 3);
    // The cloud knows no order 998 or 999 and no write-off 999: each answers 404 for good.
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "patch"}, {"id", 999}, {"note", "x"}}),
                    journalRow("h-2", "orders", {{"type_operation", "delete"}, {"id", 998}}),
                    journalRow("h-3", "warehouse_writeoff", {{"type_operation", "delete"}, {"id", 999}}),
                    journalRow("h-4", "warehouse_writeoff", {{"type_operation", "post"}, {"note", "spoilt"}}),
                    journalRow("h-5", "warehouse_invoice", {{"type_operation", "post"}, {"note", "delivery"}})});
    QVERIFY(waitForFuture(t->env.syncModel->update()));
    QCOMPARE(t->env.syncModel->rowCount(), 5);
    QSignalSpy finished(t->service.get(), &BackSyncDBService::httpSyncFinished);
    QSignalSpy pushes(t->service.get(), &IService::push);
    m_cloud->clearRequests();

    // The first batch holds three refusals; nothing of it is held back by them.
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), 3);
    QCOMPARE(sentUuids("http_sync"), QStringList());
    QCOMPARE(pushes.size(), 1);
    QVERIFY(pushes.at(0).at(1).toString().startsWith(QStringLiteral("Не удалось синхронизировать http-данные: ")));
    const QStringList refused = logLines("op=sent status=refused");
    QCOMPARE(refused.size(), 3);
    QVERIFY2(refused.at(0).startsWith(R"(2 [SYNC][HTTP] op=sent status=refused uuid="h-1" table="orders" operation="patch" http=404)"),
             qPrintable(refused.at(0)));
    QVERIFY2(refused.at(2).contains(R"(desc="Object not found: 999")"), qPrintable(refused.at(2)));
    QCOMPARE(t->service->httpErrors(), 0);

    // Tried again each cycle without taking the places of the documents behind them.
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QStringList sent;
    for (const QJsonValue &r : m_cloud->requests())
        sent.append(r["method"].toString() + " " + r["path"].toString());
    QCOMPARE(sent, (QStringList{"PATCH /terminal/v1/orders/999", "DELETE /terminal/v1/orders/998",
                                "POST /terminal/v1/warehouse/invoices", "DELETE /terminal/v1/warehouse/writeoffs/999",
                                "POST /terminal/v1/warehouse/writeoffs"}));
    QCOMPARE(sentUuids("http_sync"), (QStringList{"h-4", "h-5"}));
    QCOMPARE(finished.size(), 1);
    QVERIFY(waitForFuture(t->env.syncModel->update()));
    QCOMPARE(t->env.syncModel->rowCount(), 3);
}

void TestBackSyncDBService::refusalKinds_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("goesOn");
    for (const int status : {400, 403, 404, 409, 422})
        QTest::newRow(qPrintable(QString::number(status))) << status << true;
    // An expired token, a time-out or a rate limit may pass: the replay stops and retries.
    for (const int status : {401, 408, 429, 500, 503})
        QTest::newRow(qPrintable(QString::number(status))) << status << false;
}

void TestBackSyncDBService::refusalKinds()
{
    QFETCH(int, status);
    QFETCH(bool, goesOn);
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}}),
                    journalRow("h-2", "warehouse_inventory", {{"type_operation", "post"}, {"n", 1}})});
    m_cloud->addFault({{"path", "/terminal/v1/orders"}, {"kind", "refuse"}, {"status", status}, {"times", 1}});
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), goesOn ? 2 : 1);
    QCOMPARE(sentUuids("http_sync"), goesOn ? QStringList{"h-2"} : QStringList());
    QCOMPARE(logLines("op=sent status=refused").size(), goesOn ? 1 : 0);
    // Either way the refused row goes out again next cycle.
    QVERIFY(t->replay());
    QCOMPARE(sentUuids("http_sync").size(), 2);
}

void TestBackSyncDBService::unsendableRowsStayUnsentAndOutOfTheWay()
{
    auto t = terminal();
    QVERIFY(t);
    t->setConfig(30000, 2);
    t->journalHttp({journalRow("h-1", "table_booking", {{"type_operation", "post"}}),
                    journalRow("h-2", "orders", {{"type_operation", "put"}, {"secret", "body"}}),
                    journalRow("h-3", "orders", {{"type_operation", "post"}, {"uuid", "o-3"}})});
    m_cloud->clearRequests();
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), 0);
    QVERIFY(t->replay());
    QCOMPARE(m_cloud->requests().size(), 1);
    QCOMPARE(sentUuids("http_sync"), QStringList{"h-3"});
    const QStringList warnings = logLines("cannot be sent");
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(logLines("uuid=\"h-2\" table=\"orders\" operation=\"put\"").size(), 1);
    QVERIFY(!warnings.join(' ').contains("body"));
}

void TestBackSyncDBService::replayErrorCounting()
{
    auto t = terminal();
    QVERIFY(t);
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}})});
    QSignalSpy pushes(t->service.get(), &IService::push);
    AsyncHttpReply::setTimeoutOverride(500);
    m_cloud->addFault({{"path", "/terminal/v1/orders"}, {"kind", "silent"}, {"times", 5}});
    // Four transport failures only log; the fifth also shows.
    for (int i = 0; i < 4; ++i)
        QVERIFY(t->replay());
    QCOMPARE(pushes.size(), 0);
    QCOMPARE(t->service->httpErrors(), 4);
    QVERIFY(t->replay());
    QCOMPARE(t->service->httpErrors(), 0);
    QCOMPARE(pushes.size(), 1);
    QVERIFY(pushes.at(0).at(1).toString().startsWith(QStringLiteral("Не удалось синхронизировать http-данные: ")));
    // A refusal shows every time.
    m_cloud->addFault({{"path", "/terminal/v1/orders"}, {"kind", "refuse"}, {"status", 422}, {"times", 2}});
    QVERIFY(t->replay());
    QVERIFY(t->replay());
    QCOMPARE(pushes.size(), 3);
    QCOMPARE(t->service->httpErrors(), 0);
    QVERIFY(t->replay());
    QCOMPARE(sentUuids("http_sync"), QStringList{"h-1"});
}

void TestBackSyncDBService::forciblySyncRunsBothJobs()
{
    auto t = terminal();
    QVERIFY(t);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}})});
    m_cloud->clearRequests();
    QVERIFY(waitForFuture(t->service->forciblySync(), 20000));
    QCOMPARE(count("sync", "is_sync = 0") + count("http_sync", "is_sync = 0"), 0);
    const QJsonArray requests = m_cloud->requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests.at(0)["path"].toString().endsWith("/v2/sync-db"));
    QVERIFY(!t->service->isTimerActive());
}

void TestBackSyncDBService::directRequests()
{
    auto t = terminal();
    QVERIFY(t);
    m_cloud->clearRequests();
    Outcome created = outcomeOf(t->service->httpRequestFuture(
        {{"orders", QJsonObject{{"type_operation", "post"}, {"uuid", "a/1"}, {"tableBooking", QJsonObject{}}}}}));
    QVERIFY(created.ok);
    Outcome patched = outcomeOf(t->service->httpRequestFuture(
        {{"orders", QJsonObject{{"type_operation", "patch"}, {"uuid", "a/1"}, {"comment", "later"}}}}));
    QVERIFY(patched.ok);
    QCOMPARE(patched.value["comment"].toString(), QStringLiteral("later"));
    const QJsonArray requests = m_cloud->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(1)["path"].toString(), QStringLiteral("/terminal/v1/orders/a%2F1"));
    QVERIFY(!requests.at(1)["body"].toObject().contains("type_operation"));

    // Requests that cannot be made answer an empty object without a call.
    for (const QJsonObject &request : {QJsonObject{{"table_booking", QJsonObject{{"type_operation", "post"}}}},
                                       QJsonObject{{"orders", QJsonArray{}}},
                                       QJsonObject{{"orders", QJsonObject{{"type_operation", "put"}}}}, QJsonObject{}}) {
        Outcome none = outcomeOf(t->service->httpRequestFuture(request));
        QVERIFY(none.ok);
        QVERIFY(none.value.isEmpty());
    }
    QCOMPARE(m_cloud->requests().size(), 2);

    // A refusal fails the future.
    Outcome missing = outcomeOf(t->service->httpRequestFuture(
        {{"orders", QJsonObject{{"type_operation", "delete"}, {"uuid", "nope"}}}}));
    QCOMPARE(missing.kind, QStringLiteral("vtapi"));
}

void TestBackSyncDBService::rowsOfOtherTerminalsAreJournalled()
{
    auto t = terminal();
    QVERIFY(t);
    t->service->insertBackSync({{"order", QJsonArray{QJsonObject{{"uuid", "o-9"}, {"updated_by", 3}, {"updated_at", 1700000001}}}},
                                {"hall", QJsonArray{QJsonObject{{"uuid", "h-9"}}}},
                                {"menu", QJsonArray{7, QJsonObject{{"uuid", "m-9"}, {"name", "Чай"}}}}});
    QTRY_COMPARE(count("sync"), 2);
    QSqlQuery q(QSqlDatabase::database());
    QVERIFY(q.exec("SELECT name, entity_uuid, updated_by, updated_at, is_sync, body FROM sync ORDER BY id"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("order"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("o-9"));
    QCOMPARE(q.value(2).toInt(), 3);
    QCOMPARE(q.value(3).toLongLong(), 1700000001LL);
    QCOMPARE(q.value(4).toInt(), 0);
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("menu"));
    QCOMPARE(q.value(2).toInt(), 0);
    QCOMPARE(QJsonDocument::fromJson(q.value(5).toByteArray()).object()["name"].toString(), QStringLiteral("Чай"));
    QCOMPARE(logLines("op=insertBackSync status=skip").size(), 1);
}

void TestBackSyncDBService::quitAgainstASilentCloudIsBounded()
{
    auto t = terminal();
    QVERIFY(t);
    t->service->setStopWaitMs(1500);
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    t->journalHttp({journalRow("h-1", "orders", {{"type_operation", "post"}, {"uuid", "o-1"}})});
    m_cloud->addFault({{"path", "*"}, {"kind", "silent"}});

    // manualSync waits for the exchange it starts, gives up at the bound and cancels the requests.
    QVERIFY(t->service->manualSync().isFinished());
    QVERIFY(t->service->isTimerActive());
    QCOMPARE(count("sync", "is_sync = 0"), 1);
    QCOMPARE(count("http_sync", "is_sync = 0"), 1);

    // stop() likewise, with both jobs hanging.
    t->service->terminalSync(true);
    t->service->httpSync(true);
    t->service->stop();
    QVERIFY(!t->service->isTimerActive());
    QCOMPARE(count("sync", "is_sync = 0"), 1);
    QCOMPARE(count("http_sync", "is_sync = 0"), 1);
    QVERIFY(!logLines("did not finish in time").isEmpty());

    // Offline it sends nothing and returns at once.
    m_cloud->clearFaults();
    m_cloud->clearRequests();
    t->env.isOnline.set(false);
    QVERIFY(t->service->manualSync().isFinished());
    QCOMPARE(m_cloud->requests().size(), 0);

    // Asked to try even offline, it sends the journal, and the timer stays parked.
    QVERIFY(t->service->manualSync(BackSyncDBService::Reach::EvenOffline).isFinished());
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(count("http_sync", "is_sync = 0"), 0);
    QVERIFY(!t->service->isTimerActive());
}

void TestBackSyncDBService::mergeSyncs()
{
    Terminal t(m_cloud->host(), kTerminalA, false);
    const QList<Sync> merged = t.service->mergeSyncs(
        {journalRow("1", "order", {{"uuid", "A"}, {"x", 1}}), journalRow("2", "order", {{"uuid", "B"}, {"y", 2}}),
         journalRow("3", "order", {{"uuid", "A"}, {"x", 3}, {"z", 4}})});
    QCOMPARE(merged.size(), 2);
    QCOMPARE(merged.at(0).uuid, QStringLiteral("1"));
    QCOMPARE(merged.at(0).body, (QJsonObject{{"uuid", "A"}, {"x", 3}, {"z", 4}}));
    QCOMPARE(merged.at(1).body, (QJsonObject{{"uuid", "B"}, {"y", 2}}));
}

// A database filled by an exchange from the beginning was handed every kitchen-times record;
// one filled by an earlier version, which never asked for them, asks once for what its later
// exchanges are never handed, and keeps the records of the lines it holds.
void TestBackSyncDBService::kitchenTimesAreAskedBackOnce_data()
{
    QTest::addColumn<bool>("newDatabase"); // nothing downloaded yet: the exchange asks from the beginning
    QTest::addColumn<bool>("heldBefore");  // the database says it was handed them already
    QTest::addColumn<bool>("asksBack");
    QTest::newRow("new database") << true << false << false;
    QTest::newRow("database of an earlier version") << false << false << true;
    QTest::newRow("database that was handed them") << false << true << false;
}

void TestBackSyncDBService::kitchenTimesAreAskedBackOnce()
{
    QFETCH(bool, newDatabase);
    QFETCH(bool, heldBefore);
    QFETCH(bool, asksBack);
    // The records of a line the terminal holds and of one it no longer keeps.
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"},
                      {"table", "receipt_item_status_at"},
                      {"rows", QJsonArray{startedRecord("k-held", "line-held", 1700000100),
                                          startedRecord("k-gone", "line-gone", 1700000100)}},
                      {"terminal", kTerminalB}});
    auto t = terminal();
    QVERIFY(t);
    QVERIFY(m_db->execAll({"INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, created_at, updated_at)"
                           " VALUES ('line-held', 'r-1', 1, 1, 'preparing', 1700000090, 1700000100)"}));
    if (!newDatabase)
        t->pastWhatTheCloudHolds();
    if (heldBefore)
        ENVRepo::insertENV(BackSyncDBService::KitchenTimesHeldKey, 1);
    QSignalSpy synced(t->service.get(), &ISyncDBService::tableSynced);
    m_cloud->clearRequests();

    QVERIFY(t->exchange());
    QVERIFY(waitForFuture(t->service->kitchenAskBack(), 20000));
    const QJsonArray requests = m_cloud->requests("/v2/sync-db");
    QCOMPARE(requests.size(), asksBack ? 2 : 1);
    if (asksBack) {
        // Nothing sent, asked from a day before the earliest held line, the one table.
        const QUrlQuery query(requests.at(1)["query"].toString());
        QCOMPARE(query.queryItemValue("updated_after"), QString::number(1700000090 - 86400));
        QCOMPARE(query.allQueryItemValues("return_only[]"), QStringList{"receipt_item_status_at"});
        QCOMPARE(requests.at(1)["body"].toArray(), QJsonArray());
        QCOMPARE(synced.count(QVariantList{"receipt_item_status_at"}), 1);
    }
    // Asked back, only the record of a held line comes; with everything, both.
    QCOMPARE(kitchenRecordsOf("line-held"),
             newDatabase || asksBack ? QStringList{"k-held|1700000100|0"} : QStringList());
    QCOMPARE(count("receipt_item_status_at", "uuid = 'k-gone'"), newDatabase ? 1 : 0);
    QCOMPARE(ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey), QStringLiteral("1"));

    // Once per database.
    m_cloud->clearRequests();
    QVERIFY(t->exchange());
    QVERIFY(waitForFuture(t->service->kitchenAskBack(), 20000));
    QCOMPARE(m_cloud->requests("/v2/sync-db").size(), 1);
}

// The asking back fails after a good exchange: the exchange stands and counts no failure, and
// the next one asks again.
void TestBackSyncDBService::failedAskBackIsAskedAgain_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::newRow("server error") << QJsonObject{{"kind", "empty500"}};
    QTest::newRow("refused") << QJsonObject{{"kind", "refuse"}, {"status", 403}, {"message", "stop"}};
    QTest::newRow("not json") << QJsonObject{{"kind", "raw"}, {"status", 200}, {"body", "no json"}};
    QTest::newRow("record without uuid")
        << QJsonObject{{"kind", "raw"},
                       {"status", 200},
                       {"body", R"({"tables":{"receipt_item_status_at":[{"receipt_item_uuid":"line-held"}]}})"}};
}

void TestBackSyncDBService::failedAskBackIsAskedAgain()
{
    QFETCH(QJsonObject, fault);
    m_cloud->control("POST", "/__control/rows",
                     {{"domain", "demo"},
                      {"table", "receipt_item_status_at"},
                      {"rows", QJsonArray{startedRecord("k-held", "line-held", 1700000100)}},
                      {"terminal", kTerminalB}});
    auto t = terminal();
    QVERIFY(t);
    QVERIFY(m_db->execAll({"INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, created_at, updated_at)"
                           " VALUES ('line-held', 'r-1', 1, 1, 'preparing', 1700000090, 1700000100)"}));
    t->pastWhatTheCloudHolds();
    t->journal({journalRow("j-1", "order", {{"uuid", "o-1"}})});
    // The exchange's own request is answered as usual; the asking back meets the fault.
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "delay"}, {"ms", 0}, {"times", 1}});
    fault.insert("path", "/terminal/v2/sync-db");
    fault.insert("times", 1);
    m_cloud->addFault(fault);
    QSignalSpy finished(t->service.get(), &ISyncDBService::syncFinished);
    QSignalSpy errors(t->service.get(), &BackSyncDBService::syncError);
    QSignalSpy pushes(t->service.get(), &IService::push);
    m_cloud->clearRequests();

    QVERIFY(t->exchange());
    QVERIFY(waitForFuture(t->service->kitchenAskBack(), 20000));
    QCOMPARE(m_cloud->requests("/v2/sync-db").size(), 2);
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!t->service->isFirstSyncPending());
    QCOMPARE(errors.size() + pushes.size(), 0);
    QCOMPARE(t->service->syncErrors(), 0);
    QCOMPARE(count("receipt_item_status_at"), 0);
    QVERIFY(ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey).isEmpty());
    QCOMPARE(logLines("[SYNC] op=askBack table=receipt_item_status_at status=error").size(), 1);

    m_cloud->clearRequests();
    QVERIFY(t->exchange());
    QVERIFY(waitForFuture(t->service->kitchenAskBack(), 20000));
    QCOMPARE(m_cloud->requests("/v2/sync-db").size(), 2);
    QCOMPARE(kitchenRecordsOf("line-held"), QStringList{"k-held|1700000100|0"});
    QCOMPARE(ENVRepo::selectENV(BackSyncDBService::KitchenTimesHeldKey), QStringLiteral("1"));
}

// Two lines started on a terminal of an earlier version: their kitchen-times records have
// random uuids and reached the cloud before the other terminal's last exchange, and that
// terminal, of the same version, never asked for them. Both are updated, and the other terminal
// makes the lines ready. Each line ends with one record holding its start and its ready time,
// on both terminals and in the cloud.
void TestBackSyncDBService::readyAfterAnUpdateCompletesTheRecordOfTheStart()
{
    const qint64 started = QDateTime::currentSecsSinceEpoch() - 600;
    QList<ReceiptItem> lines;
    QList<ReceiptItemStatusAt> records;
    for (const char *uuid : {"line-1", "line-2"}) {
        ReceiptItem line;
        line.uuid = QString::fromLatin1(uuid);
        line.receipt_uuid = QStringLiteral("r-kitchen");
        line.menu_id = 1;
        line.quantity = 1;
        line.in_work = true;
        line.status = ReceiptItemStatus::PREPARING_STATUS;
        line.created_by = 2;
        line.created_at = line.updated_at = started;
        line.markAllChanged();
        lines << line;
        ReceiptItemStatusAt record;
        record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record.receipt_item_uuid = line.uuid;
        record.preparing_at = started;
        record.created_by = 2;
        record.created_at = record.updated_at = started;
        record.markAllChanged();
        records << record;
    }

    // The terminal that started them sends them to the cloud.
    auto t1 = terminal(kTerminalA);
    QVERIFY(t1);
    QVERIFY(waitForFuture(t1->env.syncModel->store(records, lines)));
    QVERIFY(t1->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 0);

    // The other terminal holds the lines as a download gave them, without their records.
    TempDatabase secondDb;
    QVERIFY(JournalFixture::applySchema(secondDb));
    auto t2 = terminal(kTerminalB);
    QVERIFY(t2);
    QVERIFY(waitForFuture(EntityRepo::insert(lines)));
    t2->pastWhatTheCloudHolds();

    QVERIFY(t2->exchange());
    QVERIFY(waitForFuture(t2->service->kitchenAskBack(), 20000));
    QList<qint64> ready;
    for (const ReceiptItem &line : std::as_const(lines)) {
        const QJsonObject step{{"uuid", line.uuid}, {"receipt_uuid", line.receipt_uuid}, {"menu_id", line.menu_id}};
        QVERIFY(!t2->runFlow("receipt_item_status", step).isFailure());
        ready << scalar(QStringLiteral("SELECT updated_at FROM receipt_item WHERE uuid = '%1'").arg(line.uuid)).toLongLong();
        QVERIFY(ready.last() > started);
    }
    QVERIFY(t2->exchange());
    QCOMPARE(count("sync", "is_sync = 0"), 0);
    const auto expected = [&](qsizetype i) {
        return QStringList{QStringLiteral("%1|%2|%3").arg(records.at(i).uuid).arg(started).arg(ready.at(i))};
    };
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(kitchenRecordsOf(lines.at(i).uuid), expected(i));

    m_db->use();
    QVERIFY(t1->exchange());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(kitchenRecordsOf(lines.at(i).uuid), expected(i));

    const QJsonArray inCloud = m_cloud->rows("demo", "receipt_item_status_at");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList held;
        for (const QJsonValue &row : inCloud) {
            if (row["receipt_item_uuid"].toString() == lines.at(i).uuid)
                held << QStringLiteral("%1|%2|%3").arg(row["uuid"].toString()).arg(row["preparing_at"].toInteger())
                            .arg(row["ready_at"].toInteger());
        }
        QCOMPARE(held, expected(i));
    }
}

QTEST_GUILESS_MAIN(TestBackSyncDBService)
#include "tst_backsyncdbservice.moc"
