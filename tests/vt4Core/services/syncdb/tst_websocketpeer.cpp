// The peer mesh in one process: discovery datagrams, handshake and registration, the master
// election, hostile sockets, reconnection and the front that builds the mesh. Everything on
// 127.0.0.1 with the interfaces' broadcasts off.

#include "../../models/modeltestsupport.h"
#include "lanrelay.h"
#include "loopbackpeer.h"
#include "rawwebsocket.h"
#include "russiantext.h"

#include "appenv.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "services/env/configs/localsyncconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/websocket/websocketbeacon.h"
#include "services/syncdb/websocket/websocketpeer.h"
#include "services/syncdb/websocket/websockettaskbuilder.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QJsonArray>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>

#include <algorithm>
#include <functional>

using ModelTest::LogCapture;

namespace {

int scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

QString text(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool isSyncRequest(const QJsonObject &m)
{
    return m.value("type") == QLatin1String("request") && m.value("cmd") == QLatin1String("sync");
}

// The entity uuids of a "sync" request's order rows, in order.
QStringList orderUuids(const QJsonObject &request)
{
    QStringList uuids;
    const QJsonArray rows = request.value("payload").toObject().value("data").toObject().value("order").toArray();
    for (const QJsonValue &row : rows)
        uuids.append(row.toObject().value("uuid").toString());
    return uuids;
}

// Whether each "sync" request a link received carried the catch-up mark, in order.
QList<bool> catchUpMarks(const RawWebSocket &link)
{
    QList<bool> marks;
    for (const QJsonObject &m : link.messages()) {
        if (isSyncRequest(m))
            marks.append(WebSocketTaskBuilder::isCatchUp(m));
    }
    return marks;
}

// A journal row of the order `entity`, its body padded to a fixed length.
Sync orderRow(const QString &entity, int updatedAt)
{
    Sync row;
    row.uuid = QStringLiteral("row-") + entity;
    row.entity_uuid = entity;
    row.name = QStringLiteral("order");
    row.body = QJsonObject{{"uuid", entity}, {"updated_at", updatedAt}, {"comment", QString(40, QLatin1Char('x'))}};
    return row;
}

// A raw socket on the terminal's server at `port` that has sent `handshake` (closed when the
// server could not be reached).
std::unique_ptr<RawWebSocket> rawPeer(quint16 port, const QJsonObject &handshake)
{
    auto link = std::make_unique<RawWebSocket>();
    if (link->open(QHostAddress::LocalHost, port))
        link->send(handshake);
    return link;
}

// A handshake time-out short enough to wait for.
void shortHandshake(WebSocketPeer::Options &options)
{
    options.handshakeTimeoutMs = 500;
}

// Pings far enough apart that a raw test link, read by this process's busy event loop, never
// misses three in a row; the pongs that confirm batches come this often.
constexpr int kConfirmingPingMs = 2000;

// The environment of terminal `uuid` of point `point` in domain "cafe", with its user id.
void holdTerminal(AppEnv &env, const QString &uuid, int userId, int point = 7)
{
    env.terminalUuid.set(uuid);
    env.domain.set(QStringLiteral("cafe"));
    PointConfig pointConfig;
    pointConfig.id = point;
    env.pointConfig.set(pointConfig);
    TermianlConfig terminal;
    terminal.user_id = userId;
    terminal.terminalName = uuid;
    env.terminalConfig.set(terminal);
}

// One terminal: its environment, facade and mesh.
struct Terminal
{
    std::unique_ptr<AppEnv> env;
    std::unique_ptr<LogicService> logic;
    std::unique_ptr<WebSocketPeer> peer;

    Terminal(const QString &uuid, int userId, quint16 port, quint16 discovery, int point = 7, int pingIntervalMs = 0,
             const std::function<void(WebSocketPeer::Options &)> &tune = {})
    {
        env = std::make_unique<AppEnv>();
        holdTerminal(*env, uuid, userId, point);
        logic = std::make_unique<LogicService>(env.get());
        WebSocketPeer::Options options = loopbackPeerOptions(port, discovery);
        // A raw peer's handshake shares this process's event loop with the terminal, which a
        // busy machine may turn late: the tests that close silent sockets make it short.
        options.handshakeTimeoutMs = 30000;
        options.reconnectIntervalMs = 200;
        if (pingIntervalMs > 0)
            options.pingIntervalMs = pingIntervalMs;
        if (tune)
            tune(options);
        peer = std::make_unique<WebSocketPeer>(env.get(), logic.get(), options);
    }
    ~Terminal()
    {
        peer.reset();
        logic.reset();
        env.reset();
    }
};

} // namespace

class TestWebSocketPeer : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    quint16 m_discovery = 0;

    // A raw socket connected to the terminal's server.
    std::unique_ptr<QWebSocket> dial(quint16 port)
    {
        auto socket = std::make_unique<QWebSocket>();
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        if (!QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 30000))
            return nullptr;
        return socket;
    }

    // What one link of a raw peer brought: the sync requests before a batch published once the
    // peer confirmed what it was sent; the link goes once that batch is confirmed too.
    // `say`: what the raw peer sends after its handshake.
    QList<QStringList> linkOnce(WebSocketPeer &peer, const QJsonObject &hello, const QString &fresh,
                                const QList<QJsonObject> &say = {})
    {
        const QString id = hello.value("from").toString();
        auto link = std::make_unique<RawWebSocket>();
        if (!link->open(QHostAddress::LocalHost, peer.port()))
            return {{"no link"}};
        link->send(hello);
        for (const QJsonObject &message : say)
            link->send(message);
        if (!QTest::qWaitFor([&] { return peer.peerIds().size() == 1 && peer.missedBatches(id) == 0; }, 30000))
            return {{"not confirmed"}};
        peer.publish({orderRow(fresh, 2000)});
        if (link->waitFor([&](const QJsonObject &m) { return isSyncRequest(m) && orderUuids(m) == QStringList{fresh}; })
                .isEmpty())
            return {{"no fresh batch"}};
        if (!QTest::qWaitFor([&] { return peer.missedBatches(id) == 0; }, 30000))
            return {{"fresh batch not confirmed"}};
        QList<QStringList> brought;
        for (const QJsonObject &m : link->messages()) {
            if (isSyncRequest(m) && orderUuids(m) != QStringList{fresh})
                brought.append(orderUuids(m));
        }
        return brought;
    }

    QJsonObject handshake(const QString &from, int userId) const
    {
        return {{"type", "handshake"}, {"from", from}, {"role", "peer"}, {"terminal_user_id", userId},
                {"short_name", "pk"}, {"long_name", "package"}, {"terminal_name", "raw"}, {"domain", "cafe"},
                {"point_id", 7}, {"port", 1}};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
    }

    void init() { m_discovery = freeUdpPort(); }

    void cleanupTestCase() { m_db.reset(); }

    // ---- beacon -------------------------------------------------------------------------

    void datagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("port");
        QTest::newRow("VTPEER:3000") << QByteArray("VTPEER:3000") << 3000;
        QTest::newRow("VTPEER:65535") << QByteArray("VTPEER:65535") << 65535;
        QTest::newRow("zero") << QByteArray("VTPEER:0") << 0;
        QTest::newRow("letters") << QByteArray("VTPEER:abc") << 0;
        QTest::newRow("overflow") << QByteArray("VTPEER:70000") << 0;
        QTest::newRow("sign") << QByteArray("VTPEER:+3000") << 0;
        QTest::newRow("blank") << QByteArray("VTPEER: 3000") << 0;
        QTest::newRow("empty port") << QByteArray("VTPEER:") << 0;
        QTest::newRow("other protocol") << QByteArray("HELLO") << 0;
    }

    void datagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, port);
        QCOMPARE(int(WebSocketBeacon::announcedPort(datagram)), port);
        if (port)
            QCOMPARE(WebSocketBeacon::datagram(quint16(port)), datagram);
    }

    // Two programs on one machine share the discovery port; both hear a third one's
    // announcement, and neither reports its own.
    void beaconsShareThePort()
    {
        WebSocketBeacon a(m_discovery, 4000);
        WebSocketBeacon b(m_discovery, 4001);
        a.setInterfaceBroadcasts(false);
        b.setInterfaceBroadcasts(false);
        QSignalSpy heardByA(&a, &WebSocketBeacon::peerDiscovered);
        QSignalSpy heardByB(&b, &WebSocketBeacon::peerDiscovered);
        a.start();
        QVERIFY(a.isListening());
        b.start(); // announces 4001: a hears it, b ignores its own
        QVERIFY(b.isListening());
        QTRY_VERIFY(!heardByA.isEmpty());
        QCOMPARE(heardByA.first().at(0).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(heardByA.first().at(1).toInt(), 4001);
        QUdpSocket sender;
        sender.writeDatagram("VTPEER:4002", QHostAddress(QStringLiteral("127.255.255.255")), m_discovery);
        sender.writeDatagram("VTPEER:abc", QHostAddress(QStringLiteral("127.255.255.255")), m_discovery);
        QTRY_VERIFY(heardByB.size() >= 1);
        QTRY_VERIFY(heardByA.size() >= 2);
        for (const auto &args : std::as_const(heardByB))
            QCOMPARE(args.at(1).toInt(), 4002);
    }

    // ---- election -----------------------------------------------------------------------

    void election_data()
    {
        QTest::addColumn<QList<int>>("ids"); // the local id first
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("winner");
        QTest::newRow("local 3, peers 5 and 7") << QList<int>{3, 5, 7} << QStringList{"c", "a", "b"} << 0;
        QTest::newRow("peers 1 and 5 outrank 3") << QList<int>{3, 1, 5} << QStringList{"c", "a", "b"} << 1;
        QTest::newRow("negative peer never wins") << QList<int>{3, -1} << QStringList{"c", "a"} << 0;
        QTest::newRow("negative local loses to any id") << QList<int>{-1, 9} << QStringList{"a", "b"} << 1;
        QTest::newRow("tie: smaller identity") << QList<int>{2, 2} << QStringList{"b-pk", "a-pk"} << 1;
        QTest::newRow("tr master 0 ties 0: smaller identity") << QList<int>{0, 0, 4} << QStringList{"a", "b", "c"} << 0;
        QTest::newRow("all negative: smaller identity") << QList<int>{-1, -5} << QStringList{"z", "y"} << 1;
    }

    void election()
    {
        QFETCH(QList<int>, ids);
        QFETCH(QStringList, names);
        QFETCH(int, winner);
        QList<QPair<qint32, QString>> candidates;
        for (int i = 0; i < ids.size(); ++i)
            candidates.append({ids.at(i), names.at(i)});
        QCOMPARE(WebSocketPeer::electMaster(candidates), winner);
    }

    // A full table is shared between source addresses: which entry a newcomer takes, if any.
    void fairShares_data()
    {
        QTest::addColumn<QStringList>("hosts"); // the holders' addresses, oldest entry first
        QTest::addColumn<QString>("newcomer");
        QTest::addColumn<bool>("keepLastOnes");
        QTest::addColumn<int>("victim");
        const QStringList oneHost{"a", "a", "a"};
        QTest::newRow("one address holds all: its oldest goes") << oneHost << "b" << true << 0;
        QTest::newRow("the address holding all is refused") << oneHost << "a" << true << -1;
        QTest::newRow("empty table") << QStringList() << "a" << true << -1;
        const QStringList singles{"a", "b", "c"};
        QTest::newRow("only entries: kept") << singles << "d" << true << -1;
        QTest::newRow("only entries of waiting sockets: oldest goes") << singles << "d" << false << 0;
        const QStringList pair{"a", "b", "a"};
        QTest::newRow("one fewer than the most: no trading places") << pair << "b" << true << -1;
        QTest::newRow("one fewer than the most, waiting sockets") << pair << "b" << false << 0;
        QTest::newRow("ties for most: the older entry of theirs") << QStringList{"c", "b", "a", "b", "a"} << "d" << true << 1;
        QTest::newRow("many addresses of one each, one of three") << QStringList{"x", "y", "z", "z", "w", "z"} << "v" << true << 2;
    }

    void fairShares()
    {
        QFETCH(QStringList, hosts);
        QFETCH(QString, newcomer);
        QFETCH(bool, keepLastOnes);
        QFETCH(int, victim);
        QList<WebSocketPeer::Holder> holders;
        for (int i = 0; i < hosts.size(); ++i)
            holders.append({hosts.at(i), 100 + i});
        QCOMPARE(WebSocketPeer::fairVictim(holders, newcomer, keepLastOnes), victim);
    }

    // ---- mesh ---------------------------------------------------------------------------

    // A registration or a loss announces only the rows whose master mark changes (and the
    // newcomer's own): the device list's work does not grow with the number of peers.
    void registrationAndLossTouchOnlyChangedRows()
    {
        // No pings: their pongs would refresh rows while the test counts.
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 3600000);
        a.peer->run();
        std::vector<std::unique_ptr<QWebSocket>> crowd;
        for (int i = 0; i < 12; ++i) {
            crowd.push_back(dial(a.peer->port()));
            QVERIFY(crowd.back());
            crowd.back()->sendTextMessage(text(handshake(QStringLiteral("c%1-pk").arg(i), 10 + i)));
        }
        QTRY_COMPARE(a.peer->peerIds().size(), 12);
        QVERIFY(a.peer->isMaster());

        QSignalSpy devices(a.peer.get(), &WebSocketPeer::heartbitDevice);
        QSignalSpy gone(a.peer.get(), &WebSocketPeer::deviceDisconnected);
        const auto announced = [&devices] {
            QList<QPair<QString, bool>> rows;
            for (const auto &args : std::as_const(devices)) {
                const LocalDevice device = args.first().value<LocalDevice>();
                rows.append({device.uuid, device.is_master});
            }
            devices.clear();
            return rows;
        };
        using Rows = QList<QPair<QString, bool>>;
        const auto join = [&](const QString &id, int user) {
            auto socket = dial(a.peer->port());
            if (socket)
                socket->sendTextMessage(text(handshake(id, user)));
            return socket;
        };

        auto plain = join("plain-pk", 40);
        QTRY_COMPARE(a.peer->peerIds().size(), 13);
        QCOMPARE(announced(), (Rows{{"plain-pk", false}}));

        auto second = join("second-pk", 2);
        QTRY_COMPARE(a.peer->peerIds().size(), 14);
        QCOMPARE(announced(), (Rows{{"second-pk", true}}));
        QVERIFY(!a.peer->isMaster());

        auto first = join("first-pk", 1);
        QTRY_COMPARE(a.peer->peerIds().size(), 15);
        QCOMPARE(announced(), (Rows{{"second-pk", false}, {"first-pk", true}}));

        first->close();
        QTRY_COMPARE(a.peer->peerIds().size(), 14);
        QCOMPARE(gone.size(), 1);
        QCOMPARE(announced(), (Rows{{"second-pk", true}}));

        plain->close();
        QTRY_COMPARE(a.peer->peerIds().size(), 13);
        QCOMPARE(gone.size(), 2);
        QCOMPARE(announced(), Rows());
    }

    // A newcomer's announcement makes the running terminal dial it; both end with one master.
    void discoveryHandshakeAndElection()
    {
        Terminal a("ua", 5, freeTcpPort(), m_discovery);
        Terminal b("ub", 2, freeTcpPort(), m_discovery);
        QSignalSpy aMaster(a.peer.get(), &WebSocketPeer::masterChanged);
        QSignalSpy aDevices(a.peer.get(), &WebSocketPeer::heartbitDevice);
        a.peer->run();
        QVERIFY(a.peer->isMaster());
        b.peer->run();
        QTRY_COMPARE(a.peer->peerIds(), QStringList{"ub-pk"});
        QTRY_COMPARE(b.peer->peerIds(), QStringList{"ua-pk"});
        QVERIFY(!a.peer->isMaster());
        QVERIFY(b.peer->isMaster());
        QCOMPARE(aMaster.size(), 1);
        QVERIFY(a.peer->isConnect());
        QVERIFY(!aDevices.isEmpty());
        QVERIFY(aDevices.last().first().value<LocalDevice>().is_master);

        // The master goes: the other takes over and dials the lost one's own port.
        LogCapture log;
        const quint16 bPort = b.peer->port();
        b.peer->stop();
        b.peer.reset();
        QTRY_VERIFY(a.peer->peerIds().isEmpty());
        QVERIFY(a.peer->isMaster());
        QVERIFY(!a.peer->isConnect());
        QStringList seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto &line : LogCapture::take())
                    seen.append(line.text);
                for (const QString &line : std::as_const(seen)) {
                    if (line.contains(QLatin1String("op=reconnect")) && line.contains(QString::number(bPort)))
                        return true;
                }
                return false;
            },
            5000));
    }

    // The master is cut off from the network while the other terminal restarts (or starts):
    // its announcement at start goes unheard, and the master has given it up. Once the network
    // is back the two link again, whatever port the restarted one took.
    void linkAgainOnceTheNetworkIsBack_data()
    {
        QTest::addColumn<bool>("linkedBefore");
        QTest::addColumn<bool>("samePort");
        QTest::newRow("restarted on its port") << true << true;
        QTest::newRow("restarted on another port") << true << false;
        QTest::newRow("started while the master was alone") << false << true;
    }

    void linkAgainOnceTheNetworkIsBack()
    {
        QFETCH(bool, linkedBefore);
        QFETCH(bool, samePort);
        // B's server comes back on its port: nobody may take it in between.
        const quint16 aPort = reservedTcpPort();
        quint16 bPort = reservedTcpPort();
        const quint16 bDiscovery = freeUdpPort();
        LanRelay lan;
        QVERIFY(lan.addNode(0, QHostAddress(QStringLiteral("127.0.0.21")), m_discovery));
        QVERIFY(lan.addNode(1, QHostAddress(QStringLiteral("127.0.0.22")), bDiscovery));
        QVERIFY(lan.expose(0, aPort));
        QVERIFY(lan.expose(1, bPort));
        const auto quick = [](WebSocketPeer::Options &options) {
            options.announceIntervalMs = 300;
            options.maxReconnectBackoffMs = 1000;
            // Dials across the cut hear nothing until they are given up.
            options.handshakeTimeoutMs = 2000;
        };
        Terminal a("ua", 1, aPort, m_discovery, 7, 200, quick);
        a.peer->run();
        std::unique_ptr<Terminal> b;
        if (linkedBefore) {
            b = std::make_unique<Terminal>("ub", 2, bPort, bDiscovery, 7, 200, quick);
            b->peer->run();
            QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds(), QStringList{"ub-pk"}, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(b->peer->peerIds(), QStringList{"ua-pk"}, 30000);
        }

        lan.cut();
        QTRY_VERIFY_WITH_TIMEOUT(a.peer->peerIds().isEmpty(), 30000);
        b.reset();
        if (!samePort) {
            bPort = freeTcpPort();
            QVERIFY(lan.expose(1, bPort));
        }
        const int lostBefore = lan.lost(1);
        b = std::make_unique<Terminal>("ub", 2, bPort, bDiscovery, 7, 200, quick);
        b->peer->run();
        QTRY_VERIFY_WITH_TIMEOUT(lan.lost(1) > lostBefore, 30000); // its announcement at start
        QVERIFY(b->peer->peerIds().isEmpty());

        lan.heal();
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds(), QStringList{"ub-pk"}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(b->peer->peerIds(), QStringList{"ua-pk"}, 30000);
        QVERIFY(a.peer->isMaster());
        QVERIFY(!b->peer->isMaster());
    }

    // Each handshake names the sender's peers, and a change of them reaches every link.
    void peersAreToldOfTheLinks()
    {
        // The raw peers' handshakes may come late on a busy machine.
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 0,
                   [](WebSocketPeer::Options &options) { options.handshakeTimeoutMs = 30000; });
        a.peer->run();
        const auto named = [](const QJsonObject &m) {
            QStringList names;
            for (const QJsonValue &name : m.value("peers").toArray())
                names.append(name.toString());
            names.sort();
            return names;
        };
        const auto handshakeNaming = [&named](const QStringList &names) {
            return [&named, names](const QJsonObject &m) { return m.value("type") == QLatin1String("handshake") && named(m) == names; };
        };
        RawWebSocket first;
        QVERIFY(first.open(QHostAddress::LocalHost, a.peer->port()));
        first.send(handshake("r1-pk", 9));
        QVERIFY(!first.waitFor(handshakeNaming({"r1-pk"})).isEmpty());

        auto second = std::make_unique<RawWebSocket>();
        QVERIFY(second->open(QHostAddress::LocalHost, a.peer->port()));
        second->send(handshake("r2-pk", 8));
        QVERIFY(!second->waitFor(handshakeNaming({"r1-pk", "r2-pk"})).isEmpty());
        QVERIFY(!first.waitFor(handshakeNaming({"r1-pk", "r2-pk"})).isEmpty());

        const qsizetype before = first.messages().size();
        second.reset();
        QVERIFY(!first.waitFor(handshakeNaming({"r1-pk"}), 30000, before).isEmpty());
    }

    // A terminal announces itself while a peer names a terminal it has no link with (that one
    // may have missed its announcement), as long as it has room for it; a list that is not
    // one of identities, or longer than the table, is refused with its reason.
    void announcesWhileAPeerNamesAnUnlinkedTerminal_data()
    {
        QTest::addColumn<QJsonValue>("named"); // the "peers" of one peer's handshake
        QTest::addColumn<int>("maxPeers");
        QTest::addColumn<bool>("announces");
        QTest::addColumn<QString>("refused"); // the reason logged, when refused
        QJsonArray tooMany;
        for (int i = 0; i < 65; ++i)
            tooMany.append(QStringLiteral("t%1-pk").arg(i));
        const QJsonValue ghost(QJsonArray{"r2-pk", "ghost-pk"});
        QTest::newRow("names an unlinked terminal") << ghost << 64 << true << QString();
        QTest::newRow("names this one and its peers") << QJsonValue(QJsonArray{"pk-ua", "r2-pk"}) << 64 << false << QString();
        QTest::newRow("names none (an older terminal)") << QJsonValue(QJsonValue::Undefined) << 64 << false << QString();
        QTest::newRow("no room for another peer") << ghost << 2 << false << QString();
        QTest::newRow("not a list") << QJsonValue("ghost-pk") << 64 << false << "peers-not-a-list";
        QTest::newRow("not only identities") << QJsonValue(QJsonArray{"ghost-pk", 7}) << 64 << false << "peers-not-an-identity";
        QTest::newRow("an over-long identity") << QJsonValue(QJsonArray{QString(300, QLatin1Char('g'))}) << 64 << false
                                               << "peers-not-an-identity";
        QTest::newRow("more than the table holds") << QJsonValue(tooMany) << 64 << false << "peers-too-many";
    }

    void announcesWhileAPeerNamesAnUnlinkedTerminal()
    {
        QFETCH(QJsonValue, named);
        QFETCH(int, maxPeers);
        QFETCH(bool, announces);
        QFETCH(QString, refused);
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 0, [](WebSocketPeer::Options &options) {
            options.announceIntervalMs = 100;
            options.handshakeTimeoutMs = 30000;
        });
        LocalSyncConfig local = a.env->localSyncConfig.get();
        local.max_peers = maxPeers;
        a.env->localSyncConfig.set(local);
        // Bound to the broadcast address: it hears a's broadcasts, not the unicasts to a.
        QUdpSocket hear;
        QVERIFY(hear.bind(QHostAddress(QStringLiteral("127.255.255.255")), m_discovery,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
        a.peer->run();
        int heard = 0;
        const auto announcements = [&] {
            // Loopback datagrams are queued as they are sent: what a said so far is here.
            while (hear.hasPendingDatagrams())
                heard += hear.receiveDatagram().data() == WebSocketBeacon::datagram(a.peer->port());
            return heard;
        };
        LogCapture log;
        RawWebSocket second;
        QVERIFY(second.open(QHostAddress::LocalHost, a.peer->port()));
        second.send(handshake("r2-pk", 8));
        QTRY_COMPARE(a.peer->peerIds().size(), 1);
        QJsonObject first = handshake("r1-pk", 9);
        if (!named.isUndefined())
            first.insert("peers", named);
        RawWebSocket one;
        QVERIFY(one.open(QHostAddress::LocalHost, a.peer->port()));
        one.send(first);
        QTRY_COMPARE(a.peer->peerIds().size(), 2);
        announcements(); // those of a while it had no peer
        heard = 0;

        bool logged = false;
        for (const auto &line : LogCapture::take())
            logged |= !refused.isEmpty() && line.text.contains(QStringLiteral("reason=%1 id=\"r1-pk\"").arg(refused));
        QCOMPARE(logged, !refused.isEmpty());
        if (!announces) {
            QTest::qWait(1000); // ten intervals
            QCOMPARE(announcements(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(announcements() >= 2, 10000);
        // The peer links the unknown one away: a handshake naming only a, with a new terminal
        // user id that shows when a has read it.
        QJsonObject update = handshake("r1-pk", 1);
        update.insert("peers", QJsonArray{"ua-pk"});
        one.send(update);
        QTRY_VERIFY(!a.peer->isMaster());
        announcements();
        heard = 0;
        QTest::qWait(1000);
        QCOMPARE(announcements(), 0);
    }

    // A peer whose link died silently is sent, once linked again, the batches it did not
    // confirm, under their request ids and marked as catch-up, and none it did; a peer that
    // kept its link gets nothing twice.
    void relinkedPeerGetsTheBatchesItMissed()
    {
        QVERIFY(m_db->execAll({"DELETE FROM sync"}));
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, kConfirmingPingMs,
                   [](WebSocketPeer::Options &options) { options.batchDelayMs = 20; });
        a.peer->run();
        auto stay = std::make_unique<RawWebSocket>();
        QVERIFY(stay->open(QHostAddress::LocalHost, a.peer->port()));
        stay->send(handshake("stay-pk", 9));
        const auto join = [&a, this] { return rawPeer(a.peer->port(), handshake("flaky-pk", 8)); };
        auto flaky = join();
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds().size(), 2, 30000);
        int next = 0;
        const auto publish = [&] {
            const QString entity = QStringLiteral("c%1").arg(next);
            a.peer->publish({orderRow(entity, 100 + next++)});
            return stay->waitFor([entity](const QJsonObject &m) { return isSyncRequest(m) && orderUuids(m) == QStringList{entity}; });
        };
        const auto syncs = [](const RawWebSocket &link) {
            QStringList ids;
            for (const QJsonObject &m : link.messages()) {
                if (isSyncRequest(m))
                    ids.append(m.value("request_id").toString());
            }
            return ids;
        };

        QVERIFY(!publish().isEmpty());
        QVERIFY(!flaky->waitFor(isSyncRequest).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->missedBatches("flaky-pk"), 0, 30000); // its pong confirmed the batch

        // Its link goes silent, then dies: the next batch is written to it, never confirmed.
        flaky->stopReading();
        QVERIFY(!publish().isEmpty());
        QCOMPARE(a.peer->missedBatches("flaky-pk"), 1);
        flaky.reset();
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds(), QStringList{"stay-pk"}, 30000);
        QVERIFY(!publish().isEmpty()); // while it is away
        QCOMPARE(a.peer->missedBatches("flaky-pk"), 2);

        flaky = join();
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds().size(), 2, 30000);
        QVERIFY(!publish().isEmpty());
        QVERIFY(!flaky->waitFor([&](const QJsonObject &m) { return isSyncRequest(m) && orderUuids(m) == QStringList{"c3"}; })
                     .isEmpty());
        const QStringList stayed = syncs(*stay);
        QCOMPARE(stayed.size(), 4);
        QCOMPARE(syncs(*flaky), stayed.mid(1));
        QCOMPARE(catchUpMarks(*flaky), (QList<bool>{true, true, false}));
        QCOMPARE(catchUpMarks(*stay), (QList<bool>{false, false, false, false}));
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->missedBatches("flaky-pk"), 0, 30000);
    }

    // What a peer away past the bounds is sent once linked again: the newest rows, however
    // they were batched; the oldest batch kept loses its oldest rows.
    void relinkedPeerGetsTheNewestRowsWithinTheBounds_data()
    {
        QTest::addColumn<QList<int>>("batches"); // rows of each batch made while it was away
        QTest::addColumn<int>("maxRows");
        QTest::addColumn<int>("maxBytesInRows"); // 0: no byte bound; else the newest rows that fit
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one batch past the row bound") << QList<int>{8} << 5 << 0 << QStringList{"e3", "e4", "e5", "e6", "e7"};
        QTest::newRow("the oldest batch cut short")
            << QList<int>{3, 4} << 5 << 0 << QStringList{"e2", "e3", "e4", "e5", "e6"};
        QTest::newRow("one batch past the byte bound") << QList<int>{8} << 100 << 3 << QStringList{"e5", "e6", "e7"};
    }

    void relinkedPeerGetsTheNewestRowsWithinTheBounds()
    {
        QFETCH(QList<int>, batches);
        QFETCH(int, maxRows);
        QFETCH(int, maxBytesInRows);
        QFETCH(QStringList, expected);
        // An upper bound on each wait, never a pass condition: the links and pings of a busy
        // machine under the sanitizers.
        constexpr int kRelinkWait = 120000;
        QList<Sync> rows;
        for (int i = 0; i < 8; ++i)
            rows.append(orderRow(QStringLiteral("e%1").arg(i), 100 + i));
        qint64 maxBytes = 2 * 1024 * 1024;
        if (maxBytesInRows > 0) {
            // The text of the newest rows as sent again, built as this terminal builds it.
            AppEnv env;
            env.terminalUuid.set(QStringLiteral("ua"));
            QJsonObject task = WebSocketTaskBuilder(&env).syncTask(rows.mid(rows.size() - maxBytesInRows), nullptr);
            WebSocketTaskBuilder::markCatchUp(&task);
            maxBytes = QJsonDocument(task).toJson(QJsonDocument::Compact).size();
        }
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, kConfirmingPingMs, [&](WebSocketPeer::Options &options) {
            options.batchDelayMs = 20;
            options.catchUpMaxRows = maxRows;
            options.catchUpMaxBytes = maxBytes;
        });
        QVERIFY(m_db->execAll({"DELETE FROM sync"}));
        a.peer->run();
        const auto join = [&a] { return rawPeer(a.peer->port(), peerHandshake("away-pk", 8)); };
        auto away = join();
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->missedBatches("away-pk"), 0, kRelinkWait);
        away.reset();
        QTRY_VERIFY_WITH_TIMEOUT(a.peer->peerIds().isEmpty(), kRelinkWait);
        qsizetype made = 0;
        for (int i = 0; i < batches.size(); ++i) {
            a.peer->publish(rows.mid(made, batches.at(i)));
            made += batches.at(i);
            QTRY_COMPARE_WITH_TIMEOUT(a.peer->missedBatches("away-pk"), i + 1, kRelinkWait);
        }

        away = join();
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds(), QStringList{"away-pk"}, kRelinkWait);
        // Its pong follows what was sent before the ping.
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->missedBatches("away-pk"), 0, kRelinkWait);
        QStringList brought;
        for (const QJsonObject &m : away->messages()) {
            if (isSyncRequest(m))
                brought += orderUuids(m);
        }
        QCOMPARE(brought, expected);
    }

    // A peer whose link goes before it confirmed the journal's newest rows it was sent at its
    // first link gets them again at the next, with every batch sent since that first link.
    void peerCutBeforeItConfirmedItsWindowGetsTheBatchesSince()
    {
        QVERIFY(m_db->execAll({"DELETE FROM sync"}));
        // No ping within the test: nothing is ever confirmed.
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 600000, [](WebSocketPeer::Options &options) {
            options.batchDelayMs = 20;
            options.catchUpWindowRows = 2;
        });
        a.peer->run();
        auto stay = std::make_unique<RawWebSocket>();
        QVERIFY(stay->open(QHostAddress::LocalHost, a.peer->port()));
        stay->send(handshake("stay-pk", 9));
        const auto join = [&a] { return rawPeer(a.peer->port(), peerHandshake("cut-pk", 8)); };
        auto cut = join();
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds().size(), 2, 30000);
        cut.reset();
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds(), QStringList{"stay-pk"}, 30000);

        // Journalled and published while it is away, as the journal announces its rows.
        QList<Sync> rows;
        for (int i = 0; i < 5; ++i)
            rows.append(orderRow(QStringLiteral("e%1").arg(i), 100 + i));
        QVERIFY(ModelTest::settle(a.env->syncModel->insert(rows)));
        a.peer->publish(rows);
        QVERIFY(!stay->waitFor([](const QJsonObject &m) { return isSyncRequest(m) && orderUuids(m).contains("e0"); })
                     .isEmpty());

        cut = join();
        const auto brought = [&cut] {
            QSet<QString> uuids;
            for (const QJsonObject &m : cut->messages()) {
                if (isSyncRequest(m)) {
                    for (const QString &uuid : orderUuids(m))
                        uuids.insert(uuid);
                }
            }
            return uuids;
        };
        QTRY_COMPARE_WITH_TIMEOUT(brought(), (QSet<QString>{"e0", "e1", "e2", "e3", "e4"}), 30000);
    }

    // A peer not linked before in this run gets the journal's newest rows, sent or not, and
    // the unsent rows before them, within the row and byte bounds; once it confirmed them, a
    // new link sends them no more.
    void newPeerGetsTheNewestJournalRows_data()
    {
        QTest::addColumn<int>("journal");
        QTest::addColumn<int>("sent"); // the oldest rows marked sent
        QTest::addColumn<int>("windowRows");
        QTest::addColumn<int>("maxRows");
        QTest::addColumn<int>("windowBodies"); // the bytes bound, in bodies of the rows
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("fewer rows than the window") << 3 << 0 << 5 << 2000 << 100 << QStringList{"e0", "e1", "e2"};
        QTest::newRow("the newest, sent or not") << 8 << 6 << 4 << 2000 << 100 << QStringList{"e4", "e5", "e6", "e7"};
        QTest::newRow("and every unsent row before them")
            << 8 << 2 << 2 << 2000 << 100 << QStringList{"e2", "e3", "e4", "e5", "e6", "e7"};
        QTest::newRow("the newest unsent within the rows") << 8 << 0 << 2 << 5 << 100 << QStringList{"e3", "e4", "e5", "e6", "e7"};
        QTest::newRow("the newest that fit the bytes") << 5 << 0 << 5 << 2000 << 2 << QStringList{"e3", "e4"};
        QTest::newRow("empty journal") << 0 << 0 << 5 << 2000 << 100 << QStringList();
    }

    void newPeerGetsTheNewestJournalRows()
    {
        QFETCH(int, journal);
        QFETCH(int, sent);
        QFETCH(int, windowRows);
        QFETCH(int, maxRows);
        QFETCH(int, windowBodies);
        QFETCH(QStringList, expected);
        QVERIFY(m_db->execAll({"DELETE FROM sync"}));
        const qint64 body = SyncRepo::bodyText(orderRow("e0", 1000).body).toUtf8().size();
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, kConfirmingPingMs, [&](WebSocketPeer::Options &options) {
            options.batchDelayMs = 20;
            options.catchUpWindowRows = windowRows;
            options.catchUpMaxRows = maxRows;
            options.catchUpMaxBytes = windowBodies * body + body / 2;
        });
        QList<Sync> rows;
        for (int i = 0; i < journal; ++i)
            rows.append(orderRow(QStringLiteral("e%1").arg(i), 1000 + i));
        QVERIFY(ModelTest::settle(a.env->syncModel->insert(rows)));
        QVERIFY(m_db->execAll({QStringLiteral("UPDATE sync SET is_sync = 1 WHERE id IN (SELECT id FROM sync ORDER BY id LIMIT %1)").arg(sent)}));
        a.peer->run();

        const QJsonObject hello = handshake("ux-pk", 9);
        QCOMPARE(linkOnce(*a.peer, hello, "f1"), expected.isEmpty() ? QList<QStringList>() : QList<QStringList>{expected});
        QTRY_VERIFY_WITH_TIMEOUT(a.peer->peerIds().isEmpty(), 30000);
        QCOMPARE(linkOnce(*a.peer, hello, "f2"), QList<QStringList>());
    }

    // A peer whose database is not the one it named at its last link (emptied, or made anew)
    // is caught up as a peer not linked before: it gets the journal's newest rows again, sent
    // or not, and first the rows this terminal took from it, which may live only here now. The
    // same database, or none named twice, gets nothing again.
    void peerWithANewDatabaseGetsTheNewestJournalRows_data()
    {
        QTest::addColumn<QJsonValue>("first");  // "database" of the first handshake (undefined: none)
        QTest::addColumn<QJsonValue>("second"); // of the next one
        QTest::addColumn<bool>("again");
        QTest::newRow("the same database") << QJsonValue("d-1") << QJsonValue("d-1") << false;
        QTest::newRow("none named, twice") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("a new database") << QJsonValue("d-1") << QJsonValue("d-2") << true;
        QTest::newRow("first named now") << QJsonValue(QJsonValue::Undefined) << QJsonValue("d-2") << true;
        QTest::newRow("not an identity: as none") << QJsonValue("d-1") << QJsonValue(42) << true;
    }

    void peerWithANewDatabaseGetsTheNewestJournalRows()
    {
        QFETCH(QJsonValue, first);
        QFETCH(QJsonValue, second);
        QFETCH(bool, again);
        QVERIFY(m_db->execAll({"DELETE FROM sync"}));
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, kConfirmingPingMs,
                   [](WebSocketPeer::Options &options) { options.batchDelayMs = 20; });
        // Sent already: a master answered for them.
        const QList<Sync> rows{orderRow("e0", 1000), orderRow("e1", 1001)};
        QVERIFY(ModelTest::settle(a.env->syncModel->insert(rows)));
        QVERIFY(m_db->execAll({"UPDATE sync SET is_sync = 1"}));
        a.peer->run();
        const auto hello = [](const QJsonValue &database) {
            QJsonObject object = peerHandshake("ux-pk", 1);
            if (!database.isUndefined())
                object.insert("database", database);
            return object;
        };
        // The peer's own change, taken here on its first link.
        const QJsonObject change{{"type", "request"}, {"cmd", "sync"}, {"request_id", "t-1"}, {"from", "pk-ux"},
                                 {"payload", QJsonObject{{"data", QJsonObject{{"order", QJsonArray{QJsonObject{
                                     {"uuid", "t1"}, {"status", "packaged"}, {"updated_at", 1500}}}}}}}}};
        const QList<QStringList> window{{"e0", "e1"}};
        QCOMPARE(linkOnce(*a.peer, hello(first), "f1", {change}), window);
        QTRY_VERIFY_WITH_TIMEOUT(a.peer->peerIds().isEmpty(), 30000);
        QCOMPARE(linkOnce(*a.peer, hello(second), "f2"), again ? QList<QStringList>{{"t1"}} + window : QList<QStringList>());
    }


    // A dial that fails, refused or never answered (closed at the handshake time-out), is
    // logged with the address dialled: the socket itself has no peer address before it connects.
    void failedDialsNameTheAddressDialled_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("event");
        QTest::newRow("refused") << false << "op=error";
        QTest::newRow("never answered") << true << "op=handshake status=timeout";
    }

    void failedDialsNameTheAddressDialled()
    {
        QFETCH(bool, answered);
        QFETCH(QString, event);
        // A server that takes no connection and queues one: further dials hang in the TCP
        // handshake, as to a host that is gone. Closed, its port refuses.
        QTcpServer deaf;
        deaf.setListenBacklogSize(0);
        QVERIFY(deaf.listen(QHostAddress::LocalHost, 0));
        const quint16 port = deaf.serverPort();
        deaf.pauseAccepting();
        QTcpSocket queued;
        queued.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(queued.waitForConnected(10000));
        if (!answered)
            deaf.close();

        LogCapture log;
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 0, shortHandshake);
        a.peer->run();
        a.peer->connectToPeer(QStringLiteral("127.0.0.1"), port);
        QString line;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto &record : LogCapture::take()) {
                    if (record.text.contains(event))
                        line = record.text;
                }
                return !line.isEmpty();
            },
            120000)); // a bound for a busy machine under the sanitizers, not a pass condition
        QVERIFY2(line.contains(QStringLiteral("peer=\"127.0.0.1:%1\"").arg(port)), qPrintable(line));
    }

    void hostileHandshakes_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<int>("closeCode");
        QJsonObject noPoint = handshake("x-pk", 1);
        noPoint.remove("point_id");
        QJsonObject foreign = handshake("x-pk", 1);
        foreign.insert("point_id", 8);
        QJsonObject otherDomain = handshake("x-pk", 1);
        otherDomain.insert("domain", "bar");
        QJsonObject ownId = handshake("ua-pk", 1);
        QTest::newRow("no point") << text(noPoint) << 1008;
        QTest::newRow("foreign point") << text(foreign) << 1008;
        QTest::newRow("other domain") << text(otherDomain) << 1008;
        QTest::newRow("own identity") << text(ownId) << 1008;
        QTest::newRow("not JSON, then silence") << "hello" << 1008;
        QTest::newRow("silent socket") << "" << 1008;
    }

    void hostileHandshakes()
    {
        QFETCH(QString, first);
        QFETCH(int, closeCode);
        LogCapture log;
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 0, shortHandshake);
        a.peer->run();
        auto raw = dial(a.peer->port());
        QVERIFY(raw);
        if (!first.isEmpty())
            raw->sendTextMessage(first);
        QTRY_COMPARE_WITH_TIMEOUT(raw->state(), QAbstractSocket::UnconnectedState, 30000);
        QCOMPARE(int(raw->closeCode()), closeCode);
        QVERIFY(a.peer->peerIds().isEmpty());
        QVERIFY(!a.peer->isConnect());
        bool logged = false;
        for (const auto &line : LogCapture::take())
            logged |= line.level >= 2 && (line.text.contains(QLatin1String("status=refused")) || line.text.contains(QLatin1String("status=timeout")));
        QVERIFY(logged);
    }

    // Earlier versions kept the domain as typed: a peer that says "Cafe" is of this point, and
    // the answer spells the domain as the peer did, since such a peer compares it whole.
    void domainCaseDoesNotCount_data()
    {
        QTest::addColumn<QString>("spelt");
        QTest::newRow("first letter capital") << "Cafe";
        QTest::newRow("all capitals") << "CAFE";
    }

    void domainCaseDoesNotCount()
    {
        QFETCH(QString, spelt);
        Terminal a("ua", 5, freeTcpPort(), m_discovery);
        a.peer->run();
        QJsonObject hello = handshake("x-pk", 1);
        hello.insert("domain", spelt);
        auto link = rawPeer(a.peer->port(), hello);
        const QJsonObject answer = link->waitFor([](const QJsonObject &m) { return m.value("type") == QLatin1String("handshake"); });
        QCOMPARE(answer.value("domain").toString(), spelt);
        QTRY_COMPARE(a.peer->peerIds(), QStringList{"x-pk"});
        QVERIFY(!link->isClosed());
    }

    // A waiter's handshake registers a client: no handshake back, no election, not connected.
    void clientHandshake()
    {
        Terminal a("ua", 5, freeTcpPort(), m_discovery);
        QSignalSpy connected(a.peer.get(), &WebSocketPeer::connectedChanged);
        QSignalSpy devices(a.peer.get(), &WebSocketPeer::heartbitDevice);
        a.peer->run();
        auto raw = dial(a.peer->port());
        QVERIFY(raw);
        QSignalSpy received(raw.get(), &QWebSocket::textMessageReceived);
        raw->sendTextMessage(text({{"type", "handshake"}, {"from", "wt-w1"}, {"role", "client"}, {"long_name", "waiter"},
                                   {"terminal_name", "W"}}));
        QTRY_COMPARE(a.peer->clientCount(), 1);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(connected.size(), 0);
        QVERIFY(a.peer->isMaster());
        QTest::qWait(100);
        QCOMPARE(received.size(), 0);
        // A runFlow of a refused name is answered to the client.
        raw->sendTextMessage(text({{"type", "request"}, {"cmd", "runFlow"}, {"request_id", "q"}, {"from", "wt-w1"},
                                   {"flow_name", "remove_db"}, {"args", QJsonObject()}}));
        QTRY_COMPARE(received.size(), 1);
        const QJsonObject answer = QJsonDocument::fromJson(received.first().first().toString().toUtf8()).object();
        QCOMPARE(answer.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(answer.value("to").toString(), QStringLiteral("wt-w1"));
    }

    // A waiter that linked under the name of a terminal that was away (in either written form)
    // is answered on its link, until that terminal links: then the waiter's link is closed 1008
    // "terminal identity", and what this terminal still owed it (changes being written at that
    // moment) is kept but never answered on the terminal's link.
    void waiterNamedAfterATerminalThatLinks_data()
    {
        QTest::addColumn<QString>("waiterId");
        QTest::newRow("handshake form") << QStringLiteral("ux-pk");
        QTest::newRow("message form") << QStringLiteral("pk-ux");
    }

    void waiterNamedAfterATerminalThatLinks()
    {
        QFETCH(QString, waiterId);
        Terminal a("ua", 5, freeTcpPort(), m_discovery);
        a.peer->run();
        const auto change = [&](int i) {
            const QString uuid = QStringLiteral("o-namesake-%1-%2").arg(waiterId).arg(i);
            return QJsonObject{{"type", "request"}, {"cmd", "sync"}, {"request_id", uuid}, {"from", waiterId},
                               {"payload", QJsonObject{{"data", QJsonObject{{"order", QJsonArray{QJsonObject{
                                   {"uuid", uuid}, {"status", "new"}, {"updated_at", 100}}}}}}}}};
        };
        const auto answerTo = [](const QJsonObject &request) {
            const QJsonValue id = request.value("request_id");
            return [id](const QJsonObject &m) { return m.value("type") == QLatin1String("response") && m.value("request_id") == id; };
        };
        const auto kept = [&] {
            return scalar(QStringLiteral("SELECT count(*) FROM `order` WHERE uuid LIKE 'o-namesake-%1-%'").arg(waiterId));
        };
        auto waiter = rawPeer(a.peer->port(), waiterHandshake(waiterId));
        QTRY_COMPARE(a.peer->clientCount(), 1);
        waiter->send(change(0));
        QCOMPARE(waiter->waitFor(answerTo(change(0))).value("status").toString(), QStringLiteral("ok"));

        QSignalSpy queued(&a.peer->handler(), &WebSocketIOHandler::syncRequested);
        QSignalSpy answered(&a.peer->handler(), &WebSocketIOHandler::sendJson);
        PoolHold held;
        for (int i = 1; i <= 3; ++i)
            waiter->send(change(i));
        QTRY_COMPARE_WITH_TIMEOUT(queued.size(), 3, 30000);
        auto terminal = rawPeer(a.peer->port(), peerHandshake("ux-pk", 9));
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds(), QStringList{"ux-pk"}, 30000);
        QVERIFY(waiter->waitForClose());
        QCOMPARE(waiter->closeCode(), 1008);
        QCOMPARE(waiter->closeReason(), QStringLiteral("terminal identity"));
        QCOMPARE(a.peer->clientCount(), 0);
        held.release();

        QTRY_COMPARE_WITH_TIMEOUT(kept(), 4, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 3, 30000);
        // Answered on the terminal's link: whatever went on it before has arrived by then.
        const QJsonObject probe{{"type", "request"}, {"cmd", "runFlow"}, {"request_id", "namesake-probe"},
                                {"from", "ux-pk"}, {"flow_name", "remove_db"}, {"args", QJsonObject()}};
        terminal->send(probe);
        QVERIFY(!terminal->waitFor(answerTo(probe)).isEmpty());
        for (int i = 0; i <= 3; ++i) {
            const auto owed = answerTo(change(i));
            QVERIFY2(std::none_of(terminal->messages().cbegin(), terminal->messages().cend(), owed),
                     qPrintable(change(i).value("request_id").toString()));
        }
    }

    // Every sign of life moves a device's last heartbeat on: a peer's pongs, a client's frames.
    // Registration alone would leave a live device looking dead in the device list.
    void signsOfLifeKeepTheHeartbeatFresh()
    {
        // Pings every 2 s: a waiter is closed when silent for three intervals, which its 200 ms
        // heartbeats must never seem to be on a busy machine.
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 2000);
        QSignalSpy devices(a.peer.get(), &WebSocketPeer::heartbitDevice);
        const auto heardAt = [&devices](const QString &uuid) {
            for (qsizetype i = devices.size() - 1; i >= 0; --i) {
                const LocalDevice device = devices.at(i).first().value<LocalDevice>();
                if (device.uuid == uuid)
                    return device.lastHeartbeat;
            }
            return qint64(0);
        };
        a.peer->run();

        // A raw socket answers the peer's pings by itself; nothing else is sent on the link.
        auto peer = dial(a.peer->port());
        QVERIFY(peer);
        peer->sendTextMessage(text(handshake("ux-pk", 3)));
        QTRY_COMPARE(a.peer->peerIds(), QStringList{"ux-pk"});
        const qint64 registered = heardAt("ux-pk");
        QVERIFY(registered > 0);
        QTRY_VERIFY_WITH_TIMEOUT(heardAt("ux-pk") > registered, 30000);

        // A waiter is not pinged: its own heartbeats keep its row fresh.
        auto waiter = dial(a.peer->port());
        QVERIFY(waiter);
        waiter->sendTextMessage(text({{"type", "handshake"}, {"from", "wt-w1"}, {"role", "client"},
                                      {"long_name", "waiter"}, {"terminal_name", "W"}}));
        QTRY_COMPARE(a.peer->clientCount(), 1);
        const qint64 joined = heardAt("wt-w1");
        QVERIFY(joined > 0);
        QTimer beat;
        beat.setInterval(200);
        connect(&beat, &QTimer::timeout, waiter.get(), [&waiter] {
            waiter->sendTextMessage(text({{"type", "request"}, {"cmd", "heartbeat"}, {"request_id", "h"},
                                          {"from", "wt-w1"}}));
        });
        beat.start();
        QTRY_VERIFY_WITH_TIMEOUT(heardAt("wt-w1") > joined, 30000);
        QCOMPARE(a.peer->clientCount(), 1);
    }

    // A second link between the same two terminals is closed; the first stays.
    void duplicateLinkIsClosed()
    {
        Terminal a("ua", 5, freeTcpPort(), m_discovery);
        a.peer->run();
        auto first = dial(a.peer->port());
        QVERIFY(first);
        first->sendTextMessage(text(handshake("ux-pk", 3)));
        QTRY_COMPARE(a.peer->peerIds(), QStringList{"ux-pk"});
        auto second = dial(a.peer->port());
        QVERIFY(second);
        second->sendTextMessage(text(handshake("ux-pk", 3)));
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QAbstractSocket::UnconnectedState, 30000);
        QCOMPARE(int(second->closeCode()), 1000);
        QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(a.peer->peerIds(), QStringList{"ux-pk"});
    }

    // Rows journalled while a link is up leave as one batch grouped by table, each body with
    // "updated_by"; only the master's "ok" marks them sent, a non-master's answer does not, nor
    // one of the elected master that says it journalled nothing (it is not the master in its
    // own view).
    void batchesAndAcknowledgements_data()
    {
        QTest::addColumn<int>("rawUserId");   // the raw peer's terminal user id (local is 5)
        QTest::addColumn<QJsonValue>("journalled"); // the answer's "master" (undefined: none)
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("settled");
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("answer from the master marks") << 1 << none << true << true;
        QTest::newRow("the master says it journalled them") << 1 << QJsonValue(true) << true << true;
        QTest::newRow("the elected master is not the master") << 1 << QJsonValue(false) << false << false;
        QTest::newRow("a word that is not a bool") << 1 << QJsonValue("yes") << false << false;
        QTest::newRow("the master's own rows are never marked by answers") << 9 << none << false << true;
    }

    void batchesAndAcknowledgements()
    {
        QFETCH(int, rawUserId);
        QFETCH(QJsonValue, journalled);
        QFETCH(bool, marked);
        QFETCH(bool, settled);
        // No journal rows for the new peer: only the batch is looked at.
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 0, [](WebSocketPeer::Options &options) {
            options.catchUpWindowRows = 0;
            options.catchUpMaxRows = 0;
        });
        a.peer->run();
        auto raw = dial(a.peer->port());
        QVERIFY(raw);
        QSignalSpy received(raw.get(), &QWebSocket::textMessageReceived);
        raw->sendTextMessage(text(handshake("ux-pk", rawUserId)));
        QTRY_COMPARE(a.peer->peerIds(), QStringList{"ux-pk"});
        QCOMPARE(a.peer->isMaster(), rawUserId > 5);
        QTRY_COMPARE(received.size(), 1); // the terminal's own handshake
        received.clear();

        // Each row of the table journals rows of its own.
        static int runs = 0;
        const int run = ++runs;
        QList<Sync> rows;
        const QStringList tables = {"order", "receipt_item", "order"};
        for (int i = 0; i < 3; ++i) {
            Sync row;
            row.uuid = QStringLiteral("s%1-%2").arg(run).arg(i);
            row.entity_uuid = QStringLiteral("e%1").arg(i);
            row.name = tables.at(i);
            row.body = QJsonObject{{"uuid", row.entity_uuid}, {"updated_by", 99}};
            row.updated_by = 40 + i;
            rows.append(row);
        }
        QVERIFY(ModelTest::settle(a.env->syncModel->insert(rows)));
        a.peer->publish(rows);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 30000);
        const QJsonObject request = QJsonDocument::fromJson(received.first().first().toString().toUtf8()).object();
        const QJsonObject data = request.value("payload").toObject().value("data").toObject();
        QCOMPARE(data.keys(), (QStringList{"order", "receipt_item"}));
        QCOMPARE(data.value("order").toArray().at(0).toObject().value("uuid").toString(), QStringLiteral("e0"));
        QCOMPARE(data.value("order").toArray().at(1).toObject().value("updated_by").toInt(), 42);
        QCOMPARE(data.value("receipt_item").toArray().at(0).toObject().value("updated_by").toInt(), 41);
        QCOMPARE(a.peer->pendingBatchCount(), 1);

        // A third terminal's "ok" (not the master) changes nothing; then the raw peer answers.
        const auto respond = [&](const QString &from, const QString &status) {
            QJsonObject response{{"type", "response"}, {"cmd", "sync"}, {"status", status},
                                 {"request_id", request.value("request_id")}, {"from", from}, {"to", "pk-ua"}};
            if (!journalled.isUndefined())
                response.insert("master", journalled);
            raw->sendTextMessage(text(response));
        };
        const QString markedRows =
            QStringLiteral("SELECT count(*) FROM sync WHERE is_sync = 1 AND uuid LIKE 's%1-%%'").arg(run);
        respond("pk-third", "ok");
        respond("pk-ux", "error");
        QTest::qWait(200);
        QCOMPARE(scalar(markedRows), 0);
        respond("pk-ux", "ok");
        if (settled) {
            QTRY_COMPARE(a.peer->pendingBatchCount(), 0);
        } else {
            // Nothing to wait for: the answer is read on this thread, in the next turns.
            QTest::qWait(200);
            QCOMPARE(a.peer->pendingBatchCount(), 1);
        }
        if (marked) {
            // The rows are marked on the pool after the batch is settled.
            QTRY_COMPARE(scalar(markedRows), 3);
        } else {
            QTest::qWait(200);
            QCOMPARE(scalar(markedRows), 0);
        }
    }

    void teardownWithABatchQueued_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("destroyed") << true;
        QTest::newRow("stopped, then run again") << false;
    }

    // A peer's batch still waiting to be applied when the mesh is destroyed or stopped is
    // neither applied nor answered, and nothing reaches the mesh while it is taken apart; a
    // mesh run again applies the same request when it comes again.
    void teardownWithABatchQueued()
    {
        QFETCH(bool, destroy);
        const QString uuid = QStringLiteral("o-teardown-%1").arg(destroy);
        auto a = std::make_unique<Terminal>("ua", 5, reservedTcpPort(), m_discovery, 7, 0,
                                            [](WebSocketPeer::Options &options) { options.catchUpWindowRows = 0; });
        a->peer->run();
        const auto link = [&]() -> std::unique_ptr<QWebSocket> {
            auto raw = dial(a->peer->port());
            if (!raw)
                return nullptr;
            raw->sendTextMessage(text(handshake("ux-pk", 9)));
            if (!QTest::qWaitFor([&] { return a->peer->peerIds() == QStringList{"ux-pk"}; }, 30000))
                return nullptr;
            return raw;
        };
        auto raw = link();
        QVERIFY(raw);
        const QJsonObject batch{
            {"type", "request"}, {"cmd", "sync"}, {"request_id", uuid}, {"from", "ux-pk"}, {"to", "ua-pk"},
            {"payload", QJsonObject{{"data", QJsonObject{{"order", QJsonArray{QJsonObject{
                                                  {"uuid", uuid}, {"status", "packaged"}, {"updated_at", 100}}}}}}}}};
        QSignalSpy queued(&a->peer->handler(), &WebSocketIOHandler::syncRequested);
        QSignalSpy answered(&a->peer->handler(), &WebSocketIOHandler::sendJson);

        // Every pool thread held: the batch waits in the updater's queue.
        PoolHold held;
        raw->sendTextMessage(text(batch));
        const bool arrived = QTest::qWaitFor([&] { return !queued.isEmpty(); }, 30000);
        if (destroy)
            a->peer.reset();
        else
            a->peer->stop();
        held.release();
        QCoreApplication::sendPostedEvents();
        QVERIFY(arrived);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM `order` WHERE uuid = '%1'").arg(uuid)), 0);
        if (destroy)
            return;
        QCOMPARE(answered.size(), 0);

        a->peer->run();
        raw = link();
        QVERIFY(raw);
        QSignalSpy received(raw.get(), &QWebSocket::textMessageReceived);
        raw->sendTextMessage(text(batch));
        QTRY_COMPARE_WITH_TIMEOUT(scalar(QStringLiteral("SELECT count(*) FROM `order` WHERE uuid = '%1'").arg(uuid)), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(received.cbegin(), received.cend(), [&](const QList<QVariant> &m) {
            const QJsonObject answer = QJsonDocument::fromJson(m.first().toString().toUtf8()).object();
            return answer.value("type") == QLatin1String("response") && answer.value("request_id") == uuid
                && answer.value("status") == QLatin1String("ok");
        }), 30000);
    }

    void largeBatchesLeaveWhole_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("letters"); // Russian letters of each row's comment
        QTest::newRow("many rows of Russian text") << 600 << 1000;
        QTest::newRow("one row longer than a default frame") << 1 << 300000;
    }

    // A batch of megabytes of two-byte letters leaves as requests that each come in one frame
    // (Qt cuts longer ones at byte boundaries, which a receiving Qt refuses inside a letter)
    // and, but for a single row larger than that, stay below Qt's default frame size, so an
    // earlier terminal that passes them on as the master sends them in one frame too. Every
    // row arrives once, in order.
    void largeBatchesLeaveWhole()
    {
        QFETCH(int, rows);
        QFETCH(int, letters);
        constexpr qsizetype kDefaultFrameBytes = 512 * 1024;
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 0, [](WebSocketPeer::Options &options) {
            options.catchUpWindowRows = 0;
            options.catchUpMaxRows = 0;
            options.batchDelayMs = 20;
        });
        a.peer->run();
        auto link = rawPeer(a.peer->port(), peerHandshake("ux-pk", 9));
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds(), QStringList{"ux-pk"}, 30000);

        QList<Sync> batch;
        QStringList expected;
        for (int i = 0; i < rows; ++i) {
            Sync row = orderRow(QStringLiteral("ru-%1").arg(i), 1000 + i);
            row.body.insert("comment", russianLetters(letters, i));
            batch.append(row);
            expected.append(row.entity_uuid);
        }
        a.peer->publish(batch);
        const auto arrived = [&] {
            QStringList uuids;
            for (const QJsonObject &m : link->messages()) {
                if (isSyncRequest(m))
                    uuids += orderUuids(m);
            }
            return uuids;
        };
        QTRY_COMPARE_WITH_TIMEOUT(arrived().size(), rows, 60000);
        QCOMPARE(arrived(), expected);
        QCOMPARE(link->fragmented(), 0);
        for (qsizetype i = 0; i < link->messages().size(); ++i) {
            const QJsonObject &m = link->messages().at(i);
            if (isSyncRequest(m) && orderUuids(m).size() > 1)
                QVERIFY2(link->messageBytes().at(i) < kDefaultFrameBytes, qPrintable(QString::number(link->messageBytes().at(i))));
        }
        // Each request waits for an answer of its own.
        QCOMPARE(a.peer->pendingBatchCount(),
                 int(std::count_if(link->messages().cbegin(), link->messages().cend(), isSyncRequest)));
    }

    // A waiter's initDB answer holds whole tables in one message, however large: it leaves in
    // one frame (Qt cut longer ones at byte boundaries, which the waiter refused inside a letter).
    void tableAnswerLeavesWhole()
    {
        QSqlQuery insert(QSqlDatabase::database());
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO hall (id, name) VALUES (?, ?)")));
        for (int i = 0; i < 300; ++i) {
            insert.addBindValue(9000 + i);
            insert.addBindValue(russianLetters(1000, i));
            QVERIFY(insert.exec());
        }
        const auto cleanup = qScopeGuard([this] { m_db->execAll({"DELETE FROM hall WHERE id >= 9000"}); });
        Terminal a("ua", 5, freeTcpPort(), m_discovery);
        a.peer->run();
        auto link = rawPeer(a.peer->port(), waiterHandshake("wt-ux"));
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->clientCount(), 1, 30000);
        link->send({{"type", "request"}, {"cmd", "initDB"}, {"request_id", "tables-1"}, {"from", "wt-ux"},
                    {"payload", QJsonObject{{"tables", QJsonArray{"hall"}}}}});
        const QJsonObject answer = link->waitFor(
            [](const QJsonObject &m) { return m.value("type") == QLatin1String("response") && m.value("request_id") == "tables-1"; },
            60000);
        int halls = 0;
        for (const QJsonValue &hall : answer.value("payload").toObject().value("hall").toArray())
            halls += hall.toObject().value("id").toInt() >= 9000;
        QCOMPARE(halls, 300);
        QVERIFY(link->messageBytes().last() > 512 * 1024); // the answer, the last message
        QCOMPARE(link->fragmented(), 0);
    }

    void refusedMessageIsLoggedWithTheCloseCode_data()
    {
        QTest::addColumn<bool>("waiter");
        QTest::addColumn<bool>("refusedHere"); // the terminal refuses the raw end's message
        QTest::newRow("peer, refused by the terminal") << false << true;
        QTest::newRow("peer, refused by the other end") << false << false;
        QTest::newRow("waiter, refused by the terminal") << true << true;
        QTest::newRow("waiter, refused by the other end") << true << false;
    }

    // A link closed because one end refused a message of the other (here, text that is not
    // UTF-8) is logged as a warning with the close code and reason, whichever end refused.
    void refusedMessageIsLoggedWithTheCloseCode()
    {
        QFETCH(bool, waiter);
        QFETCH(bool, refusedHere);
        LogCapture log;
        Terminal a("ua", 5, freeTcpPort(), m_discovery, 7, 0, [](WebSocketPeer::Options &options) {
            options.catchUpWindowRows = 0;
            options.catchUpMaxRows = 0;
        });
        a.peer->run();
        auto link = rawPeer(a.peer->port(), waiter ? waiterHandshake("wt-ux") : peerHandshake("ux-pk", 9));
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds().size() + a.peer->clientCount(), 1, 30000);
        if (refusedHere)
            link->sendText(QByteArray("{\"cmd\":\"\xD1"));
        else
            link->sendClose(1007, "Invalid UTF-8 code encountered.");
        QTRY_COMPARE_WITH_TIMEOUT(a.peer->peerIds().size() + a.peer->clientCount(), 0, 30000);
        if (refusedHere)
            QTRY_COMPARE_WITH_TIMEOUT(link->closeCode(), 1007, 30000);
        const QString type = waiter ? QStringLiteral("type=client") : QStringLiteral("type=peer");
        QStringList found;
        for (const auto &line : LogCapture::take()) {
            if (line.text.contains("op=disconnected") && line.text.contains(type))
                found.append(QStringLiteral("%1 %2").arg(line.level).arg(line.text.section(" code=", 1)));
        }
        QCOMPARE(found, QStringList{QStringLiteral("2 1007 reason=\"Invalid UTF-8 code encountered.\"")});
    }

    // The front relays the mesh's device notices into its list and its link state.
    void frontRelaysDevices()
    {
        AppEnv env;
        env.terminalUuid.set(QStringLiteral("uf"));
        env.domain.set(QStringLiteral("cafe"));
        PointConfig point;
        point.id = 7;
        env.pointConfig.set(point);
        LogicService logic(&env);
        LocalSyncDBService front(&env, &logic);
        WebSocketPeer::Options options = loopbackPeerOptions(freeTcpPort(), m_discovery);
        front.setPeerOptions(options);
        QSignalSpy connected(&front, &LocalSyncDBService::connectedChanged);
        front.run();
        auto raw = dial(options.port);
        QVERIFY(raw);
        raw->sendTextMessage(text(handshake("ux-pk", 9)));
        QTRY_COMPARE(front.deviceModel()->rowCount(), 1);
        QVERIFY(front.isConnect());
        QCOMPARE(connected.size(), 1);
        raw->close();
        QTRY_COMPARE(front.deviceModel()->rowCount(), 0);
        QTRY_COMPARE(connected.size(), 2);
        QVERIFY(!front.isConnect());
    }

    // ---- front --------------------------------------------------------------------------

    void frontBuildsByType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("built");
        QTest::newRow("websocket") << "websocket" << true;
        QTest::newRow("upper case") << "MQTT" << false;
        QTest::newRow("empty") << "" << false;
    }

    void frontBuildsByType()
    {
        QFETCH(QString, type);
        QFETCH(bool, built);
        AppEnv env;
        env.terminalUuid.set(QStringLiteral("uf"));
        env.localSyncConfig.set(LocalSyncConfig(QJsonObject{{"type", type}}));
        LogicService logic(&env);
        LocalSyncDBService front(&env, &logic);
        WebSocketPeer::Options options = loopbackPeerOptions(freeTcpPort(), m_discovery);
        front.setPeerOptions(options);
        QCOMPARE(front.enable(), !type.isEmpty());
        front.run();
        QCOMPARE(front.transport() != nullptr, built);
        ILocalSyncDbService *first = front.transport();
        front.run();
        QCOMPARE(front.transport(), first);
        QVERIFY(!front.isConnect());
        front.stop();
        QVERIFY(!front.transport());
        front.run();
        QCOMPARE(front.transport() != nullptr, built);
    }

    // A log-out stops the front (a removal of the data twice: its own stop, then the log-out)
    // and the next sign-in runs it again: a new mesh listens on the same port and the other
    // terminal links again. In between the front is not connected, says so, and lists nobody.
    void frontRunsAgainAfterStop()
    {
        AppEnv env;
        holdTerminal(env, QStringLiteral("ua"), 5);
        LogicService logic(&env);
        LocalSyncDBService front(&env, &logic);
        WebSocketPeer::Options options = loopbackPeerOptions(reservedTcpPort(), m_discovery);
        options.reconnectIntervalMs = 200;
        front.setPeerOptions(options);
        Terminal b("ub", 2, freeTcpPort(), m_discovery);
        front.run();
        b.peer->run();
        QTRY_COMPARE_WITH_TIMEOUT(b.peer->peerIds(), QStringList{"ua-pk"}, 30000);
        QTRY_COMPARE(front.deviceModel()->rowCount(), 1);
        QVERIFY(front.isConnect());

        QSignalSpy connected(&front, &LocalSyncDBService::connectedChanged);
        QPointer<ILocalSyncDbService> stopped = front.transport();
        front.stop();
        front.stop();
        QVERIFY(!front.isConnect());
        QCOMPARE(connected.size(), 1);
        QCOMPARE(front.deviceModel()->rowCount(), 0);
        QTRY_VERIFY(b.peer->peerIds().isEmpty());
        QTRY_VERIFY(!stopped);

        front.run();
        auto *again = qobject_cast<WebSocketPeer *>(front.transport());
        QVERIFY(again);
        QCOMPARE(again->port(), options.port);
        QTRY_COMPARE_WITH_TIMEOUT(b.peer->peerIds(), QStringList{"ua-pk"}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(again->peerIds(), QStringList{"ub-pk"}, 30000);
        QVERIFY(front.isConnect());
        QVERIFY(connected.size() >= 2);
        QTRY_COMPARE(front.deviceModel()->rowCount(), 1);
    }

    // Support mode turning on ends the running mesh: the other terminal loses the link and the
    // port is free. While it lasts run() builds nothing and logs why; after it, run() builds a
    // mesh again and the other terminal links with it.
    void frontStaysOffTheNetworkInSupportMode()
    {
        AppEnv env;
        holdTerminal(env, QStringLiteral("ua"), 5);
        LogicService logic(&env);
        LocalSyncDBService front(&env, &logic);
        WebSocketPeer::Options options = loopbackPeerOptions(reservedTcpPort(), m_discovery);
        options.reconnectIntervalMs = 200;
        front.setPeerOptions(options);
        Terminal b("ub", 2, freeTcpPort(), m_discovery);
        front.run();
        b.peer->run();
        QTRY_COMPARE_WITH_TIMEOUT(b.peer->peerIds(), QStringList{"ua-pk"}, 30000);
        QTRY_VERIFY(front.isConnect());

        QSignalSpy connected(&front, &LocalSyncDBService::connectedChanged);
        env.isSupportMode.set(true);
        QVERIFY(!front.transport());
        QCOMPARE(connected.size(), 1);
        QCOMPARE(front.deviceModel()->rowCount(), 0);
        QTRY_VERIFY(b.peer->peerIds().isEmpty());
        LogCapture log;
        front.run();
        QVERIFY(!front.transport());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, options.port);
        QVERIFY(!probe.waitForConnected(5000));
        bool told = false;
        for (const auto &line : LogCapture::take())
            told = told || line.text.contains(QLatin1String("reason=support-session"));
        QVERIFY(told);

        env.isSupportMode.set(false);
        front.run();
        QVERIFY(front.transport());
        QTRY_COMPARE_WITH_TIMEOUT(b.peer->peerIds(), QStringList{"ua-pk"}, 30000);
    }
};

QTEST_GUILESS_MAIN(TestWebSocketPeer)
#include "tst_websocketpeer.moc"
