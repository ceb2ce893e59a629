// What one host on the point's network can take from a terminal program on 127.0.0.1, speaking
// from other loopback addresses: the sockets waiting for a handshake, the waiter slots, the
// memory of a link that does not read, the dials of lost peers and the size of log lines. And
// the log lines of the sync modules name the line that wrote them.

#include "../../models/modeltestsupport.h"
#include "loopbackpeer.h"
#include "rawwebsocket.h"
#include "terminalprocess.h"

#include "appenv.h"
#include "services/env/configs/mqttconfig.h"
#include "services/env/configs/waiterconfig.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/mqttsyncdbservice.h"
#include "services/syncdb/websocket/websocketclient.h"
#include "services/syncdb/websocket/websocketiohandler.h"
#include "services/syncdb/websocket/websocketpeer.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

namespace {

constexpr int kWait = 30000; // an upper bound on waits, never a pass condition

bool isHandshake(const QJsonObject &message)
{
    return message.value("type") == QLatin1String("handshake");
}

std::unique_ptr<RawWebSocket> link(const QString &source, quint16 port)
{
    auto socket = std::make_unique<RawWebSocket>();
    if (!socket->open(QHostAddress(source), port))
        return nullptr;
    return socket;
}

// A peer that introduced itself and got the terminal's handshake back; null otherwise.
std::unique_ptr<RawWebSocket> peer(const QString &source, quint16 port, const QJsonObject &handshake)
{
    auto socket = link(source, port);
    if (!socket)
        return nullptr;
    socket->send(handshake);
    if (socket->waitFor(isHandshake, 10000).isEmpty())
        return nullptr;
    return socket;
}

// Log records with the place that wrote them.
struct Record
{
    QString file;
    int line;
    QString text;
};
QMutex recordsLock;
QList<Record> records;

} // namespace

class TestPeerLimits : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // One terminal, master of its point: at most 3 waiters, 1 MiB unsent per socket, a waiter
    // silent for 3 s is closed.
    std::unique_ptr<TerminalProcess> a;

    // Waiter links that keep sending heartbeats.
    QList<std::pair<RawWebSocket *, QString>> m_beating;
    QTimer m_heart;

    std::unique_ptr<RawWebSocket> waiter(const QString &source, const QString &id, bool beating)
    {
        auto socket = link(source, a->port());
        if (!socket)
            return nullptr;
        socket->send(waiterHandshake(id));
        if (beating)
            m_beating.append({socket.get(), id});
        return socket;
    }

    void stopBeating() { m_beating.clear(); }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
        a = std::make_unique<TerminalProcess>(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(a->start(m_root.filePath("a"), QStringLiteral("u-a"), 1, freeTcpPort(), freeUdpPort(),
                         {"--ping-ms", "1000", "--logs", "--max-waiters", "3", "--max-unsent", "1048576"}));
        connect(&m_heart, &QTimer::timeout, this, [this] {
            for (const auto &[socket, id] : std::as_const(m_beating))
                socket->send(heartbeat(id));
        });
        m_heart.start(200);
    }

    void cleanup()
    {
        stopBeating();
        QVERIFY(a->waitFor("clients", "clients 0", kWait));
    }

    void cleanupTestCase() { a.reset(); }

    // Forty silent sockets from one address take only that address's share of the sockets
    // waiting for a handshake: a peer and a waiter from elsewhere still get in.
    void oneSourceCannotFillThePendingSockets()
    {
        std::vector<std::unique_ptr<RawWebSocket>> silent;
        for (int i = 0; i < 40; ++i) {
            silent.push_back(link(QStringLiteral("127.0.0.2"), a->port()));
            QVERIFY(silent.back());
        }
        QVERIFY(QTest::qWaitFor(
            [&] { return std::count_if(silent.begin(), silent.end(), [](const auto &s) { return s->isClosed(); }) == 32; },
            kWait));
        QVERIFY(!a->waitForLine({"reason=too-many-pending-from-source", "127.0.0.2"}).isEmpty());

        const auto other = peer(QStringLiteral("127.0.0.3"), a->port(), peerHandshake("other-pk", 9, 1));
        QVERIFY(other);
        const auto w = waiter(QStringLiteral("127.0.0.4"), QStringLiteral("wt-other"), true);
        QVERIFY(w);
        QVERIFY(a->waitFor("clients", "clients 1", kWait));
    }

    // Waiters are capped by the setting (an address holding every place gets no more); one
    // that falls silent past the liveness period is closed and frees its place.
    void waitersAreCappedAndSilentOnesClosed()
    {
        const auto live = waiter(QStringLiteral("127.0.0.5"), QStringLiteral("wt-live"), true);
        const auto quiet1 = waiter(QStringLiteral("127.0.0.5"), QStringLiteral("wt-quiet-1"), false);
        const auto quiet2 = waiter(QStringLiteral("127.0.0.5"), QStringLiteral("wt-quiet-2"), false);
        QVERIFY(live && quiet1 && quiet2);
        QVERIFY(a->waitFor("clients", "clients 3", kWait));
        const auto extra = waiter(QStringLiteral("127.0.0.5"), QStringLiteral("wt-extra"), true);
        QVERIFY(extra);
        QVERIFY(extra->waitForClose());
        QCOMPARE(extra->closeCode(), 1008);
        QVERIFY(!a->waitForLine({"reason=too-many-clients", "wt-extra"}).isEmpty());

        QVERIFY(quiet1->waitForClose() && quiet2->waitForClose());
        QVERIFY(!live->isClosed());
        QVERIFY(a->waitFor("clients", "clients 1", kWait));
        const auto next = waiter(QStringLiteral("127.0.0.6"), QStringLiteral("wt-next"), true);
        QVERIFY(next);
        QVERIFY(a->waitFor("clients", "clients 2", kWait));
    }

    // A waiter that stops reading is dropped once its socket holds more than the cap unsent
    // (the master passes a peer's batches on to it); the terminal's memory does not follow
    // what it is sent.
    void aLinkThatDoesNotReadIsDropped()
    {
        const auto reader = waiter(QStringLiteral("127.0.0.7"), QStringLiteral("wt-stuck"), true);
        const auto sender = peer(QStringLiteral("127.0.0.8"), a->port(), peerHandshake(QStringLiteral("busy-pk"), 9));
        QVERIFY(reader && sender);
        QVERIFY(a->waitFor("clients", "clients 1", kWait));
        reader->stopReading();
        const QString filler(512 * 1024, QLatin1Char('x'));
        bool dropped = false;
        for (int i = 0; i < 64 && !dropped; ++i) {
            sender->send({{"type", "request"}, {"cmd", "sync"}, {"request_id", QStringLiteral("big-%1").arg(i)},
                          {"from", "pk-busy"},
                          {"payload", QJsonObject{{"data", QJsonObject{{"hall", QJsonArray{QJsonObject{{"name", filler}}}}}}}}});
            if (sender->waitFor([i](const QJsonObject &m) { return m.value("request_id") == QStringLiteral("big-%1").arg(i); })
                    .isEmpty())
                break;
            dropped = a->ask("clients") == QLatin1String("clients 0");
        }
        QVERIFY(dropped);
        QVERIFY(!a->waitForLine({"reason=unsent-bytes", "127.0.0.7"}).isEmpty());
    }

    // Texts from outside are cut in log lines, on a character boundary, marked "…".
    void outsideValuesAreCutInLogLines()
    {
        const auto w = waiter(QStringLiteral("127.0.0.9"), QStringLiteral("wt-loud"), true);
        QVERIFY(w);
        const QString flow(100000, QChar(0x0416)); // Ж
        const QString table(100000, QChar(0x0442)); // т
        w->send({{"type", "request"}, {"cmd", "runFlow"}, {"request_id", "loud-1"}, {"from", "wt-loud"},
                 {"flow_name", flow}, {"args", QJsonObject()}});
        w->send({{"type", "request"}, {"cmd", "sync"}, {"request_id", "loud-2"}, {"from", "wt-loud"},
                 {"payload", QJsonObject{{"data", QJsonObject{{table, QJsonArray{QJsonObject{{"uuid", "x"}}}}}}}}});
        const QString refused = a->waitForLine({"op=runFlow status=refused", "wt-loud"});
        const QString refusedTable = a->waitForLine({"status=refused reason=table", QString(8, QChar(0x0442))});
        for (const QString &line : {refused, refusedTable}) {
            QVERIFY2(!line.isEmpty() && line.size() < 1000, qPrintable(line.left(200)));
            QVERIFY2(line.contains(QString(8, QChar(0x0416)) + QChar(0x2026)) || line.contains(QString(8, QChar(0x0442)) + QChar(0x2026)),
                     qPrintable(line));
        }
    }

    // Lost peers are dialled again at growing intervals up to a cap, and those dials do not
    // take the places of incoming sockets.
    void lostPeersAreDialledWithBackOff()
    {
        TerminalProcess b(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(b.start(m_root.filePath("b"), QStringLiteral("u-b"), 5, freeTcpPort(), freeUdpPort(),
                        {"--ping-ms", "1000", "--reconnect-ms", "100", "--backoff-max-ms", "1600", "--handshake-ms", "60000"}));
        // A master beside b, as on a point: b, not master, dials its lost peers again.
        const auto master = peer(QStringLiteral("127.0.0.10"), b.port(), peerHandshake("boss-pk", 1, 1));
        QVERIFY(master);
        QVERIFY(b.waitFor("state", "state 0 1", kWait));

        // A peer whose server refuses connections: each failed dial doubles the wait.
        const quint16 closed = freeTcpPort();
        {
            const auto gone = peer(QStringLiteral("127.0.0.11"), b.port(), peerHandshake("gone-pk", 9, closed));
            QVERIFY(gone);
            QVERIFY(b.waitFor("state", "state 0 2", kWait));
        }
        QMap<int, int> waits; // attempt -> wait scheduled after it
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QString answer = b.ask("reconnects");
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("gone-pk:(\\d+):(\\d+)")).match(answer);
                if (m.hasMatch())
                    waits.insert(m.captured(1).toInt(), m.captured(2).toInt());
                return !waits.isEmpty() && waits.lastKey() >= 6;
            },
            kWait));
        for (auto it = waits.constBegin(); it != waits.constEnd(); ++it) {
            if (it.key() >= 1)
                QCOMPARE(it.value(), qMin(100 << it.key(), 1600));
        }

        // Forty peers whose servers take the connection and never answer: b keeps dialling
        // them, and a new peer is still let in.
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::AnyIPv4, 0));
        QList<QTcpSocket *> held;
        connect(&mute, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = mute.nextPendingConnection())
                held.append(s);
        });
        for (int i = 0; i < 40; ++i) {
            const auto fake = peer(QStringLiteral("127.0.0.%1").arg(20 + i), b.port(),
                                   peerHandshake(QStringLiteral("fake%1-pk").arg(i), 9, mute.serverPort()));
            QVERIFY(fake);
        }
        QVERIFY(QTest::qWaitFor([&] { return held.size() >= 33; }, kWait));
        const auto newcomer = peer(QStringLiteral("127.0.0.70"), b.port(), peerHandshake("newcomer-pk", 8, 1));
        QVERIFY(newcomer);
    }

    // Every log line of the sync modules carries the line of the code that wrote it, not that
    // of a shared helper: two different events of one file name two different lines.
    void logLinesNameTheirOwnLine()
    {
        Logger::writeToDb = [](const QString &message, const char *file, const char *, int line, int) {
            QMutexLocker lock(&recordsLock);
            records.append({QString::fromUtf8(file), line, message});
        };
        const auto lineOf = [](const QString &file, const QString &part) {
            QMutexLocker lock(&recordsLock);
            for (const Record &r : std::as_const(records)) {
                if (r.file == file && r.text.contains(part))
                    return r.line;
            }
            return -1;
        };
        {
            TempDatabase db;
            QVERIFY(ModelTest::createSchema(db));
            AppEnv env;
            env.terminalUuid.set(QStringLiteral("u-log"));
            env.domain.set(QStringLiteral("a#b"));
            LogicService logic(&env);

            WebSocketPeer::Options options = loopbackPeerOptions(freeTcpPort(), freeUdpPort());
            WebSocketPeer mesh(&env, &logic, options);
            mesh.run();
            const auto stray = link(QStringLiteral("127.0.0.80"), mesh.port());
            QVERIFY(stray);
            stray->sendText("not a handshake");

            mesh.handler().handleIncoming(QStringLiteral("not json"), QStringLiteral("someone"));
            mesh.handler().handleIncoming(QString::fromUtf8(QJsonDocument(QJsonObject{
                {"type", "request"}, {"cmd", "runFlow"}, {"request_id", "r"}, {"from", "pk-x"},
                {"flow_name", "remove_db"}, {"args", QJsonObject()}}).toJson(QJsonDocument::Compact)));

            WaiterConfig config;
            config.host_ip = QStringLiteral("127.0.0.1");
            config.port = freeTcpPort();
            env.waiterConfig.set(config);
            WebSocketClient client(&env, &logic);
            client.run();

            MqttConfig mqtt;
            mqtt.enabled = true;
            mqtt.host = QStringLiteral("127.0.0.1");
            mqtt.port = freeTcpPort();
            env.mqttConfig.set(mqtt);
            MqttSyncDBService broker(&env, &logic);
            broker.run(); // refused: the domain holds a wildcard
            env.domain.set(QStringLiteral("cafe"));
            broker.run(); // dials a closed port

            QVERIFY(QTest::qWaitFor(
                [&] {
                    return lineOf("websocketpeer.cpp", "reason=not-a-handshake") > 0
                        && lineOf("websocketclient.cpp", "op=connect status=error") > 0
                        && lineOf("mqttsyncdbservice.cpp", "op=stateChanged") > 0;
                },
                kWait));
            broker.stop();
            client.stop();
            mesh.stop();
        }
        Logger::writeToDb = nullptr;

        const QList<std::tuple<QString, QString, QString>> pairs{
            {"websocketpeer.cpp", "status=listening", "reason=not-a-handshake"},
            {"websocketiohandler.cpp", "status=dropped", "op=runFlow status=refused"},
            {"websocketclient.cpp", "op=tryConnect", "op=connect status=error"},
            {"mqttsyncdbservice.cpp", "op=run status=refused", "op=stateChanged"},
        };
        for (const auto &[file, first, second] : pairs) {
            const int one = lineOf(file, first);
            const int two = lineOf(file, second);
            QVERIFY2(one > 0 && two > 0 && one != two, qPrintable(QStringLiteral("%1: %2 / %3").arg(file).arg(one).arg(two)));
        }
    }
};

QTEST_GUILESS_MAIN(TestPeerLimits)
#include "tst_peerlimits.moc"
