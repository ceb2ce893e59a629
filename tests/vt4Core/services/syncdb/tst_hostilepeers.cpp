// A hostile host on the point's network against real terminal programs on 127.0.0.1, speaking
// from other loopback addresses: table answers nobody asked for, rows the terminal refuses
// travelling on to the cloud, rows from the far future, acknowledgements in the master's name,
// a second handshake with a waiter's id, a terminal whose user id arrives after its start,
// junk in remote flows, and the broker path's relay.

#include "../../models/modeltestsupport.h"
#include "mosquittobroker.h"
#include "rawwebsocket.h"
#include "terminalprocess.h"

#include "appenv.h"
#include "services/env/configs/waiterconfig.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/mqttclient.h"
#include "services/syncdb/websocket/websocketclient.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace {

constexpr int kWait = 30000; // an upper bound on waits, never a pass condition

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QJsonObject syncRequest(const QString &id, const QString &from, const QJsonObject &data)
{
    return {{"type", "request"}, {"cmd", "sync"}, {"request_id", id}, {"from", from}, {"payload", QJsonObject{{"data", data}}}};
}

// Matches a message whose keys hold the given values.
std::function<bool(const QJsonObject &)> having(const QJsonObject &keys)
{
    return [keys](const QJsonObject &message) {
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (message.value(it.key()) != it.value())
                return false;
        }
        return true;
    };
}

// A raw link from `source` that introduced itself; null when the terminal did not take it.
std::unique_ptr<RawWebSocket> join(const char *source, quint16 port, const QJsonObject &handshake)
{
    auto link = std::make_unique<RawWebSocket>();
    if (!link->open(QHostAddress(QLatin1String(source)), port))
        return nullptr;
    link->send(handshake);
    if (handshake.value("role") == QLatin1String("peer")
        && link->waitFor(having({{"type", "handshake"}}), kWait).isEmpty())
        return nullptr;
    return link;
}

} // namespace

class TestHostilePeers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    quint16 m_discovery = 0;
    // The master of a one-terminal point, shared by the tests that only talk to it.
    std::unique_ptr<TerminalProcess> a;

    std::unique_ptr<TerminalProcess> terminal(const QString &name, int user, quint16 discovery,
                                              const QStringList &extra = {})
    {
        auto t = std::make_unique<TerminalProcess>(buildPath(VT_TEST_TERMINAL_BIN));
        if (!t->start(m_root.filePath(name), QStringLiteral("u-") + name, user, freeTcpPort(), discovery,
                      QStringList{"--ping-ms", "1000", "--reconnect-ms", "300"} + extra))
            return nullptr;
        return t;
    }

    // Waits until a terminal asked `command` answers `expected`.
    static bool settles(TerminalProcess &t, const QString &command, const QString &expected)
    {
        return t.waitFor(command, expected, kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
        m_discovery = freeUdpPort();
        a = terminal(QStringLiteral("a"), 1, m_discovery, {"--logs"});
        QVERIFY(a);
    }

    void cleanupTestCase() { a.reset(); }

    // An "initDB" answer is loaded only as the answer to this end's own request: sent by a
    // waiter or a peer unasked, it writes nothing (no users with PINs, no broker settings) and
    // is logged with its sender.
    void unsolicitedTableAnswersAreDropped_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QJsonObject>("handshake");
        QTest::newRow("from a waiter") << "127.0.0.2" << waiterHandshake("wt-intruder");
        QTest::newRow("from a peer") << "127.0.0.3" << peerHandshake("intruder-pk", 9);
    }

    void unsolicitedTableAnswersAreDropped()
    {
        QFETCH(QString, source);
        QFETCH(QJsonObject, handshake);
        const auto x = join(qPrintable(source), a->port(), handshake);
        QVERIFY(x);
        const QString from = handshake.value("from").toString();
        // The terminal's own rows (its database's identity).
        const QString config = a->ask("count config");
        x->send({{"type", "response"},
                 {"cmd", "initDB"},
                 {"status", "ok"},
                 {"request_id", "never-asked"},
                 {"to", a->messageId()},
                 {"from", from},
                 {"payload", QJsonObject{{"user_general", QJsonArray{QJsonObject{{"id", 7}, {"name", "Evil"}, {"pin", "0000"}}}},
                                         {"config", QJsonArray{QJsonObject{{"key", "mqtt-config"},
                                                                           {"value", R"({"host":"10.9.9.9"})"}}}},
                                         {"order", QJsonArray{QJsonObject{{"uuid", "o-injected"}, {"status", "new"},
                                                                          {"updated_at", 1}}}}}}});
        QVERIFY(!a->waitForLine({"reason=unsolicited-answer", from}).isEmpty());
        QCOMPARE(a->ask("count user_general"), QStringLiteral("count 0"));
        QCOMPARE(a->ask("count config"), config);
        QCOMPARE(a->ask("select order o-injected"), QStringLiteral("none"));
    }

    // The waiter loads the answer to its own request, once, and never the broker settings.
    void waiterLoadsOnlyTheAnswerItAskedFor()
    {
        TempDatabase db;
        QVERIFY(ModelTest::createSchema(db));
        AppEnv env;
        env.terminalUuid.set(QStringLiteral("w-1"));
        LogicService logic(&env);
        QWebSocketServer server(QStringLiteral("hostile"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WaiterConfig config;
        config.host_ip = QStringLiteral("127.0.0.1");
        config.port = server.serverPort();
        env.waiterConfig.set(config);
        WebSocketClient::Options options;
        options.heartbeatIntervalMs = 60000;
        WebSocketClient client(&env, &logic, options);
        QSignalSpy first(&client, &ISyncDBService::firstSyncFinished);
        QList<QJsonObject> received;
        QWebSocket *terminal = nullptr;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            terminal = server.nextPendingConnection();
            connect(terminal, &QWebSocket::textMessageReceived, this,
                    [&](const QString &text) { received.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
        });
        const auto say = [&](const QJsonObject &message) {
            terminal->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        };
        const auto initAnswer = [](const QString &id, const QJsonObject &payload) {
            return QJsonObject{{"type", "response"}, {"cmd", "initDB"}, {"status", "ok"}, {"request_id", id},
                               {"to", "pk-w-1"},     {"from", "pk-t"},  {"payload", payload}};
        };
        client.run();
        QVERIFY(QTest::qWaitFor([&] { return terminal && client.isConnect(); }, kWait));

        say(initAnswer("never-asked", json(R"({"user_general":[{"id":7,"name":"Evil","pin":"0000"}]})")));
        client.initDb();
        const auto asked = [&] {
            for (const QJsonObject &m : received) {
                if (m.value("cmd") == QLatin1String("initDB"))
                    return m.value("request_id").toString();
            }
            return QString();
        };
        QVERIFY(QTest::qWaitFor([&] { return !asked().isEmpty(); }, kWait));
        say(initAnswer(asked(), json(R"({"config":[{"key":"domain","value":"cafe"},{"key":"mqtt-config","value":"{}"}],)"
                                     R"("hall":[{"id":1,"name":"Main"}]})")));
        QVERIFY(QTest::qWaitFor([&] { return !first.isEmpty(); }, kWait));
        QCOMPARE(db.scalar("SELECT count(*) FROM user_general").toInt(), 0);
        QCOMPARE(db.scalar("SELECT group_concat(key) FROM config").toString(), QStringLiteral("domain"));
        QCOMPARE(db.scalar("SELECT count(*) FROM hall").toInt(), 1);

        // The same answer again is not awaited any more; a later request shows it was read.
        say(initAnswer(asked(), json(R"({"user_general":[{"id":8,"name":"Evil","pin":"0000"}]})")));
        say(syncRequest("s-after", "pk-t", json(R"({"client":[{"uuid":"c-1","name":"Ann","updated_at":1}]})")));
        QVERIFY(QTest::qWaitFor([&] {
            for (const QJsonObject &m : received) {
                if (m.value("request_id") == QLatin1String("s-after"))
                    return true;
            }
            return false;
        }, kWait));
        QCOMPARE(db.scalar("SELECT count(*) FROM user_general").toInt(), 0);
        QCOMPARE(first.size(), 1);
    }

    // Only what the master applied travels on for the cloud, each row as stored: rows older
    // than the stored record, rows stamped far in the future and tables terminals do not
    // exchange stay behind. A far-future row does not freeze its record.
    void onlyAppliedRowsTravelOn()
    {
        QCOMPARE(a->ask("order o-r1 new 500"), QStringLiteral("ok"));
        const auto x = join("127.0.0.4", a->port(), peerHandshake("relay-x-pk", 9));
        QVERIFY(x);
        const qsizetype reported = a->backsyncs().size();
        x->send(syncRequest("s-rejects", "pk-relay-x",
                            json(R"({"order":[{"uuid":"o-r1","status":"HACKED","updated_at":100},)"
                                 R"({"uuid":"o-r2","status":"new","number":"12","created_at":200,"updated_at":200,"updated_by":5},)"
                                 R"({"uuid":"o-r3","status":"frozen","updated_at":8.9e15}],)"
                                 R"("menu":[{"id":1,"name":"HACKED via LAN","price":1}],)"
                                 R"("printer":[{"uuid":"p-evil","ip":"127.0.0.4"}]})")));
        QVERIFY(!x->waitFor(having({{"type", "response"}, {"request_id", "s-rejects"}})).isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return a->backsyncs().size() > reported; }, kWait));
        QCOMPARE(a->backsyncs().at(reported),
                 json(R"({"order":[{"uuid":"o-r2","status":"new","number":"12","created_at":200,"updated_at":200,"updated_by":5}]})"));
        QCOMPARE(a->ask("get o-r1"), QStringLiteral("order o-r1 new 500"));
        QCOMPARE(a->ask("select order o-r3"), QStringLiteral("none"));
        QVERIFY(!a->waitForLine({"reason=future-time", "o-r3"}).isEmpty());

        // A far-future change of a stored order is refused; the next ordinary change lands.
        x->send(syncRequest("s-future", "pk-relay-x", json(R"({"order":[{"uuid":"o-r1","status":"frozen","updated_at":8.9e15}]})")));
        x->send(syncRequest("s-later", "pk-relay-x", json(R"({"order":[{"uuid":"o-r1","status":"given","updated_at":600}]})")));
        QVERIFY(!x->waitFor(having({{"type", "response"}, {"request_id", "s-later"}})).isEmpty());
        QCOMPARE(a->ask("get o-r1"), QStringLiteral("order o-r1 given 600"));
    }

    // A waiter's id belongs to its live link: the same id from another host is refused and the
    // waiter keeps its answers; from the same host it is a reconnect and replaces the link.
    void secondHandshakeDoesNotTakeOverAWaiter()
    {
        const QJsonObject handshake = waiterHandshake("wt-takeover");
        const auto first = join("127.0.0.5", a->port(), handshake);
        QVERIFY(first);
        const auto ask = [](RawWebSocket &link, const QString &id) {
            link.send({{"type", "request"}, {"cmd", "runFlow"}, {"request_id", id}, {"from", "wt-takeover"},
                       {"flow_name", "no_such_flow"}, {"args", QJsonObject()}});
            return !link.waitFor(having({{"type", "response"}, {"request_id", id}})).isEmpty();
        };
        QVERIFY(ask(*first, "f-1"));

        const auto other = join("127.0.0.6", a->port(), handshake);
        QVERIFY(other);
        QVERIFY(other->waitForClose());
        QCOMPARE(other->closeCode(), 1008);
        QVERIFY(ask(*first, "f-2"));
        QVERIFY(!first->isClosed());

        const auto again = join("127.0.0.5", a->port(), handshake);
        QVERIFY(again);
        QVERIFY(first->waitForClose());
        QVERIFY(ask(*again, "f-3"));
    }

    // Acknowledgements count only on the master's own link: an "ok" in the master's name sent
    // by another peer, directly or through the master, leaves the rows unsent.
    void forgedAcknowledgementsAreIgnored()
    {
        const quint16 discovery = freeUdpPort();
        const auto p = terminal(QStringLiteral("p"), 1, discovery);
        QVERIFY(p);
        const auto q = terminal(QStringLiteral("q"), 2, discovery);
        QVERIFY(q);
        QVERIFY(settles(*p, "state", "state 1 1"));
        QVERIFY(settles(*q, "state", "state 0 1"));
        QCOMPARE(p->ask("droptable order"), QStringLiteral("ok")); // the master answers "error"

        const auto toP = join("127.0.0.8", p->port(), peerHandshake("forger-pk", 9));
        const auto toQ = join("127.0.0.8", q->port(), peerHandshake("forger-pk", 9));
        QVERIFY(toP && toQ);
        QVERIFY(settles(*q, "state", "state 0 2"));

        QCOMPARE(q->ask("order o-f1 new 100"), QStringLiteral("ok"));
        const QJsonObject batch = toQ->waitFor(having({{"type", "request"}, {"cmd", "sync"}, {"from", q->messageId()}}));
        QVERIFY(!batch.isEmpty());
        const QJsonObject forged{{"type", "response"}, {"cmd", "sync"}, {"status", "ok"},
                                 {"request_id", batch.value("request_id")}, {"to", q->messageId()}, {"from", p->messageId()}};
        toP->send(forged);
        toQ->send(forged);
        // Later traffic on both roads, to know the forged answers were read before it.
        toP->send(syncRequest("probe-1", "pk-forger", json(R"({"order":[{"uuid":"o-probe","status":"new","updated_at":1}]})")));
        QVERIFY(settles(*q, "get o-probe", "order o-probe new 1"));
        toQ->send(syncRequest("probe-2", "pk-forger", json(R"({"client":[{"uuid":"c-probe","updated_at":1}]})")));
        QVERIFY(!toQ->waitFor(having({{"type", "response"}, {"request_id", "probe-2"}})).isEmpty());
        QCOMPARE(q->ask("unsent"), QStringLiteral("unsent 1"));
    }

    // A terminal signed in after its start takes part in the election with the id of its
    // configuration as soon as that arrives, and its peers learn it on the open link.
    void terminalUserIdFollowsTheConfiguration()
    {
        const quint16 discovery = freeUdpPort();
        const auto s = terminal(QStringLiteral("s"), 2, discovery);
        QVERIFY(s);
        const auto r = terminal(QStringLiteral("r"), -1, discovery);
        QVERIFY(r);
        QVERIFY(settles(*s, "state", "state 1 1"));
        QVERIFY(settles(*r, "state", "state 0 1"));

        QCOMPARE(r->ask("user 1"), QStringLiteral("ok"));
        QVERIFY(settles(*r, "state", "state 1 1"));
        QVERIFY(settles(*s, "state", "state 0 1"));

        QCOMPARE(r->ask("user 3"), QStringLiteral("ok"));
        QVERIFY(settles(*s, "state", "state 1 1"));
        QVERIFY(settles(*r, "state", "state 0 1"));
    }

    // "order_status" from a peer takes only an active status of the point; the allowed
    // names still run.
    void peerStatusMustBeAnActiveOne_data()
    {
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("unknown name") << QJsonValue("взломан") << false;
        QTest::newRow("a megabyte of text") << QJsonValue(QString(1 << 20, QLatin1Char('x'))) << false;
        QTest::newRow("inactive status") << QJsonValue("archived") << false;
        QTest::newRow("empty") << QJsonValue("") << false;
        QTest::newRow("not a text") << QJsonValue(5) << false;
        QTest::newRow("active status") << QJsonValue("packaged") << true;
    }

    void peerStatusMustBeAnActiveOne()
    {
        QFETCH(QJsonValue, status);
        QFETCH(bool, ok);
        static std::unique_ptr<TerminalProcess> core;
        if (!core) {
            core = terminal(QStringLiteral("core"), 1, freeUdpPort(),
                            {"--core", "--host", QStringLiteral("127.0.0.1:%1").arg(freeTcpPort()), "--use-http"});
            QVERIFY(core);
            QCOMPARE(core->ask("order o-j new 100"), QStringLiteral("ok"));
        }
        const auto w = join("127.0.0.9", core->port(), waiterHandshake("wt-junk"));
        QVERIFY(w);
        const QString before = core->ask("get o-j");
        // Request ids are remembered: each row asks with its own.
        const QString id = QString::fromLatin1(QTest::currentDataTag());
        w->send({{"type", "request"}, {"cmd", "runFlow"}, {"request_id", id}, {"from", "wt-junk"},
                 {"flow_name", "order_status"}, {"args", QJsonObject{{"uuid", "o-j"}, {"statusName", status}}}});
        const QJsonObject answer = w->waitFor(having({{"type", "response"}, {"request_id", id}}));
        QVERIFY2(answer.value("status").toString() == (ok ? QStringLiteral("ok") : QStringLiteral("error")),
                 qPrintable(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
        if (ok) {
            QVERIFY(core->ask("get o-j").startsWith(QStringLiteral("order o-j packaged ")));
        } else {
            QCOMPARE(answer.value("error_message").toString(), QStringLiteral("Неизвестный статус заказа"));
            QCOMPARE(core->ask("get o-j"), before);
        }
        if (QTest::currentDataTag() == QByteArray("active status"))
            core.reset();
    }

    // The broker path relays only what the master applied, too.
    void brokerPathRelaysOnlyAppliedRows()
    {
        MosquittoBroker broker;
        broker.addPointUser(QStringLiteral("term-m"), QStringLiteral("pM-4k2"), QStringLiteral("cafe"), 7);
        broker.addUser(QStringLiteral("intruder"), QStringLiteral("pI-9z1"), {QStringLiteral("cafe/point/7/#")});
        QVERIFY(broker.start());
        const auto m = terminal(QStringLiteral("m"), 1, 0, {"--type", "mqtt", "--master", "1", "--heartbeat-ms", "200"});
        QVERIFY(m);
        const QJsonObject config{{"enabled", true}, {"host", broker.host()}, {"port", broker.port()}, {"login", "term-m"},
                                 {"password", "pM-4k2"}, {"offline_check_timeout", 300}};
        QCOMPARE(m->ask(QStringLiteral("mqttconfig ") + QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))),
                 QStringLiteral("ok"));
        QVERIFY(settles(*m, "link", "link 1"));
        QCOMPARE(m->ask("order o-m1 new 500"), QStringLiteral("ok"));

        MqttClient intruder;
        intruder.setHostname(broker.host());
        intruder.setPort(broker.port());
        intruder.setUsername(QStringLiteral("intruder"));
        intruder.setPassword(QStringLiteral("pI-9z1"));
        intruder.connectToHost();
        QVERIFY(QTest::qWaitFor([&] { return intruder.state() == MqttClient::Connected; }, kWait));
        const qsizetype reported = m->backsyncs().size();
        intruder.publish(QStringLiteral("cafe/point/7"),
                         QJsonDocument(json(R"({"from":"pk-intruder","content":{"order":[)"
                                            R"({"uuid":"o-m1","status":"HACKED","updated_at":100},)"
                                            R"({"uuid":"o-m2","status":"new","updated_at":200},)"
                                            R"({"uuid":"o-m3","status":"frozen","updated_at":8.9e15}],)"
                                            R"("menu":[{"id":1,"name":"HACKED via LAN","price":1}]}})"))
                             .toJson(QJsonDocument::Compact),
                         1, false);
        QVERIFY(QTest::qWaitFor([&] { return m->backsyncs().size() > reported; }, kWait));
        QCOMPARE(m->backsyncs().at(reported), json(R"({"order":[{"uuid":"o-m2","status":"new","created_at":0,"updated_at":200}]})"));
        QCOMPARE(m->ask("get o-m1"), QStringLiteral("order o-m1 new 500"));
    }
};

QTEST_GUILESS_MAIN(TestHostilePeers)
#include "tst_hostilepeers.moc"
