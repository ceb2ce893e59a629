// The MQTT transport against a real mosquitto on 127.0.0.1 whose ACL confines each user to
// its own point's topics: batches merged per record, untrusted payloads, refusals and stop in
// one process; then two terminal programs exchanging changes, heartbeats and confirmations,
// surviving a broker restart, and a wrong password that never shows.

#include "../../models/modeltestsupport.h"
#include "mosquittobroker.h"
#include "services/env/configs/localsyncconfig.h"
#include "services/env/configs/mqttconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"

#include "appenv.h"
#include "entities/order.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/mqttclient.h"
#include "services/syncdb/mqttsyncdbservice.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using ModelTest::LogCapture;

namespace {

constexpr int kWait = 30000; // an upper bound on waits, never a pass condition

const QString kDomain = QStringLiteral("cafe");
constexpr int kPoint = 7;
const QString kUserA = QStringLiteral("term-a");
const QString kPasswordA = QStringLiteral("pA-7f3k9");
const QString kUserB = QStringLiteral("term-b");
const QString kPasswordB = QStringLiteral("pB-2q8x4");
const QString kObserver = QStringLiteral("observer");
const QString kObserverPassword = QStringLiteral("obs-5m1z");
// Has to agree with kDomain and kPoint: "cafe" and 7 give cafe/point/7. Batches travel on this
// topic itself, heartbeats and confirmations on the levels below it.
const QString kBase = QStringLiteral("cafe/point/7");

// Compact output has no line breaks, which Terminal::configure() needs because the terminal reads
// one command per line.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Returns the first column of the first row from the default database connection, or -1 when the
// query fails or has no row, so an error cannot pass for a count of 0. A null argument means the
// SQL has no placeholder; an empty string that is not null is still bound.
int scalar(const QString &sql, const QString &bound = QString())
{
    QSqlQuery q(QSqlDatabase::database());
    q.prepare(sql);
    if (!bound.isNull())
        q.addBindValue(bound);
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toInt();
}

int orders(const QString &uuid)
{
    // The backquotes are needed because ORDER is an SQL keyword.
    return scalar(QStringLiteral("SELECT count(*) FROM `order` WHERE uuid = ?"), uuid);
}

QJsonObject orderRow(const QString &uuid, qint64 updatedAt)
{
    return QJsonObject{{"uuid", uuid}, {"status", "new"}, {"created_at", updatedAt}, {"updated_at", updatedAt}};
}

QJsonObject batchFrom(const QString &from, const QJsonObject &content)
{
    return QJsonObject{{"from", from}, {"content", content}};
}

Sync journalRow(const QString &entity, const QString &table, const QJsonObject &body)
{
    Sync row;
    // Each journal row gets its own id, while entity_uuid names the record it changes. Two rows
    // for "e1" are therefore two entries about one record, which is what the merge test needs.
    row.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    row.entity_uuid = entity;
    row.name = table;
    row.body = body;
    return row;
}

// What arrives on the point's topics, seen by a user allowed to read them all.
struct Observer
{
    MqttClient client;
    QList<QPair<QString, QJsonObject>> messages;

    // False when the connection, the subscription or its acknowledgement does not come about.
    // Tests call it before the transport starts or before they publish, since the observer sees
    // only what is sent once it is subscribed.
    bool start(const MosquittoBroker &broker)
    {
        client.setHostname(broker.host());
        client.setPort(broker.port());
        client.setUsername(kObserver);
        client.setPassword(kObserverPassword);
        client.connectToHost();
        if (!QTest::qWaitFor([&] { return client.state() == MqttClient::Connected; }, kWait))
            return false;
        MqttSubscription *sub = client.subscribe(kBase + QStringLiteral("/#"), 1);
        if (!sub)
            return false;
        // The lambda holds a pointer to this Observer, so it must stay in place while messages can
        // arrive.
        QObject::connect(sub, &MqttSubscription::messageReceived, sub, [this](const QString &topic, const QByteArray &p) {
            // A payload that is not a JSON object is stored as an empty object, so malformed
            // messages still count as seen on their topic.
            messages.append({topic, QJsonDocument::fromJson(p).object()});
        });
        return QTest::qWaitFor([sub] { return sub->state() == MqttSubscription::Subscribed; }, kWait);
    }
    QList<QJsonObject> on(const QString &topic) const
    {
        // Matches the topic exactly and keeps the order of arrival: on(kBase) gives the batches
        // without the heartbeats and confirmations under it.
        QList<QJsonObject> out;
        for (const auto &m : messages) {
            if (m.first == topic)
                out.append(m.second);
        }
        return out;
    }
};

// One terminal program with the MQTT transport, and its line protocol. Log lines of its
// console ("[LEVEL] ...") are kept apart from the answers.
class Terminal
{
public:
    Terminal(const QString &dir, const QString &uuid, bool master) : m_dir(dir), m_uuid(uuid), m_master(master) {}
    // A failed QVERIFY returns from the test early; this keeps the child process from outliving
    // it.
    ~Terminal() { kill(); }

    bool start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        // Standard output is the answer channel, so error output goes to a file beside the
        // terminal's data, where it is also kept across restarts.
        m_process->setStandardErrorFile(QDir(m_dir).filePath(QStringLiteral("terminal.log")), QIODevice::Append);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Keeps files written under the user's data location inside the temporary directory, away
        // from real data and from the other terminal.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir);
        m_process->setProcessEnvironment(environment);
        m_process->setProgram(buildPath(VT_TEST_TERMINAL_BIN));
        m_process->setArguments({"--data", m_dir, "--uuid", m_uuid, "--user", "1", "--point", QString::number(kPoint),
                                 "--domain", kDomain, "--port", "0", "--discovery", "0", "--type", "mqtt", "--master",
                                 m_master ? "1" : "0", "--heartbeat-ms", "200", "--logs"});
        m_process->start();
        if (!m_process->waitForStarted(10000))
            return false;
        // The first line that is not a log line must be the greeting. If nothing comes in time,
        // next() gives an empty string and the start counts as failed.
        return next().startsWith(QLatin1String("ready"));
    }

    // Ends the program the way it ends itself, so its log records are written.
    void quit()
    {
        m_process->write("quit\n");
        // A program that does not react within 10 seconds is killed. kill() already clears the
        // pointer, so the reset below then does nothing.
        if (!m_process->waitForFinished(10000))
            kill();
        m_process.reset();
    }

    void kill()
    {
        // Safe to call in any state, which the destructor relies on after quit() or when start()
        // was never called.
        if (!m_process)
            return;
        m_process->kill();
        // Waits for the process to be gone before the QProcess is destroyed, as Qt warns when one
        // is destroyed while still running.
        m_process->waitForFinished(5000);
        m_process.reset();
    }

    // Commands and answers are matched by order alone, so each command sent here has to produce
    // exactly one answer line. The process must have been started.
    QString ask(const QString &command)
    {
        m_process->write((command + QLatin1Char('\n')).toUtf8());
        return next();
    }

    bool waitFor(const QString &command, const QString &expected)
    {
        // Sends the command again on each poll until the answer fits, so it is meant for queries
        // such as "link" or "get o-1" and not for commands that change something.
        return QTest::qWaitFor([&] { return ask(command) == expected; }, kWait);
    }

    bool configure(const MosquittoBroker &broker, const QString &user, const QString &password)
    {
        const QJsonObject config{{"enabled", true},          {"host", broker.host()}, {"port", broker.port()},
                                 {"login", user},            {"password", password},
                                 {"offline_check_timeout", 300}};
        return ask(QStringLiteral("mqttconfig ") + QString::fromUtf8(compact(config))) == QLatin1String("ok");
    }

    // Returns everything logged so far, not just what is new. Answers met on the way are put in
    // the queue for the next ask() and are not lost.
    QString console()
    {
        if (m_process)
            m_process->waitForReadyRead(50);
        // Takes complete lines only; a half-written one stays in the buffer for the next call.
        while (m_process && m_process->canReadLine())
            take(QString::fromUtf8(m_process->readLine()).trimmed());
        return m_console.join(QLatin1Char('\n'));
    }
    QString uuid() const { return m_uuid; }
    QString dir() const { return m_dir; }

private:
    // Keeps a log line; false for an answer.
    bool take(const QString &line)
    {
        if (line.startsWith(QLatin1Char('['))) {
            m_console.append(line);
            return true;
        }
        // These lines come without being asked for. Left in the queue, one would be taken for the
        // answer to the next command and shift all later ones.
        if (line.startsWith(QLatin1String("backsync")))
            return true;
        m_answers.append(line);
        return false;
    }

    QString next()
    {
        // Answers that console() has already queued are served first; log lines read here are
        // filed by take() and the loop goes on.
        while (m_answers.isEmpty()) {
            while (!m_process->canReadLine()) {
                // No output for 20 seconds, or the end of the program, gives an empty string. The
                // callers compare it with a non-empty text, so it ends as a failure and not as a
                // hang.
                if (!m_process->waitForReadyRead(20000))
                    return QString();
            }
            take(QString::fromUtf8(m_process->readLine()).trimmed());
        }
        return m_answers.takeFirst();
    }

    QString m_dir;
    QString m_uuid;
    bool m_master;
    // Null before start() and after quit() or kill().
    std::unique_ptr<QProcess> m_process;
    QStringList m_console;
    QStringList m_answers;
};

// Devices a transport announces, leaving out the probes of hearing().
struct DeviceLog
{
    QStringList uuids;
    explicit DeviceLog(ILocalSyncDbService *t)
    {
        QObject::connect(t, &ILocalSyncDbService::heartbitDevice, t, [this](const LocalDevice &d) {
            // hearing() may send several probes, and some can still be on their way after it has
            // returned. Counting them would spoil the checks on devices.
            if (d.uuid != QLatin1String("probe"))
                uuids.append(d.uuid);
        });
    }
};

} // namespace

class TestMqttSync : public QObject
{
    Q_OBJECT

    MosquittoBroker m_broker;
    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<LogicService> m_logic;

    // Sets a login that fits the broker's first user. The timeout of 100 is short enough for the
    // 300 ms wait in refusedConfigurations() to span several reconnection periods.
    void configure(bool enabled = true, const QString &domain = kDomain)
    {
        m_env->domain.set(domain);
        MqttConfig config;
        config.enabled = enabled;
        config.host = m_broker.host();
        config.port = m_broker.port();
        config.login = kUserA;
        config.password = kPasswordA;
        config.offline_check_timeout = 100;
        m_env->mqttConfig.set(config);
    }

    std::unique_ptr<MqttSyncDBService> transport()
    {
        MqttSyncDBService::Options options;
        // Short intervals keep the tests quick and give the fixed waits a meaning: 300 ms spans
        // about three heartbeats.
        options.heartbeatIntervalMs = 100;
        options.debounceIntervalMs = 100;
        return std::make_unique<MqttSyncDBService>(m_env.get(), m_logic.get(), options);
    }

    // Running, connected and hearing the point's topics (proved by a heartbeat it lists).
    static bool hearing(MqttSyncDBService &t, Observer &observer)
    {
        QSignalSpy devices(&t, &ILocalSyncDbService::heartbitDevice);
        const QJsonObject beat{{"from", "pk-probe"}, {"type", "terminal"}, {"uuid", "probe"}, {"name", "p"}};
        return QTest::qWaitFor(
            [&] {
                // The probe is repeated on each poll because being connected does not yet mean
                // being subscribed, and one sent too early would be lost. Its sender differs from
                // "pk-u-self", so the transport does not drop it as its own echo.
                if (t.isConnect())
                    observer.client.publish(kBase + QStringLiteral("/heartbeat"), compact(beat), 1);
                // Runs the event loop between probes, so that the connection can progress and the
                // heartbeat can come back.
                QTest::qWait(20);
                return !devices.isEmpty();
            },
            kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Supplies the prefix of the sender name: "pk" and the terminal id "u-self" give the
        // "pk-u-self" expected in the batches.
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
        m_broker.addPointUser(kUserA, kPasswordA, kDomain, kPoint);
        m_broker.addPointUser(kUserB, kPasswordB, kDomain, kPoint);
        m_broker.addUser(kObserver, kObserverPassword, {kBase + QStringLiteral("/#")});
        QVERIFY(m_broker.start());
    }

    void init()
    {
        // Each test and each data row gets a new database and new settings, so rows such as
        // "o-case" from one case cannot count in the next.
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(ModelTest::createSchema(*m_db));
        m_env = std::make_unique<AppEnv>();
        m_env->terminalUuid.set(QStringLiteral("u-self"));
        PointConfig point;
        point.id = kPoint;
        m_env->pointConfig.set(point);
        TermianlConfig terminal;
        terminal.terminalName = QStringLiteral("Self");
        // Master by default, so received batches are confirmed; nonMasterDoesNotConfirm() switches
        // it off.
        terminal.is_master = true;
        m_env->terminalConfig.set(terminal);
        m_logic = std::make_unique<LogicService>(m_env.get());
        configure();
    }

    void cleanup()
    {
        // Released in the reverse order of init(), because the logic service holds a pointer to
        // the environment.
        m_logic.reset();
        m_env.reset();
        m_db.reset();
    }

    // Rows of one record merge in journal order; two tables give two arrays; the heartbeat
    // names this terminal.
    void publishesMergedBatchesAndHeartbeats()
    {
        Observer observer;
        QVERIFY(observer.start(m_broker));
        auto t = transport();
        t->run();
        QVERIFY(hearing(*t, observer));

        // The two rows for "e1" are kept apart by one of another table, so the merge has to go by
        // record and not by neighbouring rows.
        QList<Sync> rows{journalRow("e1", "order", {{"uuid", "e1"}, {"a", 1}, {"b", 1}}),
                         journalRow("r1", "receipt", {{"uuid", "r1"}, {"x", 1}}),
                         journalRow("e1", "order", {{"uuid", "e1"}, {"b", 2}, {"c", 2}})};
        t->manualPublish(rows);
        QVERIFY(QTest::qWaitFor([&] { return !observer.on(kBase).isEmpty(); }, kWait));
        const QJsonObject batch = observer.on(kBase).first();
        QCOMPARE(batch.keys(), QStringList({"content", "from"}));
        QCOMPARE(batch.value("from").toString(), QStringLiteral("pk-u-self"));
        const QJsonObject content = batch.value("content").toObject();
        QCOMPARE(content.keys(), QStringList({"order", "receipt"}));
        // Traced for "e1": {a:1, b:1} followed by {b:2, c:2} gives {a:1, b:2, c:2}. The later row
        // wins for b, and a is kept although the later row lacks it.
        QCOMPARE(content.value("order").toArray(),
                 QJsonArray({QJsonObject{{"uuid", "e1"}, {"a", 1}, {"b", 2}, {"c", 2}}}));
        QCOMPARE(content.value("receipt").toArray(), QJsonArray({QJsonObject{{"uuid", "r1"}, {"x", 1}}}));

        // The probes of hearing() are on the same topic, so the terminal's own heartbeat is picked
        // out by its sender.
        const auto ownBeat = [&] {
            for (const QJsonObject &beat : observer.on(kBase + "/heartbeat")) {
                if (beat.value("from") == QLatin1String("pk-u-self"))
                    return beat;
            }
            return QJsonObject();
        };
        QVERIFY(QTest::qWaitFor([&] { return !ownBeat().isEmpty(); }, kWait));
        QCOMPARE(ownBeat(),
                 QJsonObject({{"from", "pk-u-self"}, {"type", "terminal"}, {"uuid", "u-self"}, {"name", "Self"},
                              {"is_master", true}}));
        // Its own heartbeats came back through the subscription and listed nothing.
        DeviceLog devices(t.get());
        // At one heartbeat per 100 ms, about three of its own come back in this time.
        QTest::qWait(300);
        QVERIFY(devices.uuids.isEmpty());
    }

    // What another publisher sends: applied, listed and confirmed, or dropped with a reason and
    // nothing written.
    void receivedPayloads_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("ordersWritten");
        QTest::addColumn<int>("devices");
        // Null and empty differ here: QString("") expects a confirmation that carries no id, as
        // for a batch sent without message_uuid.
        QTest::addColumn<QString>("confirmation"); // null: none expected
        QTest::addColumn<QString>("logged");

        const QJsonObject order{{"order", QJsonArray{orderRow("o-case", 100)}}};
        QTest::newRow("batch of another terminal")
            << kBase << compact(batchFrom("pk-u-other", order)) << 1 << 0 << QString("") << QString();
        QTest::newRow("batch with a message id")
            << kBase << compact(QJsonObject{{"from", "x-1"}, {"message_uuid", "m-1"}, {"content", order}}) << 1 << 0
            << QString("m-1") << QString();
        // The sender is this terminal itself, so the batch is neither written nor confirmed, and
        // no reason is looked for in the log.
        QTest::newRow("own echo") << kBase << compact(batchFrom("pk-u-self", order)) << 0 << 0 << QString()
                                  << QString();
        QTest::newRow("not json") << kBase << QByteArray("{\"content\":") << 0 << 0 << QString()
                                  << QString("not-a-json-object");
        QTest::newRow("json array") << kBase << QByteArray("[1,2]") << 0 << 0 << QString()
                                    << QString("not-a-json-object");
        // A batch whose content is unusable as a whole gets no confirmation. In the two cases
        // after it only the rows are rejected, and the batch is still confirmed.
        QTest::newRow("content not an object")
            << kBase << QByteArray(R"({"from":"pk-u-other","content":[1]})") << 0 << 0 << QString()
            << QString("content-not-an-object");
        // Settings must not be changed through the broker: the table is skipped with a reason. Its
        // key doubles as a marker for the check that content does not reach the log.
        QTest::newRow("config row")
            << kBase
            << compact(batchFrom("pk-u-other", {{"config", QJsonArray{QJsonObject{{"key", "mqtt-config"}, {"value", "x"}}}}}))
            << 0 << 0 << QString("") << QString("not-synchronised");
        QTest::newRow("rows not objects")
            << kBase << compact(batchFrom("pk-u-other", {{"order", QJsonArray{1, "x"}}})) << 0 << 0 << QString("")
            << QString("row-not-an-object");
        QTest::newRow("heartbeat of another terminal")
            << kBase + "/heartbeat"
            << compact({{"from", "pk-u-other"}, {"type", "terminal"}, {"uuid", "u-other"}, {"name", "B"}}) << 0 << 1
            << QString() << QString();
        QTest::newRow("heartbeat without uuid")
            << kBase + "/heartbeat" << compact({{"from", "pk-u-other"}, {"type", "terminal"}}) << 0 << 0 << QString()
            << QString("heartbeat-without-uuid");
        // Ignored; the observer sees its own publication.
        QTest::newRow("confirmation") << kBase + "/confirm" << compact({{"message_uuid", "z"}}) << 0 << 0
                                      << QString("z") << QString();
    }

    void receivedPayloads()
    {
        QFETCH(QString, topic);
        QFETCH(QByteArray, payload);
        QFETCH(int, ordersWritten);
        QFETCH(int, devices);
        QFETCH(QString, confirmation);
        QFETCH(QString, logged);

        Observer observer;
        QVERIFY(observer.start(m_broker));
        auto t = transport();
        t->run();
        QVERIFY(hearing(*t, observer));
        DeviceLog heard(t.get());
        LogCapture capture;
        // Drops the probes and anything else seen so far, so the confirmations counted below
        // belong to this case and its marker.
        observer.messages.clear();

        observer.client.publish(topic, payload, 1);
        // A batch behind it on the same topic: once it is written, the case has been handled.
        observer.client.publish(kBase, compact(batchFrom("pk-u-other", {{"order", QJsonArray{orderRow("o-mark", 50)}}})), 1);
        QVERIFY(QTest::qWaitFor([] { return orders("o-mark") == 1; }, kWait));

        // Safe to count now: the marker was published after the case and has already been written.
        QCOMPARE(orders("o-case"), ordersWritten);
        QCOMPARE(heard.uuids.size(), devices);
        QStringList confirmations;
        for (const QJsonObject &c : observer.on(kBase + "/confirm"))
            confirmations.append(c.value("message_uuid").toString());
        // The marker batch is confirmed too (without an id).
        QStringList expected{QString("")};
        if (!confirmation.isNull())
            expected.prepend(confirmation);
        // The confirmation is sent after the row is written and takes its own way through the
        // broker, so it can arrive later than the marker's row.
        QVERIFY(QTest::qWaitFor(
            [&] {
                confirmations.clear();
                for (const QJsonObject &c : observer.on(kBase + "/confirm"))
                    confirmations.append(c.value("message_uuid").toString());
                return confirmations.size() >= expected.size();
            },
            kWait));
        // Compares the whole list, so a confirmation that should not exist fails the test too:
        // "own echo" allows just the marker's.
        QCOMPARE(confirmations, expected);

        // Cases without an expected reason start out as found; for them the loop only checks that
        // no content was logged.
        bool found = logged.isEmpty();
        for (const auto &line : LogCapture::take()) {
            QVERIFY2(!line.text.contains("mqtt-config"), qPrintable(line.text)); // never the content
            if (!logged.isEmpty() && line.text.contains(logged))
                found = true;
        }
        QVERIFY2(found, qPrintable(logged));
    }

    // A non-master applies and never confirms; it does not relay received rows for the cloud.
    void nonMasterDoesNotConfirm()
    {
        // Changed before the transport is created, with the other terminal settings from init()
        // kept.
        TermianlConfig terminal = m_env->terminalConfig.get();
        terminal.is_master = false;
        m_env->terminalConfig.set(terminal);
        Observer observer;
        QVERIFY(observer.start(m_broker));
        auto t = transport();
        QSignalSpy backSync(t.get(), &ILocalSyncDbService::needBackSync);
        t->run();
        QVERIFY(hearing(*t, observer));
        observer.client.publish(kBase, compact(batchFrom("pk-u-other", {{"order", QJsonArray{orderRow("o-n", 5)}}})), 1);
        QVERIFY(QTest::qWaitFor([] { return orders("o-n") == 1; }, kWait));
        // An absence cannot be waited for, so this allows twice the heartbeat and debounce
        // intervals for an unwanted confirmation or signal to appear.
        QTest::qWait(200);
        QVERIFY(observer.on(kBase + "/confirm").isEmpty());
        QVERIFY(backSync.isEmpty());
    }

    // Configurations that must not reach the broker.
    void refusedConfigurations_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("logged");
        QTest::newRow("disabled") << false << kDomain << QString();
        // The domain becomes part of the topic. A "+" would give +/point/7 and match point 7 of
        // any domain, and "cafe/point/7/x" would add levels and land below another point's topic.
        QTest::newRow("domain with #") << true << QString("ca#fe") << QString("domain-has-topic-characters");
        QTest::newRow("domain with +") << true << QString("+") << QString("domain-has-topic-characters");
        QTest::newRow("domain with /") << true << QString("cafe/point/7/x") << QString("domain-has-topic-characters");
        QTest::newRow("empty domain") << true << QString() << QString("empty-domain");
    }

    void refusedConfigurations()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, domain);
        QFETCH(QString, logged);
        // Capturing starts before the settings change, so the reason is caught whether it is
        // logged on the change or in run().
        LogCapture capture;
        configure(enabled, domain);
        auto t = transport();
        t->run();
        QCOMPARE(t->client().state(), MqttClient::Disconnected);
        QTest::qWait(300); // several reconnection periods
        QCOMPARE(t->client().state(), MqttClient::Disconnected);
        QVERIFY(t->client().clientId().isEmpty()); // no attempt was ever made
        if (!logged.isEmpty()) {
            bool found = false;
            for (const auto &line : LogCapture::take())
                found = found || line.text.contains(logged);
            QVERIFY(found);
        }
    }

    // After stop nothing reconnects, not even on a configuration change, until run().
    void stopStops()
    {
        Observer observer;
        QVERIFY(observer.start(m_broker));
        auto t = transport();
        t->run();
        QVERIFY(hearing(*t, observer));
        t->stop();
        QCOMPARE(t->client().state(), MqttClient::Disconnected);
        // A new attempt takes a new client id. Comparing ids at the end therefore also reveals an
        // attempt that began and ended between two looks at the state.
        const QString lastId = t->client().clientId();
        configure(true); // same settings
        MqttConfig changed = m_env->mqttConfig.get();
        // Unlike the call before it, this really changes a value, so both kinds of configuration
        // update are tried on a stopped transport.
        changed.offline_check_timeout = 150;
        m_env->mqttConfig.set(changed);
        // More than three of the 150 ms periods just configured.
        QTest::qWait(500);
        QCOMPARE(t->client().state(), MqttClient::Disconnected);
        QCOMPARE(t->client().clientId(), lastId);

        t->run();
        QVERIFY(hearing(*t, observer));
    }

    // The front builds the broker transport for "mqtt" and lists the devices it hears. A
    // log-out stops it (not connected, nobody listed, and said so); the next sign-in runs a
    // new one that hears the point again.
    void frontBuildsTheBrokerTransport()
    {
        LocalSyncConfig local;
        local.type = QStringLiteral("mqtt");
        m_env->localSyncConfig.set(local);
        LocalSyncDBService front(m_env.get(), m_logic.get());
        front.run();
        // The cast doubles as the check that the type "mqtt" led to the broker transport.
        auto *t = qobject_cast<MqttSyncDBService *>(front.transport());
        QVERIFY(t);
        Observer observer;
        QVERIFY(observer.start(m_broker));
        QVERIFY(hearing(*t, observer));
        // However many probes were sent, they share one uuid and make one row.
        QCOMPARE(front.deviceModel()->rowCount(), 1);
        QVERIFY(front.isConnect());
        QSignalSpy connected(&front, &LocalSyncDBService::connectedChanged);
        front.stop();
        // The second stop has nothing to end and must not announce a change again, hence the
        // single signal below.
        front.stop();
        QVERIFY(!front.isConnect());
        QCOMPARE(connected.size(), 1);
        QCOMPARE(front.deviceModel()->rowCount(), 0);

        front.run();
        // Fetched again because run() builds a new transport; the pointer from before the stop
        // must not be used any more.
        t = qobject_cast<MqttSyncDBService *>(front.transport());
        QVERIFY(t);
        QVERIFY(hearing(*t, observer));
        QVERIFY(front.isConnect());
        // One signal from the stop and at least one from the new connection; the exact number is
        // left open.
        QVERIFY(connected.size() >= 2);
        QCOMPARE(front.deviceModel()->rowCount(), 1);
    }

    // Two terminal programs and one broker.
    void twoTerminalsEndToEnd()
    {
        QTemporaryDir root;
        // The directories have to exist before start(), which opens the error log inside them.
        QDir(root.path()).mkpath("a");
        QDir(root.path()).mkpath("b");
        // The boolean makes A the master, so A is the only one of the two that should confirm.
        Terminal a(root.filePath("a"), "u-a", true);
        Terminal b(root.filePath("b"), "u-b", false);
        QVERIFY(a.start());
        QVERIFY(b.start());
        Observer observer;
        QVERIFY(observer.start(m_broker));
        QVERIFY(a.configure(m_broker, kUserA, kPasswordA));
        QVERIFY(b.configure(m_broker, kUserB, kPasswordB));
        QVERIFY(a.waitFor("link", "link 1"));
        QVERIFY(b.waitFor("link", "link 1"));
        // Each terminal lists the other and not itself.
        QVERIFY(a.waitFor("devices", "devices u-b"));
        QVERIFY(b.waitFor("devices", "devices u-a"));

        // A (master) to B: B writes it and does not confirm.
        QCOMPARE(a.ask("order o-1 new 1000"), QStringLiteral("ok"));
        QVERIFY(b.waitFor("get o-1", "order o-1 new 1000"));
        // B to A: A writes it and confirms.
        QCOMPARE(b.ask("order o-2 paid 2000"), QStringLiteral("ok"));
        QVERIFY(a.waitFor("get o-2", "order o-2 paid 2000"));
        // Two orders have been exchanged but one confirmation is expected: A confirms o-2, while B
        // wrote o-1 silently.
        QVERIFY(QTest::qWaitFor([&] { return observer.on(kBase + "/confirm").size() == 1; }, kWait));
        // Leaves time for a surplus confirmation, which would raise the count to 2.
        QTest::qWait(300);
        QCOMPARE(observer.on(kBase + "/confirm").size(), 1);

        // The broker goes away and comes back: both reconnect and changes flow again.
        m_broker.stop();
        QVERIFY(a.waitFor("link", "link 0"));
        // The terminals are not configured again, so the broker must return on its former port
        // with the same users.
        QVERIFY(m_broker.start());
        QVERIFY(a.waitFor("link", "link 1"));
        QVERIFY(b.waitFor("link", "link 1"));
        QCOMPARE(a.ask("order o-3 new 3000"), QStringLiteral("ok"));
        QVERIFY(b.waitFor("get o-3", "order o-3 new 3000"));
        QVERIFY(a.waitFor("devices", "devices u-b"));
        QVERIFY(b.waitFor("devices", "devices u-a"));

        // Stopped: B hears no more.
        QCOMPARE(b.ask("stop"), QStringLiteral("ok"));
        QCOMPARE(b.ask("link"), QStringLiteral("link 0"));
        // Stopping also empties the list: the answer is the bare word with no ids after it.
        QCOMPARE(b.ask("devices"), QStringLiteral("devices"));
        QCOMPARE(a.ask("order o-4 new 4000"), QStringLiteral("ok"));
        // Long enough for o-4 to have come through if B were still listening; waitFor() cannot be
        // used for something that must not happen.
        QTest::qWait(2500);
        QCOMPARE(b.ask("get o-4"), QStringLiteral("none"));
        QCOMPARE(b.ask("link"), QStringLiteral("link 0"));

        // Run again (the next sign-in): B is back on the broker and hears A.
        QCOMPARE(b.ask("run"), QStringLiteral("ok"));
        QVERIFY(b.waitFor("link", "link 1"));
        QVERIFY(b.waitFor("devices", "devices u-a"));
        // A fresh order proves that the link works again. Whether o-4 reaches B later is left
        // open.
        QCOMPARE(a.ask("order o-5 new 5000"), QStringLiteral("ok"));
        QVERIFY(b.waitFor("get o-5", "order o-5 new 5000"));
    }

    // A refused login retries and the password shows neither on the console nor in logs.db.
    void wrongPasswordRetriesAndStaysSecret()
    {
        QTemporaryDir root;
        Terminal c(root.path(), "u-c", true);
        QVERIFY(c.start());
        const QString wrong = QStringLiteral("Wr0ng-Secret-9");
        QVERIFY(c.configure(m_broker, kUserA, wrong));
        // Three attempts mean the first one and two retries, so the client keeps trying after a
        // refusal.
        QVERIFY(QTest::qWaitFor([&] { return c.console().count("op=connect host=") >= 3; }, kWait));
        QCOMPARE(c.ask("link"), QStringLiteral("link 0"));
        const QString console = c.console();
        // Shows that login lines did reach the console, which gives the absence of the password in
        // the next check its meaning.
        QVERIFY(console.contains("password=***"));
        QVERIFY(!console.contains(wrong));
        QVERIFY(console.contains("op=stateChanged state=MqttClient::"));
        // Ends the program by its own command and not by kill(), because the database read below
        // needs the log records to be written.
        c.quit();

        QStringList logDbs;
        // Searches all subdirectories, so the test does not depend on where under the data
        // directory the log database is kept. Exactly one is expected.
        QDirIterator it(root.path(), {"logs.db"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            logDbs.append(it.next());
        QCOMPARE(logDbs.size(), 1);
        {
            // A named connection leaves the default one from init() alone. The block around it
            // ends the life of the connection object and the query before removeDatabase(), which
            // Qt requires.
            QSqlDatabase logs = QSqlDatabase::addDatabase("QSQLITE", "logs_check");
            logs.setDatabaseName(logDbs.first());
            QVERIFY(logs.open());
            QSqlQuery q(logs);
            // Makes sure that the attempts were stored. Without it the search for the password
            // would also succeed on an empty table.
            QVERIFY(q.exec("SELECT count(*) FROM logs WHERE message LIKE '%op=connect host=%'"));
            QVERIFY(q.next());
            QVERIFY(q.value(0).toInt() >= 1);
            q.prepare("SELECT count(*) FROM logs WHERE message LIKE ? OR file LIKE ? OR function LIKE ?");
            // The password holds neither % nor _, so LIKE looks for it literally, anywhere in the
            // three text columns.
            const QString pattern = "%" + wrong + "%";
            q.addBindValue(pattern);
            q.addBindValue(pattern);
            q.addBindValue(pattern);
            QVERIFY(q.exec());
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 0);
        }
        QSqlDatabase::removeDatabase("logs_check");
    }
};

QTEST_GUILESS_MAIN(TestMqttSync)
#include "tst_mqttsync.moc"
