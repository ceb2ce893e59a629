// Discovery announcements from one host on the point's network, from one address or many,
// against a terminal program on 127.0.0.1: the dials they cause stay few and slow, its
// descriptors stay few, a linked terminal keeps syncing, a lost one is dialled again, a
// terminal started meanwhile is linked with every one, and the terminal quits at once.

#include "segment.h"
#include "terminalprocess.h"

#include "services/syncdb/websocket/websocketbeacon.h"
#include "services/syncdb/websocket/websocketpeer.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkDatagram>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr int kWait = 30000; // an upper bound on waits, never a pass condition

const WebSocketPeer::Options kDefaults;

QStringList addresses(int first, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("127.0.0.%1").arg(first + i));
    return list;
}

int number(const QString &answer)
{
    return answer.section(QLatin1Char(' '), 1).toInt();
}

// Servers standing for the hosts the announcements name, counting the terminal's dials by the
// address dialled. Holding, each connection stays open and silent (the dial waits for its
// handshake); otherwise it is reset at once (the dial fails at once).
class DialTarget : public QObject
{
public:
    // The servers go first: their connections report their end to the counts.
    ~DialTarget() override { m_servers.clear(); }

    bool listen(int ports, bool hold)
    {
        m_hold = hold;
        for (int i = 0; i < ports; ++i) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::AnyIPv4, 0))
                return false;
            QTcpServer *raw = server.get();
            connect(raw, &QTcpServer::newConnection, this, [this, raw] {
                while (QTcpSocket *socket = raw->nextPendingConnection())
                    take(socket);
            });
            m_ports.append(raw->serverPort());
            m_servers.push_back(std::move(server));
        }
        return true;
    }

    QList<quint16> ports() const { return m_ports; }
    int total() const { return m_total; }
    int mostOpen() const { return m_mostOpen; }
    int mostOpenToOneAddress() const { return m_mostOpenToOne; }
    QSet<QString> addressesDialled() const { return m_addresses; }

private:
    void take(QTcpSocket *socket)
    {
        ++m_total;
        m_addresses.insert(socket->localAddress().toString());
        if (!m_hold) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        const QString to = socket->localAddress().toString();
        m_mostOpen = qMax(m_mostOpen, ++m_open);
        m_mostOpenToOne = qMax(m_mostOpenToOne, ++m_openTo[to]);
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket, to] {
            --m_open;
            --m_openTo[to];
            socket->deleteLater();
        });
    }

    bool m_hold = true;
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    QList<quint16> m_ports;
    int m_total = 0;
    int m_open = 0;
    int m_mostOpen = 0;
    int m_mostOpenToOne = 0;
    QHash<QString, int> m_openTo;
    QSet<QString> m_addresses;
};

// Announcements of `ports` sent to a discovery port from each of `sources` in turn, a burst
// every few milliseconds for as long as the object lives.
class Flood
{
public:
    Flood(quint16 discovery, const QStringList &sources, const QList<quint16> &ports)
        : m_discovery(discovery), m_ports(ports), m_wanted(sources.size())
    {
        for (const QString &source : sources) {
            auto socket = std::make_unique<QUdpSocket>();
            if (socket->bind(QHostAddress(source), 0))
                m_sockets.push_back(std::move(socket));
        }
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (int i = 0; i < 10; ++i, ++m_sent) {
                const qsizetype n = qsizetype(m_sockets.size());
                const quint16 port = m_ports.at((m_sent / n) % m_ports.size());
                m_sockets.at(size_t(m_sent % n))->writeDatagram(WebSocketBeacon::datagram(port), QHostAddress::LocalHost,
                                                                m_discovery);
            }
        });
        m_clock.start();
        m_timer.start(5);
    }

    bool ready() const { return qsizetype(m_sockets.size()) == m_wanted && !m_ports.isEmpty(); }
    qint64 sent() const { return m_sent; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    quint16 m_discovery;
    QList<quint16> m_ports;
    qsizetype m_wanted;
    std::vector<std::unique_ptr<QUdpSocket>> m_sockets;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_sent = 0;
};

// A Flood from a thread of its own: it goes on while the test waits outside the event loop
// (a terminal starting).
class FloodThread : public QThread
{
public:
    FloodThread(quint16 discovery, const QStringList &sources, const QList<quint16> &ports)
        : m_discovery(discovery), m_sources(sources), m_ports(ports)
    {
        start();
    }
    ~FloodThread() override
    {
        quit();
        wait();
    }

    bool ready() const
    {
        return QTest::qWaitFor([this] { return m_ready.load() != 0; }, kWait) && m_ready.load() > 0;
    }
    qint64 sent() const { return m_sent.load(); }

protected:
    void run() override
    {
        Flood flood(m_discovery, m_sources, m_ports);
        QTimer count;
        QObject::connect(&count, &QTimer::timeout, [&] { m_sent.store(flood.sent()); });
        count.start(20);
        m_ready.store(flood.ready() ? 1 : -1);
        exec();
    }

private:
    quint16 m_discovery;
    QStringList m_sources;
    QList<quint16> m_ports;
    std::atomic<int> m_ready{0};
    std::atomic<qint64> m_sent{0};
};

// Three terminals of a point on one segment: p (the master, logging) and q linked, and n, the
// newcomer, started later.
struct ThreeTerminals
{
    quint16 pDiscovery = freeUdpPort();
    quint16 qDiscovery = freeUdpPort();
    quint16 nDiscovery = freeUdpPort();
    Segment segment;
    TerminalProcess p{buildPath(VT_TEST_TERMINAL_BIN)};
    TerminalProcess q{buildPath(VT_TEST_TERMINAL_BIN)};
    TerminalProcess n{buildPath(VT_TEST_TERMINAL_BIN)};
    QString dir;
    QStringList options;

    // Starts p and q with `terminalOptions` in folders under `root`; true once they are linked.
    bool linkPair(const QString &root, const QStringList &terminalOptions)
    {
        dir = root;
        options = terminalOptions;
        return segment.add(pDiscovery) && segment.add(qDiscovery) && segment.add(nDiscovery)
            && p.start(dir + "p", QStringLiteral("u-p"), 1, freeTcpPort(), pDiscovery, options + QStringList{"--logs"})
            && q.start(dir + "q", QStringLiteral("u-q"), 2, freeTcpPort(), qDiscovery, options)
            && p.waitFor("state", "state 1 1", kWait) && q.waitFor("state", "state 0 1", kWait);
    }

    bool startNewcomer() { return n.start(dir + "n", QStringLiteral("u-n"), 3, freeTcpPort(), nDiscovery, options); }
};

} // namespace

class TestAnnounceFlood : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    quint16 m_discovery = 0;
    // The terminal under the flood (the master), and a terminal of the point linked to it that
    // hears nothing of the flood. a's silent dials wait for their handshake all along: none is
    // given up and made again while the servers count them.
    std::unique_ptr<TerminalProcess> a;
    std::unique_ptr<TerminalProcess> b;
    quint16 m_bPort = 0;
    int m_orders = 0;

    bool startB()
    {
        b = std::make_unique<TerminalProcess>(buildPath(VT_TEST_TERMINAL_BIN));
        return b->start(m_root.filePath("b"), QStringLiteral("u-b"), 2, m_bPort, freeUdpPort(), {"--ping-ms", "1000"});
    }

    // b writes a change, and a has it.
    bool changeSyncs()
    {
        const QString uuid = QStringLiteral("o-flood-%1").arg(++m_orders);
        const QString stamp = QString::number(1000 + m_orders);
        return b->ask(QStringLiteral("order %1 new %2").arg(uuid, stamp)) == QLatin1String("ok")
            && a->waitFor(QStringLiteral("get ") + uuid, QStringLiteral("order %1 new %2").arg(uuid, stamp), kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
        m_discovery = freeUdpPort();
        a = std::make_unique<TerminalProcess>(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(a->start(m_root.filePath("a"), QStringLiteral("u-a"), 1, freeTcpPort(), m_discovery,
                         {"--ping-ms", "1000", "--reconnect-ms", "300", "--logs", "--handshake-ms", "600000"}));
        m_bPort = reservedTcpPort();
        QVERIFY(startB());
        // b announces on a discovery port of its own: one announcement makes a dial it.
        QUdpSocket say;
        QVERIFY(say.bind(QHostAddress::LocalHost, 0));
        say.writeDatagram(WebSocketBeacon::datagram(m_bPort), QHostAddress::LocalHost, m_discovery);
        QVERIFY(a->waitFor("state", "state 1 1", kWait));
        QVERIFY(b->waitFor("state", "state 0 1", kWait));
    }

    void cleanupTestCase()
    {
        b.reset();
        a.reset();
    }

    // Dials that are never answered stay few, in all and to each announcing address, and so
    // do the terminal's descriptors; the linked terminal's changes still arrive.
    void pendingDialsStayFew_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<int>("ports");
        QTest::newRow("many ports from one address") << addresses(2, 1) << 40;
        QTest::newRow("many addresses") << addresses(3, 40) << 2;
    }

    void pendingDialsStayFew()
    {
        QFETCH(QStringList, sources);
        QFETCH(int, ports);
        DialTarget target;
        QVERIFY(target.listen(ports, true));
        const int fdsBefore = number(a->ask("fds"));
        QVERIFY(fdsBefore > 0);

        Flood flood(m_discovery, sources, target.ports());
        QVERIFY(flood.ready());
        QVERIFY(changeSyncs());
        int mostFds = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                mostFds = qMax(mostFds, number(a->ask("fds")));
                return flood.sent() >= 4000;
            },
            kWait * 4));
        QVERIFY(target.total() > 0);
        QVERIFY2(target.mostOpen() <= kDefaults.maxAnnouncedDials, qPrintable(QString::number(target.mostOpen())));
        QVERIFY2(target.mostOpenToOneAddress() <= kDefaults.maxAnnouncedDialsPerSource,
                 qPrintable(QString::number(target.mostOpenToOneAddress())));
        // A few more for what the terminal opens of its own (its log and database files).
        QVERIFY2(mostFds <= fdsBefore + kDefaults.maxAnnouncedDials + 8,
                 qPrintable(QStringLiteral("%1 -> %2").arg(fdsBefore).arg(mostFds)));
        QCOMPARE(a->ask("state"), QStringLiteral("state 1 1"));
        QVERIFY(changeSyncs());
    }

    // Dials that fail at once are begun a few times a second at most, whatever the flood; it is
    // told of in a line now and then, and a lost peer is dialled again meanwhile.
    void failingDialsAreFewASecond()
    {
        DialTarget target;
        QVERIFY(target.listen(4, false));
        const qsizetype linesBefore = a->console().size();
        Flood flood(m_discovery, addresses(50, 40), target.ports());
        QVERIFY(flood.ready());

        b->kill();
        QVERIFY(a->waitFor("state", "state 1 0", kWait));
        QVERIFY(startB());
        QVERIFY(a->waitFor("state", "state 1 1", kWait));
        QVERIFY(changeSyncs());
        QVERIFY(QTest::qWaitFor([&] { return flood.sent() >= 6000; }, kWait * 4));

        // Generous: twice the rate, and a second more, over the time the flood ran.
        const double seconds = double(flood.elapsedMs()) / 1000.0;
        const double bound = 2 * kDefaults.announcedDialsPerSecond * (seconds + 1);
        QVERIFY(target.total() > 0);
        QVERIFY2(target.total() <= bound,
                 qPrintable(QStringLiteral("%1 dials in %2 s for %3 announcements").arg(target.total()).arg(seconds).arg(flood.sent())));

        // Told of within a line's interval (the last line may be that recent), a line at a time.
        const auto told = [&] {
            qsizetype lines = 0;
            for (const QString &line : a->console().mid(linesBefore))
                lines += line.contains(QLatin1String("op=discover status=dropped"));
            return lines;
        };
        QVERIFY(QTest::qWaitFor([&] { return told() >= 1; }, kWait));
        QVERIFY2(told() <= flood.elapsedMs() / 10000 + 2, qPrintable(QString::number(told())));
    }

    // Newcomers heard at once, more than a second's dials, while one address floods: each is
    // dialled in its turn, the flood's address taking only its share.
    void newcomersAreDialledInTurn()
    {
        DialTarget target;
        QVERIFY(target.listen(40, false));
        Flood flood(m_discovery, addresses(150, 1), target.ports());
        QVERIFY(flood.ready());
        QVERIFY(QTest::qWaitFor([&] { return target.addressesDialled().contains(QStringLiteral("127.0.0.150")); }, kWait));

        const QStringList newcomers = addresses(160, 8);
        std::vector<std::unique_ptr<QUdpSocket>> speakers;
        for (const QString &source : newcomers) {
            speakers.push_back(std::make_unique<QUdpSocket>());
            QVERIFY(speakers.back()->bind(QHostAddress(source), 0));
            speakers.back()->writeDatagram(WebSocketBeacon::datagram(target.ports().first()), QHostAddress::LocalHost,
                                           m_discovery);
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QSet<QString> dialled = target.addressesDialled();
                return std::all_of(newcomers.begin(), newcomers.end(), [&](const QString &address) { return dialled.contains(address); });
            },
            kWait));
    }

    // A terminal started while a terminal of the point is flooded, from many addresses or from
    // the newcomer's own, is linked with every terminal while the flood lasts, and its changes
    // reach each: the flooded one hears of it from the other and announces itself.
    void newcomerIsLinkedWithAllDuringAFlood_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::newRow("many addresses") << addresses(200, 40);
        QTest::newRow("the newcomer's own address") << QStringList{QStringLiteral("127.0.0.1")};
    }

    void newcomerIsLinkedWithAllDuringAFlood()
    {
        QFETCH(QStringList, sources);
        static int rows = 0;
        ThreeTerminals point;
        QVERIFY(point.linkPair(m_root.filePath(QStringLiteral("segment%1/").arg(++rows)),
                               {"--ping-ms", "1000", "--announce-ms", "1000"}));
        TerminalProcess &p = point.p;
        TerminalProcess &q = point.q;
        TerminalProcess &n = point.n;

        DialTarget target;
        QVERIFY(target.listen(4, false));
        FloodThread flood(point.pDiscovery, sources, target.ports());
        QVERIFY(flood.ready());
        // p's list of announcements is full before the newcomer announces itself.
        QVERIFY(!p.waitForLine({"op=discover status=dropped"}, kWait).isEmpty());
        const qint64 sentBefore = flood.sent();
        QVERIFY(point.startNewcomer());
        QVERIFY(n.waitFor("state", "state 0 2", kWait));
        QVERIFY(p.waitFor("state", "state 1 2", kWait));
        QVERIFY(q.waitFor("state", "state 0 2", kWait));
        QCOMPARE(n.ask("order o-newcomer new 1001"), QStringLiteral("ok"));
        QVERIFY(p.waitFor("get o-newcomer", "order o-newcomer new 1001", kWait));
        QVERIFY(q.waitFor("get o-newcomer", "order o-newcomer new 1001", kWait));
        QVERIFY2(flood.sent() > sentBefore + 1000, qPrintable(QStringLiteral("%1 -> %2").arg(sentBefore).arg(flood.sent())));
    }

    // A newcomer that cannot hear through a flood (it is flooded too), or that no terminal
    // hears (every other one is flooded), is linked with every terminal once the flood ends:
    // within the held announcements' wait, a dial's handshake time-out and an announcement
    // interval of its end.
    void linkedOnceAFloodOnBothEndsEnds_data()
    {
        QTest::addColumn<QString>("flooded"); // the flooded terminals, by letter
        QTest::newRow("the newcomer and the master") << "pn";
        QTest::newRow("every terminal but the newcomer") << "pq";
    }

    void linkedOnceAFloodOnBothEndsEnds()
    {
        QFETCH(QString, flooded);
        constexpr int kHeldMs = 10000; // how long an announcement waits for its dial at most
        constexpr int kAnnounceMs = 2000;
        constexpr int kHandshakeMs = 2000;
        // For a machine busy with other tests; the terminals' own bounds are the rest.
        constexpr int kSlackMs = 20000;
        static int rows = 0;
        ThreeTerminals point;
        QVERIFY(point.linkPair(m_root.filePath(QStringLiteral("ends%1/").arg(++rows)),
                               {"--ping-ms", "1000", "--announce-ms", QString::number(kAnnounceMs), "--handshake-ms",
                                QString::number(kHandshakeMs)}));
        TerminalProcess &p = point.p;
        TerminalProcess &q = point.q;
        TerminalProcess &n = point.n;

        DialTarget target;
        QVERIFY(target.listen(4, false));
        std::vector<std::unique_ptr<FloodThread>> floods;
        int firstSource = 20;
        for (const QChar terminal : flooded) {
            const quint16 discovery = terminal == QLatin1Char('p') ? point.pDiscovery
                                      : terminal == QLatin1Char('q') ? point.qDiscovery
                                                                     : point.nDiscovery;
            floods.push_back(std::make_unique<FloodThread>(discovery, addresses(firstSource, 40), target.ports()));
            firstSource += 40;
            QVERIFY(floods.back()->ready());
        }
        QVERIFY(!p.waitForLine({"op=discover status=dropped"}, kWait).isEmpty());
        QVERIFY(point.startNewcomer());
        // A spared terminal links the newcomer at once; then several announcements go unheard.
        if (!flooded.contains(QLatin1Char('q')))
            QVERIFY(n.waitFor("state", "state 0 1", kWait));
        QTest::qWait(3 * kAnnounceMs);

        const QString before = n.ask("state");
        floods.clear();
        QElapsedTimer sinceTheEnd;
        sinceTheEnd.start();
        QVERIFY(n.waitFor("state", "state 0 2", kWait * 2));
        QVERIFY(p.waitFor("state", "state 1 2", kWait));
        QVERIFY(q.waitFor("state", "state 0 2", kWait));
        const qint64 took = sinceTheEnd.elapsed();
        qInfo("newcomer at the flood's end: %s; linked with all %lld ms after it", qPrintable(before), took);
        QVERIFY2(took <= kHeldMs + kHandshakeMs + kAnnounceMs + kSlackMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QCOMPARE(n.ask("order o-after-flood new 1002"), QStringLiteral("ok"));
        QVERIFY(p.waitFor("get o-after-flood", "order o-after-flood new 1002", kWait));
    }

    // With dials waiting for their handshake and the flood going on, a quit takes no longer
    // than a quit at rest.
    void quitsAtOnceDuringAFlood()
    {
        DialTarget target;
        QVERIFY(target.listen(2, true));
        Flood flood(m_discovery, addresses(100, 40), target.ports());
        QVERIFY(flood.ready());
        QVERIFY(QTest::qWaitFor([&] { return target.total() >= 2; }, kWait));
        QElapsedTimer quitting;
        quitting.start();
        QVERIFY2(a->quit(kWait), qPrintable(QStringLiteral("still running after %1 ms").arg(quitting.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestAnnounceFlood)
#include "tst_announceflood.moc"
