// The waiter edition's link ("wt") against a scripted terminal (a QWebSocketServer on
// 127.0.0.1 in this process): handshake, heartbeats, reconnection, time-out, batches and
// their acknowledgement, gzip frames and their caps, initDB with its catch-up, demo mode;
// then against the real peer mesh of two terminal programs, one of them running the
// application core for the waiter's remote flows, and one cut from its master while the
// waiter's change reaches it.

#include "../../models/modeltestsupport.h"

#include "appenv.h"
#include "entities/order.h"
#include "models/syncmodel.h"
#include "repos/entityrepo.h"
#include "repos/syncrepo.h"
#include "services/env/configs/terminalconfig.h"
#include "services/env/configs/waiterconfig.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/waitersyncdbservice.h"
#include "services/syncdb/websocket/websocketclient.h"
#include "shared/gzip.h"
#include "lanrelay.h"
#include "russiantext.h"
#include "terminalprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

using ModelTest::LogCapture;

namespace {

constexpr int kWait = 30000; // an upper bound on waits, never a pass condition
const QString kSelf = QStringLiteral("wt-u-w");

int scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

int unsynced()
{
    return scalar(QStringLiteral("SELECT count(*) FROM sync WHERE is_sync = 0"));
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject response(const QString &cmd, const QString &requestId, bool ok, const QJsonObject &payload = {})
{
    QJsonObject r{{"type", "response"}, {"cmd", cmd}, {"request_id", requestId}, {"status", ok ? "ok" : "error"},
                  {"to", kSelf}, {"from", "pk-u-t"}};
    if (!payload.isEmpty())
        r.insert("payload", payload);
    return r;
}

// A terminal played by the test: records every message of the one connected client.
class ScriptedTerminal : public QObject
{
public:
    QWebSocketServer server{QStringLiteral("scripted"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> socket;
    QList<QJsonObject> received;
    int connections = 0;

    bool listen(quint16 port = 0)
    {
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *s = server.nextPendingConnection()) {
                ++connections;
                socket = s;
                connect(s, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                    received.append(QJsonDocument::fromJson(text.toUtf8()).object());
                });
            }
        });
        return server.listen(QHostAddress::LocalHost, port);
    }
    void shutDown()
    {
        server.close();
        server.disconnect(this);
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
    QList<QJsonObject> requests(const QString &cmd) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &m : received) {
            if (m.value("type") == QLatin1String("request") && m.value("cmd") == cmd)
                out.append(m);
        }
        return out;
    }
    bool waitRequests(const QString &cmd, int count) const
    {
        return QTest::qWaitFor([&] { return requests(cmd).size() >= count; }, kWait);
    }
    void send(const QJsonObject &o) { socket->sendTextMessage(QString::fromUtf8(compact(o))); }
};

// One terminal program of the peer mesh and its line protocol.
class MeshTerminal
{
public:
    ~MeshTerminal()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    bool start(const QString &dir, const QString &uuid, int user, quint16 port, quint16 discovery,
               const QStringList &extra = {})
    {
        QDir().mkpath(dir);
        m_process = std::make_unique<QProcess>();
        m_process->setStandardErrorFile(QDir(dir).filePath(QStringLiteral("terminal.log")));
        m_process->start(buildPath(VT_TEST_TERMINAL_BIN),
                         QStringList{"--data", dir, "--uuid", uuid, "--user", QString::number(user), "--point", "7",
                                     "--domain", "cafe", "--port", QString::number(port), "--discovery",
                                     QString::number(discovery), "--ping-ms", "1000", "--reconnect-ms", "300"}
                             + extra);
        // A terminal builds its database (the core its services too) before it is ready: slow
        // on a loaded, instrumented run.
        return m_process->waitForStarted(60000) && next(120000).startsWith(QLatin1String("ready"));
    }
    // The terminal running the application core; its cloud is a closed loopback port.
    bool startCore(const QString &dir, const QString &uuid, int user, quint16 port, quint16 discovery)
    {
        return start(dir, uuid, user, port, discovery,
                     {"--core", "--host", QStringLiteral("127.0.0.1:%1").arg(freeTcpPort()), "--use-http"});
    }
    QString ask(const QString &command)
    {
        m_process->write((command + QLatin1Char('\n')).toUtf8());
        return next();
    }
    bool waitFor(const QString &command, const QString &expected)
    {
        return QTest::qWaitFor([&] { return ask(command) == expected; }, kWait);
    }

private:
    QString next(int timeoutMs = 20000)
    {
        for (;;) {
            while (!m_process->canReadLine()) {
                if (!m_process->waitForReadyRead(timeoutMs))
                    return QString();
            }
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            if (!line.startsWith(QLatin1String("backsync")))
                return line;
        }
    }
    std::unique_ptr<QProcess> m_process;
};

} // namespace

class TestWaiterSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<LogicService> m_logic;
    std::unique_ptr<WaiterSyncDBService> m_waiter;

    void pointAt(quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
    {
        WaiterConfig config;
        config.host_ip = host;
        config.port = port;
        m_env->waiterConfig.set(config);
    }

    WaiterSyncDBService &waiter(int catchUpLimit = 500, qsizetype maxMessageBytes = 64 * 1024)
    {
        m_waiter = std::make_unique<WaiterSyncDBService>(m_env.get(), m_logic.get());
        WebSocketClient::Options options;
        options.heartbeatIntervalMs = 50;
        options.reconnectIntervalMs = 50;
        options.connectTimeoutMs = 300;
        options.debounceIntervalMs = 50;
        options.catchUpLimit = catchUpLimit;
        options.maxMessageBytes = maxMessageBytes;
        m_waiter->setClientOptions(options);
        return *m_waiter;
    }

    void journalOrders(int count, const QString &prefix)
    {
        QList<Order> orders;
        for (int i = 0; i < count; ++i) {
            Order order;
            order.uuid = QStringLiteral("%1-%2").arg(prefix).arg(i);
            order.status = QStringLiteral("new");
            order.created_at = order.updated_at = 1000 + i;
            orders.append(order);
        }
        journal(orders);
    }

    // Writes and journals the orders; `laidOver` replaces values in the first one's journal row.
    void journal(QList<Order> orders, const QJsonObject &laidOver = {})
    {
        for (Order &order : orders)
            order.markAllChanged();
        QVERIFY(ModelTest::settle(EntityRepo::insert(orders)));
        if (laidOver.isEmpty()) {
            QVERIFY(ModelTest::settle(m_env->syncModel->insert(orders)));
            return;
        }
        QList<Sync> rows;
        for (const Order &order : std::as_const(orders)) {
            Sync row;
            row.uuid = SyncRepo::newUuid();
            row.entity_uuid = order.uuid;
            row.name = Order::staticTableName;
            row.body = order.changedToJson();
            row.updated_at = order.updated_at;
            rows.append(row);
        }
        for (auto it = laidOver.constBegin(); it != laidOver.constEnd(); ++it)
            rows.first().body.insert(it.key(), it.value());
        QVERIFY(ModelTest::settle(m_env->syncModel->insertOwn(rows)));
    }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::instance()->setProperty("SHORT_APP_NAME", QStringLiteral("wt")); }

    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
        m_env = std::make_unique<AppEnv>();
        m_env->terminalUuid.set(QStringLiteral("u-w"));
        TermianlConfig terminal;
        terminal.terminalName = QStringLiteral("Waiter 1");
        m_env->terminalConfig.set(terminal);
        m_logic = std::make_unique<LogicService>(m_env.get());
    }

    void cleanup()
    {
        m_waiter.reset();
        m_logic.reset();
        m_env.reset();
        m_db.reset();
    }

    // Every connection: the five-key handshake, then an initDB request; heartbeats follow.
    // The terminal going away and coming back on the same port gets both again.
    void handshakeHeartbeatsAndReconnection()
    {
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        const quint16 port = terminal.server.serverPort();
        pointAt(port);
        WaiterSyncDBService &w = waiter();
        QSignalSpy connected(&w, &ILocalSyncDbService::connectedChanged);
        w.run();
        QVERIFY(terminal.waitRequests("heartbeat", 2));
        QVERIFY(w.isConnect());
        QCOMPARE(connected.size(), 1);
        const QJsonObject handshake = terminal.received.first();
        QCOMPARE(handshake, QJsonObject({{"type", "handshake"}, {"from", kSelf}, {"role", "client"},
                                         {"long_name", m_env->longAppName.get()}, {"terminal_name", "Waiter 1"}}));
        QCOMPARE(terminal.received.at(1).value("cmd").toString(), QStringLiteral("initDB"));
        QCOMPARE(terminal.received.at(1).value("from").toString(), kSelf);

        terminal.shutDown();
        QVERIFY(QTest::qWaitFor([&] { return !w.isConnect(); }, kWait));
        QCOMPARE(connected.size(), 2);
        QTest::qWait(200); // several refused attempts
        ScriptedTerminal again;
        QVERIFY(again.listen(port));
        QVERIFY(again.waitRequests("initDB", 1));
        QCOMPARE(again.received.first().value("type").toString(), QStringLiteral("handshake"));
        QVERIFY(w.isConnect());
        QCOMPARE(again.connections, 1);
    }

    // A terminal that accepts TCP but never answers the WebSocket upgrade.
    void connectTimeoutNamesHostAndPort()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] { held.append(silent.nextPendingConnection()); });
        pointAt(silent.serverPort());
        WaiterSyncDBService &w = waiter();
        QSignalSpy errors(&w, &IService::error);
        QSignalSpy connected(&w, &ILocalSyncDbService::connectedChanged);
        w.run();
        QVERIFY(QTest::qWaitFor([&] { return !errors.isEmpty(); }, kWait));
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Превышено время ожидание подключения к:"));
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
        QVERIFY(!w.isConnect());
        QVERIFY(connected.isEmpty()); // never connected: silent
    }

    // Local changes leave as one batch; "ok" marks them sent, "error" leaves them, and so does a
    // batch that never got an answer before the link dropped (forgotten, sent again later).
    void batchesAndAcknowledgements_data()
    {
        QTest::addColumn<QString>("answer"); // "ok", "error" or "drop"
        QTest::addColumn<int>("unsyncedAfter");
        QTest::newRow("ok") << "ok" << 0;
        QTest::newRow("error") << "error" << 3;
        QTest::newRow("link drops") << "drop" << 3;
    }

    void batchesAndAcknowledgements()
    {
        QFETCH(QString, answer);
        QFETCH(int, unsyncedAfter);
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        pointAt(terminal.server.serverPort());
        WaiterSyncDBService &w = waiter();
        w.run();
        QVERIFY(terminal.waitRequests("initDB", 1));

        journalOrders(3, "o");
        // The rows leave in one batch unless the machine paused longer than the quiet period.
        const auto rowsSent = [&] {
            int n = 0;
            for (const QJsonObject &sync : terminal.requests("sync")) {
                const QJsonArray rows = sync.value("payload").toObject().value("data").toObject().value("order").toArray();
                for (const QJsonValue &row : rows)
                    n += row.toObject().contains("updated_by") ? 1 : 100;
            }
            return n;
        };
        QVERIFY(QTest::qWaitFor([&] { return rowsSent() >= 3; }, kWait));
        QCOMPARE(rowsSent(), 3);
        const QList<QJsonObject> syncs = terminal.requests("sync");
        QCOMPARE(w.client()->pendingSyncRequests(), syncs.size());

        if (answer == QLatin1String("drop")) {
            terminal.shutDown();
            QVERIFY(QTest::qWaitFor([&] { return !w.isConnect(); }, kWait));
            QCOMPARE(w.client()->pendingSyncRequests(), 0);
        } else {
            for (const QJsonObject &sync : syncs)
                terminal.send(response("sync", sync.value("request_id").toString(), answer == QLatin1String("ok")));
            QVERIFY(QTest::qWaitFor([&] { return unsynced() == unsyncedAfter; }, kWait));
            QTest::qWait(100);
        }
        QCOMPARE(unsynced(), unsyncedAfter);
        // An "ok" to a heartbeat or to an unknown id marks nothing.
        if (answer == QLatin1String("error")) {
            terminal.send(response("heartbeat", terminal.requests("heartbeat").value(0).value("request_id").toString(), true));
            terminal.send(response("sync", QStringLiteral("unknown-id"), true));
            QTest::qWait(100);
            QCOMPARE(unsynced(), 3);

            // The rows of a refused request of several go again, a request each: the terminal
            // takes two, refuses the third, which is not sent again.
            int alone = 0;
            for (const QJsonObject &sync : syncs) {
                const qsizetype rows = sync.value("payload").toObject().value("data").toObject().value("order").toArray().size();
                alone += rows > 1 ? int(rows) : 0;
            }
            QVERIFY(QTest::qWaitFor([&] { return terminal.requests("sync").size() == syncs.size() + alone; }, kWait));
            const QList<QJsonObject> again = terminal.requests("sync").mid(syncs.size());
            for (qsizetype i = 0; i < again.size(); ++i) {
                QCOMPARE(again.at(i).value("payload").toObject().value("data").toObject().value("order").toArray().size(), 1);
                terminal.send(response("sync", again.at(i).value("request_id").toString(), i > 0));
            }
            QVERIFY(QTest::qWaitFor([&] { return unsynced() == 3 - int(std::max<qsizetype>(again.size() - 1, 0)); }, kWait));
            QTest::qWait(100);
            QCOMPARE(terminal.requests("sync").size(), syncs.size() + alone);
            QCOMPARE(w.client()->pendingSyncRequests(), 0);
        }
    }

    // Megabytes of Russian text in one quiet period reach a terminal whose link keeps Qt's
    // defaults (as earlier versions do) whole, on the same link: Qt cuts a message longer than
    // a frame at byte boundaries, and a receiving Qt refuses a frame that ends inside a letter,
    // as both boundaries of this batch sent as one message did. The rows leave in several
    // requests, each below Qt's default frame size.
    void largeBatchArrivesWhole()
    {
        QList<Order> orders;
        for (int i = 0; i < 600; ++i) {
            Order order;
            order.uuid = QStringLiteral("ru-%1").arg(i, 3, 10, QLatin1Char('0'));
            order.status = QStringLiteral("new");
            order.created_at = order.updated_at = 1000 + i;
            order.comment = QStringLiteral("(%1)").arg(russianLetters(1000, i));
            orders.append(order);
        }
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        pointAt(terminal.server.serverPort());
        WaiterSyncDBService &w = waiter();
        w.run();
        QVERIFY(terminal.waitRequests("initDB", 1));
        QByteArrayList texts;
        connect(terminal.socket.data(), &QWebSocket::textMessageReceived, this,
                [&texts](const QString &text) { texts.append(text.toUtf8()); });

        journal(orders);
        QStringList uuids;
        const auto arrived = [&] {
            uuids.clear();
            for (const QJsonObject &sync : terminal.requests("sync")) {
                for (const QJsonValue &row : sync.value("payload").toObject().value("data").toObject().value("order").toArray())
                    uuids.append(row.toObject().value("uuid").toString());
            }
            return uuids.size();
        };
        QVERIFY(QTest::qWaitFor([&] { return arrived() >= 600 || terminal.connections > 1; }, kWait));
        QCOMPARE(terminal.connections, 1);
        QCOMPARE(uuids.size(), 600);
        QCOMPARE(uuids.first(), QStringLiteral("ru-000"));
        QCOMPARE(uuids.last(), QStringLiteral("ru-599"));
        QVERIFY(terminal.requests("sync").size() > 1);
        for (const QByteArray &text : std::as_const(texts))
            QVERIFY2(text.size() < 512 * 1024, qPrintable(QString::number(text.size())));
        QCOMPARE(w.client()->pendingSyncRequests(), terminal.requests("sync").size());
    }

    // The terminal closes the link for a message it refused: the waiter logs the code and the
    // reason. A link that later just drops is not taken for a refusal.
    void refusalByTheTerminalIsLogged()
    {
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        const quint16 port = terminal.server.serverPort();
        pointAt(port);
        WaiterSyncDBService &w = waiter();
        w.run();
        QVERIFY(terminal.waitRequests("initDB", 1));
        LogCapture capture;
        const auto disconnects = [] {
            QStringList lines;
            for (const auto &line : LogCapture::take()) {
                if (line.text.contains("op=disconnect "))
                    lines.append(QStringLiteral("%1 %2").arg(line.level).arg(line.text));
            }
            return lines;
        };

        terminal.socket->close(QWebSocketProtocol::CloseCodeWrongDatatype, QStringLiteral("Invalid UTF-8 code encountered."));
        QVERIFY(QTest::qWaitFor([&] { return terminal.connections == 2 && w.isConnect(); }, kWait));
        QCOMPARE(disconnects(), QStringList{
            "2 [SYNCDB] op=disconnect status=refused code=1007 reason=\"Invalid UTF-8 code encountered.\""});

        terminal.shutDown();
        QVERIFY(QTest::qWaitFor([&] { return !w.isConnect(); }, kWait));
        // Dials refused meanwhile tell of themselves the same way.
        const QStringList later = disconnects();
        QVERIFY(!later.isEmpty());
        QCOMPARE(later.filter("status=ok").size(), later.size());
        QCOMPARE(later.filter("code=").size(), 0);
    }

    // An initDB answer loads the tables, then one catch-up of at most the limit leaves.
    void initDbAnswerLoadsAndCatchesUp()
    {
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        pointAt(terminal.server.serverPort());
        journalOrders(7, "c");
        WaiterSyncDBService &w = waiter(5);
        QSignalSpy first(&w, &ISyncDBService::firstSyncFinished);
        QSignalSpy finished(&w, &ISyncDBService::syncFinished);
        w.run();
        QVERIFY(terminal.waitRequests("initDB", 1));
        QVERIFY(terminal.requests("sync").isEmpty());
        const QJsonObject tables{{"hall", QJsonArray{QJsonObject{{"id", 3}, {"name", "Веранда"}}}}};
        terminal.send(response("initDB", terminal.requests("initDB").first().value("request_id").toString(), true, tables));
        QVERIFY(terminal.waitRequests("sync", 1));
        QCOMPARE(scalar("SELECT count(*) FROM hall WHERE id = 3"), 1);
        QCOMPARE(first.size(), 1);
        QCOMPARE(finished.size(), 1);
        const QJsonObject sync = terminal.requests("sync").first();
        QCOMPARE(sync.value("payload").toObject().value("data").toObject().value("order").toArray().size(), 5);
        QTest::qWait(100);
        QCOMPARE(terminal.requests("sync").size(), 1);
        terminal.send(response("sync", sync.value("request_id").toString(), true));
        QVERIFY(QTest::qWaitFor([&] { return unsynced() == 2; }, kWait));
    }

    // The waiter may go while its catch-up read is still on the pool: the read's end then
    // reaches nothing (it used to abort on a continuation whose context was gone).
    void catchUpReadOutlivesTheWaiter()
    {
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        pointAt(terminal.server.serverPort());
        journalOrders(2, "g");
        WaiterSyncDBService &w = waiter();
        QSignalSpy first(&w, &ISyncDBService::firstSyncFinished);
        w.run();
        QVERIFY(terminal.waitRequests("initDB", 1));

        // Every pool thread held, so the read waits in the queue.
        PoolHold held;
        terminal.send(response("initDB", terminal.requests("initDB").first().value("request_id").toString(), true));
        QVERIFY(QTest::qWaitFor([&] { return !first.isEmpty(); }, kWait));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); // the queued catch-up starts its read
        m_waiter.reset();

        held.release();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(terminal.requests("sync").size(), 0);
        QCOMPARE(unsynced(), 2);
    }

    // Frames from the terminal: a gzip frame is the same text; a bomb, garbage or an oversized
    // message never reaches the router.
    void incomingFrames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("logged");
        QTest::newRow("text") << "text" << true << QString();
        QTest::newRow("gzip") << "gzip" << true << QString();
        QTest::newRow("gzip bomb") << "bomb" << false << "inflates-past-cap";
        QTest::newRow("not gzip") << "garbage" << false << "not-gzip";
        QTest::newRow("oversized text") << "oversized" << false << "op=disconnect status=refused code=1009";
    }

    void incomingFrames()
    {
        QFETCH(QString, kind);
        QFETCH(bool, delivered);
        QFETCH(QString, logged);
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        pointAt(terminal.server.serverPort());
        WaiterSyncDBService &w = waiter(500, 64 * 1024);
        QSignalSpy results(&w, &ILocalSyncDbService::flowResult);
        w.run();
        QVERIFY(terminal.waitRequests("initDB", 1));
        LogCapture capture;

        const QString id = w.runFlow(QStringLiteral("create_order"), {{"n", 1}});
        QVERIFY(!id.isEmpty());
        QVERIFY(terminal.waitRequests("runFlow", 1));
        QCOMPARE(terminal.requests("runFlow").first().value("request_id").toString(), id);
        QJsonObject answer = response("runFlow", id, true);
        if (kind == QLatin1String("bomb") || kind == QLatin1String("oversized"))
            answer.insert("padding", QString(200 * 1024, QLatin1Char(' ')));
        const QByteArray text = compact(answer);
        if (kind == QLatin1String("text") || kind == QLatin1String("oversized"))
            terminal.socket->sendTextMessage(QString::fromUtf8(text));
        else if (kind == QLatin1String("garbage"))
            terminal.socket->sendBinaryMessage(QByteArray("\x1f\x8b\x08\x00garbage", 11));
        else
            terminal.socket->sendBinaryMessage(Gzip::compress(text));
        // A marker answer behind it (on a new link when the oversized one closed the old).
        if (kind == QLatin1String("oversized"))
            QVERIFY(QTest::qWaitFor([&] { return terminal.connections == 2 && terminal.requests("initDB").size() == 2; }, kWait));
        const QString marker = w.runFlow(QStringLiteral("create_order"), {});
        QVERIFY(terminal.waitRequests("runFlow", 2));
        terminal.send(response("runFlow", marker, true));
        QVERIFY(QTest::qWaitFor([&] { return !results.isEmpty() && results.last().at(0).toJsonObject().value("request_id") == marker; }, kWait));

        QStringList ids;
        for (const auto &r : results)
            ids.append(r.at(0).toJsonObject().value("request_id").toString());
        QCOMPARE(ids, delivered ? QStringList({id, marker}) : QStringList({marker}));
        if (delivered)
            QCOMPARE(results.first().at(0).toJsonObject(), answer); // the whole response
        if (!logged.isEmpty()) {
            bool found = false;
            for (const auto &line : LogCapture::take())
                found = found || line.text.contains(logged);
            QVERIFY(found);
        }
    }

    // The terminal asks the waiter to run a flow: refused with "error", nothing run.
    void refusesTheTerminalsFlows()
    {
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        pointAt(terminal.server.serverPort());
        WaiterSyncDBService &w = waiter();
        w.run();
        QVERIFY(terminal.waitRequests("initDB", 1));
        terminal.send({{"type", "request"}, {"cmd", "runFlow"}, {"request_id", "r-1"}, {"from", "pk-u-t"},
                       {"flow_name", "create_order"}, {"args", QJsonObject()}});
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QJsonObject &m : terminal.received) {
                    if (m.value("type") == QLatin1String("response") && m.value("request_id") == QLatin1String("r-1"))
                        return true;
                }
                return false;
            },
            kWait));
        for (const QJsonObject &m : terminal.received) {
            if (m.value("request_id") == QLatin1String("r-1"))
                QCOMPARE(m.value("status").toString(), QStringLiteral("error"));
        }
    }

    // Demo mode and other editions: no socket at all.
    void withoutALink()
    {
        pointAt(0, QStringLiteral("demodata"));
        WaiterSyncDBService &w = waiter();
        QSignalSpy first(&w, &ISyncDBService::firstSyncFinished);
        QSignalSpy finished(&w, &ISyncDBService::syncFinished);
        QList<int> order;
        connect(&w, &ISyncDBService::firstSyncFinished, this, [&] { order.append(1); });
        connect(&w, &ISyncDBService::syncFinished, this, [&] { order.append(2); });
        w.run();
        QVERIFY(w.isConnect());
        QVERIFY(!w.client());
        QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1; }, kWait));
        QCOMPARE(order, QList<int>({1, 2}));
        QVERIFY(w.runFlow("create_order", {}).isEmpty());

        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
        AppEnv other;
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", QStringLiteral("wt"));
        WaiterConfig config;
        config.host_ip = QStringLiteral("127.0.0.1");
        config.port = freeTcpPort();
        other.waiterConfig.set(config);
        WaiterSyncDBService elsewhere(&other, m_logic.get());
        elsewhere.run();
        QVERIFY(!elsewhere.client());
        QVERIFY(!elsewhere.isConnect());
    }

    // stop(): no retry, no notice; the client is gone.
    void stopEndsTheLink()
    {
        ScriptedTerminal terminal;
        QVERIFY(terminal.listen());
        pointAt(terminal.server.serverPort());
        WaiterSyncDBService &w = waiter();
        w.run();
        QVERIFY(terminal.waitRequests("initDB", 1));
        QSignalSpy connected(&w, &ILocalSyncDbService::connectedChanged);
        // A slow machine may have timed out a first connection already.
        const int connections = terminal.connections;
        w.stop();
        QVERIFY(!w.client());
        QVERIFY(!w.isConnect());
        QTest::qWait(300);
        QCOMPARE(terminal.connections, connections);
        QVERIFY(connected.isEmpty());
    }
    // The real mesh: the waiter pairs with terminal A, loads its tables (never its broker
    // credentials), its change reaches A and A's peer B, and a flow A refuses comes back "error".
    void againstTheTerminalMesh()
    {
        QTemporaryDir root;
        const quint16 discovery = freeUdpPort();
        const quint16 portA = freeTcpPort();
        MeshTerminal a, b;
        QVERIFY(a.start(root.filePath("a"), "u-a", 1, portA, discovery));
        QVERIFY(b.start(root.filePath("b"), "u-b", 2, freeTcpPort(), discovery));
        QVERIFY(a.waitFor("state", "state 1 1"));
        QVERIFY(b.waitFor("state", "state 0 1"));
        QCOMPARE(a.ask(R"(mqttconfig {"enabled":false,"login":"admin","password":"Pw-of-A"})"), QStringLiteral("ok"));
        QCOMPARE(a.ask("order o-pre new 500"), QStringLiteral("ok"));

        pointAt(portA);
        WaiterSyncDBService &w = waiter();
        QSignalSpy first(&w, &ISyncDBService::firstSyncFinished);
        QSignalSpy results(&w, &ILocalSyncDbService::flowResult);
        w.run();
        QVERIFY(QTest::qWaitFor([&] { return !first.isEmpty(); }, kWait));
        QCOMPARE(scalar("SELECT count(*) FROM `order` WHERE uuid = 'o-pre'"), 1);
        QCOMPARE(scalar("SELECT count(*) FROM config WHERE key = 'mqtt-config'"), 0);

        journalOrders(1, "w");
        QVERIFY(a.waitFor("get w-0", "order w-0 new 1000"));
        QVERIFY(b.waitFor("get w-0", "order w-0 new 1000"));
        QVERIFY(QTest::qWaitFor([] { return unsynced() == 0; }, kWait));

        const QString id = w.runFlow(QStringLiteral("auth_user"), {{"pin", "***"}});
        QVERIFY(!id.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !results.isEmpty(); }, kWait));
        const QJsonObject answer = results.first().at(0).toJsonObject();
        QCOMPARE(answer.value("request_id").toString(), id);
        QCOMPARE(answer.value("status").toString(), QStringLiteral("error"));
    }

    // A waiter keeps sending changes through a terminal that is not the master, each one as soon
    // as the last was answered: the master gets them while the stream goes on, batch after batch,
    // not only once the waiter pauses.
    void steadyStreamReachesTheMasterWhileItGoesOn()
    {
        constexpr int kMeshWait = 120000; // an upper bound on waits, never a pass condition
        QTemporaryDir root;
        const quint16 discovery = freeUdpPort();
        const quint16 portB = freeTcpPort();
        MeshTerminal a, b;
        QVERIFY(a.start(root.filePath("a"), "u-a", 1, freeTcpPort(), discovery));
        QVERIFY(b.start(root.filePath("b"), "u-b", 2, portB, discovery));
        QVERIFY(a.waitFor("state", "state 1 1"));
        QVERIFY(b.waitFor("state", "state 0 1"));

        pointAt(portB);
        WaiterSyncDBService &w = waiter();
        QSignalSpy first(&w, &ISyncDBService::firstSyncFinished);
        w.run();
        QVERIFY(QTest::qWaitFor([&] { return !first.isEmpty(); }, kWait));

        // The time of the change the master holds; 0 before the first.
        const auto heldByTheMaster = [&a] {
            const QStringList words = a.ask("get w-0").split(QLatin1Char(' '));
            return words.size() == 4 ? words.at(3).toLongLong() : qint64(0);
        };
        Order order;
        order.uuid = QStringLiteral("w-0");
        order.status = QStringLiteral("new");
        order.created_at = 1000;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> seen; // each newer change the master showed while the stream went on
        // Each change sets the comment; the terminal takes it by its clock, so the master's time
        // moves on with the seconds the stream lasts.
        for (qint64 time = 1000; seen.size() < 2 && clock.elapsed() < kMeshWait; ++time) {
            order.updated_at = time;
            order.comment = QString::number(time);
            journal({order});
            QVERIFY(QTest::qWaitFor([] { return unsynced() == 0; }, kWait));
            const qint64 held = heldByTheMaster();
            if (held > 0 && (seen.isEmpty() || held > seen.last()))
                seen.append(held);
        }
        QCOMPARE(seen.size(), 2);
    }

    // A change the terminal cannot take (a time two days ahead, a row past the bound, a field
    // of the wrong type) is answered "error" naming why: the waiter keeps it unsent and logs the
    // reason, and the terminal stores nothing of it, not even in its journal; a good change sent
    // with it is taken all the same.
    void changeTheTerminalCannotTakeStaysWithTheWaiter_data()
    {
        QTest::addColumn<qint64>("ahead");        // seconds past the clock of the change's time
        QTest::addColumn<qsizetype>("comment");   // characters of its comment
        QTest::addColumn<QString>("laidOver");    // JSON laid over its journal row's body
        QTest::addColumn<QString>("message");
        QTest::newRow("two days ahead") << qint64(2 * 86400) << qsizetype(10) << QString()
                                        << QStringLiteral("Недопустимое время изменения");
        QTest::newRow("past the bound") << qint64(0) << qsizetype(3 * 1024 * 1024) << QString()
                                        << QStringLiteral("Слишком большое изменение");
        QTest::newRow("guests a word") << qint64(0) << qsizetype(10) << R"({"number_guests":"abc"})"
                                       << QStringLiteral("Недопустимое значение поля");
    }

    void changeTheTerminalCannotTakeStaysWithTheWaiter()
    {
        QFETCH(qint64, ahead);
        QFETCH(qsizetype, comment);
        QFETCH(QString, laidOver);
        QFETCH(QString, message);
        QTemporaryDir root;
        const quint16 port = freeTcpPort();
        MeshTerminal a;
        QVERIFY(a.start(root.filePath("a"), "u-a", 1, port, freeUdpPort()));
        QVERIFY(a.waitFor("state", "state 1 0"));
        pointAt(port);
        WaiterSyncDBService &w = waiter();
        QSignalSpy first(&w, &ISyncDBService::firstSyncFinished);
        w.run();
        QVERIFY(QTest::qWaitFor([&] { return !first.isEmpty(); }, kWait));
        LogCapture capture;

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        Order bad;
        bad.uuid = QStringLiteral("o-bad");
        bad.status = QStringLiteral("new");
        bad.comment = QString(comment, QLatin1Char('x'));
        bad.created_at = now;
        bad.updated_at = now + ahead;
        // A good change in the same request still reaches the terminal.
        Order good;
        good.uuid = QStringLiteral("o-good");
        good.status = QStringLiteral("new");
        good.created_at = good.updated_at = now;
        journal({bad, good}, QJsonDocument::fromJson(laidOver.toUtf8()).object());
        bool refused = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto &line : LogCapture::take())
                    refused |= line.text.contains(QLatin1String("status=refused-by-peer")) && line.text.contains(message);
                return refused;
            },
            kWait));
        QVERIFY(a.waitFor("get o-good", QStringLiteral("order o-good new %1").arg(now)));
        QVERIFY(QTest::qWaitFor([] { return unsynced() == 1; }, kWait));
        QCOMPARE(scalar("SELECT count(*) FROM sync WHERE is_sync = 0 AND entity_uuid = 'o-bad'"), 1);
        QCOMPARE(a.ask("get o-bad"), QStringLiteral("none"));
        QCOMPARE(a.ask("unsent"), QStringLiteral("unsent 1")); // the good change's row alone
    }

    // What comes on a waiter's link is that waiter's, whatever its "from" names (the master, the
    // terminal it reaches, another device, nothing): the terminal, not the master, answers it on
    // that link and journals its change, which reaches the master and its journal for the cloud
    // as any waiter's change. A waiter whose handshake names a terminal is refused.
    void requestNamingAnotherSenderIsTheWaitersOwn()
    {
        // The waiter's link is closed past three pings of silence; the questions to the
        // terminals hold this end's heartbeats back.
        const QStringList options{"--ping-ms", "5000", "--reconnect-ms", "300"};
        QTemporaryDir root;
        const quint16 discovery = freeUdpPort();
        TerminalProcess a(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess b(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(a.start(root.filePath("a"), "u-a", 1, freeTcpPort(), discovery, options));
        QVERIFY(b.start(root.filePath("b"), "u-b", 2, freeTcpPort(), discovery, options));
        QVERIFY(a.waitFor("state", "state 1 1"));
        QVERIFY(b.waitFor("state", "state 0 1"));

        const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(b.port()));
        const QJsonObject handshake{{"type", "handshake"}, {"role", "client"}, {"long_name", "waiter"},
                                    {"terminal_name", "Raw"}};
        QWebSocket impostor;
        QSignalSpy impostorGone(&impostor, &QWebSocket::disconnected);
        impostor.open(url);
        QVERIFY(QTest::qWaitFor([&] { return impostor.state() == QAbstractSocket::ConnectedState; }, kWait));
        QJsonObject named = handshake;
        named.insert("from", a.peerId());
        impostor.sendTextMessage(QString::fromUtf8(compact(named)));
        QVERIFY(impostorGone.wait(kWait));
        QCOMPARE(int(impostor.closeCode()), 1008);
        QCOMPARE(impostor.closeReason(), QStringLiteral("terminal identity")); // not left idle

        QList<QJsonObject> answers;
        QWebSocket link;
        connect(&link, &QWebSocket::textMessageReceived, this, [&answers](const QString &message) {
            const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
            if (o.value("type") == QLatin1String("response"))
                answers.append(o);
        });
        link.open(url);
        QVERIFY(QTest::qWaitFor([&] { return link.state() == QAbstractSocket::ConnectedState; }, kWait));
        QJsonObject own = handshake;
        own.insert("from", "wt-raw");
        link.sendTextMessage(QString::fromUtf8(compact(own)));
        QVERIFY(b.waitFor("clients", "clients 1"));
        // The waiter's keep-alive.
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, &link, [&link] {
            link.sendTextMessage(QStringLiteral(R"({"type":"request","cmd":"heartbeat","request_id":"hb","from":"wt-raw"})"));
        });
        heartbeat.start(200);
        const int journalled = b.ask("count sync").section(QLatin1Char(' '), 1).toInt();

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QList<QPair<QString, QJsonValue>> senders = {
            {"the master", a.messageId()}, {"the terminal reached", b.messageId()},
            {"another device", "wt-other"}, {"nothing", QJsonValue(QJsonValue::Undefined)}};
        for (int i = 0; i < senders.size(); ++i) {
            const QString uuid = QStringLiteral("o-from-%1").arg(i);
            const QString requestId = QStringLiteral("raw-%1").arg(i);
            QJsonObject request{{"type", "request"}, {"cmd", "sync"}, {"request_id", requestId},
                                {"payload", QJsonObject{{"data", QJsonObject{{"order", QJsonArray{QJsonObject{
                                                {"uuid", uuid}, {"status", "new"}, {"created_at", now},
                                                {"updated_at", now}, {"updated_by", 5}}}}}}}}};
            if (!senders.at(i).second.isUndefined())
                request.insert("from", senders.at(i).second);
            link.sendTextMessage(QString::fromUtf8(compact(request)));
            QVERIFY2(QTest::qWaitFor([&] { return !answers.isEmpty(); }, kWait), qPrintable(senders.at(i).first));
            const QJsonObject answer = answers.takeFirst();
            QCOMPARE(answer.value("request_id").toString(), requestId);
            QCOMPARE(answer.value("status").toString(), QStringLiteral("ok"));
            QCOMPARE(answer.value("to").toString(), QStringLiteral("wt-raw"));
        }
        QCOMPARE(b.ask("count sync"), QStringLiteral("count %1").arg(journalled + int(senders.size())));
        for (int i = 0; i < senders.size(); ++i) {
            const QString uuid = QStringLiteral("o-from-%1").arg(i);
            QVERIFY2(a.waitFor("get " + uuid, QStringLiteral("order %1 new %2").arg(uuid).arg(now)),
                     qPrintable(senders.at(i).first));
            const auto forTheCloud = [&] {
                for (const QJsonObject &batch : a.backsyncs()) {
                    for (const QJsonValue &row : batch.value("order").toArray()) {
                        if (row.toObject().value("uuid") == uuid)
                            return true;
                    }
                }
                return false;
            };
            QVERIFY2(QTest::qWaitFor(forTheCloud, kWait), qPrintable(senders.at(i).first));
        }
        // The master's answers settle them at the terminal reached.
        QVERIFY(b.waitFor("unsent", "unsent 0"));
    }

    // The waiter's terminal is not the master and its link to the master has gone silent: the
    // terminal answers "ok" only with the change in its own journal, keeps it there unsent
    // while it is the master itself (for its own exchange with the cloud), and sends it to the
    // master once they are linked again, which journals it for the cloud; the master's answer
    // marks it sent.
    void changeSentWhileTheMasterIsCutOffReachesIt()
    {
        constexpr int kMeshWait = 120000; // an upper bound on waits, never a pass condition
        QTemporaryDir root;
        const quint16 port1 = reservedTcpPort();
        const quint16 port2 = freeTcpPort();
        const quint16 discovery1 = freeUdpPort();
        const quint16 discovery2 = freeUdpPort();
        LanRelay lan;
        QVERIFY(lan.addNode(0, QHostAddress(QStringLiteral("127.0.0.33")), discovery1));
        QVERIFY(lan.addNode(1, QHostAddress(QStringLiteral("127.0.0.34")), discovery2));
        QVERIFY(lan.expose(0, port1));
        QVERIFY(lan.expose(1, port2));
        // No ping within the test: a cut link stays unnoticed until the network is back.
        const QStringList options{"--ping-ms", "3600000", "--reconnect-ms", "200", "--backoff-max-ms", "1000"};
        TerminalProcess t1(buildPath(VT_TEST_TERMINAL_BIN));
        TerminalProcess t2(buildPath(VT_TEST_TERMINAL_BIN));
        QVERIFY(t1.start(root.filePath("t1"), "c0ffee11", 1, port1, discovery1, options));
        QVERIFY(t2.start(root.filePath("t2"), "c0ffee12", 2, port2, discovery2, options));
        QVERIFY(t1.waitFor("state", "state 1 1", kMeshWait));
        QVERIFY(t2.waitFor("state", "state 0 1", kMeshWait));
        QCOMPARE(t1.ask("order o107 created 100"), QStringLiteral("ok"));
        QVERIFY(t2.waitFor("get o107", "order o107 created 100", kMeshWait));

        pointAt(t2.port());
        WaiterSyncDBService &w = waiter();
        QSignalSpy first(&w, &ISyncDBService::firstSyncFinished);
        w.run();
        QVERIFY(QTest::qWaitFor([&] { return !first.isEmpty(); }, kMeshWait));
        QCOMPARE(scalar("SELECT count(*) FROM `order` WHERE uuid = 'o107'"), 1);

        lan.cut();
        Order change;
        change.uuid = QStringLiteral("o107");
        change.status = QStringLiteral("packaged");
        change.comment = QStringLiteral("by the window");
        change.number_guests = 3;
        change.created_at = 100;
        change.updated_at = 200;
        journal({change});
        // "ok": the waiter counts its change sent, so from now on only the terminal holds it.
        QVERIFY(QTest::qWaitFor([] { return unsynced() == 0; }, kMeshWait));
        // Taken as the terminal's own change, by its clock.
        const QString taken = t2.ask("get o107");
        QVERIFY2(taken.startsWith(QStringLiteral("order o107 packaged ")), qPrintable(taken));
        const qint64 takenAt = taken.section(QLatin1Char(' '), 3).toLongLong();
        QVERIFY2(takenAt > 200, qPrintable(taken));
        QCOMPARE(t2.ask("state"), QStringLiteral("state 0 1"));
        QCOMPARE(t2.ask("unsent"), QStringLiteral("unsent 1"));
        QCOMPARE(t1.ask("get o107"), QStringLiteral("order o107 created 100"));

        // The master's mesh goes while the link is cut; with the network back, the second
        // terminal finds its link gone and is the master: the change waits for its upload.
        QCOMPARE(t1.ask("stop"), QStringLiteral("ok"));
        lan.heal();
        QVERIFY(t2.waitFor("state", "state 1 0", kMeshWait));
        QCOMPARE(t2.ask("unsent"), QStringLiteral("unsent 1"));

        // The first terminal is back and the master again: the change reaches it, it journals
        // it for the cloud, and its answer leaves nothing unsent at the second one.
        QCOMPARE(t1.ask("run"), QStringLiteral("ok"));
        QVERIFY(t1.waitFor("state", "state 1 1", kMeshWait));
        QVERIFY(t1.waitFor("get o107", taken, kMeshWait));
        const QJsonObject stored =
            QJsonDocument::fromJson(t1.ask("select order o107").section(QLatin1Char(' '), 1).toUtf8()).object();
        QCOMPARE(stored.value("comment").toString(), QStringLiteral("by the window"));
        QCOMPARE(stored.value("number_guests").toInt(), 3);
        const auto journalledByTheMaster = [&] {
            for (const QJsonObject &batch : t1.backsyncs()) {
                for (const QJsonValue &row : batch.value("order").toArray()) {
                    if (row.toObject().value("uuid") == QLatin1String("o107")
                        && row.toObject().value("updated_at").toInteger() == takenAt)
                        return true;
                }
            }
            return false;
        };
        QVERIFY(QTest::qWaitFor(journalledByTheMaster, kMeshWait));
        QVERIFY(t2.waitFor("unsent", "unsent 0", kMeshWait));
        QCOMPARE(t2.ask("state"), QStringLiteral("state 0 1"));
    }

    // The master runs the application core: an allowed flow sent by the waiter runs there, its
    // answer carries the request id, and its change is in the master's database and reaches its
    // peer and the waiter. A flow that fails there answers "error" with the flow's message.
    void allowedFlowRunsOnTheCoreTerminal()
    {
        QTemporaryDir root;
        const quint16 discovery = freeUdpPort();
        const quint16 portA = freeTcpPort();
        MeshTerminal a, b;
        QVERIFY(a.startCore(root.filePath("a"), "u-a", 1, portA, discovery));
        QVERIFY(b.start(root.filePath("b"), "u-b", 2, freeTcpPort(), discovery));
        QVERIFY(a.waitFor("state", "state 1 1"));
        QVERIFY(b.waitFor("state", "state 0 1"));
        QCOMPARE(a.ask("order o-flow new 500"), QStringLiteral("ok"));

        pointAt(portA);
        WaiterSyncDBService &w = waiter();
        QSignalSpy first(&w, &ISyncDBService::firstSyncFinished);
        QSignalSpy results(&w, &ILocalSyncDbService::flowResult);
        w.run();
        QVERIFY(QTest::qWaitFor([&] { return !first.isEmpty(); }, kWait));
        QCOMPARE(scalar("SELECT count(*) FROM `order` WHERE uuid = 'o-flow'"), 1);

        const QString id = w.runFlow(QStringLiteral("order_status"), {{"uuid", "o-flow"}, {"statusName", "given"}});
        QVERIFY(!id.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !results.isEmpty(); }, kWait));
        const QJsonObject answer = results.takeFirst().at(0).toJsonObject();
        QCOMPARE(answer.value("request_id").toString(), id);
        QCOMPARE(answer.value("status").toString(), QStringLiteral("ok"));
        QVERIFY2(a.ask("get o-flow").startsWith(QLatin1String("order o-flow given ")), qPrintable(a.ask("get o-flow")));
        QVERIFY(QTest::qWaitFor([&] { return b.ask("get o-flow").startsWith(QLatin1String("order o-flow given ")); },
                                kWait));
        QVERIFY(QTest::qWaitFor(
            [] {
                QSqlQuery q(QSqlDatabase::database());
                return q.exec("SELECT status FROM `order` WHERE uuid = 'o-flow'") && q.next()
                    && q.value(0).toString() == QLatin1String("given");
            },
            kWait));

        const QString missing = w.runFlow(QStringLiteral("order_status"), {{"uuid", "o-none"}, {"statusName", "given"}});
        QVERIFY(QTest::qWaitFor([&] { return !results.isEmpty(); }, kWait));
        const QJsonObject failure = results.takeFirst().at(0).toJsonObject();
        QCOMPARE(failure.value("request_id").toString(), missing);
        QCOMPARE(failure.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(failure.value("error_message").toString(), QStringLiteral("Неудалось найти заказ"));
        QCOMPARE(a.ask("get o-none"), QStringLiteral("none"));
    }
};

QTEST_GUILESS_MAIN(TestWaiterSync)
#include "tst_waitersync.moc"
