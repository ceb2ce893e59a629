/*
 * Checks MqttClient against one broker that starts once and is shared by the whole run, with a
 * user confined to point 1 and an observer whose filter is "#". A test builds its clients with
 * makeClient, then connects and subscribes through helpers that run the event loop until the state
 * settles, and compares states, signals, delivered messages and log lines. Log lines arrive
 * through a global hook into a list that is emptied before each test. Since the broker is shared,
 * a test that stops it has to start it again before it ends.
 */
#include "mosquittobroker.h"
#include "services/syncdb/mqttclient.h"
#include "shared/logger.h"

#include <QHostAddress>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int kWait = 20000; // only an upper bound on waits, never a pass condition

const QString kDomain = QStringLiteral("d");
const QString kPointUser = QStringLiteral("point1");
const QString kPointPassword = QStringLiteral("s3cr3t-Pw");
const QString kObserver = QStringLiteral("observer");
const QString kObserverPassword = QStringLiteral("0bserver-Pw");

// The logger hook is a plain function pointer and carries no state, so the captured lines have to
// live in a global. The mutex covers lines logged from a thread other than the one that reads
// them.
QMutex g_logMutex;
QStringList g_log;

void captureLog(const QString &message, const char *, const char *, int, int)
{
    QMutexLocker locker(&g_logMutex);
    g_log.append(message);
}

QStringList logLines()
{
    // The list is copied under the lock, so callers can filter the result while logging goes on.
    QMutexLocker locker(&g_logMutex);
    return g_log;
}

using Message = QPair<QString, QByteArray>;

// Collects what a subscription delivers.
struct Inbox {
    QList<Message> messages;
    // The lambda keeps a pointer to this Inbox, so the Inbox must stay where it is for as long as
    // the event loop can deliver to the subscription. Messages that arrive before attach() are not
    // collected.
    void attach(MqttSubscription *sub)
    {
        QObject::connect(sub, &MqttSubscription::messageReceived, sub,
                         [this](const QString &topic, const QByteArray &payload) { messages.append({topic, payload}); });
    }
};

} // namespace

// Qt Test runs these slots in the order declared, calls init() before each test and each data row,
// and takes the rows of a test from the slot with the same name plus _data.
class TestMqttClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void connectOutcome_data();
    void connectOutcome();
    void passwordNeverLogged();
    void publishedMessagesReachEverySubscriber();
    void aclKeepsAPointToItsOwnTopics();
    void brokerRestartDisconnectsAndConnectAgainResubscribes();
    void nothingDeliveredAfterDisconnect();
    void oversizedPayloadDropped();
    void refusesWhatCannotBeSent();
    void destructionMidConnection_data();
    void destructionMidConnection();

private:
    std::unique_ptr<MqttClient> makeClient(const QString &user, const QString &password) const;
    static bool connectAndWait(MqttClient &client);
    static MqttSubscription *subscribeAndWait(MqttClient &client, const QString &filter, int qos = 1);

    MosquittoBroker m_broker;
};

void TestMqttClient::initTestCase()
{
    // The last argument is the point number: this user may use the topics under d/point/1 and no
    // other point's.
    m_broker.addPointUser(kPointUser, kPointPassword, kDomain, 1);
    m_broker.addUser(kObserver, kObserverPassword, {QStringLiteral("#")});
    // A failure here makes Qt Test skip all the tests, so they can rely on a running broker.
    QVERIFY(m_broker.start());
    Logger::writeToDb = &captureLog;
}

void TestMqttClient::init()
{
    QMutexLocker locker(&g_logMutex);
    g_log.clear();
}

void TestMqttClient::cleanupTestCase()
{
    // Unhooks the capture so that logging during shutdown cannot reach g_log once the globals are
    // being destroyed.
    Logger::writeToDb = nullptr;
}

// Returns a client that is configured but not connected, so a test can still change the port or
// the payload limit before the first attempt.
std::unique_ptr<MqttClient> TestMqttClient::makeClient(const QString &user, const QString &password) const
{
    auto client = std::make_unique<MqttClient>();
    client->setHostname(m_broker.host());
    client->setPort(m_broker.port());
    client->setUsername(user);
    client->setPassword(password);
    return client;
}

bool TestMqttClient::connectAndWait(MqttClient &client)
{
    client.connectToHost();
    // Waiting for the end of Connecting, not for Connected, lets a refusal return false at once
    // instead of after kWait. This relies on connectToHost() entering Connecting before it
    // returns, otherwise the wait would end on the old state; connectOutcome() checks exactly
    // that.
    return QTest::qWaitFor([&] { return client.state() != MqttClient::Connecting; }, kWait)
        && client.state() == MqttClient::Connected;
}

// Gives null in three cases: the client refuses the filter or quality, no answer comes within
// kWait, or the subscription settles in a state other than Subscribed. For a filter that is
// already subscribed the wait ends at once and the same object comes back.
MqttSubscription *TestMqttClient::subscribeAndWait(MqttClient &client, const QString &filter, int qos)
{
    MqttSubscription *sub = client.subscribe(filter, qos);
    if (!sub || !QTest::qWaitFor([sub] { return sub->state() != MqttSubscription::SubscriptionPending; }, kWait))
        return nullptr;
    return sub->state() == MqttSubscription::Subscribed ? sub : nullptr;
}

void TestMqttClient::connectOutcome_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("brokerPort"); // false: a port nobody listens on
    QTest::addColumn<int>("finalState");
    QTest::addColumn<int>("error");

    QTest::newRow("right password") << kPointUser << kPointPassword << true << int(MqttClient::Connected)
                                    << int(MqttClient::NoError);
    // This row and the next two expect the same error, so a caller cannot tell a wrong password
    // from an unknown user. Only the missing listener is reported as a transport error.
    QTest::newRow("wrong password") << kPointUser << QStringLiteral("nope") << true << int(MqttClient::Disconnected)
                                    << int(MqttClient::NotAuthorized);
    QTest::newRow("unknown user") << QStringLiteral("stranger") << kPointPassword << true
                                  << int(MqttClient::Disconnected) << int(MqttClient::NotAuthorized);
    QTest::newRow("anonymous") << QString() << QString() << true << int(MqttClient::Disconnected)
                               << int(MqttClient::NotAuthorized);
    QTest::newRow("nobody listening") << kPointUser << kPointPassword << false << int(MqttClient::Disconnected)
                                      << int(MqttClient::TransportInvalid);
}

void TestMqttClient::connectOutcome()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, brokerPort);
    QFETCH(int, finalState);
    QFETCH(int, error);

    std::unique_ptr<MqttClient> client = makeClient(user, password);
    if (!brokerPort) {
        QTcpServer closed; // a port that was free a moment ago and is closed again
        // Port 0 lets the system pick a free port. The server is destroyed at the end of this
        // block, so nobody listens there by the time connectToHost() runs.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        client->setPort(closed.serverPort());
    }
    // The spy has to exist before connectToHost(), since the change to Connecting is emitted
    // during that call.
    QSignalSpy states(client.get(), &MqttClient::stateChanged);

    client->connectToHost();
    QCOMPARE(client->state(), MqttClient::Connecting);
    QVERIFY(!client->clientId().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), MqttClient::ClientState(finalState), kWait);
    QCOMPARE(client->error(), MqttClient::ClientError(error));

    // One attempt makes exactly two changes. For "wrong password" they are Connecting, then
    // Disconnected, with no repeat and nothing in between.
    QCOMPARE(states.count(), 2);
    QCOMPARE(states.at(0).at(0).value<MqttClient::ClientState>(), MqttClient::Connecting);
    QCOMPARE(states.at(1).at(0).value<MqttClient::ClientState>(), MqttClient::ClientState(finalState));

    // A refused client can simply try again; it never retries by itself.
    if (finalState == MqttClient::Disconnected) {
        client->connectToHost();
        // This cannot pass on the state left by the first attempt, because connectToHost() has
        // already moved the client to Connecting. Two attempts of two changes each give the 4
        // below; a retry by the client itself would add more.
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), MqttClient::Disconnected, kWait);
        QCOMPARE(states.count(), 4);
    }
}

void TestMqttClient::passwordNeverLogged()
{
    // One accepted and one refused login, because both paths write log lines and either could leak
    // the password.
    for (const QString &password : {kPointPassword, QStringLiteral("wrong-Pw-1")}) {
        std::unique_ptr<MqttClient> client = makeClient(kPointUser, password);
        client->connectToHost();
        QTRY_VERIFY_WITH_TIMEOUT(client->state() != MqttClient::Connecting, kWait);
        client->disconnectFromHost();
    }
    const QStringList lines = logLines();
    // Proves first that both attempts were logged with a masked password. Without it the two
    // searches for the passwords would also pass on an empty log.
    QVERIFY(lines.filter(QStringLiteral("[MQTT] op=connect")).filter(QStringLiteral("password=***")).size() >= 2);
    // Only the second password is refused. Refusals from earlier tests do not count, since init()
    // emptied the log.
    QVERIFY(lines.filter(QStringLiteral("status=refused")).size() == 1);
    QCOMPARE(lines.filter(kPointPassword).size(), 0);
    QCOMPARE(lines.filter(QStringLiteral("wrong-Pw-1")).size(), 0);
}

void TestMqttClient::publishedMessagesReachEverySubscriber()
{
    // Two clients of one user: random ids, so neither evicts the other.
    std::unique_ptr<MqttClient> a = makeClient(kPointUser, kPointPassword);
    std::unique_ptr<MqttClient> b = makeClient(kPointUser, kPointPassword);
    QVERIFY(connectAndWait(*a));
    QVERIFY(connectAndWait(*b));
    QVERIFY(a->clientId() != b->clientId());

    // In MQTT a trailing "/#" also matches the parent level, so this filter covers d/point/1
    // itself as well as d/point/1/heartbeat.
    const QString filter = QStringLiteral("d/point/1/#");
    MqttSubscription *subA = subscribeAndWait(*a, filter);
    MqttSubscription *subB = subscribeAndWait(*b, filter);
    QVERIFY(subA && subB);
    QCOMPARE(subA->qos(), 1);
    // Subscribing again gives the same object and no second delivery.
    QCOMPARE(a->subscribe(filter, 1), subA);
    Inbox inboxA, inboxB;
    inboxA.attach(subA);
    inboxB.attach(subB);

    QSignalSpy sent(a.get(), &MqttClient::messageSent);
    // The length is given because the first byte is zero and would end a plain C string. The last
    // byte is not valid UTF-8, so a client that passed payloads through text would change it.
    const QByteArray binary("\x00\x01{\xff", 4);
    const int id = a->publish(QStringLiteral("d/point/1"), binary, 1);
    QVERIFY(id > 0);
    // An empty payload is a message like any other and must reach both inboxes.
    QVERIFY(a->publish(QStringLiteral("d/point/1/heartbeat"), QByteArray(), 1) > 0);
    QVERIFY(a->publish(QStringLiteral("d/point/1/confirm"), "{}", 0) > 0);

    const QList<Message> expected{{QStringLiteral("d/point/1"), binary},
                                  {QStringLiteral("d/point/1/heartbeat"), QByteArray()},
                                  {QStringLiteral("d/point/1/confirm"), QByteArray("{}")}};
    // The publisher hears its own publications too.
    QTRY_COMPARE_WITH_TIMEOUT(inboxA.messages.size(), 3, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(inboxB.messages.size(), 3, kWait);
    QCOMPARE(inboxA.messages, expected);
    QCOMPARE(inboxB.messages, expected);
    // Acknowledgements come in any order: the quality 0 one is done as soon as it is written.
    const auto acknowledged = [&sent](int mid) {
        return std::any_of(sent.cbegin(), sent.cend(), [mid](const QList<QVariant> &args) { return args.at(0).toInt() == mid; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(acknowledged(id), kWait);
    QCOMPARE(a->state(), MqttClient::Connected);
    QCOMPARE(b->state(), MqttClient::Connected);
}

void TestMqttClient::aclKeepsAPointToItsOwnTopics()
{
    std::unique_ptr<MqttClient> point = makeClient(kPointUser, kPointPassword);
    std::unique_ptr<MqttClient> observer = makeClient(kObserver, kObserverPassword);
    QVERIFY(connectAndWait(*point));
    QVERIFY(connectAndWait(*observer));
    MqttSubscription *everything = subscribeAndWait(*observer, QStringLiteral("#"));
    MqttSubscription *own = subscribeAndWait(*point, QStringLiteral("d/point/1/#"));
    // The broker acknowledges this subscription although the user has no right to the topic; the
    // restriction shows only in what is delivered. That is why the test looks at the inbox and not
    // at the subscription state.
    MqttSubscription *other = subscribeAndWait(*point, QStringLiteral("d/point/2/#"));
    QVERIFY(everything && own && other);
    Inbox seenByObserver, ownInbox, otherInbox;
    seenByObserver.attach(everything);
    ownInbox.attach(own);
    otherInbox.attach(other);

    // Publications from one client arrive in order: the refused one would come first.
    QVERIFY(point->publish(QStringLiteral("d/point/2"), "from point 1", 1) > 0);
    QVERIFY(point->publish(QStringLiteral("d/point/1"), "own", 1) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!seenByObserver.messages.isEmpty(), kWait);
    QCOMPARE(seenByObserver.messages.first(), Message(QStringLiteral("d/point/1"), "own"));

    // Another point's traffic never reaches this point's user, whatever it subscribed to.
    QVERIFY(observer->publish(QStringLiteral("d/point/2/heartbeat"), "point 2", 1) > 0);
    QVERIFY(observer->publish(QStringLiteral("d/point/1/heartbeat"), "point 1", 1) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(ownInbox.messages.size(), 2, kWait);
    QCOMPARE(ownInbox.messages.last(), Message(QStringLiteral("d/point/1/heartbeat"), "point 1"));
    QVERIFY(otherInbox.messages.isEmpty());
    QCOMPARE(point->state(), MqttClient::Connected);
}

void TestMqttClient::brokerRestartDisconnectsAndConnectAgainResubscribes()
{
    std::unique_ptr<MqttClient> client = makeClient(kPointUser, kPointPassword);
    QVERIFY(connectAndWait(*client));
    MqttSubscription *sub = subscribeAndWait(*client, QStringLiteral("d/point/1/#"));
    QVERIFY(sub);
    Inbox inbox;
    inbox.attach(sub);
    // Created after the first connection, so the list compared at the end starts with the loss of
    // the broker.
    QSignalSpy states(client.get(), &MqttClient::stateChanged);

    m_broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), MqttClient::Disconnected, kWait);
    QCOMPARE(client->error(), MqttClient::TransportInvalid);
    QCOMPARE(sub->state(), MqttSubscription::Unsubscribed);
    // A publication without a connection is refused and not queued: after the restart the inbox
    // gets "again" and no "lost".
    QCOMPARE(client->publish(QStringLiteral("d/point/1"), "lost"), -1);

    // The client keeps the port it was given, so the broker has to come back on the same one. The
    // tests after this one need it running as well.
    QVERIFY(m_broker.start());
    QVERIFY(connectAndWait(*client));
    QCOMPARE(client->error(), MqttClient::NoError);
    // The subscription object outlives the broken connection. Getting the same pointer back means
    // that handlers attached before the restart, such as the inbox, keep working.
    QCOMPARE(subscribeAndWait(*client, QStringLiteral("d/point/1/#")), sub);
    QVERIFY(client->publish(QStringLiteral("d/point/1"), "again", 1) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(inbox.messages.size(), 1, kWait);
    QCOMPARE(inbox.messages.first().second, QByteArray("again"));

    QList<MqttClient::ClientState> seen;
    for (const QList<QVariant> &args : std::as_const(states))
        seen.append(args.at(0).value<MqttClient::ClientState>());
    QCOMPARE(seen, (QList<MqttClient::ClientState>{MqttClient::Disconnected, MqttClient::Connecting,
                                                    MqttClient::Connected}));
}

void TestMqttClient::nothingDeliveredAfterDisconnect()
{
    std::unique_ptr<MqttClient> client = makeClient(kPointUser, kPointPassword);
    std::unique_ptr<MqttClient> sender = makeClient(kObserver, kObserverPassword);
    QVERIFY(connectAndWait(*client));
    QVERIFY(connectAndWait(*sender));
    MqttSubscription *sub = subscribeAndWait(*client, QStringLiteral("d/point/1/#"));
    QVERIFY(sub);
    int delivered = 0;
    // Disconnecting from inside the delivery is the hard case: the client must be Disconnected
    // when the call returns, and messages already queued behind this one must not reach the
    // handler.
    connect(sub, &MqttSubscription::messageReceived, client.get(), [&] {
        ++delivered;
        client->disconnectFromHost();
        QCOMPARE(client->state(), MqttClient::Disconnected);
    });

    // A burst: the rest of it is on its way, or already queued, when the first one arrives.
    for (int i = 0; i < 50; ++i)
        QVERIFY(sender->publish(QStringLiteral("d/point/1"), QByteArray::number(i), 1) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(delivered, 1, kWait);
    // Drain what was already posted; the marker proves the burst has passed the broker.
    MqttSubscription *marker = subscribeAndWait(*sender, QStringLiteral("d/point/1/#"));
    QVERIFY(marker);
    bool markerSeen = false;
    connect(marker, &MqttSubscription::messageReceived, this, [&] { markerSeen = true; });
    QVERIFY(sender->publish(QStringLiteral("d/point/1"), "marker", 1) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(markerSeen, kWait);
    // Runs whatever is still queued for this thread, so a late delivery would raise the counter
    // before the check below.
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 1);
    QCOMPARE(client->state(), MqttClient::Disconnected);
}

void TestMqttClient::oversizedPayloadDropped()
{
    std::unique_ptr<MqttClient> client = makeClient(kPointUser, kPointPassword);
    // The limit applies to what is received, not to what is sent, and it is inclusive: of the two
    // publications below, 2048 bytes are dropped on arrival and 1024 are delivered.
    client->setMaximumPayloadSize(1024);
    QVERIFY(connectAndWait(*client));
    MqttSubscription *sub = subscribeAndWait(*client, QStringLiteral("d/point/1/#"));
    QVERIFY(sub);
    Inbox inbox;
    inbox.attach(sub);

    const QByteArray big(2048, 'Q');
    QVERIFY(client->publish(QStringLiteral("d/point/1"), big, 1) > 0);
    QVERIFY(client->publish(QStringLiteral("d/point/1"), QByteArray(1024, 'k'), 1) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(inbox.messages.size(), 1, kWait);
    // The large message was sent first, so it would be the first entry here if it had got through.
    QCOMPARE(inbox.messages.first().second.size(), 1024);
    QCOMPARE(client->state(), MqttClient::Connected);

    const QStringList dropped = logLines().filter(QStringLiteral("status=dropped"));
    QCOMPARE(dropped.size(), 1);
    // The log names the size of the dropped message but none of its content, which would show up
    // as a run of Q.
    QVERIFY(dropped.first().contains(QStringLiteral("size=2048")));
    QVERIFY(!dropped.first().contains(QStringLiteral("QQQQ")));
}

void TestMqttClient::refusesWhatCannotBeSent()
{
    std::unique_ptr<MqttClient> client = makeClient(kPointUser, kPointPassword);
    // Without a connection, subscribe() gives null and publish() gives -1; neither waits for a
    // later connection.
    QVERIFY(!client->subscribe(QStringLiteral("d/point/1/#")));
    QCOMPARE(client->publish(QStringLiteral("d/point/1"), "x"), -1);
    client->disconnectFromHost(); // nothing to end
    QCOMPARE(client->state(), MqttClient::Disconnected);

    QVERIFY(connectAndWait(*client));
    // A "#" is valid only as the last level of a filter, and quality runs from 0 to 2. Topics to
    // publish on may hold no wildcard at all.
    QVERIFY(!client->subscribe(QStringLiteral("d/#/x")));
    QVERIFY(!client->subscribe(QString()));
    QVERIFY(!client->subscribe(QStringLiteral("d/point/1/#"), 3));
    QCOMPARE(client->publish(QStringLiteral("d/point/+"), "x"), -1);
    QCOMPARE(client->publish(QStringLiteral("d/point/#"), "x"), -1);
    QCOMPARE(client->publish(QString(), "x"), -1);
    QCOMPARE(client->publish(QStringLiteral("d/point/1"), "x", 3), -1);
    // The refusals are made by the client and leave the connection up; a malformed packet could
    // make the broker close it.
    QCOMPARE(client->state(), MqttClient::Connected);
}

void TestMqttClient::destructionMidConnection_data()
{
    QTest::addColumn<bool>("waitForConnection");
    QTest::newRow("while connecting") << false;
    QTest::newRow("while connected, with traffic in flight") << true;
}

void TestMqttClient::destructionMidConnection()
{
    QFETCH(bool, waitForConnection);
    std::unique_ptr<MqttClient> observer = makeClient(kObserver, kObserverPassword);
    QVERIFY(connectAndWait(*observer));
    MqttSubscription *watch = subscribeAndWait(*observer, QStringLiteral("d/point/1/#"));
    QVERIFY(watch);
    Inbox seen;
    seen.attach(watch);

    std::unique_ptr<MqttClient> client = makeClient(kPointUser, kPointPassword);
    // In the first row the client is destroyed right after this call, while the attempt is still
    // under way.
    client->connectToHost();
    if (waitForConnection) {
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), MqttClient::Connected, kWait);
        QVERIFY(client->subscribe(QStringLiteral("d/point/1/#"), 1));
        for (int i = 0; i < 20; ++i)
            QVERIFY(client->publish(QStringLiteral("d/point/1"), QByteArray(4096, 'x'), 1) > 0);
        // Gives the dying client something to receive as well, so its end meets traffic in both
        // directions.
        QVERIFY(observer->publish(QStringLiteral("d/point/1"), "to the dying client", 1) > 0);
    }
    // Read before the reset, because the broker is asked about this id once the client is gone.
    const QString dying = client->clientId();
    client.reset();
    // Publications of two clients keep no order between them: the broker may still be reading
    // the dying client's when the one below arrives. Once it has seen that connection end,
    // everything of it is on its way to the observer ahead of what comes next.
    if (waitForConnection)
        QVERIFY(m_broker.waitForClientGone(dying, kWait));

    // Whatever the old connection still had posted goes nowhere; the broker stays usable.
    QVERIFY(observer->publish(QStringLiteral("d/point/1/heartbeat"), "after", 1) > 0);
    // Only the last message is compared. How many of the 20 large ones got out before the client
    // was destroyed is not fixed, so a count would be unreliable.
    QTRY_VERIFY_WITH_TIMEOUT(!seen.messages.isEmpty() && seen.messages.last().second == "after", kWait);
    QCOMPARE(observer->state(), MqttClient::Connected);
}

QTEST_GUILESS_MAIN(TestMqttClient)
#include "tst_mqttclient.moc"
