// The message builder and router: request and response shapes, hostile input, "initDB"
// serving and loading, "sync" acknowledged after the write, allow-listed remote flows.

#include "../../models/modeltestsupport.h"

#include "appenv.h"
#include "flows/remoteflows.h"
#include "models/syncmodel.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/websocket/messagebounds.h"
#include "services/syncdb/websocket/peeridentity.h"
#include "services/syncdb/websocket/websocketiohandler.h"
#include "shared/appexception.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using ModelTest::LogCapture;

namespace {

// Messages go through handleIncoming() as text, the form a socket would deliver, so building one
// as an object and writing it out here still exercises the handler's own parsing and size checks.
QString text(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Text that does not parse, or whose top level is not an object, gives an empty object and no
// error. A mistyped literal would then look like a request without data, which is why the tests
// that splice JSON from parts check the result for emptiness before sending it.
QJsonObject obj(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

// The tests drive the handler only through its public calls, mainly handleIncoming(), and judge it
// by three things: the signals it emits, caught by QSignalSpy, the rows left in the temporary
// database, and the log lines caught by LogCapture. init() and cleanup() rebuild all four members
// around each run, so no test sees rows, request ids or awaited answers left by another.
class TestWebSocketIOHandler : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    // The members are declared in the order they depend on each other. Implicit destruction runs
    // backwards, from handler to database, the same order cleanup() uses.
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<LogicService> m_logic;
    std::unique_ptr<WebSocketIOHandler> m_handler;

    // Builds a request as another terminal would send it. The sender is "pk-other" and not
    // "pk-me", because a message carrying this terminal's own identity is dropped without an
    // answer, as the dropped() rows show.
    QJsonObject request(const QString &cmd, const QString &id, const QJsonObject &extra = {})
    {
        QJsonObject r{{"type", "request"}, {"cmd", cmd}, {"request_id", id}, {"from", "pk-other"}};
        // Insert replaces a key that already exists, so a caller can override the defaults above
        // as well as add keys such as "payload" or "flow_name".
        for (auto it = extra.begin(); it != extra.end(); ++it)
            r.insert(it.key(), it.value());
        return r;
    }

    // The single answer sent for the last message. The bound only ends a wait that would never
    // end: a loaded machine may hold a write back for many seconds.
    QJsonObject answer(QSignalSpy &sent)
    {
        // The wait runs the event loop, which lets writes and queued signals complete. On timeout
        // the empty object makes the caller's check of "status" fail, so a missing answer shows up
        // as a failed comparison and not as a hang.
        if (!QTest::qWaitFor([&] { return sent.size() > 0; }, 60000))
            return {};
        // Taking the entry out of the spy lets the next call wait for the next answer, and lets a
        // test check afterwards that sent.size() is 0, which proves no second answer followed. The
        // first signal argument is the JSON; the second names the peer it goes to.
        return sent.takeFirst().first().toJsonObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // These properties belong to the application object and last for the whole run, so they
        // are set once. The short name is the "pk" in the identities expected below, such as
        // "pk-me" and "me-pk".
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    }

    // Qt Test calls this before each test function and, for a data-driven one, before each of its
    // rows. A row can therefore drop a table or add a trigger without affecting the next.
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
        // The starting rows carry values that later checks rely on. Order o1 has updated_at 100,
        // older than the 200 used by incoming changes, and a NULL comment, which must be served as
        // a null. Of the four config rows only "domain" may leave this terminal in an "initDB"
        // answer.
        QVERIFY(m_db->execAll({
            QStringLiteral("INSERT INTO `order` (uuid, status, comment, updated_at) VALUES ('o1', 'new', NULL, 100)"),
            QStringLiteral("INSERT INTO config (key, value) VALUES ('domain', 'cafe'), ('mqtt-config', '{\"password\":\"p\"}'),"
                           " ('remote-control-config', '{}'), ('ru-marking-config', '{}')"),
        }));
        m_env = std::make_unique<AppEnv>();
        m_env->terminalUuid.set(QStringLiteral("me"));
        m_logic = std::make_unique<LogicService>(m_env.get());
        // The handler is given plain pointers to the environment and the logic service, so both
        // must outlive it.
        m_handler = std::make_unique<WebSocketIOHandler>(m_env.get(), m_logic.get());
    }

    void cleanup()
    {
        // Reverse of the order in init(): the handler goes first because it holds pointers to the
        // two objects destroyed after it, and the database goes last, once nothing that may use it
        // is left.
        m_handler.reset();
        m_logic.reset();
        m_env.reset();
        m_db.reset();
    }

    // ---- builder ------------------------------------------------------------------------

    void builderShapes()
    {
        WebSocketTaskBuilder builder(m_env.get());
        const QJsonObject a = builder.heartBeatTask();
        // Two tasks from one builder show that the request id is made anew for each task. A
        // repeated id would be taken by the receiving handler as a duplicate, answered with the
        // first outcome and not applied.
        const QJsonObject b = builder.heartBeatTask();
        QCOMPARE(a.keys(), (QStringList{"cmd", "from", "request_id", "type"}));
        QVERIFY(a.value("request_id") != b.value("request_id"));
        // A UUID in text form without braces: 32 hexadecimal digits and 4 hyphens make 36
        // characters.
        QCOMPARE(a.value("request_id").toString().size(), 36);
        QCOMPARE(a.value("from").toString(), QStringLiteral("pk-me"));
        // The builder made before this change must pick up the new uuid, so the sender is read
        // from the environment when a task is built and not kept from construction.
        m_env->terminalUuid.set(QStringLiteral("next"));
        QCOMPARE(builder.heartBeatTask().value("from").toString(), QStringLiteral("pk-next"));

        // A flow request carries its arguments under "args", which stays an object even when there
        // are none, and has no "payload" key at all. The router rejects "args" of another type, as
        // the array case among the malformed requests shows.
        const QJsonObject flow = builder.runFlowTask("create_order", {});
        QVERIFY(!flow.contains("payload"));
        QVERIFY(flow.value("args").isObject());
        const QJsonArray tables = builder.initTask().value("payload").toObject().value("tables").toArray();
        // The count and both ends pin the list of tables a terminal asks for. Adding, removing or
        // reordering tables at the ends makes this fail, so a change to the list has to be made
        // here as well.
        QCOMPARE(tables.size(), 37);
        QCOMPARE(tables.first().toString(), QStringLiteral("config"));
        QCOMPARE(tables.last().toString(), QStringLiteral("warehouse_writeoff_reason"));

        // On success the empty payload is left out, and so is the error message, although a text
        // for it was passed in.
        const QJsonObject ok = builder.getResponse("sync", "pk-x", "r", {}, true, "d", "m");
        QVERIFY(!ok.contains("payload") && !ok.contains("error_message"));
        QCOMPARE(ok.value("to").toString(), QStringLiteral("pk-x"));
        // On failure the rule turns round: the payload {"a": 1} is discarded, while both error
        // keys are present even though their texts are empty. A receiver can thus read them
        // without first checking that they exist.
        const QJsonObject failed = builder.getResponse("sync", "pk-x", "r", {{"a", 1}}, false, "", "");
        QVERIFY(!failed.contains("payload"));
        QVERIFY(failed.contains("error_message") && failed.contains("error_description"));
    }

    void identityForms_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << "pk-u1" << "pk-u1" << true;
        QTest::newRow("swapped") << "pk-u1" << "u1-pk" << true;
        // A uuid has hyphens of its own, so cutting at the first hyphen works for "pk-1a2b-3c4d"
        // but would split "1a2b-3c4d-pk" into "1a2b" and "3c4d-pk". The comparison has to find the
        // application name at either end.
        QTest::newRow("swapped, uuid with hyphens") << "pk-1a2b-3c4d" << "1a2b-3c4d-pk" << true;
        QTest::newRow("other terminal") << "pk-u1" << "u2-pk" << false;
        // Two empty identities are equal as strings but must not count as the same terminal, or a
        // message without a sender could be taken for this terminal's own.
        QTest::newRow("empty") << "" << "" << false;
    }

    void identityForms()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(PeerIdentity::sameTerminal(a, b), same);
        // The comparison is repeated with the arguments exchanged, since callers should not need
        // to know which of the two forms goes first.
        QCOMPARE(PeerIdentity::sameTerminal(b, a), same);
    }

    // A support session acts as another terminal towards the cloud only: what names this
    // terminal to the others keeps its own uuid.
    void supportSessionKeepsTheOwnIdentity()
    {
        // The own uuid is recorded before support mode replaces terminalUuid with "supported".
        // Both forms must then still carry "me": the peer id as "me-pk" and the sender of a task
        // as "pk-me". Outside support mode the sender follows terminalUuid, as builderShapes()
        // checks.
        m_env->setOwnTerminalUuid(QStringLiteral("me"));
        m_env->isSupportMode.set(true);
        m_env->terminalUuid.set(QStringLiteral("supported"));
        QCOMPARE(PeerIdentity::peerId(m_env.get()), QStringLiteral("me-pk"));
        QCOMPARE(WebSocketTaskBuilder(m_env.get()).heartBeatTask().value("from").toString(), QStringLiteral("pk-me"));
    }

    // ---- hostile and ignored input ------------------------------------------------------

    void dropped_data()
    {
        QTest::addColumn<QString>("message");
        // Tells whether a "status=dropped" line is expected. Echoes of this terminal's own
        // messages and heartbeats are ordinary traffic and pass silently; malformed or oversized
        // input leaves a trace that names the peer.
        QTest::addColumn<bool>("logged");
        QTest::newRow("not JSON") << "{nope" << true;
        QTest::newRow("array") << "[1,2]" << true;
        QTest::newRow("own identity") << R"({"type":"request","cmd":"sync","from":"pk-me","payload":{"data":{}}})" << false;
        QTest::newRow("own identity, handshake form")
            << R"({"type":"request","cmd":"sync","from":"me-pk","payload":{"data":{}}})" << false;
        QTest::newRow("heartbeat") << R"({"type":"request","cmd":"heartbeat","from":"pk-o"})" << false;
        QTest::newRow("cmd not a string") << R"({"type":"request","cmd":5,"from":"pk-o"})" << true;
        QTest::newRow("payload an array") << R"({"type":"request","cmd":"sync","from":"pk-o","payload":[]})" << true;
        QTest::newRow("data rows not objects")
            << R"({"type":"request","cmd":"sync","request_id":"r","from":"pk-o","payload":{"data":{"order":[1]}}})" << true;
        // The data object is valid here, so the text "yes" in place of a boolean is the only
        // reason to drop the request.
        QTest::newRow("catch-up mark not a flag")
            << R"({"type":"request","cmd":"sync","request_id":"r","from":"pk-o","catch_up":"yes","payload":{"data":{}}})"
            << true;
        QTest::newRow("table list of numbers")
            << R"({"type":"request","cmd":"initDB","request_id":"r","from":"pk-o","payload":{"tables":[1]}})" << true;
        // One past the limit. A space takes a single byte in UTF-8, so the number of characters
        // equals the number of bytes and the message exceeds the bound by exactly one.
        QTest::newRow("oversized") << QString(WebSocketIOHandler::kMaxMessageBytes + 1, QLatin1Char(' ')) << true;
    }

    void dropped()
    {
        QFETCH(QString, message);
        QFETCH(bool, logged);
        LogCapture log;
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        QSignalSpy sync(m_handler.get(), &WebSocketIOHandler::syncRequested);
        QSignalSpy init(m_handler.get(), &WebSocketIOHandler::initDbRequested);
        // The returned future is already finished when the call returns, which shows that a
        // dropped message starts no work that could complete later.
        QVERIFY(m_handler->handleIncoming(message, QStringLiteral("10.0.0.9:555")).isFinished());
        // A short turn of the event loop gives a queued signal time to arrive. Without it the zero
        // counts below could pass merely because nothing had been delivered yet.
        QTest::qWait(20);
        QCOMPARE(sent.size(), 0);
        QCOMPARE(sync.size(), 0);
        QCOMPARE(init.size(), 0);
        const auto lines = LogCapture::take();
        bool found = false;
        for (const auto &line : lines) {
            if (line.text.contains(QLatin1String("status=dropped"))) {
                found = true;
                QVERIFY(line.text.contains(QLatin1String("10.0.0.9:555")));
                // The bound holds for the oversized message too, so a log line cannot grow with
                // what a peer sends.
                QVERIFY(line.text.size() < 200); // never the content
            }
        }
        // Checked in both directions: malformed input must be logged, and ignored input must not
        // be.
        QCOMPARE(found, logged);
    }

    void responses_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << "ok" << true;
        QTest::newRow("error") << "error" << false;
        // The status is compared exactly, so "OK" in capitals counts as a failure and not as an
        // accepted variant.
        QTest::newRow("other case") << "OK" << false;
    }

    void responses()
    {
        QFETCH(QString, status);
        QFETCH(bool, ok);
        QSignalSpy received(m_handler.get(), &WebSocketIOHandler::responseReceived);
        QSignalSpy finished(m_handler.get(), &WebSocketIOHandler::syncFinished);
        // No request with the id "r9" was registered first, and the answer to a "sync" is still
        // reported. Only "initDB" answers, which bring rows to load, need awaitInitDb()
        // beforehand.
        m_handler->handleIncoming(text({{"type", "response"}, {"cmd", "sync"}, {"request_id", "r9"}, {"status", status},
                                        {"from", "pk-o"}, {"to", "pk-me"}}));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().at(0).toString(), QStringLiteral("r9"));
        QCOMPARE(received.first().at(1).toBool(), ok);
        // The end of the sync is announced whatever the status, so a failed answer also ends the
        // wait of whoever listens for it.
        QCOMPARE(finished.size(), 1);
    }

    // ---- initDB -------------------------------------------------------------------------

    void initDbServing_data()
    {
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<bool>("ok");
        QTest::newRow("mapped tables") << QStringList{"order", "hall"} << true;
        QTest::newRow("none") << QStringList{} << true;
        // The served table comes first on purpose. The whole list must be checked before rows are
        // put in the answer, since an error has to leave without any payload, even for "order".
        QTest::newRow("journal not served, nothing sent before it") << QStringList{"order", "sync"} << false;
        // A table name cannot be bound as an SQL parameter, and the backtick in this one would
        // close a quoted identifier. It is refused like any other name that is not among the
        // served tables.
        QTest::newRow("name holding a quote") << QStringList{"order` UNION SELECT * FROM config --"} << false;
    }

    void initDbServing()
    {
        QFETCH(QStringList, tables);
        QFETCH(bool, ok);
        LogCapture log;
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        m_handler->handleIncoming(text(request("initDB", "i1", {{"payload", QJsonObject{{"tables", QJsonArray::fromStringList(tables)}}}})));
        const QJsonObject response = answer(sent);
        QCOMPARE(response.value("status").toString(), ok ? QStringLiteral("ok") : QStringLiteral("error"));
        QCOMPARE(response.value("to").toString(), QStringLiteral("pk-other"));
        QCOMPARE(response.value("request_id").toString(), QStringLiteral("i1"));
        if (!ok) {
            QVERIFY(!response.contains("payload"));
            // The short text is empty for this kind of refusal; the reason is carried by
            // error_description alone.
            QCOMPARE(response.value("error_message").toString(), QString());
            QVERIFY(!response.value("error_description").toString().isEmpty());
            return;
        }
        // An empty list is a valid request: the status is "ok" and the payload key is simply
        // missing, as the builder leaves out an empty payload.
        if (tables.isEmpty()) {
            QVERIFY(!response.contains("payload"));
            return;
        }
        const QJsonArray orders = response.value("payload").toObject().value("order").toArray();
        QCOMPARE(orders.size(), 1);
        // The NULL comment from init() must travel as a JSON null under a present key. Were the
        // key left out, the receiving end could not tell a field that is empty from a field that
        // was not sent.
        QVERIFY(orders.first().toObject().value("comment").isNull());
        QVERIFY(orders.first().toObject().contains("comment"));
        // No hall was inserted, so this checks that a table without rows is still present in the
        // payload, as an empty array.
        QVERIFY(response.value("payload").toObject().value("hall").isArray());
    }

    void initDbConfigKeepsPrivateRows()
    {
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        m_handler->handleIncoming(text(request("initDB", "i2", {{"payload", QJsonObject{{"tables", QJsonArray{"config"}}}}})));
        const QJsonArray rows = answer(sent).value("payload").toObject().value("config").toArray();
        // Four config rows exist and one is served; the other three hold settings of this
        // terminal, such as the password inside "mqtt-config".
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().toObject().value("key").toString(), QStringLiteral("domain"));
    }

    void initDbAnswerLoading()
    {
        QSignalSpy syncing(m_handler.get(), &WebSocketIOHandler::tableSyncing);
        QSignalSpy synced(m_handler.get(), &WebSocketIOHandler::tableSynced);
        QSignalSpy first(m_handler.get(), &WebSocketIOHandler::firstSyncFinished);
        QSignalSpy finished(m_handler.get(), &WebSocketIOHandler::syncFinished);
        // Each answers a request this end sent.
        const auto respond = [this](const QString &status, const QJsonObject &payload) {
            // The wait is registered anew for each answer because an answer uses it up. That is
            // also why the same id "x" can serve four times here.
            m_handler->awaitInitDb(QStringLiteral("x"));
            m_handler->handleIncoming(text({{"type", "response"}, {"cmd", "initDB"}, {"request_id", "x"}, {"status", status},
                                            {"from", "pk-o"}, {"to", "pk-me"}, {"payload", payload}}));
        };
        // An error answer and an answer with a failing table do not finish the first sync.
        respond("error", {});
        // The row lacks a required name, so its table starts loading (tableSyncing) but never
        // completes (tableSynced). The status "ok" sent by the peer does not help: the first sync
        // is finished only by a load that succeeded at this end.
        respond("ok", {{"hall", QJsonArray{QJsonObject{{"id", 1}}}}}); // hall.name is NOT NULL
        QCOMPARE(first.size(), 0);
        // One for the error answer and one for the failed load. syncFinished marks the end of an
        // attempt, while firstSyncFinished marks its success.
        QCOMPARE(finished.size(), 2);
        respond("ok", {{"hall", QJsonArray{QJsonObject{{"id", 1}, {"name", "Main"}}}}, {"tap", QJsonArray{}}});
        QCOMPARE(first.size(), 1);
        QCOMPARE(syncing.size(), 2); // the failed hall and the loaded one; empty tap skipped
        QCOMPARE(synced.size(), 1);
        respond("ok", {{"hall", QJsonArray{QJsonObject{{"id", 2}, {"name", "Bar"}}}}});
        // A second successful load does not announce the first sync again, while syncFinished has
        // now been emitted for all four answers.
        QCOMPARE(first.size(), 1);
        QCOMPARE(finished.size(), 4);
        // The two halls are Main and Bar. The nameless row with id 1 left nothing behind, so the
        // next answer could insert the same id.
        QCOMPARE(m_db->scalar("SELECT count(*) FROM hall").toInt(), 2);
    }

    // An answer is loaded once, only for an id awaited; the config rows a terminal never
    // serves are not loaded from it; forgetting the waits (a lost link) drops late answers.
    void initDbAnswersOnlyForAwaitedRequests()
    {
        LogCapture log;
        QSignalSpy received(m_handler.get(), &WebSocketIOHandler::responseReceived);
        const auto respond = [this](const QString &id, const char *payload) {
            m_handler->handleIncoming(text({{"type", "response"}, {"cmd", "initDB"}, {"request_id", id}, {"status", "ok"},
                                            {"from", "pk-o"}, {"to", "pk-me"}, {"payload", obj(payload)}}));
        };
        // Nobody asked for this id, so the row must not be written although the message itself is
        // well formed. The three such answers in this test use different user ids, 7, 8 and 9, so
        // none could be hidden by replacing another.
        respond("unasked", R"({"user_general":[{"id":7,"name":"Evil","pin":"0000"}]})");
        m_handler->awaitInitDb("mine");
        // A mixed batch: "domain" is taken while "mqtt-config" is skipped, so the filter works per
        // row and does not reject the whole table.
        respond("mine", R"({"config":[{"key":"domain","value":"x"},{"key":"mqtt-config","value":"{}"}]})");
        // The same id a second time. The first answer used up the wait, so this one counts as
        // unsolicited.
        respond("mine", R"({"user_general":[{"id":8,"name":"Evil","pin":"0000"}]})");
        m_handler->awaitInitDb("lost");
        m_handler->forgetAwaited();
        respond("lost", R"({"user_general":[{"id":9,"name":"Evil","pin":"0000"}]})");
        QCOMPARE(m_db->scalar("SELECT count(*) FROM user_general").toInt(), 0);
        QCOMPARE(m_db->scalar("SELECT value FROM config WHERE key = 'mqtt-config'").toString(),
                 QStringLiteral("{\"password\":\"p\"}"));
        QCOMPARE(m_db->scalar("SELECT value FROM config WHERE key = 'domain'").toString(), QStringLiteral("x"));
        // Only the first answer to "mine" is reported; the three dropped ones emit no
        // responseReceived, and each must leave its own warning, counted below.
        QCOMPARE(received.size(), 1);
        int dropped = 0;
        for (const auto &line : LogCapture::take())
            dropped += line.level == 2 && line.text.contains(QLatin1String("reason=unsolicited-answer"))
                && line.text.contains(QLatin1String("pk-o"));
        QCOMPARE(dropped, 3);
    }

    // ---- sync ---------------------------------------------------------------------------

    // The answer leaves after the write and says whether the rows were journalled for the
    // cloud here, as only the master does; the word follows each batch, when the master
    // changes too.
    void syncAnsweredAfterTheWrite()
    {
        QSignalSpy back(m_handler.get(), &WebSocketIOHandler::needBackSync);
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        int batch = 0;
        // The middle step turns the role on and the last turns it off again, so a flag that could
        // only be switched on would be caught by the third batch.
        for (const bool master : {false, true, false}) {
            m_handler->setHttpSyncEnabled(master);
            // Batch 1 updates the seeded o1, while o2 and o3 are new orders, so both an update and
            // an insert are covered. The request ids change in step, because a repeated id would
            // be answered from its first outcome without a write.
            const QString uuid = QStringLiteral("o%1").arg(++batch);
            const int backBefore = int(back.size());
            m_handler->handleIncoming(text(request(
                "sync", QStringLiteral("s%1").arg(batch),
                {{"payload", QJsonObject{{"data", QJsonObject{{"order", QJsonArray{QJsonObject{
                    {"uuid", uuid}, {"status", "packaged"}, {"updated_at", 200}}}}}}}}})));
            const QJsonObject response = answer(sent);
            QCOMPARE(response.value("status").toString(), QStringLiteral("ok"));
            QCOMPARE(response.value("cmd").toString(), QStringLiteral("sync"));
            // A missing key reads as undefined, which is not equal to false. The answer must
            // therefore state "master" explicitly for a terminal that is not the master too.
            QCOMPARE(response.value("master"), QJsonValue(master));
            QCOMPARE(int(back.size()) - backBefore, master ? 1 : 0);
            // The answer left after the row was written.
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT status FROM `order` WHERE uuid = '%1'").arg(uuid)).toString(),
                     QStringLiteral("packaged"));
        }
    }

    void failedWriteIsAnsweredError()
    {
        // Removing the table makes a valid request fail in the database itself, after it has
        // passed the checks of its form.
        QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE receipt")}));
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        m_handler->handleIncoming(text(request("sync", "s2", {{"payload", obj(R"({"data":{"receipt":[{"uuid":"r","updated_at":1}]}})")}})));
        const QJsonObject response = answer(sent);
        QCOMPARE(response.value("status").toString(), QStringLiteral("error"));
        QVERIFY(response.value("error_description").toString().contains(QLatin1String("receipt")));
    }

    // A waiter's change is this terminal's to keep once answered "ok", master or not: the
    // answer leaves after the record and its own journal row (announced like this terminal's own
    // changes) are written, and nothing goes to the cloud relay. A journal that refuses the row
    // leaves the record as it was and answers "error".
    void waitersChangeIsJournalledHereBeforeItsAnswer_data()
    {
        QTest::addColumn<bool>("master");
        QTest::addColumn<bool>("journalWrites");
        QTest::newRow("not the master") << false << true;
        QTest::newRow("the master") << true << true;
        QTest::newRow("journal refuses the row") << false << false;
    }

    void waitersChangeIsJournalledHereBeforeItsAnswer()
    {
        QFETCH(bool, master);
        QFETCH(bool, journalWrites);
        if (!journalWrites) {
            // In SQLite, RAISE(ABORT) undoes only the statement that failed and leaves the
            // transaction open with its earlier changes. The order's new status is therefore gone
            // at the end only if the record and its journal row share a transaction that is rolled
            // back as a whole.
            QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER journal_full BEFORE INSERT ON sync"
                                                  " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")}));
        }
        m_handler->setHttpSyncEnabled(master);
        QSignalSpy back(m_handler.get(), &WebSocketIOHandler::needBackSync);
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        QList<Sync> announced;
        // Declared after the list it fills, so it is destroyed first. Its end breaks the
        // connection made with it as context, and the lambda cannot run once the list is gone.
        QObject listener;
        connect(m_env->syncModel, &SyncModel::inserted, &listener, [&announced](const QList<Sync> &rows) { announced += rows; });
        QJsonObject change = request("sync", "w-1",
                                     {{"payload", obj(R"({"data":{"order":[{"uuid":"o1","status":"packaged",)"
                                                      R"("comment":"by the window","updated_at":200,"updated_by":5}]}})")}});
        // Replaces the "pk-other" set by request(). The answer is addressed to the sender named in
        // the message, so it must go to "wt-w1".
        change.insert("from", "wt-w1");
        // The origin is told by the caller, which knows where the message arrived, and is not
        // worked out from the "from" field.
        m_handler->handleIncoming(text(change), QStringLiteral("waiter"), WebSocketIOHandler::Origin::Waiter);

        const QJsonObject response = answer(sent);
        QCOMPARE(response.value("to").toString(), QStringLiteral("wt-w1"));
        const int journalled = m_db->scalar("SELECT count(*) FROM sync WHERE is_sync = 0").toInt();
        const QString status = m_db->scalar("SELECT status FROM `order` WHERE uuid = 'o1'").toString();
        if (!journalWrites) {
            QCOMPARE(response.value("status").toString(), QStringLiteral("error"));
            QCOMPARE(journalled, 0);
            QCOMPARE(status, QStringLiteral("new"));
            // A late announcement of a row that was rolled back would appear within this wait.
            QTest::qWait(50);
            QVERIFY(announced.isEmpty());
            return;
        }
        QCOMPARE(response.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(response.value("master"), QJsonValue(master));
        QCOMPARE(status, QStringLiteral("packaged"));
        QCOMPARE(journalled, 1);
        // The announcement may come after the answer, so it is waited for and not read at once.
        // The database, in contrast, is checked directly, since both rows must be there before the
        // answer leaves.
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 60000);
        const Sync row = announced.first();
        QCOMPARE(row.name, QStringLiteral("order"));
        QCOMPARE(row.entity_uuid, QStringLiteral("o1"));
        QCOMPARE(row.updated_by, 5);
        QCOMPARE(row.body.value("comment").toString(), QStringLiteral("by the window"));
        // This terminal's own change, taken by its clock.
        QVERIFY(row.body.value("updated_at").toInteger() > 200);
        QCOMPARE(m_db->scalar("SELECT entity_uuid FROM sync WHERE is_sync = 0").toString(), QStringLiteral("o1"));
        QTest::qWait(50);
        // This holds for the master row as well. A batch from another terminal makes the master
        // emit needBackSync, but a waiter's change already has its own journal row, and relaying
        // it too would record it twice.
        QCOMPARE(back.size(), 0);
    }

    // A waiter's request this terminal cannot take whole is answered "error" naming why, and
    // nothing of it is written: not the good row beside the fault, not a journal row. The
    // waiter keeps its rows until "ok", so none may be dropped behind an "ok".
    void waitersRequestRefusedWhole_data()
    {
        QTest::addColumn<QString>("data");        // the request's "data", beside a good change of o1
        QTest::addColumn<QString>("message");     // the answer's error_message
        QTest::addColumn<QString>("description"); // a part of its error_description

        // Twice the allowed lead: 2 * 86400 is 172800 seconds, against a limit of one day. The
        // margin is wide enough that the time between building this row and running it makes no
        // difference.
        const qint64 twoDaysAhead = QDateTime::currentSecsSinceEpoch() + 2 * 86400;
        // This order is placed behind the good change of o1 in the same array, hence "row 1" in
        // the expected texts. Faults in other tables start their own array and are reported as row
        // 0.
        const QString newOrder = QStringLiteral(R"("order":[{"uuid":"o2","status":"new","updated_at":%1}])");
        const QString time = QStringLiteral("Недопустимое время изменения");
        QTest::newRow("time two days ahead")
            << newOrder.arg(twoDaysAhead) << time << "table order row 1 (uuid o2): updated_at is more than a day ahead";
        QTest::newRow("time negative") << newOrder.arg(-5) << time << "updated_at is not a whole number";
        // Zero is an integer, yet it is refused with the same text as a fraction: only positive
        // whole seconds are accepted as a time of change.
        QTest::newRow("time zero") << newOrder.arg(0) << time << "updated_at is not a whole number";
        QTest::newRow("time fractional") << newOrder.arg(200.5) << time << "updated_at is not a whole number";
        QTest::newRow("time as text") << newOrder.arg(R"("200")") << time << "updated_at is not a whole number";
        QTest::newRow("time missing") << R"("order":[{"uuid":"o2","status":"new"}])" << time << "updated_at is missing";
        QTest::newRow("time ahead, a shift")
            << QStringLiteral(R"("shift":[{"uuid":"s1","type":"general","updated_at":%1}])").arg(twoDaysAhead) << time
            << "table shift row 0 (uuid s1)";
        QTest::newRow("time ahead, a recipe change")
            << QStringLiteral(R"("receipt_item_recipe_change":[{"uuid":"c1","updated_at":%1}])").arg(twoDaysAhead) << time
            << "table receipt_item_recipe_change row 0";
        const QString uuid = QStringLiteral("Изменение без uuid");
        QTest::newRow("no uuid") << R"("order":[{"status":"new","updated_at":200}])" << uuid << "table order row 1 has no uuid";
        QTest::newRow("empty uuid") << R"("order":[{"uuid":"","updated_at":200}])" << uuid << "has no uuid";
        QTest::newRow("uuid a number") << R"("receipt":[{"uuid":7,"updated_at":200}])" << uuid << "table receipt row 0 has no uuid";
        // The same hall table can be requested and loaded through "initDB". Being served there
        // does not make it acceptable in a "sync" from a waiter.
        QTest::newRow("table not synchronised") << R"("hall":[{"uuid":"h1","name":"Main","updated_at":200}])"
                                                << "Таблица не синхронизируется" << "table hall is not synchronised";
        // The comment alone fills the limit of 1048576 bytes, so the other keys of the row push it
        // over. The whole message stays below the bound for messages, or it would be dropped
        // without an answer.
        QTest::newRow("row past the bound")
            << QStringLiteral(R"("receipt":[{"uuid":"r1","comment":"%1","updated_at":200}])")
                   .arg(QString(MessageBounds::kMaxRowBytes, QLatin1Char('x')))
            << "Слишком большое изменение" << "table receipt row 0 is larger than 1048576 bytes";
        // A value its field cannot hold would be left out and the rest taken.
        const QString field = QStringLiteral("Недопустимое значение поля");
        // A valid order with one slot left open. With everything else in order, a refusal can come
        // only from the field put in the slot.
        const QString order = QStringLiteral(R"("order":[{"uuid":"o2","status":"new","updated_at":200,%1}])");
        QTest::newRow("integer a word") << order.arg(R"("number_guests":"abc")") << field
                                        << "table order row 1 (uuid o2): field number_guests is not a whole number";
        QTest::newRow("integer an object") << order.arg(R"("number_guests":{"n":3})") << field
                                           << "field number_guests is not a whole number";
        QTest::newRow("integer a fraction") << order.arg(R"("number_guests":2.5)") << field
                                            << "field number_guests is not a whole number";
        // A 32-bit signed integer ends at 2147483647, so 3000000000 is a whole number that the
        // field cannot hold, and it must be refused and not wrapped to another value.
        QTest::newRow("integer past its range") << order.arg(R"("number_guests":3000000000)") << field
                                                << "field number_guests is not a whole number";
        QTest::newRow("text an object") << R"("order":[{"uuid":"o2","status":{"name":"new"},"updated_at":200}])" << field
                                        << "table order row 1 (uuid o2): field status is not a text";
        QTest::newRow("text an array") << order.arg(R"("comment":["by","the window"])") << field
                                       << "field comment is not a text";
        QTest::newRow("flag a word") << order.arg(R"("is_paid":"yes")") << field << "field is_paid is not true or false";
        // Only 0 and 1 stand for a flag as numbers; waitersReadableValuesAreTaken() shows 1 being
        // accepted, while 2 is refused here.
        QTest::newRow("flag a two") << order.arg(R"("is_paid":2)") << field << "field is_paid is not true or false";
        QTest::newRow("real number a word")
            << R"("keg":[{"uuid":"k1","quantity":"much","updated_at":200}])" << field
            << "table keg row 0 (uuid k1): field quantity is not a number";
        QTest::newRow("creation time a word") << order.arg(R"("created_at":"yesterday")") << field
                                              << "field created_at is not a whole number";
        // A fault in the shape of the request is found before single rows are looked at, so the
        // text is general and names no row.
        QTest::newRow("rows not objects") << R"("receipt":[1])" << "Некорректный запрос" << "wrong types";
        QTest::newRow("table not an array") << R"("receipt":{"uuid":"r1"})" << "Некорректный запрос" << "wrong types";
    }

    void waitersRequestRefusedWhole()
    {
        QFETCH(QString, data);
        QFETCH(QString, message);
        QFETCH(QString, description);
        LogCapture log;
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        QList<Sync> announced;
        QObject listener;
        connect(m_env->syncModel, &SyncModel::inserted, &listener, [&announced](const QList<Sync> &rows) { announced += rows; });
        // A valid change that must be lost together with the faulty one. When the fault is in
        // "order", the first 9 characters of data, the key with its colon and bracket, are cut off
        // and the rest is joined to this row's array. Two "order" keys in one object would leave
        // only one of them after parsing.
        const QString good = QStringLiteral(R"({"uuid":"o1","status":"packaged","updated_at":200})");
        // The good change first, in its own table when the fault is in "order".
        const QString json = data.startsWith(QLatin1String(R"("order":[)"))
            ? QStringLiteral(R"({"data":{"order":[%1,%2}})").arg(good, data.mid(9))
            : QStringLiteral(R"({"data":{"order":[%1],%2}})").arg(good, data);
        const QJsonObject payload = obj(json);
        QVERIFY2(!payload.isEmpty(), qPrintable(json.left(200)));
        QJsonObject change = request("sync", "w-bad", {{"payload", payload}});
        change.insert("from", "wt-w1");
        m_handler->handleIncoming(text(change), QStringLiteral("waiter"), WebSocketIOHandler::Origin::Waiter);

        const QJsonObject response = answer(sent);
        QCOMPARE(response.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(response.value("request_id").toString(), QStringLiteral("w-bad"));
        QCOMPARE(response.value("to").toString(), QStringLiteral("wt-w1"));
        QCOMPARE(response.value("error_message").toString(), message);
        QVERIFY2(response.value("error_description").toString().contains(description),
                 qPrintable(response.value("error_description").toString()));
        // The description stays short even for the row of over a megabyte, so it names the row and
        // does not quote it.
        QVERIFY(response.value("error_description").toString().size() < 1000);
        QCOMPARE(m_db->scalar("SELECT status FROM `order` WHERE uuid = 'o1'").toString(), QStringLiteral("new"));
        // The four counts add up to 1, the order o1 seeded by init(). Any row written from the
        // refused request would raise the sum.
        QCOMPARE(m_db->scalar("SELECT (SELECT count(*) FROM `order`) + (SELECT count(*) FROM receipt)"
                              " + (SELECT count(*) FROM shift) + (SELECT count(*) FROM hall)").toInt(), 1);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM sync").toInt(), 0);
        // A refused id is not remembered. The waiter can correct its rows and send them under the
        // same id, and they are judged afresh and not answered as a duplicate.
        QVERIFY(!m_handler->isKnownRequest("w-bad"));
        bool logged = false;
        for (const auto &line : LogCapture::take()) {
            logged |= line.level == 2 && line.text.contains(QLatin1String("status=refused"))
                && line.text.contains(QLatin1String("wt-w1")) && line.text.size() < 1000;
        }
        QVERIFY(logged);
        QTest::qWait(20);
        QVERIFY(announced.isEmpty());
        // answer() has already taken the one refusal out of the spy, so anything left would be a
        // second answer to the same request.
        QCOMPARE(sent.size(), 0);
    }

    // What a field reads as its own type is taken, in the form the record keeps: a waiter's
    // request of such values is answered "ok" and written.
    void waitersReadableValuesAreTaken_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value"); // JSON
        // The column is read back as text, where an SQL NULL and an empty string both give an
        // empty result. The two null rows therefore accept either form.
        QTest::addColumn<QString>("stored");
        QTest::newRow("null clears an integer") << "number_guests" << "null" << QString();
        QTest::newRow("integer as a text") << "number_guests" << R"("4")" << "4";
        QTest::newRow("integer as true") << "number_guests" << "true" << "1";
        QTest::newRow("text as a number") << "comment" << "7" << "7";
        QTest::newRow("null empties a text") << "comment" << "null" << QString();
        QTest::newRow("flag as 1") << "is_paid" << "1" << "1";
    }

    void waitersReadableValuesAreTaken()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        // Each field starts with a value different from the one expected, for example 2 guests
        // before "4", 1 or null. A field that was silently skipped would keep its old value and
        // fail the check.
        QVERIFY(m_db->execAll({QStringLiteral("UPDATE `order` SET number_guests = 2, comment = 'old', is_paid = 0")}));
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        // The value goes in as raw JSON without added quotes, so null, true and the text "4" each
        // keep their own type.
        const QJsonObject payload = obj(
            QStringLiteral(R"({"data":{"order":[{"uuid":"o1","status":"packaged","updated_at":200,"%1":%2}]}})").arg(field, value));
        QVERIFY(!payload.isEmpty());
        QJsonObject change = request("sync", "w-typed", {{"payload", payload}});
        change.insert("from", "wt-w1");
        m_handler->handleIncoming(text(change), QStringLiteral("waiter"), WebSocketIOHandler::Origin::Waiter);

        const QJsonObject response = answer(sent);
        QCOMPARE(response.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(m_db->scalar("SELECT status FROM `order` WHERE uuid = 'o1'").toString(), QStringLiteral("packaged"));
        // `field` is a column name of this table.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT %1 FROM `order` WHERE uuid = 'o1'").arg(field)).toString(), stored);
        QCOMPARE(m_db->scalar("SELECT count(*) FROM sync WHERE entity_uuid = 'o1'").toInt(), 1);
    }

    // A malformed request from a terminal is dropped, as before; from a waiter, a request that
    // does not name itself cannot be answered either.
    void malformedRequestsAnsweredOnlyWhenTheyNameThemselves_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("waiter");
        QTest::addColumn<bool>("answered");
        // The rows are numbers where objects are required, the same fault for both senders, so the
        // first two cases differ only in who sent the message.
        const QString rowsNotObjects =
            QStringLiteral(R"({"type":"request","cmd":"sync","request_id":"r","from":"%1","payload":{"data":{"order":[1]}}})");
        QTest::newRow("a waiter's, named") << rowsNotObjects.arg("wt-w1") << true << true;
        QTest::newRow("a terminal's, named") << rowsNotObjects.arg("pk-o") << false << false;
        QTest::newRow("a waiter's runFlow, args an array")
            << R"({"type":"request","cmd":"runFlow","request_id":"f","from":"wt-w1","flow_name":"x","args":[]})" << true << true;
        QTest::newRow("a waiter's, without its id")
            << R"({"type":"request","cmd":"sync","from":"wt-w1","payload":[]})" << true << false;
        // An id that is not text counts as no id: an answer to it could not be matched by the
        // sender.
        QTest::newRow("a waiter's, its id a number")
            << R"({"type":"request","cmd":"sync","request_id":5,"from":"wt-w1","payload":{"data":{}}})" << true << false;
        // Only requests get an answer. Answering a malformed response could set two ends replying
        // to each other's errors.
        QTest::newRow("a waiter's answer, malformed")
            << R"({"type":"response","cmd":"sync","request_id":"r","from":"wt-w1","payload":[]})" << true << false;
    }

    void malformedRequestsAnsweredOnlyWhenTheyNameThemselves()
    {
        QFETCH(QString, message);
        QFETCH(bool, waiter);
        QFETCH(bool, answered);
        LogCapture log;
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        QSignalSpy sync(m_handler.get(), &WebSocketIOHandler::syncRequested);
        QSignalSpy run(m_handler.get(), &WebSocketIOHandler::runFlow);
        m_handler->handleIncoming(message, QStringLiteral("10.0.0.9:555"),
                                  waiter ? WebSocketIOHandler::Origin::Waiter : WebSocketIOHandler::Origin::Terminal);
        // The fault is found before anything is passed on, so neither the sync nor the flow signal
        // is emitted.
        QCOMPARE(sync.size() + run.size(), 0);
        if (!answered) {
            QTest::qWait(20);
            QCOMPARE(sent.size(), 0);
            return;
        }
        // The refusal is sent within handleIncoming() itself, since no database work comes before
        // it; hence no wait here.
        QCOMPARE(sent.size(), 1);
        const QJsonObject response = sent.first().first().toJsonObject();
        QCOMPARE(response.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(response.value("cmd").toString(), obj(message).value("cmd").toString());
        QCOMPARE(response.value("error_message").toString(), QStringLiteral("Некорректный запрос"));
        // The second argument of sendJson is where the answer is to be delivered. It is the
        // sender's identity from the message, not the network address given to handleIncoming().
        QCOMPARE(sent.first().at(1).toString(), QStringLiteral("wt-w1"));
    }

    // The waiter's end logs a refusal of its rows with both texts: its user can see why.
    void refusalOfOwnRowsIsLogged()
    {
        LogCapture log;
        m_handler->handleIncoming(text({{"type", "response"}, {"cmd", "sync"}, {"request_id", "w-1"}, {"status", "error"},
                                        {"from", "pk-t"}, {"to", "wt-me"}, {"error_message", "Изменение без uuid"},
                                        {"error_description", "table order row 0 has no uuid"}}));
        bool logged = false;
        for (const auto &line : LogCapture::take()) {
            logged |= line.level == 2 && line.text.contains(QLatin1String("status=refused-by-peer"))
                && line.text.contains(QStringLiteral("\"Изменение без uuid\""))
                && line.text.contains(QLatin1String("table order row 0 has no uuid"));
        }
        QVERIFY(logged);
    }

    // A request id seen before is answered with its first outcome and applied only once.
    void duplicateRequestAppliesOnce()
    {
        // The master role is used as a counter: each batch applied from a terminal emits
        // needBackSync once, so a single emission for two messages proves a single application.
        m_handler->setHttpSyncEnabled(true);
        QSignalSpy back(m_handler.get(), &WebSocketIOHandler::needBackSync);
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        const QString message = text(request(
            "sync", "dup", {{"payload", obj(R"({"data":{"order":[{"uuid":"o1","status":"packaged","updated_at":200}]}})")}}));
        QVERIFY(!m_handler->isKnownRequest("dup"));
        m_handler->handleIncoming(message);
        // The id is known as soon as the call returns, before the answer is waited for. A repeat
        // that arrives while the write is still running is therefore recognised too.
        QVERIFY(m_handler->isKnownRequest("dup"));
        QCOMPARE(answer(sent).value("status").toString(), QStringLiteral("ok"));
        m_handler->handleIncoming(message);
        QCOMPARE(answer(sent).value("status").toString(), QStringLiteral("ok"));
        QTest::qWait(50);
        QCOMPARE(back.size(), 1);
    }

    // Only the rows of a "sync" request are journalled for the cloud, with its answer, once
    // however often the relay was turned on.
    void backSyncRelay()
    {
        QSignalSpy back(m_handler.get(), &WebSocketIOHandler::needBackSync);
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        m_handler->setHttpSyncEnabled(true);
        m_handler->setHttpSyncEnabled(true);
        // A change made directly through the updater, as loading a table would do, must not reach
        // the relay although the role is on. If it did, the count below would be 2.
        QVERIFY(ModelTest::settle(m_handler->entitiesUpdater().update({{"hall", QJsonArray{}}})));
        m_handler->handleIncoming(
            text(request("sync", "relay-1", {{"payload", obj(R"({"data":{"order":[{"uuid":"r1","updated_at":300}]}})")}})));
        QCOMPARE(answer(sent).value("master"), QJsonValue(true));
        // Turning the role on twice must not connect the relay twice, which would hand the same
        // rows over for journalling two times.
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().first().toJsonObject().value("order").toArray().size(), 1);
    }

    // ---- runFlow ------------------------------------------------------------------------

    void refusedFlows_data()
    {
        QTest::addColumn<QString>("flow");
        // Names of flows that exist in the program or look like it are refused just as the empty
        // name is: the router lets through what is on the allow list and nothing else. The empty
        // string needs a substitute title for its row.
        for (const char *name : {"remove_db", "auth_pin_code", "secret_menu", "hard_remove_order", "logout_user",
                                 "open_shift", "close_shift", "open_personal_shift", "close_personal_shift",
                                 "print_precheck", "print_x_report", "print_xreport_kkt_flow", "create_shift_transaction",
                                 "print_warehouse_report_flow", "select_order", "apply_ready_discount", ""})
            QTest::newRow(*name ? name : "empty") << QString::fromLatin1(name);
    }

    void refusedFlows()
    {
        QFETCH(QString, flow);
        LogCapture log;
        QSignalSpy run(m_handler.get(), &WebSocketIOHandler::runFlow);
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        m_handler->handleIncoming(text(request("runFlow", "f1", {{"flow_name", flow}, {"args", QJsonObject{}}})));
        const QJsonObject response = answer(sent);
        // The refusal comes before the signal, so the code that runs flows never sees the name.
        QCOMPARE(run.size(), 0);
        QCOMPARE(response.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(response.value("error_message").toString(), QStringLiteral("Неизвестное действие"));
        bool logged = false;
        for (const auto &line : LogCapture::take())
            logged |= line.text.contains(QLatin1String("status=refused")) && line.text.contains(QLatin1String("pk-other"));
        QVERIFY(logged);
    }

    // The router passes exactly what the core would build: no name the core then refuses.
    void routerFollowsTheCoreList()
    {
        QSignalSpy run(m_handler.get(), &WebSocketIOHandler::runFlow);
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        // Stands in for the code that runs flows. The handler waits on the promise's future, so a
        // result must be added and the promise finished before an answer can leave.
        connect(m_handler.get(), &WebSocketIOHandler::runFlow, this,
                [](QString, QJsonObject, QSharedPointer<QPromise<FlowResult>> promise) {
                    promise->addResult(FlowResult());
                    promise->finish();
                });
        int n = 0;
        // Each name gets its own request id, "list1", "list2" and so on. With one id for all, the
        // second request would be taken for a duplicate and no flow would be run.
        for (const QString &name : RemoteFlows::allowList()) {
            m_handler->handleIncoming(
                text(request("runFlow", "list" + QString::number(++n), {{"flow_name", name}, {"args", QJsonObject{}}})));
            QCOMPARE(answer(sent).value("status").toString(), QStringLiteral("ok"));
            QCOMPARE(run.takeFirst().first().toString(), name);
        }
        // The loop would pass on an empty list as well. These two names make sure the list has
        // entries that must remain on it.
        for (const char *name : {"change_receipt_item_in_work", "change_free_price_item"})
            QVERIFY(RemoteFlows::isAllowed(QLatin1String(name)));
    }

    void allowedFlowOutcomes_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty result") << "empty" << "ok" << "";
        QTest::newRow("failure result") << "failure" << "error" << "Нет заказа";
        QTest::newRow("exception") << "exception" << "error" << "Ошибка";
        // The promise is let go without a result or finish(). QPromise then cancels its future,
        // and the handler must turn that into an error answer, or the sender would wait for one
        // that never comes. The empty message means its text is not checked.
        QTest::newRow("dropped promise") << "dropped" << "error" << "";
    }

    void allowedFlowOutcomes()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, status);
        QFETCH(QString, message);
        QSignalSpy sent(m_handler.get(), &WebSocketIOHandler::sendJson);
        QString seenName;
        QJsonObject seenArgs;
        connect(m_handler.get(), &WebSocketIOHandler::runFlow, this,
                [&](QString name, QJsonObject args, QSharedPointer<QPromise<FlowResult>> promise) {
                    seenName = name;
                    seenArgs = args;
                    if (outcome == QLatin1String("empty")) {
                        promise->addResult(FlowResult());
                    } else if (outcome == QLatin1String("failure")) {
                        promise->addResult(FlowResult(FlowResult::failure("Нет заказа", "desc")));
                    } else if (outcome == QLatin1String("exception")) {
                        promise->setException(TextException("Ошибка", "подробно"));
                    } else {
                        return; // the handler's copy of the promise is the last one: dropped below
                    }
                    // An exception also needs finish(), so the three outcomes that settle the
                    // promise share this call. The fourth returns before it.
                    promise->finish();
                });
        m_handler->handleIncoming(text(request("runFlow", "f2", {{"flow_name", "order_status"}, {"args", QJsonObject{{"uuid", "o1"}}}})));
        const QJsonObject response = answer(sent);
        QCOMPARE(seenName, QStringLiteral("order_status"));
        QCOMPARE(seenArgs.value("uuid").toString(), QStringLiteral("o1"));
        QCOMPARE(response.value("status").toString(), status);
        // A success carries no error key at all. For an error the text is compared only where the
        // row gives one.
        if (status == QLatin1String("ok"))
            QVERIFY(!response.contains("error_message"));
        else if (!message.isEmpty())
            QCOMPARE(response.value("error_message").toString(), message);
    }
};

// This main creates a QCoreApplication, so the tests run without a display but still have the
// event loop that the waits need and the application object used in initTestCase().
QTEST_GUILESS_MAIN(TestWebSocketIOHandler)
#include "tst_websocketiohandler.moc"
