// Records a terminal holds without values another view holds end whole: the master's order
// first known from a peer's change whose cloud answers were lost, and a kitchen line's start
// after an update, whichever terminal asks the cloud back first. Real point.db files, one per
// terminal, and the cloud simulator on loopback.

#include "cloudsimulatorprocess.h"
#include "cloudterminal.h"
#include "flows/flowclock.h"
#include "services/syncdb/asynchttpreply.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace {

const QString kMaster = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kOther = QStringLiteral("00000000-0000-4000-8000-0000000000bb");
// A terminal of the earlier version, which wrote to the cloud before the update.
const QString kEarlier = QStringLiteral("00000000-0000-4000-8000-0000000000cc");
const QString kKitchen = QStringLiteral("receipt_item_status_at");

struct Terminal : CloudTerminal
{
    // Downloads the point from the beginning.
    bool holdThePoint()
    {
        env.lastUpdate.set(0);
        return exchange() && env.lastUpdate.get() > 0;
    }
    // Its last exchange came after what the cloud holds now, with no margin.
    void pastWhatTheCloudHolds()
    {
        configure(0);
        env.lastUpdate.set(QDateTime::currentSecsSinceEpoch());
    }
    // The exchange, and the asking back it started, to their ends.
    bool exchangeAndAskBack()
    {
        return exchange() && waitForFuture(service->askBack(), 120000);
    }
    // This terminal's own change of the order, journalled.
    bool changeOrder(const QString &uuid, const QString &status, qint64 at)
    {
        return change(uuid, [&](Order &order) {
            order.set_status(status);
            order.updated_at = at;
        });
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
    // The cloud takes the next exchange's upload, and its answer is lost (cut midway).
    void loseTheNextAnswer()
    {
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "cut"}, {"times", 1}});
    }
    // The asking back of hollow orders the cloud has had so far.
    int orderAskBacks()
    {
        int asked = 0;
        for (const QJsonValue &request : m_cloud->requests("/v2/sync-db")) {
            if (QUrlQuery(request["query"].toString()).allQueryItemValues("return_only[]") == QStringList{"order"})
                ++asked;
        }
        return asked;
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

    // A new paid order reaches the cloud while the master misses it; the other terminal packs it,
    // and the master first learns of it from that change (a hollow order: no number, shift,
    // table, guests) and uploads it, but the cloud's answers are lost. The
    // cloud's last change of the order is then the master's own, which no exchange hands back:
    // with every link good again, the master holds it whole within a few exchanges, as the other
    // terminal and the cloud do.
    void mastersHollowOrderEndsWhole()
    {
        auto master = terminal(kMaster);
        QVERIFY(master);
        auto other = terminal(kOther);
        QVERIFY(other);
        QVERIFY(master->holdThePoint());
        QVERIFY(other->holdThePoint());
        const QString order = m_cloud->control("POST", "/__control/demo-order", {{"menu_ids", QJsonArray{5}}})["uuid"].toString();
        QVERIFY(!order.isEmpty());
        QVERIFY(other->exchange());
        const qint64 packed = QDateTime::currentSecsSinceEpoch() - 10;
        QVERIFY(other->changeOrder(order, "packaged", packed));
        QVERIFY(master->receive(other->takeBatch(), true));
        for (int i = 0; i < 2; ++i) {
            loseTheNextAnswer();
            QVERIFY(master->exchange());
            QVERIFY(other->exchange());
        }
        QCOMPARE(master->held(QStringLiteral("SELECT ifnull(nullif(number, ''), '-') FROM `order` WHERE uuid = '%1'").arg(order)),
                 QStringLiteral("-"));

        for (int i = 0; i < 2; ++i) {
            QVERIFY(master->exchangeAndAskBack());
            QVERIFY(other->exchangeAndAskBack());
        }
        const QString fields =
            QStringLiteral("SELECT number || '|' || shift_uuid || '|' || table_uuid || '|' || source || '|' || "
                           "number_guests || '|' || is_paid || '|' || id || '|' || created_by || '|' || created_at || '|' || "
                           "status || '|' || updated_at FROM `order` WHERE uuid = '%1'")
                .arg(order);
        const QString whole = other->held(fields);
        QVERIFY2(whole.contains("|1|") && whole.endsWith(QStringLiteral("|packaged|%1").arg(packed)), qPrintable(whole));
        QCOMPARE(master->held(fields), whole);
        QCOMPARE(master->held("SELECT count(*) FROM partial_record"), QStringLiteral("0"));
        QCOMPARE(orderAskBacks(), 1);
    }

    // The cloud holds an order no fuller than the master does: asking back leaves it hollow, and
    // the next exchanges do not ask again for it (the first wait is a minute, then longer), but
    // an order remembered since is asked for at the next exchange.
    void hollowOrderTheCloudLacksIsAskedForAfterAWait()
    {
        auto master = terminal(kMaster);
        QVERIFY(master);
        QVERIFY(master->holdThePoint());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString lacking = QStringLiteral("5d0c1a52-000e-4000-8000-00000000d001");
        QVERIFY(master->receive({{"order", QJsonArray{QJsonObject{{"uuid", lacking}, {"status", "packaged"},
                                                                  {"updated_at", now - 30}, {"updated_by", 5}}}}},
                                true));
        m_cloud->clearRequests();
        for (int i = 0; i < 3; ++i)
            QVERIFY(master->exchangeAndAskBack());
        QCOMPARE(orderAskBacks(), 1);
        QCOMPARE(master->held(QStringLiteral("SELECT count(*) FROM partial_record WHERE uuid = '%1'").arg(lacking)),
                 QStringLiteral("1"));

        // A whole order the master learns of from a peer and uploads, the answer lost.
        const QString order = m_cloud->control("POST", "/__control/demo-order", {{"menu_ids", QJsonArray{1}}})["uuid"].toString();
        QVERIFY(master->receive({{"order", QJsonArray{QJsonObject{{"uuid", order}, {"status", "packaged"},
                                                                  {"updated_at", now}, {"updated_by", 5}}}}},
                                true));
        loseTheNextAnswer();
        QVERIFY(master->exchange());
        QVERIFY(master->exchangeAndAskBack());
        QCOMPARE(orderAskBacks(), 2);
        QVERIFY(!master->held(QStringLiteral("SELECT number FROM `order` WHERE uuid = '%1'").arg(order)).isEmpty());
        QCOMPARE(master->held("SELECT group_concat(uuid) FROM partial_record"), lacking);
    }

    // A waiter's status change of an order nobody holds reaches the master, which holds it
    // hollow and uploads it: the cloud holds only that sparse row and hands it with every column,
    // null where it has none. While the master asks the cloud back for it (its answer slow, or
    // the master just started again), the other terminal gets the order's creating row from its
    // waiter and the master takes it. The cloud's answer, of the same change, comes after it and
    // empties nothing: the master, the other terminal and the cloud end on the same whole order.
    void cloudsHollowRowAfterAPeersWholeRow_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::newRow("slow answer") << false;
        QTest::newRow("the master started again") << true;
    }
    void cloudsHollowRowAfterAPeersWholeRow()
    {
        QFETCH(bool, restarted);
        auto master = terminal(kMaster);
        QVERIFY(master);
        auto other = terminal(kOther);
        QVERIFY(other);
        QVERIFY(master->holdThePoint());
        QVERIFY(other->holdThePoint());
        const qint64 created = QDateTime::currentSecsSinceEpoch() - 60;
        const qint64 packed = created + 5;
        const QString order = QStringLiteral("5d0c1a52-000e-4000-8000-00000000e107");
        const QJsonObject status{{"uuid", order}, {"status", "packaged"}, {"created_at", created},
                                 {"updated_at", packed}, {"updated_by", 5}};
        // A waiter's row is the master's own change, journalled for the cloud and the other terminal.
        QVERIFY(master->receive({{"order", QJsonArray{status}}}, false, EntitiesUpdater::Journal::Own));
        QVERIFY(other->receive({{"order", QJsonArray{status}}}, false));
        if (restarted)
            QVERIFY(master->signIn(m_cloud->host(), kMaster)); // started again on its point.db

        // The exchange's upload is answered at once, the asking back it starts 20 seconds later.
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "delay"}, {"ms", 0}, {"times", 1}});
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "delay"}, {"ms", 20000}, {"times", 1}});
        QVERIFY(master->exchange());
        const QJsonObject creating{{"uuid", order}, {"number", "107"}, {"shift_uuid", "s-107"},
                                   {"table_uuid", "t-7"}, {"is_paid", 0}, {"status", "created"},
                                   {"created_at", created}, {"updated_at", created}, {"updated_by", 5}};
        QVERIFY(other->receive({{"order", QJsonArray{creating}}}, false, EntitiesUpdater::Journal::Own));
        QVERIFY(master->receive(other->takeBatch(), true));
        QVERIFY2(!master->service->askBack().isFinished(), "the cloud's answer came before the other terminal's row");
        QVERIFY(waitForFuture(master->service->askBack(), 120000));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(master->exchange());
            QVERIFY(other->exchange());
        }

        const QString fields = QStringLiteral("SELECT number || '|' || shift_uuid || '|' || ifnull(table_uuid, '-') || '|' || "
                                              "ifnull(is_paid, '-') || '|' || status || '|' || updated_at FROM `order` "
                                              "WHERE uuid = '%1'")
                                   .arg(order);
        const QString whole = QStringLiteral("107|s-107|t-7|0|packaged|%1").arg(packed);
        QCOMPARE(other->held(fields), whole);
        QCOMPARE(master->held(fields), whole);
        QCOMPARE(master->held(QStringLiteral("SELECT count(*) FROM partial_record WHERE uuid = '%1'").arg(order)),
                 QStringLiteral("0"));
        QJsonObject inCloud;
        for (const QJsonValue &row : m_cloud->rows("demo", "order")) {
            if (row["uuid"] == order)
                inCloud = row.toObject();
        }
        QCOMPARE(inCloud["table_uuid"].toString(), QStringLiteral("t-7"));
        QCOMPARE(inCloud["number"].toVariant().toString(), QStringLiteral("107"));
        QCOMPARE(inCloud["status"].toString(), QStringLiteral("packaged"));
    }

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

    // A kitchen line is started on one terminal, and the start reaches the other while that one
    // is not the master: taken there, journalled for no one. With the master away the other
    // terminal becomes the master, and the start comes to it again in the catch-up of a link
    // whose confirmation was lost: it holds it already, and its answer counts it sent. The line
    // is made ready afterwards on either terminal. Both terminals and the cloud end with the
    // record's creator, the line's author.
    void kitchenCreatorReachesTheCloudAcrossAChangeOfMaster_data()
    {
        QTest::addColumn<bool>("readyWhereStarted");
        QTest::newRow("made ready where it was started") << true;
        QTest::newRow("made ready on the new master") << false;
    }
    void kitchenCreatorReachesTheCloudAcrossAChangeOfMaster()
    {
        QFETCH(bool, readyWhereStarted);
        auto starter = terminal(kOther);
        QVERIFY(starter);
        auto next = terminal(kMaster);
        QVERIFY(next);
        QVERIFY(starter->holdThePoint());
        QVERIFY(next->holdThePoint());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString line = QStringLiteral("5d0c1a52-00a1-4000-8000-00000000c002");
        for (Terminal *t : {starter.get(), next.get()}) {
            t->db.use();
            QVERIFY(t->db.execAll({QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, "
                                                  "status, in_work, created_by, created_at, updated_at) VALUES "
                                                  "('%1', 'r-1', 1, 1, 'pending', 1, 2, %2, %2)")
                                       .arg(line)
                                       .arg(now - 600)}));
        }
        const auto clock = qScopeGuard([] { FlowClock::set({}); });
        const QJsonObject step{{"uuid", line}, {"receipt_uuid", "r-1"}, {"menu_id", 1}};

        FlowClock::set([now] { return QDateTime::fromSecsSinceEpoch(now - 120); });
        const FlowResult started = starter->runFlow("receipt_item_status", step);
        QVERIFY2(!started.isFailure(), qPrintable(started.errorMessage()));
        const QJsonObject start = starter->takeBatch(false);
        QVERIFY(next->receive(start, false));
        QVERIFY(next->receive(start, true, EntitiesUpdater::Journal::Received, EntitiesUpdater::Arrival::Repeat));
        starter->takeBatch(); // the master's answer counts the start sent

        FlowClock::set([now] { return QDateTime::fromSecsSinceEpoch(now - 60); });
        if (readyWhereStarted) {
            QVERIFY(!starter->runFlow("receipt_item_status", step).isFailure());
            QVERIFY(next->receive(starter->takeBatch(), true));
        } else {
            QVERIFY(!next->runFlow("receipt_item_status", step).isFailure());
            QVERIFY(starter->receive(next->takeBatch(false), false));
        }
        for (int i = 0; i < 2; ++i) {
            QVERIFY(next->exchange());
            QVERIFY(starter->exchange());
        }

        const QString held = QStringLiteral("SELECT created_by || '|' || preparing_at || '|' || ready_at FROM "
                                            "receipt_item_status_at WHERE receipt_item_uuid = '%1' AND deleted_at IS NULL")
                                 .arg(line);
        const QString expected = QStringLiteral("2|%1|%2").arg(now - 120).arg(now - 60);
        QCOMPARE(starter->held(held), expected);
        QCOMPARE(next->held(held), expected);
        QStringList inCloud;
        for (const QJsonValue &row : m_cloud->rows("demo", kKitchen)) {
            if (row["receipt_item_uuid"] == line)
                inCloud << QStringLiteral("%1|%2|%3")
                               .arg(row["created_by"].toInteger())
                               .arg(row["preparing_at"].toInteger())
                               .arg(row["ready_at"].toInteger());
        }
        QCOMPARE(inCloud, QStringList{expected});
    }
};

QTEST_GUILESS_MAIN(TestHollowRecords)
#include "tst_hollowrecords.moc"
