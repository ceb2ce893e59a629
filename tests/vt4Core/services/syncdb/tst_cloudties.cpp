// What terminals end with when the cloud hands back rows of its tables (every column, null where
// it holds no value) over their records: a booking's order cleared in the back office, and two
// changes of one second made in different places. Real point.db files, one per terminal, and
// the cloud simulator on loopback.

#include "cloudsimulatorprocess.h"
#include "cloudterminal.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/syncdb/shared/changebases.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QString kTerminalA = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kTerminalB = QStringLiteral("00000000-0000-4000-8000-0000000000bb");
// Another device of the point that writes to the cloud (the back office, a waiter's app).
const QString kElsewhere = QStringLiteral("00000000-0000-4000-8000-0000000000cc");

struct Terminal : CloudTerminal
{
    using CloudTerminal::held;
    // The fields of the order as this terminal holds it, "|" between them, "-" for NULL.
    QString held(const QString &uuid, const QString &fields)
    {
        QStringList parts;
        for (const QString &field : fields.split(QLatin1Char(',')))
            parts.append(QStringLiteral("ifnull(%1, '-')").arg(field.trimmed()));
        return held(QStringLiteral("SELECT %1 FROM `order` WHERE uuid = '%2'").arg(parts.join(" || '|' || "), uuid));
    }
};

} // namespace

class TestCloudTies : public QObject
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
    // Rows of the point's table written to the cloud by another device.
    void writeElsewhere(const QString &table, const QJsonArray &rows)
    {
        m_cloud->control("POST", "/__control/rows",
                         {{"domain", "demo"}, {"table", table}, {"rows", rows}, {"terminal", kElsewhere}});
    }
    // Two terminals that downloaded the demonstration point, and one of its orders still created.
    void holdTheDemoPoint(std::unique_ptr<Terminal> *a, const QString &uuidA, std::unique_ptr<Terminal> *b,
                          const QString &uuidB, QString *order)
    {
        *a = terminal(uuidA);
        QVERIFY(*a);
        *b = terminal(uuidB);
        QVERIFY(*b);
        QVERIFY((*a)->exchange());
        QVERIFY((*b)->exchange());
        *order = mainScalar("SELECT uuid FROM `order` WHERE status = 'created' ORDER BY number LIMIT 1").toString();
        QVERIFY(!order->isEmpty());
    }
    QJsonObject cloudRow(const QString &table, const QString &uuid)
    {
        for (const QJsonValue &row : m_cloud->rows("demo", table)) {
            if (row["uuid"] == uuid)
                return row.toObject();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationVersion("1.0.0");
        QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
        m_cloud = startedCloud();
        QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
    }
    void init() { m_cloud->reset(); }
    void cleanup() { AsyncHttpReply::failPending(); }

    // A booking made and edited in the back office before the terminals hear of it: its order
    // rightly has no number and no shift. A later clear of its comment and client reaches both.
    void bookingsOrderTakesTheClears()
    {
        const qint64 created = QDateTime::currentSecsSinceEpoch() - 600;
        const QString order = QStringLiteral("5d0c1a52-000e-4000-8000-00000000b001");
        const QString booking = QStringLiteral("5d0c1a52-00b0-4000-8000-00000000b001");
        QJsonObject orderRow{{"uuid", order},         {"status", "created"},      {"number_guests", 2},
                             {"comment", "У окна"},   {"client_uuid", "5d0c1a52-00c1-4000-8000-000000000001"},
                             {"number", QJsonValue()}, {"shift_uuid", QJsonValue()}, {"created_at", created},
                             {"updated_at", created + 180}};
        writeElsewhere("order", {orderRow});
        writeElsewhere("table_booking", {QJsonObject{{"uuid", booking}, {"order_uuid", order}, {"number_guests", "2"},
                                                     {"name", "Анна"}, {"created_at", QString::number(created)},
                                                     {"updated_at", QString::number(created + 180)}}});
        writeElsewhere("table_booking_to_table",
                       {QJsonObject{{"uuid", "5d0c1a52-00b1-4000-8000-00000000b001"}, {"table_booking_uuid", booking},
                                    {"table_uuid", "5d0c1a52-0007-4000-8000-000000000001"},
                                    {"created_at", QString::number(created)},
                                    {"updated_at", QString::number(created + 180)}}});
        auto t1 = terminal(kTerminalA);
        QVERIFY(t1);
        auto t2 = terminal(kTerminalB);
        QVERIFY(t2);
        QVERIFY(t1->exchange());
        QVERIFY(t2->exchange());
        const QString fields = QStringLiteral("comment, client_uuid, number_guests, number");
        QCOMPARE(t1->held(order, fields), QStringLiteral("У окна|5d0c1a52-00c1-4000-8000-000000000001|2|-"));

        orderRow.insert("comment", QJsonValue());
        orderRow.insert("client_uuid", QJsonValue());
        orderRow.insert("number_guests", 4);
        orderRow.insert("updated_at", created + 300);
        writeElsewhere("order", {orderRow});
        for (Terminal *t : {t1.get(), t2.get()}) {
            QVERIFY(t->exchange());
            QCOMPARE(t->held(order, fields), QStringLiteral("-|-|4|-"));
            QCOMPARE(mainScalar("SELECT count(*) FROM partial_record").toInt(), 0);
        }
    }

    // Packed on a terminal and handed out through the cloud in the same second: the cloud's row
    // settles the tie on every terminal, the packer and the one that had the packing from it.
    void theCloudSettlesATieItHandsBack()
    {
        const qint64 second = QDateTime::currentSecsSinceEpoch() - 60;
        std::unique_ptr<Terminal> packer, other;
        QString order;
        holdTheDemoPoint(&packer, kTerminalB, &other, kTerminalA, &order);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(packer->change(order, [second](Order &o) {
            o.set_status(QStringLiteral("packaged"));
            o.updated_at = second;
        }));
        QVERIFY(other->receive({{"order", QJsonArray{QJsonObject{{"uuid", order}, {"status", "packaged"},
                                                                  {"updated_at", second}}}}}));
        QVERIFY(packer->exchange()); // uploads the packing
        QJsonObject given = cloudRow("order", order);
        given.insert("status", "given");
        writeElsewhere("order", {given});
        for (Terminal *t : {packer.get(), other.get()}) {
            QVERIFY(t->exchange());
            QCOMPARE(t->held(order, "status, updated_at"), QStringLiteral("given|%1").arg(second));
        }
        QCOMPARE(cloudRow("order", order)["status"].toString(), QStringLiteral("given"));
    }

    // Two waiters change one order in the same second, one through each terminal, while the
    // terminals cannot reach each other: the one the cloud holds stands whole on both, never the
    // status of one and the rest of the other.
    void aCutOffTerminalEndsOnOneChangeWhole()
    {
        const qint64 second = QDateTime::currentSecsSinceEpoch() - 60;
        std::unique_ptr<Terminal> t1, t2;
        QString order;
        holdTheDemoPoint(&t1, kTerminalA, &t2, kTerminalB, &order);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(t1->change(order, [second](Order &o) {
            o.set_status(QStringLiteral("given"));
            o.is_closed = true;
            o.comment = QStringLiteral("Z");
            o.number_guests = 2;
            o.updated_at = second;
            o.mark({"is_closed", "comment", "number_guests"});
        }));
        QVERIFY(t2->change(order, [second](Order &o) {
            o.set_status(QStringLiteral("packaged"));
            o.is_closed = false;
            o.comment = QStringLiteral("A");
            o.number_guests = 10;
            o.updated_at = second;
            o.mark({"is_closed", "comment", "number_guests"});
        }));
        QVERIFY(t1->exchange());
        QVERIFY(t2->exchange());
        QVERIFY(t1->exchange());
        const QString fields = QStringLiteral("status, is_closed, comment, number_guests, updated_at");
        const QJsonObject cloud = cloudRow("order", order);
        const QString held = t1->held(order, fields);
        QCOMPARE(t2->held(order, fields), held);
        QCOMPARE(held, QStringLiteral("%1|%2|%3|%4|%5")
                           .arg(cloud["status"].toString())
                           .arg(cloud["is_closed"].toVariant().toInt())
                           .arg(cloud["comment"].toString())
                           .arg(cloud["number_guests"].toInt())
                           .arg(second));
        QVERIFY2(held.startsWith("given|1|Z|2|") || held.startsWith("packaged|0|A|10|"), qPrintable(held));
    }

    // A change from the cloud reaches both terminals; the other terminal is closed and started
    // again, and then its waiter sends it another change stamped in that very second (the master
    // gets that row as it came, a tie the cloud's change wins). The terminal takes the waiter's
    // change as its own, made now by its clock: later than the cloud's, it stands on every view.
    void aTieAfterARestartEndsTheSameEverywhere()
    {
        const qint64 second = QDateTime::currentSecsSinceEpoch() - 60;
        std::unique_ptr<Terminal> master, other;
        QString order;
        holdTheDemoPoint(&master, kTerminalA, &other, kTerminalB, &order);
        if (QTest::currentTestFailed())
            return;
        QJsonObject fromCloud = cloudRow("order", order);
        fromCloud.insert("status", "packaged");
        fromCloud.insert("comment", "CA-107");
        fromCloud.insert("number_guests", 3);
        fromCloud.insert("updated_at", second);
        writeElsewhere("order", {fromCloud});
        QVERIFY(master->exchange());
        QVERIFY(other->exchange());

        auto restarted = std::make_unique<Terminal>();
        QVERIFY(restarted->startAgainFrom(*other, m_cloud->host(), kTerminalB));
        other.reset();
        const QJsonObject waiters{{"uuid", order}, {"status", "given"}, {"is_closed", 1}, {"closed_at", second},
                                  {"comment", "WB-107"}, {"number_guests", 6}, {"updated_at", second},
                                  {"updated_by", 5}};
        QVERIFY(restarted->receive({{"order", QJsonArray{waiters}}}, EntitiesUpdater::Journal::Own));
        QVERIFY(master->receive({{"order", QJsonArray{waiters}}}));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(master->exchange());
            QVERIFY(restarted->exchange());
        }

        const QString fields = QStringLiteral("status, is_closed, comment, number_guests");
        const QString expected = QStringLiteral("given|1|WB-107|6");
        QCOMPARE(master->held(order, fields), expected);
        QCOMPARE(restarted->held(order, fields), expected);
        QVERIFY(master->held(order, "updated_at").toLongLong() > second);
        QCOMPARE(restarted->held(order, "updated_at"), master->held(order, "updated_at"));
        const QJsonObject cloud = cloudRow("order", order);
        QCOMPARE(cloud["status"].toString(), QStringLiteral("given"));
        QCOMPARE(cloud["comment"].toString(), QStringLiteral("WB-107"));
    }

    // The cloud's change reaches both terminals; the other terminal then holds no note of its
    // changes (it was kept by an earlier version, which noted nothing, or the note was pruned),
    // and its waiter sends it another change stamped in that very second. The terminal
    // takes it as its own change, made now by its clock, and answers "ok": every view ends on it.
    void aWaitersChangeOverASecondWithoutANoteStands()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 second = now - 60;
        std::unique_ptr<Terminal> master, other;
        QString order;
        holdTheDemoPoint(&master, kTerminalA, &other, kTerminalB, &order);
        if (QTest::currentTestFailed())
            return;
        // An order last changed before that second.
        for (Terminal *t : {master.get(), other.get()}) {
            t->db.use();
            QVERIFY(t->db.execAll(
                {QStringLiteral("UPDATE `order` SET updated_at = %1 WHERE uuid = '%2'").arg(second - 100).arg(order)}));
        }
        QJsonObject fromCloud = cloudRow("order", order);
        fromCloud.insert("status", "packaged");
        fromCloud.insert("comment", "CA-107");
        fromCloud.insert("number_guests", 3);
        fromCloud.insert("updated_at", second);
        writeElsewhere("order", {fromCloud});
        QVERIFY(master->exchange());
        QVERIFY(other->exchange());
        QCOMPARE(other->held(order, "comment"), QStringLiteral("CA-107"));

        other->db.use();
        QVERIFY(other->db.execAll({QStringLiteral("DELETE FROM change_base")}));
        const QJsonObject waiters{{"uuid", order}, {"status", "given"}, {"comment", "WB-107"},
                                  {"number_guests", 6}, {"updated_at", second}, {"updated_by", 5}};
        QVERIFY(other->receive({{"order", QJsonArray{waiters}}}, EntitiesUpdater::Journal::Own));
        QCOMPARE(other->unsent(), 1);
        QVERIFY(master->receive(other->takeBatch(), true));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(master->exchange());
            QVERIFY(other->exchange());
        }

        const QString fields = QStringLiteral("status, comment, number_guests");
        const QString expected = QStringLiteral("given|WB-107|6");
        QCOMPARE(master->held(order, fields), expected);
        QCOMPARE(other->held(order, fields), expected);
        QVERIFY(other->held(order, "updated_at").toLongLong() >= now);
        QCOMPARE(master->held(order, "updated_at"), other->held(order, "updated_at"));
        const QJsonObject cloud = cloudRow("order", order);
        QCOMPARE(cloud["status"].toString(), QStringLiteral("given"));
        QCOMPARE(cloud["comment"].toString(), QStringLiteral("WB-107"));
    }
};

QTEST_GUILESS_MAIN(TestCloudTies)
#include "tst_cloudties.moc"
