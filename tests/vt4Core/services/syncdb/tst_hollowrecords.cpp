// Records a terminal holds without values another view holds end whole: a kitchen line's start
// after an update, whichever terminal asks the cloud back first. Real point.db files, one per
// terminal, and the cloud simulator on loopback.

#include "../../repos/journalfixture.h"
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "services/env/configs/syncconfig.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/shared/entitiesupdater.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QString kMaster = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kOther = QStringLiteral("00000000-0000-4000-8000-0000000000bb");
// A terminal of the earlier version, which wrote to the cloud before the update.
const QString kEarlier = QStringLiteral("00000000-0000-4000-8000-0000000000cc");
const QString kKitchen = QStringLiteral("receipt_item_status_at");

QVariant scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// One terminal: its own point.db, made the main database while it acts, and its cloud exchange.
struct Terminal
{
    TempDatabase db;
    AppEnv env;
    std::unique_ptr<VTAPI> api;
    std::unique_ptr<BackSyncDBService> service;
    qint64 sentTo = 0; // the journal rows up to this id went to the other terminal

    bool start(const QString &host, const QString &uuid)
    {
        if (!JournalFixture::applySchema(db))
            return false;
        api = clientFor(host);
        env.terminalUuid.set(uuid);
        env.isOnline.set(true);
        service = std::make_unique<BackSyncDBService>(api.get(), &env);
        for (int tries = 0; tries < 3; ++tries) {
            const Outcome outcome = outcomeOf(api->requestToken(QStringLiteral("demo"), uuid));
            if (outcome.ok || outcome.kind != QLatin1String("network"))
                return outcome.ok;
        }
        return false;
    }
    // Its last exchange came after what the cloud holds now, with no margin.
    void pastWhatTheCloudHolds()
    {
        SyncConfig config;
        config.http_sync_ms = 0;
        config.rows_to_sent = 100;
        config.enabled = true;
        env.syncConfig.set(config);
        env.lastUpdate.set(QDateTime::currentSecsSinceEpoch());
    }
    bool exchange()
    {
        db.use();
        return waitForFuture(service->terminalSync(true), 60000);
    }
    // The exchange, and the asking back it started, to their ends.
    bool exchangeAndAskBack()
    {
        return exchange() && waitForFuture(service->kitchenAskBack(), 120000);
    }
    // Rows from the other terminal, as they reach this one over the local network; the master
    // journals them onward for the cloud.
    bool receive(const QJsonObject &batch, bool master, EntitiesUpdater::Journal journal = EntitiesUpdater::Journal::Received)
    {
        db.use();
        LogicService logic(&env);
        EntitiesUpdater updater(&env, &logic);
        QFuture<QJsonObject> applied = updater.update(batch, EntitiesUpdater::Arrival::Live, journal);
        if (!waitForFuture(applied) || applied.resultCount() != 1)
            return false;
        if (!master)
            return true;
        const int before = unsent();
        int rows = 0;
        const QJsonObject onward = applied.result();
        for (const QString &table : BackSyncDBService::backSyncTables())
            rows += int(onward.value(table).toArray().size());
        service->insertBackSync(onward);
        return QTest::qWaitFor([&] { return unsent() == before + rows; }, 30000);
    }
    int unsent() { return scalar("SELECT count(*) FROM sync WHERE is_sync = 0").toInt(); }
    // The journal rows not sent to the other terminal yet, as it gets them; the master took them.
    QJsonObject takeBatch()
    {
        db.use();
        QJsonObject batch;
        QSqlQuery q(QSqlDatabase::database());
        q.prepare("SELECT id, name, body, updated_by FROM sync WHERE id > ? ORDER BY id");
        q.addBindValue(sentTo);
        q.exec();
        while (q.next()) {
            sentTo = q.value(0).toLongLong();
            QJsonObject body = QJsonDocument::fromJson(q.value(2).toByteArray()).object();
            body.insert("updated_by", q.value(3).toInt());
            QJsonArray rows = batch.value(q.value(1).toString()).toArray();
            rows.append(body);
            batch.insert(q.value(1).toString(), rows);
        }
        QSqlQuery taken(QSqlDatabase::database());
        taken.prepare("UPDATE sync SET is_sync = 1 WHERE id <= ?");
        taken.addBindValue(sentTo);
        taken.exec();
        return batch;
    }
    QString held(const QString &sql)
    {
        db.use();
        return scalar(sql).toString();
    }
};

} // namespace

class TestHollowRecords : public QObject
{
    Q_OBJECT

    std::unique_ptr<CloudSimulatorProcess> m_cloud;

    std::unique_ptr<Terminal> terminal(const QString &uuid)
    {
        auto t = std::make_unique<Terminal>();
        if (!t->start(m_cloud->host(), uuid))
            return nullptr;
        return t;
    }
    void writeEarlier(const QString &table, const QJsonArray &rows, qint64 changedAt)
    {
        m_cloud->control("POST", "/__control/rows",
                         {{"domain", "demo"}, {"table", table}, {"rows", rows}, {"terminal", kEarlier},
                          {"changed_at", changedAt}});
    }
    // The next request of this path is answered, the one after it refused.
    void refuseTheSecond()
    {
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "delay"}, {"ms", 0}, {"times", 1}});
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "refuse"}, {"status", 400}, {"times", 1}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationVersion("1.0.0");
        QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
        m_cloud = std::make_unique<CloudSimulatorProcess>();
        QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
    }
    void init() { m_cloud->reset(); }
    void cleanup() { AsyncHttpReply::failPending(); }

    // Kitchen lines started on a terminal of the earlier version, whose kitchen-times records
    // only the cloud holds, are made ready by a waiter on the other terminal after both were
    // updated. Whichever terminal asks the cloud back first, both end with the line's one record
    // holding its start and its ready time.
    void kitchenStartAfterAnUpdate_data()
    {
        QTest::addColumn<bool>("otherAsksFirst");
        QTest::newRow("the other terminal asks back first") << true;
        QTest::newRow("the master asks back first") << false;
    }
    void kitchenStartAfterAnUpdate()
    {
        QFETCH(bool, otherAsksFirst);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 created = now - 1200;
        const qint64 started = now - 1100;
        const qint64 readyAt = now - 300;
        const QString line = QStringLiteral("5d0c1a52-00a1-4000-8000-00000000c001");
        const QString record = QStringLiteral("5d0c1a52-0091-4000-8000-00000000c001");
        writeEarlier(kKitchen,
                     {QJsonObject{{"uuid", record}, {"receipt_item_uuid", line}, {"preparing_at", started},
                                  {"ready_at", QJsonValue()}, {"created_by", 2}, {"created_at", started},
                                  {"updated_at", started}, {"deleted_at", QJsonValue()}}},
                     started);
        auto master = terminal(kMaster);
        QVERIFY(master);
        auto other = terminal(kOther);
        QVERIFY(other);
        const QString hold = QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, "
                                            "in_work, created_by, created_at, updated_at) VALUES ('%1', 'r-1', 1, 1, "
                                            "'preparing', 1, 2, %2, %3)")
                                 .arg(line)
                                 .arg(created)
                                 .arg(started);
        for (Terminal *t : {master.get(), other.get()}) {
            QVERIFY(t->db.execAll({hold}));
            t->pastWhatTheCloudHolds();
        }

        // The waiter's ready step on the other terminal, which holds no record of the line.
        const QJsonObject ready{{"uuid", line}, {"receipt_uuid", "r-1"}, {"status", "ready"}, {"created_at", created},
                                {"updated_at", readyAt}, {"updated_by", 5}};
        QVERIFY(other->receive({{"receipt_item", QJsonArray{ready}}}, false, EntitiesUpdater::Journal::Own));
        QVERIFY(master->receive(other->takeBatch(), true));

        Terminal *first = otherAsksFirst ? other.get() : master.get();
        Terminal *second = otherAsksFirst ? master.get() : other.get();
        // The second one's first asking back fails.
        refuseTheSecond();
        QVERIFY(second->exchangeAndAskBack());
        QVERIFY(first->exchangeAndAskBack());
        if (otherAsksFirst)
            QVERIFY(master->receive(other->takeBatch(), true));
        else
            QVERIFY(other->receive(master->takeBatch(), false));
        QVERIFY(master->exchange()); // uploads what it took
        QVERIFY(second->exchangeAndAskBack());
        if (otherAsksFirst)
            QVERIFY(master->receive(other->takeBatch(), true));
        else
            QVERIFY(other->receive(master->takeBatch(), false));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(master->exchangeAndAskBack());
            QVERIFY(other->exchangeAndAskBack());
        }

        const QString live = QStringLiteral("SELECT group_concat(uuid || '|' || ifnull(preparing_at, '-') || '|' || "
                                            "ifnull(ready_at, '-')) FROM receipt_item_status_at WHERE "
                                            "receipt_item_uuid = '%1' AND deleted_at IS NULL")
                                 .arg(line);
        const QString expected = QStringLiteral("%1|%2|%3").arg(record).arg(started).arg(readyAt);
        QCOMPARE(master->held(live), expected);
        QCOMPARE(other->held(live), expected);
    }
};

QTEST_GUILESS_MAIN(TestHollowRecords)
#include "tst_hollowrecords.moc"
