// Three terminals of a point, p the master: n reaches q but not p (a switch or a firewall
// between them). n takes q for its master, but q journals nothing for the cloud: n's changes
// stay unsent at n while only q holds them, and once n reaches p every one of them goes to p,
// which journals it for the cloud, not only the newest of n's journal.

#include "segment.h"
#include "terminalprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWait = 120000; // an upper bound on waits, never a pass condition
constexpr int kChanges = 250;

QString orderUuid(int i)
{
    return QStringLiteral("o-n-%1").arg(i);
}

// The order uuids of the batches a terminal journalled for the cloud.
QSet<QString> journalledOrders(TerminalProcess &terminal)
{
    QSet<QString> uuids;
    for (const QJsonObject &batch : terminal.backsyncs()) {
        for (const QJsonValue &row : batch.value("order").toArray())
            uuids.insert(row.toObject().value("uuid").toString());
    }
    return uuids;
}

} // namespace

class TestUnreachedMaster : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    }

    void changesMadeApartFromTheMasterReachItWhole()
    {
        QTemporaryDir root;
        const quint16 pDiscovery = freeUdpPort();
        const quint16 qDiscovery = freeUdpPort();
        const quint16 nDiscovery = freeUdpPort();
        Segment segment;
        QVERIFY(segment.add(pDiscovery) && segment.add(qDiscovery) && segment.add(nDiscovery));
        segment.keepApart(nDiscovery, pDiscovery);
        // Announcements come often: a terminal missing a link its peer names announces itself.
        const QStringList options{"--announce-ms", "1000", "--ping-ms", "2000"};
        TerminalProcess p(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess q(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess n(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(p.start(root.filePath("p"), QStringLiteral("u-p"), 1, freeTcpPort(), pDiscovery, options));
        QVERIFY(q.start(root.filePath("q"), QStringLiteral("u-q"), 2, freeTcpPort(), qDiscovery, options));
        QVERIFY(p.waitFor("state", "state 1 1", kWait));
        QVERIFY(n.start(root.filePath("n"), QStringLiteral("u-n"), 3, freeTcpPort(), nDiscovery,
                        options + QStringList{"--logs"}));
        // n's master is q, the best it reaches; q's is p.
        QVERIFY(n.waitFor("state", "state 0 1", kWait));
        QVERIFY(q.waitFor("state", "state 0 2", kWait));

        for (int i = 0; i < kChanges; ++i)
            QCOMPARE(n.ask(QStringLiteral("order %1 packaged %2").arg(orderUuid(i)).arg(1000 + i)), QStringLiteral("ok"));
        QVERIFY(q.waitFor("count order", QStringLiteral("count %1").arg(kChanges), kWait));
        // q answered as a terminal that journals nothing for the cloud: n keeps every change
        // unsent, to upload it itself or to send it to the master.
        QVERIFY(!n.waitForLine({"op=answer", "reason=not-journalled"}, kWait).isEmpty());
        QCOMPARE(n.ask("unsent"), QStringLiteral("unsent %1").arg(kChanges));
        QCOMPARE(p.ask("count order"), QStringLiteral("count 0"));
        QCOMPARE(n.ask("state"), QStringLiteral("state 0 1"));

        segment.join(nDiscovery, pDiscovery);
        QVERIFY(n.waitFor("state", "state 0 2", kWait));
        QVERIFY(p.waitFor("count order", QStringLiteral("count %1").arg(kChanges), kWait));
        QTRY_COMPARE_WITH_TIMEOUT(journalledOrders(p).size(), kChanges, kWait);
        const QSet<QString> journalled = journalledOrders(p);
        for (int i = 0; i < kChanges; ++i)
            QVERIFY2(journalled.contains(orderUuid(i)), qPrintable(orderUuid(i)));
        // The master answered for them: n leaves them to it.
        QVERIFY(n.waitFor("unsent", "unsent 0", kWait));
        QCOMPARE(p.ask(QStringLiteral("get ") + orderUuid(0)), QStringLiteral("order %1 packaged 1000").arg(orderUuid(0)));

        // Commands that come in one write all run, the quit after the answer too.
        QCOMPARE(n.ask("unsent\nquit"), QStringLiteral("unsent 0"));
        QVERIFY(n.ended(kWait));
    }
};

QTEST_GUILESS_MAIN(TestUnreachedMaster)
#include "tst_unreachedmaster.moc"
