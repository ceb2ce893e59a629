// Changes one place makes of one record one after another within one second: a waiter's through
// the terminal it is linked to, or a terminal's own flows. Each is made on the one before it, so
// every view and the cloud end on the record as that place left it: the later change stands,
// and of two fields both. Two terminals with real point.db files, the cloud simulator on
// loopback, the rows passed between the terminals as the local network passes them.

#include "cloudsimulatorprocess.h"
#include "cloudterminal.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/syncdb/shared/changebases.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QString kMaster = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kOther = QStringLiteral("00000000-0000-4000-8000-0000000000bb");

// Who makes the two changes.
enum class Place { WaiterOfTheOther, WaiterOfTheMaster, MastersFlows };

const QString kFields = QStringLiteral("status, comment, number_guests, updated_at");

QJsonObject withTime(QJsonObject fields, const QString &uuid, qint64 time)
{
    fields.insert("uuid", uuid);
    fields.insert("updated_at", time);
    return fields;
}

} // namespace

Q_DECLARE_METATYPE(Place)

class TestOnePlaceChanges : public QObject
{
    Q_OBJECT

    std::unique_ptr<CloudSimulatorProcess> m_cloud;

    std::unique_ptr<CloudTerminal> terminal(const QString &uuid) { return startedTerminal(*m_cloud, uuid); }
    QJsonObject cloudRow(const QString &uuid) { return cloudRowOf(*m_cloud, QStringLiteral("order"), uuid); }
    // The fields of the order, "|" between them, "-" for none.
    static QString held(CloudTerminal &t, const QString &uuid) { return orderFields(t, uuid, kFields); }
    QString inTheCloud(const QString &uuid) { return cloudOrderFields(*m_cloud, uuid, kFields); }
    // The master and the other terminal, and an order of the point still created.
    void twoTerminals(std::unique_ptr<CloudTerminal> *master, std::unique_ptr<CloudTerminal> *other, QString *order)
    {
        *master = terminal(kMaster);
        QVERIFY(*master);
        *other = terminal(kOther);
        QVERIFY(*other);
        *order = mainScalar("SELECT uuid FROM `order` WHERE status = 'created' ORDER BY number LIMIT 1").toString();
        QVERIFY(!order->isEmpty());
    }
    // A change of the order as `place` makes it, passed to the other terminal as the local
    // network does.
    static bool make(Place place, CloudTerminal &master, CloudTerminal &other, const QJsonObject &change)
    {
        switch (place) {
        case Place::WaiterOfTheOther:
            return other.receive({{"order", QJsonArray{change}}}, false, EntitiesUpdater::Journal::Own)
                && master.receive(other.takeBatch(), true);
        case Place::WaiterOfTheMaster:
            return master.receive({{"order", QJsonArray{change}}}, false, EntitiesUpdater::Journal::Own)
                && other.receive(master.takeBatch(false), false);
        case Place::MastersFlows:
            return master.change(change.value("uuid").toString(),
                                 [&change](Order &order) {
                                     setOrderFields(order, change, change.value("updated_at").toInteger());
                                 })
                && other.receive(master.takeBatch(false), false);
        }
        return false;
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

    void laterChangeStandsEverywhere_data()
    {
        QTest::addColumn<Place>("place");
        QTest::addColumn<QJsonObject>("first");
        QTest::addColumn<QJsonObject>("second");
        // The order as it should end: status, comment, guests.
        QTest::addColumn<QString>("expected");
        // The order's previous change is more than a week old: no note of it is kept.
        QTest::addColumn<bool>("weekOld");
        const QJsonObject w9{{"comment", "W9"}};
        const QJsonObject w10{{"comment", "W10"}};
        const QJsonObject five{{"number_guests", 5}};
        const QJsonObject four{{"number_guests", 4}};
        const QJsonObject wa{{"comment", "Wa"}};
        const QJsonObject packed{{"status", "packaged"}};
        const struct
        {
            Place place;
            const char *name;
        } places[] = {{Place::WaiterOfTheOther, "a waiter of the other terminal"},
                      {Place::WaiterOfTheMaster, "a waiter of the master"},
                      {Place::MastersFlows, "the master's flows"}};
        for (const auto &p : places) {
            QTest::addRow("%s: a lower comment", p.name) << p.place << w9 << w10 << "created|W10|" << false;
            QTest::addRow("%s: a lower number of guests", p.name) << p.place << five << four << "created||4" << false;
            QTest::addRow("%s: two fields", p.name) << p.place << wa << four << "created|Wa|4" << false;
            QTest::addRow("%s: two fields of an order a week old", p.name) << p.place << wa << four << "created|Wa|4"
                                                                            << true;
        }
        QTest::addRow("the master's flows: a comment, then the status")
            << Place::MastersFlows << wa << packed << "packaged|Wa|" << false;
    }

    void laterChangeStandsEverywhere()
    {
        QFETCH(Place, place);
        QFETCH(QJsonObject, first);
        QFETCH(QJsonObject, second);
        QFETCH(QString, expected);
        QFETCH(bool, weekOld);
        std::unique_ptr<CloudTerminal> master, other;
        QString order;
        twoTerminals(&master, &other, &order);
        if (QTest::currentTestFailed())
            return;
        if (weekOld) {
            const qint64 long_ago = QDateTime::currentSecsSinceEpoch() - ChangeBases::kKeptSeconds - 86400;
            for (CloudTerminal *t : {master.get(), other.get()}) {
                t->db.use();
                QVERIFY(t->db.execAll({QStringLiteral("UPDATE `order` SET updated_at = %1 WHERE uuid = '%2'").arg(long_ago).arg(order),
                                       QStringLiteral("DELETE FROM change_base")}));
            }
        }
        const QString before = held(*master, order);
        const QStringList was = before.split(QLatin1Char('|'));
        // The fields the changes leave keep what the order held.
        QStringList want = expected.split(QLatin1Char('|'));
        for (int i = 0; i < want.size(); ++i) {
            if (want[i].isEmpty())
                want[i] = was.at(i);
        }

        const qint64 at = QDateTime::currentSecsSinceEpoch() - 60;
        QVERIFY(make(place, *master, *other, withTime(first, order, at)));
        QVERIFY(make(place, *master, *other, withTime(second, order, at)));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(master->exchange());
            QVERIFY(other->exchange());
        }

        const QString ended = held(*master, order);
        QCOMPARE(ended.section(QLatin1Char('|'), 0, 2), want.join(QLatin1Char('|')));
        QCOMPARE(held(*other, order), ended);
        QCOMPARE(inTheCloud(order), ended);
        // Of the second it was made in (a waiter's, taken by the terminal's clock): no time ahead
        // of the clock.
        const qint64 endedAt = ended.section(QLatin1Char('|'), 3).toLongLong();
        if (place == Place::MastersFlows)
            QCOMPARE(endedAt, at);
        else
            QVERIFY2(endedAt > at && endedAt <= QDateTime::currentSecsSinceEpoch(), qPrintable(ended));
    }

    // A waiter's new order built on the handheld before it was sent (made a few seconds before
    // its creating row's time), then two more changes of it in that second, one request each:
    // every view and the cloud end on the last, with the first change's field kept.
    void aNewRecordAndItsNextChangesStand_data()
    {
        QTest::addColumn<bool>("toTheMaster");
        QTest::addColumn<bool>("whole"); // the creating row carries every column, or a few
        QTest::addColumn<int>("builtBefore");
        for (const bool toTheMaster : {false, true}) {
            for (const bool whole : {false, true}) {
                for (const int before : {1, 5}) {
                    QTest::addRow("%s, %s creating row made %d s before", toTheMaster ? "to the master" : "to the other",
                                  whole ? "a whole" : "a sparse", before)
                        << toTheMaster << whole << before;
                }
            }
        }
    }
    void aNewRecordAndItsNextChangesStand()
    {
        QFETCH(bool, toTheMaster);
        QFETCH(bool, whole);
        QFETCH(int, builtBefore);
        auto master = terminal(kMaster);
        QVERIFY(master);
        auto other = terminal(kOther);
        QVERIFY(other);
        const QString order = QStringLiteral("5d0c1a52-0e0e-4000-8000-00000000e001");
        const qint64 at = QDateTime::currentSecsSinceEpoch() - 30;
        QJsonObject creating{{"uuid", order},           {"status", "created"}, {"number_guests", 2},
                             {"comment", "W0"},         {"created_at", at - builtBefore},
                             {"updated_at", at},        {"updated_by", 5}};
        if (whole) {
            master->db.use();
            Order template_;
            {
                QSqlQuery q(QSqlDatabase::database());
                QVERIFY(q.exec("SELECT * FROM `order` ORDER BY number LIMIT 1") && q.next());
                template_.fromRow(q);
            }
            QJsonObject row = template_.toJson();
            for (auto it = creating.constBegin(); it != creating.constEnd(); ++it)
                row.insert(it.key(), it.value());
            row.insert("number", "950");
            row.insert("is_closed", false);
            creating = row;
        }
        const Place place = toTheMaster ? Place::WaiterOfTheMaster : Place::WaiterOfTheOther;
        QVERIFY(make(place, *master, *other, creating));
        QVERIFY(make(place, *master, *other, withTime({{"number_guests", 5}}, order, at)));
        QVERIFY(make(place, *master, *other, withTime({{"comment", "W2"}}, order, at)));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(master->exchange());
            QVERIFY(other->exchange());
        }
        const QString ended = held(*master, order);
        QCOMPARE(ended.section(QLatin1Char('|'), 0, 2), QStringLiteral("created|W2|5"));
        // Taken by the terminal's clock.
        const qint64 endedAt = ended.section(QLatin1Char('|'), 3).toLongLong();
        QVERIFY2(endedAt >= at && endedAt <= QDateTime::currentSecsSinceEpoch(), qPrintable(ended));
        QCOMPARE(held(*other, order), ended);
        QCOMPARE(inTheCloud(order), ended);
    }

    // A waiter's change sent again (its answer was lost) after a later change of that second,
    // its own or another waiter's of the same terminal: it repeats that change, which keeps its
    // place, is journalled once and lands over nothing made after it.
    void aChangeSentAgainChangesNothingAfterIt_data()
    {
        QTest::addColumn<bool>("toTheMaster");
        QTest::addColumn<bool>("byAnotherWaiter"); // the change in between
        for (const bool toTheMaster : {false, true}) {
            for (const bool another : {false, true}) {
                QTest::addRow("%s, the change in between by %s", toTheMaster ? "to the master" : "to the other",
                              another ? "another waiter" : "the same waiter")
                    << toTheMaster << another;
            }
        }
    }
    void aChangeSentAgainChangesNothingAfterIt()
    {
        QFETCH(bool, toTheMaster);
        QFETCH(bool, byAnotherWaiter);
        std::unique_ptr<CloudTerminal> master, other;
        QString order;
        twoTerminals(&master, &other, &order);
        if (QTest::currentTestFailed())
            return;
        const qint64 at = QDateTime::currentSecsSinceEpoch() - 30;
        QJsonObject c1 = withTime({{"comment", "W9"}}, order, at);
        c1.insert("updated_by", 5);
        QJsonObject c2 = withTime({{"comment", "W10"}}, order, at);
        c2.insert("updated_by", byAnotherWaiter ? 6 : 5);
        const Place place = toTheMaster ? Place::WaiterOfTheMaster : Place::WaiterOfTheOther;
        CloudTerminal &linked = toTheMaster ? *master : *other;
        QVERIFY(make(place, *master, *other, c1));
        QVERIFY(make(place, *master, *other, c2));
        const int journalled = linked.held("SELECT count(*) FROM sync").toInt();
        QVERIFY(make(place, *master, *other, c1));
        QCOMPARE(linked.held("SELECT count(*) FROM sync").toInt(), journalled);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(master->exchange());
            QVERIFY(other->exchange());
        }
        const QString ended = held(*master, order);
        QCOMPARE(ended.section(QLatin1Char('|'), 1, 1), QStringLiteral("W10"));
        QCOMPARE(held(*other, order), ended);
        QCOMPARE(inTheCloud(order), ended);
    }
};

QTEST_GUILESS_MAIN(TestOnePlaceChanges)
#include "tst_oneplacechanges.moc"
