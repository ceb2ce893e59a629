// One place's quick changes of an order, then another place's change of it some seconds on: a
// waiter of either terminal or a terminal's own flows change the order several times within one
// second, and then the other terminal (a flow of its own, its pack, a flow that sets nothing,
// its waiter) or the cloud's back office changes it. Every view and the cloud end on the later
// change, or on one whole change where the two fall in one second, and none holds a time past
// the latest change made. Two terminals with real point.db files and the cloud simulator on
// loopback, kept for every case, each case with an order of its own; the rows pass between the
// terminals as the local network passes them.

#include "cloudsimulatorprocess.h"
#include "cloudterminal.h"
#include "services/syncdb/asynchttpreply.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString kMaster = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
const QString kOther = QStringLiteral("00000000-0000-4000-8000-0000000000bb");
const QString kBackOffice = QStringLiteral("00000000-0000-4000-8000-0000000000cc");

// Who makes the quick changes.
enum class Burst { WaiterOfTheMaster, WaiterOfTheOther, MastersFlows, OthersFlows };
// What changes the order next, on the terminal the quick changes were not made on (or in the
// cloud).
enum class Then { Flow, Pack, PackUnseen, Nothing, Waiter, Cloud };

const QString kFields = QStringLiteral("status, comment, number_guests, updated_at");

} // namespace

Q_DECLARE_METATYPE(Burst)
Q_DECLARE_METATYPE(Then)

class TestLaterChanges : public QObject
{
    Q_OBJECT

    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    std::unique_ptr<CloudTerminal> m_master;
    std::unique_ptr<CloudTerminal> m_other;

    std::unique_ptr<CloudTerminal> terminal(const QString &uuid) { return startedTerminal(*m_cloud, uuid); }
    QJsonObject cloudRow(const QString &uuid) { return cloudRowOf(*m_cloud, QStringLiteral("order"), uuid); }
    // The fields of the order, "|" between them, "-" for none.
    static QString held(CloudTerminal &t, const QString &uuid) { return orderFields(t, uuid, kFields); }
    QString inTheCloud(const QString &uuid) { return cloudOrderFields(*m_cloud, uuid, kFields); }
    // The rows `from` journalled since it last passed them on, as the other terminal gets them:
    // the master journals the other's onward for the cloud.
    bool pass(CloudTerminal &from)
    {
        if (&from == m_master.get())
            return m_other->receive(m_master->takeBatch(false), false);
        return m_master->receive(m_other->takeBatch(), true);
    }
    // A change of the order on `at`: through a waiter linked to it, or by its own flows.
    static bool change(CloudTerminal &at, bool waiter, const QString &uuid, const QJsonObject &fields, qint64 time)
    {
        if (waiter) {
            QJsonObject row = fields;
            row.insert("uuid", uuid);
            row.insert("updated_at", time);
            row.insert("updated_by", 5);
            return at.receive({{"order", QJsonArray{row}}}, EntitiesUpdater::Journal::Own);
        }
        return at.change(uuid, [&fields, time](Order &order) { setOrderFields(order, fields, time); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationVersion("1.0.0");
        QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
        m_cloud = startedCloud();
        QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
        m_master = terminal(kMaster);
        QVERIFY(m_master);
        m_other = terminal(kOther);
        QVERIFY(m_other);
    }
    void cleanup() { AsyncHttpReply::failPending(); }
    void cleanupTestCase()
    {
        m_master.reset();
        m_other.reset();
    }

    void laterChangeStandsEverywhere_data()
    {
        QTest::addColumn<Burst>("burst");
        QTest::addColumn<int>("changes");
        QTest::addColumn<Then>("then");
        QTest::addColumn<int>("after"); // seconds after the quick changes' second
        const struct
        {
            Burst burst;
            const char *name;
        } bursts[] = {{Burst::WaiterOfTheMaster, "a waiter of the master"},
                      {Burst::WaiterOfTheOther, "a waiter of the other terminal"},
                      {Burst::MastersFlows, "the master's flows"},
                      {Burst::OthersFlows, "the other terminal's flows"}};
        const struct
        {
            Then then;
            const char *name;
        } thens[] = {{Then::Flow, "a flow"},
                     {Then::Pack, "the pack"},
                     {Then::PackUnseen, "the pack before the quick changes reached it"},
                     {Then::Nothing, "a flow that sets nothing"},
                     {Then::Waiter, "a waiter"},
                     {Then::Cloud, "the back office"}};
        // Two, three, five and ten changes, and a stream, in turn: each next change meets each.
        const int counts[] = {2, 3, 5, 10, 30};
        int turn = 0;
        for (const auto &b : bursts) {
            ++turn;
            for (const auto &t : thens) {
                const int n = counts[turn++ % 5];
                // The same second, the next, and the last two a change dated one second on per
                // quick change would have reached.
                QList<int> afters{0, 1};
                for (const int late : {n - 1, n}) {
                    if (!afters.contains(late))
                        afters.append(late);
                }
                for (const int after : std::as_const(afters)) {
                    QTest::addRow("%s, %d changes; %s %d s on", b.name, n, t.name, after)
                        << b.burst << n << t.then << after;
                }
            }
        }
    }

    void laterChangeStandsEverywhere()
    {
        QFETCH(Burst, burst);
        QFETCH(int, changes);
        QFETCH(Then, then);
        QFETCH(int, after);
        const QJsonObject made = m_cloud->control("POST", "/__control/demo-order", {{"menu_ids", QJsonArray{5}}});
        const QString order = made.value("uuid").toString();
        QVERIFY(!order.isEmpty());
        QVERIFY(m_master->exchange());
        QVERIFY(m_other->exchange());
        const QString base = held(*m_master, order);
        QVERIFY2(base.startsWith(QStringLiteral("created|")), qPrintable(base));
        QCOMPARE(held(*m_other, order), base);
        const QStringList was = base.split(QLatin1Char('|'));

        CloudTerminal &quick = burst == Burst::WaiterOfTheMaster || burst == Burst::MastersFlows ? *m_master : *m_other;
        CloudTerminal &next = &quick == m_master.get() ? *m_other : *m_master;
        const bool byWaiter = burst == Burst::WaiterOfTheMaster || burst == Burst::WaiterOfTheOther;
        qint64 second = was.at(3).toLongLong() + 2;
        // Guests tapped down, the comment set by the first change only: the later of two changes
        // is never the greater, and the first one's field stays.
        // Made on the order as it was: the quick changes reach that terminal after it.
        const bool unseen = then == Then::PackUnseen;
        // A waiter's changes taken by the terminal's clock may span two seconds on a busy machine:
        // the order as each left it, and when.
        QList<QPair<qint64, QString>> taken;
        for (int i = 0; i < changes; ++i) {
            QJsonObject fields{{"number_guests", 40 - i}};
            if (i == 0)
                fields.insert("comment", "Bz");
            QVERIFY(change(quick, byWaiter, order, fields, second));
            if (byWaiter) {
                const QString now = held(quick, order);
                taken.append({now.section(QLatin1Char('|'), 3).toLongLong(), now.section(QLatin1Char('|'), 1, 2)});
            }
            // A stream goes on as the journal's batches take it.
            if (changes < 10 && !unseen)
                QVERIFY(pass(quick));
        }
        if (changes >= 10 && !unseen)
            QVERIFY(pass(quick));
        const QString burstEnd = QStringLiteral("created|Bz|%1").arg(40 - changes + 1);
        QCOMPARE(held(quick, order).section(QLatin1Char('|'), 0, 2), burstEnd);
        if (!unseen)
            QCOMPARE(held(next, order).section(QLatin1Char('|'), 0, 2), burstEnd);

        // A waiter's changes are taken by the terminal's clock: the next change is dated from the
        // second they were taken in.
        if (byWaiter)
            second = held(quick, order).section(QLatin1Char('|'), 3).toLongLong();
        const qint64 at = second + after;
        QString expected;
        switch (then) {
        case Then::Flow:
            QVERIFY(change(next, false, order, {{"comment", "Oa"}}, at));
            QVERIFY(pass(next));
            expected = QStringLiteral("created|Oa|%1").arg(40 - changes + 1);
            break;
        case Then::Pack:
            QVERIFY(change(next, false, order, {{"status", "packaged"}}, at));
            QVERIFY(pass(next));
            expected = QStringLiteral("packaged|Bz|%1").arg(40 - changes + 1);
            break;
        case Then::PackUnseen:
            QVERIFY(change(next, false, order, {{"status", "packaged"}}, at));
            QVERIFY(pass(quick));
            QVERIFY(pass(next));
            // Of one second, two places' changes: the pack stands whole, over the order as it was
            // when that second began.
            if (after == 0) {
                QString before = was.at(1) + QLatin1Char('|') + was.at(2);
                for (const auto &[time, fields] : std::as_const(taken)) {
                    if (time < second)
                        before = fields;
                }
                expected = QStringLiteral("packaged|") + before;
            } else {
                expected = QStringLiteral("packaged|Bz|%1").arg(40 - changes + 1);
            }
            break;
        case Then::Nothing:
            QVERIFY(change(next, false, order, {}, at));
            QVERIFY(pass(next));
            expected = burstEnd;
            break;
        case Then::Waiter:
            QVERIFY(change(next, true, order, {{"comment", "Oa"}}, at));
            QVERIFY(pass(next));
            // Taken by that terminal's clock, on the order as it holds it: it stands.
            expected = QStringLiteral("created|Oa|%1").arg(40 - changes + 1);
            break;
        case Then::Cloud: {
            // The back office changes what the cloud holds once the quick changes reached it.
            QVERIFY(m_master->exchange());
            QVERIFY(m_other->exchange());
            QVERIFY(m_master->exchange());
            QCOMPARE(inTheCloud(order).section(QLatin1Char('|'), 0, 2), burstEnd);
            QJsonObject row = cloudRow(order);
            row.insert("comment", "Oa");
            row.insert("updated_at", at);
            m_cloud->control("POST", "/__control/rows",
                             {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{row}}, {"terminal", kBackOffice}});
            expected = QStringLiteral("created|Oa|%1").arg(40 - changes + 1);
            break;
        }
        }
        for (int i = 0; i < 2; ++i) {
            QVERIFY(m_master->exchange());
            QVERIFY(m_other->exchange());
        }

        const QString ended = held(*m_master, order);
        QCOMPARE(held(*m_other, order), ended);
        QCOMPARE(inTheCloud(order), ended);
        const QString values = ended.section(QLatin1Char('|'), 0, 2);
        QCOMPARE(values, expected);
        // The time of the latest change made, on every view (a waiter's, of the clock that took
        // it).
        const qint64 endedAt = ended.section(QLatin1Char('|'), 3).toLongLong();
        if (then == Then::Waiter)
            QVERIFY2(endedAt >= second && endedAt <= std::max(at, QDateTime::currentSecsSinceEpoch()), qPrintable(ended));
        else
            QCOMPARE(endedAt, at);
    }
};

QTEST_GUILESS_MAIN(TestLaterChanges)
#include "tst_laterchanges.moc"
