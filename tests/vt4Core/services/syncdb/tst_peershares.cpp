// What one host with several addresses can take from a terminal program on 127.0.0.1 when it
// keeps at it: the sockets waiting for a handshake, the places of registered peers and of
// waiter clients, and the lost peers the terminal dials again. The host speaks from many
// loopback addresses and opens again every link the terminal closes; a peer and a waiter from
// a new address must still be served, during the flood and after it.

#include "rawwebsocket.h"
#include "terminalprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <functional>
#include <memory>

namespace {

constexpr int kWait = 60000; // an upper bound on waits, never a pass condition

QStringList addresses(int subnet, int count, int first = 1)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("127.0.%1.%2").arg(subnet).arg(first + i));
    return list;
}

// The links a hostile host keeps open, worked on a thread of their own so that the test's
// probes meet them as a terminal would: every link the terminal closes is opened again soon
// after, introducing itself anew (`hello`, given the link's number and how many times it was
// opened; none: a silent link), and `beat` goes out on every open link every second.
class Flood
{
public:
    using Message = std::function<QJsonObject(int link, int generation)>;

    Flood(quint16 port, const QStringList &sources, int perSource, Message hello = {}, Message beat = {})
    {
        auto *worker = new Worker;
        worker->port = port;
        worker->hello = std::move(hello);
        worker->beat = std::move(beat);
        worker->stop = &m_stop;
        worker->attempts = &m_attempts;
        for (const QString &source : sources) {
            for (int i = 0; i < perSource; ++i)
                worker->links.push_back({source, 0, nullptr, 0});
        }
        worker->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::started, worker, &Worker::pass);
        QObject::connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
        m_thread.start();
    }
    ~Flood() { stop(); }

    // Closes every link and waits for the thread.
    void stop()
    {
        m_stop = true;
        m_thread.wait();
    }
    int attempts() const { return m_attempts; }

private:
    struct Link
    {
        QString source;
        int generation = 0;
        std::unique_ptr<RawWebSocket> socket;
        qint64 closedAt = 0;
    };

    class Worker : public QObject
    {
    public:
        quint16 port = 0;
        Message hello;
        Message beat;
        std::vector<Link> links;
        std::atomic<bool> *stop = nullptr;
        std::atomic<int> *attempts = nullptr;
        QElapsedTimer clock;
        qint64 lastBeat = 0;

        void pass()
        {
            if (!clock.isValid())
                clock.start();
            for (int i = 0; i < int(links.size()) && !*stop; ++i) {
                Link &link = links[size_t(i)];
                if (link.socket && link.socket->isClosed()) {
                    link.socket.reset();
                    link.closedAt = clock.elapsed();
                }
                // A closed link comes back a little later, as a host that keeps at it would.
                if (!link.socket && clock.elapsed() - link.closedAt >= 100) {
                    auto socket = std::make_unique<RawWebSocket>();
                    const bool opened = socket->open(QHostAddress(link.source), port, 5000);
                    ++*attempts;
                    if (opened) {
                        if (hello)
                            socket->send(hello(i, link.generation));
                        ++link.generation;
                        link.socket = std::move(socket);
                    } else {
                        link.closedAt = clock.elapsed();
                    }
                }
            }
            if (beat && clock.elapsed() - lastBeat >= 1000) {
                lastBeat = clock.elapsed();
                for (int i = 0; i < int(links.size()); ++i) {
                    if (links[size_t(i)].socket)
                        links[size_t(i)].socket->send(beat(i, links[size_t(i)].generation - 1));
                }
            }
            if (*stop) {
                links.clear();
                thread()->quit();
                return;
            }
            QTimer::singleShot(20, this, &Worker::pass);
        }
    };

    QThread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_attempts = 0;
};

int numberIn(const QString &answer, int field)
{
    return answer.section(QLatin1Char(' '), field, field).toInt();
}

} // namespace

class TestPeerShares : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // One terminal with the default places (64 peers, 64 waiters) and the default handshake
    // time-out; user 1, so the flood's peers (user 9) leave it master.
    std::unique_ptr<TerminalProcess> a;
    int m_probe = 0;

    // Waiter links of the probes, kept alive by heartbeats.
    QList<std::pair<QPointer<RawWebSocket>, QString>> m_beating;
    QTimer m_heart;

    std::unique_ptr<RawWebSocket> link(const QString &source)
    {
        auto socket = std::make_unique<RawWebSocket>();
        return socket->open(QHostAddress(source), a->port()) ? std::move(socket) : nullptr;
    }

    // A peer that got the terminal's handshake back; null otherwise.
    std::unique_ptr<RawWebSocket> peer(const QString &source, const QString &id)
    {
        auto socket = link(source);
        if (!socket)
            return nullptr;
        socket->send(peerHandshake(id, 9));
        if (socket->waitFor([](const QJsonObject &m) { return m.value("type") == QLatin1String("handshake"); }, 20000)
                .isEmpty())
            return nullptr;
        return socket;
    }

    // A waiter that the terminal lists among its devices and keeps; null otherwise.
    std::unique_ptr<RawWebSocket> waiter(const QString &source, const QString &id)
    {
        auto socket = link(source);
        if (!socket)
            return nullptr;
        socket->send(waiterHandshake(id));
        m_beating.append({socket.get(), id});
        if (!QTest::qWaitFor([&] { return socket->isClosed() || a->ask("devices").contains(id); }, 20000)
            || socket->isClosed())
            return nullptr;
        return socket;
    }

    // A peer and a waiter from a new address are both served.
    bool newcomersServed(const QString &source)
    {
        const QString tag = QString::number(++m_probe);
        const auto p = peer(source, QStringLiteral("probe%1-pk").arg(tag));
        const auto w = waiter(source, QStringLiteral("wt-probe%1").arg(tag));
        m_beating.clear();
        return p && w;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
        a = std::make_unique<TerminalProcess>(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(a->start(m_root.filePath("a"), QStringLiteral("u-a"), 1, freeTcpPort(), freeUdpPort()));
        QObject::connect(&m_heart, &QTimer::timeout, this, [this] {
            for (const auto &[socket, id] : std::as_const(m_beating)) {
                if (socket)
                    socket->send(heartbeat(id));
            }
        });
        m_heart.start(1000);
    }

    void cleanup()
    {
        m_beating.clear();
        QVERIFY(a->waitFor("state", "state 1 0", kWait));
        QVERIFY(a->waitFor("clients", "clients 0", kWait));
    }

    void cleanupTestCase() { a.reset(); }

    // Silent sockets from several addresses, each opened again when closed, fill the sockets
    // waiting for a handshake (8 per address, 32 in all); a new address still gets in, every
    // time, and at once after the flood.
    void pendingSocketsFromSeveralAddresses_data()
    {
        QTest::addColumn<int>("sources");
        QTest::newRow("four addresses") << 4;
        QTest::newRow("six addresses") << 6;
    }

    void pendingSocketsFromSeveralAddresses()
    {
        QFETCH(int, sources);
        Flood flood(a->port(), addresses(1, sources), 8);
        // Every link has had its first try: the terminal's table is full.
        QVERIFY(QTest::qWaitFor([&] { return flood.attempts() >= 8 * sources; }, kWait));
        for (int round = 0; round < 3; ++round)
            QVERIFY2(newcomersServed(QStringLiteral("127.0.9.1")), qPrintable(QStringLiteral("round %1").arg(round)));
        flood.stop();
        QVERIFY(newcomersServed(QStringLiteral("127.0.9.2")));
    }

    // Peers from sixteen addresses, each refused or sent away one coming back with a new
    // identity, never hold more than the 64 places; a new address takes the place of one of
    // theirs, and the device list keeps only the registered ones.
    void registeredPeersAreCappedAndShared()
    {
        const QStringList hosts = addresses(2, 16);
        Flood flood(a->port(), hosts, 5, [](int link, int generation) {
            return peerHandshake(QStringLiteral("flood%1g%2-pk").arg(link).arg(generation), 9);
        });
        // Every flood link has had its try, and refused ones have come back.
        int most = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                most = qMax(most, numberIn(a->ask("state"), 2));
                return most > 64 || flood.attempts() >= 80 + 16;
            },
            kWait));
        QCOMPARE(most, 64);
        QCOMPARE(a->ask("state"), QStringLiteral("state 1 64"));

        const auto newcomer = peer(QStringLiteral("127.0.9.3"), QStringLiteral("newcomer-pk"));
        QVERIFY(newcomer);
        const auto w = waiter(QStringLiteral("127.0.9.4"), QStringLiteral("wt-newcomer"));
        QVERIFY(w);
        const int later = flood.attempts();
        QVERIFY(QTest::qWaitFor([&] { return flood.attempts() >= later + 32; }, kWait));
        QVERIFY(!newcomer->isClosed());
        QCOMPARE(a->ask("state"), QStringLiteral("state 1 64"));
        // 64 peers and one waiter, no row of a peer sent away.
        QCOMPARE(a->ask("devices").section(QLatin1Char(' '), 1).split(QLatin1Char(',')).size(), 65);

        flood.stop();
        QVERIFY(a->waitFor("state", "state 1 1", kWait));
        QCOMPARE(a->ask("devices"), QStringLiteral("devices newcomer-pk,wt-newcomer"));
        QVERIFY(newcomersServed(QStringLiteral("127.0.9.5")));
    }

    // Peers or waiters of many addresses holding one place each (one host with 70 addresses)
    // fill the places. None of them gives a place up: one alone on its address keeps it, and
    // one from a new address is refused "busy" while the places stay so held (nothing without
    // a shared secret tells the host's entries from the point's own). Once the host lets go,
    // newcomers get in.
    void entriesAloneOnTheirAddressesKeepTheirPlaces_data()
    {
        QTest::addColumn<bool>("waiters");
        QTest::newRow("peers") << false;
        QTest::newRow("waiters") << true;
    }

    void entriesAloneOnTheirAddressesKeepTheirPlaces()
    {
        QFETCH(bool, waiters);
        const QString aloneId = waiters ? QStringLiteral("wt-alone") : QStringLiteral("alone-pk");
        const auto alone = waiters ? waiter(QStringLiteral("127.0.9.6"), aloneId) : peer(QStringLiteral("127.0.9.6"), aloneId);
        QVERIFY(alone);
        // Worked on the flood's thread: captures by value only.
        const auto id = [waiters](int link, int generation) {
            return QString::fromLatin1(waiters ? "wt-single%1g%2" : "single%1g%2-pk").arg(link).arg(generation);
        };
        Flood::Message hello = [waiters, id](int link, int generation) {
            return waiters ? waiterHandshake(id(link, generation)) : peerHandshake(id(link, generation), 9);
        };
        Flood::Message beat;
        if (waiters)
            beat = [id](int link, int generation) { return heartbeat(id(link, generation)); };
        const auto held = [&] { return waiters ? numberIn(a->ask("clients"), 1) : numberIn(a->ask("state"), 2); };
        Flood flood(a->port(), addresses(3, 70), 1, hello, beat);
        int most = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                most = qMax(most, held());
                return most > 64 || flood.attempts() >= 70 + 20;
            },
            kWait));
        QCOMPARE(most, 64);
        QCOMPARE(held(), 64);
        QVERIFY(!alone->isClosed());
        QVERIFY(a->ask("devices").contains(aloneId));

        const auto late = link(QStringLiteral("127.0.9.10"));
        QVERIFY(late);
        late->send(waiters ? waiterHandshake(QStringLiteral("wt-late")) : peerHandshake(QStringLiteral("late-pk"), 9));
        QVERIFY(late->waitForClose(kWait));
        QCOMPARE(late->closeCode(), 1008);
        QCOMPARE(late->closeReason(), QStringLiteral("busy"));
        QVERIFY(!alone->isClosed());

        flood.stop();
        QVERIFY(newcomersServed(QStringLiteral("127.0.9.11")));
    }

    // One address holding every waiter place with heartbeats does not keep a waiter of another
    // address out; its own new waiters are refused while the other stays.
    void waiterPlacesFromOneAddress()
    {
        Flood flood(
            a->port(), addresses(4, 1), 64,
            [](int link, int generation) { return waiterHandshake(QStringLiteral("wt-flood%1g%2").arg(link).arg(generation)); },
            [](int link, int generation) { return heartbeat(QStringLiteral("wt-flood%1g%2").arg(link).arg(generation)); });
        QVERIFY(a->waitFor("clients", "clients 64", kWait));

        const auto w = waiter(QStringLiteral("127.0.9.7"), QStringLiteral("wt-real"));
        QVERIFY(w);
        const int later = flood.attempts();
        QVERIFY(QTest::qWaitFor([&] { return flood.attempts() >= later + 8; }, kWait));
        QVERIFY(!w->isClosed());
        QCOMPARE(a->ask("clients"), QStringLiteral("clients 64"));
        const auto p = peer(QStringLiteral("127.0.9.8"), QStringLiteral("real-pk"));
        QVERIFY(p);

        flood.stop();
        QVERIFY(a->waitFor("clients", "clients 1", kWait));
        QVERIFY(newcomersServed(QStringLiteral("127.0.9.9")));
    }

    // A terminal that is not master dials its lost peers again; peers that come and go with
    // ever new identities leave it at most as many to dial as it has places for peers.
    void lostPeersToDialAreCapped()
    {
        TerminalProcess b(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(b.start(m_root.filePath("b"), QStringLiteral("u-b"), 5, freeTcpPort(), freeUdpPort(), {"--max-peers", "8"}));
        const auto reconnects = [&b] {
            const QString entries = b.ask("reconnects").section(QLatin1Char(' '), 1);
            return entries.isEmpty() ? 0 : int(entries.split(QLatin1Char(',')).size());
        };
        for (int round = 0; round < 3; ++round) {
            // Every one of them outranks b: b is no longer master and dials them when lost.
            Flood flood(b.port(), addresses(5, 4), 2, [round](int link, int) {
                QJsonObject hello = peerHandshake(QStringLiteral("r%1p%2-pk").arg(round).arg(link), 0);
                return hello;
            });
            QVERIFY(b.waitFor("state", "state 0 8", kWait));
            flood.stop();
            QVERIFY(b.waitFor("state", "state 1 0", kWait));
            QVERIFY2(reconnects() <= 8, qPrintable(b.ask("reconnects")));
        }
        QCOMPARE(reconnects(), 8);
    }
};

QTEST_GUILESS_MAIN(TestPeerShares)
#include "tst_peershares.moc"
