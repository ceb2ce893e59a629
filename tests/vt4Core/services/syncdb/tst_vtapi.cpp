/*
 * Runs the VTAPI client over real HTTP against a simulated cloud, and checks both what went out
 * and what the caller gets back. One simulator process serves the whole run and is reset before
 * each test. A test makes a client, usually through loggedIn(), queues a fault if it wants a bad
 * answer, turns the returned future into an Outcome with outcomeOf(), and then reads the
 * simulator's request log. The order matters: faults and time-outs have to be set before the call
 * they are meant for, and the log cleared before counting. The time-out override and the default
 * TLS configuration are shared by the whole process, so they are put back after use.
 */
#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "scriptedhttpserver.h"
#include "services/syncdb/asynchttpreply.h"
#include "shared/threadstorage.h"

#include <QNetworkAccessManager>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <ctime>

namespace {

// Goes out as the uuid of the registration and token requests. endpointRequests() compares those
// bodies with it.
const QString kTerminal = QStringLiteral("term-0001");

// The tests look headers up by lower-case name. A request without a headers object gives an empty
// one, so a lookup then reads as an empty text.
QJsonObject headersOf(const QJsonValue &request)
{
    return request.toObject().value("headers").toObject();
}

// Keeps the order and the repeats of the query's items, which a map would lose: return_only[]
// occurs once per table. The text is split at & and = before decoding, so a value holding those
// characters comes back whole only if the client had escaped them.
QList<std::pair<QString, QString>> queryItems(const QJsonValue &request)
{
    QList<std::pair<QString, QString>> items;
    const QUrlQuery query(request.toObject().value("query").toString());
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        items.append({item.first, item.second});
    return items;
}

// Token requests of the log: grant types in order.
QStringList grants(const QJsonArray &requests)
{
    // An empty list means that neither a login nor a refresh went out since the log was last
    // cleared.
    QStringList out;
    for (const QJsonValue &r : requests) {
        if (r["path"].toString().endsWith("/oauth/token"))
            out.append(r["body"]["grant_type"].toString());
    }
    return out;
}

// Processor time the calling thread has used, in microseconds.
qint64 threadCpuUs()
{
    // The value has meaning only as a difference between two readings taken in the same thread.
    // With 1 second and 500000000 nanoseconds it gives 1500000.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

// The slots are run by QtTest in the order declared here. What they share is the simulator
// process, and each makes a client of its own.
class TestVTAPI : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls initTestCase() once, and init() and cleanup() around each test and each data
    // row. A slot whose name ends in _data fills the table for the test of the same name.
    void initTestCase();
    void init();
    void cleanup();
    void loopbackHostCarriesTheDomain();
    void domainTexts_data();
    void domainTexts();
    void endpointRequests_data();
    void endpointRequests();
    void screenAndSupportHeaders();
    void refreshOnlyAfterTheExpirySecond();
    void concurrentExpiredCallsShareOneRefresh();
    void shortExpiresInDoesNotLoop_data();
    void shortExpiresInDoesNotLoop();
    void tokenReplyWithoutAccessTokenKeepsTokens();
    void replyDecoding_data();
    void replyDecoding();
    void syncDbWithoutAnAnswerGivesTheConnectionsReason_data();
    void syncDbWithoutAnAnswerGivesTheConnectionsReason();
    void cloudCodesGiveTheirTexts_data();
    void cloudCodesGiveTheirTexts();
    void failureRelay_data();
    void failureRelay();
    void createDroppedUnansweredIsSentOnce_data();
    void createDroppedUnansweredIsSentOnce();
    void createFloodedKeepsTheMainThreadTurning();
    void syncDbQuery_data();
    void syncDbQuery();
    void uploadSendsOneFilePart_data();
    void uploadSendsOneFilePart();
    void uploadOfMissingFileSendsNothing();
    void clientOrdersReshaped_data();
    void clientOrdersReshaped();
    void tlsCertificateErrorsAreNeverIgnored();

private:
    // A client logged in to the demo point.
    std::unique_ptr<VTAPI> loggedIn();

    // Started once in initTestCase() and kept for the run, because starting a process for every
    // data row would be slow. The tests rely on reset() to part them from one another.
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
};

void TestVTAPI::initTestCase()
{
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    // A failure here stops the run before any test, and the message gives the path where the
    // simulator's binary was looked for.
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
}

void TestVTAPI::init()
{
    // Tests leave faults and settings behind, such as the expires_in of
    // shortExpiresInDoesNotLoop(), and rely on this reset to keep them out of the next test.
    m_cloud->reset();
}

void TestVTAPI::cleanup()
{
    // The override is static and would outlive the test. QtTest calls cleanup() after a failed
    // check too, so a short time-out such as 300 ms does not reach the next test.
    AsyncHttpReply::setTimeoutOverride(0);
}

// Returns the client even when the login failed. QVERIFY cannot be used here, since it leaves the
// function with a bare return, so the failure shows as a warning and then in the caller's own
// checks.
std::unique_ptr<VTAPI> TestVTAPI::loggedIn()
{
    auto api = clientFor(m_cloud->host());
    const Outcome login = outcomeOf(api->requestToken(QStringLiteral("demo"), kTerminal));
    if (!login.ok)
        qWarning("login failed: %s", qPrintable(login.message));
    // Takes the login's token request out of the log, so a test that expects one request counts
    // just its own.
    m_cloud->clearRequests();
    return api;
}

void TestVTAPI::loopbackHostCarriesTheDomain()
{
    auto api = loggedIn();
    QCOMPARE(api->domain(), QStringLiteral("demo"));
    QVERIFY(outcomeOf(api->requestPing()).ok);
    const QJsonArray seen = m_cloud->requests();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0]["path"].toString(), QStringLiteral("/terminal/v1/ping"));
    // The host that is connected to has no domain in it. The domain goes in front of it in the
    // Host header.
    QCOMPARE(seen[0]["host"].toString(), QStringLiteral("demo.") + m_cloud->host());
    QCOMPARE(seen[0]["domain"].toString(), QStringLiteral("demo"));
}

void TestVTAPI::domainTexts_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<bool>("valid");
    // A dot, question mark, hash or slash would move the text into another part of the address if
    // it were put into the host name, so such texts must be refused before an address is made.
    QTest::newRow("dotted") << "a.b" << false;
    QTest::newRow("query mark") << "x?" << false;
    QTest::newRow("fragment") << "x#y" << false;
    QTest::newRow("empty") << "" << false;
    // The rows 64 and 63 stand on both sides of the limit, which is also the longest label DNS
    // allows.
    QTest::newRow("64 characters") << QString(64, 'a') << false;
    QTest::newRow("slash") << "d/uuid" << false;
    QTest::newRow("blank") << "my cafe" << false;
    QTest::newRow("63 characters") << QString(63, 'a') << true;
    QTest::newRow("letters, digits, hyphen") << "Cafe-12" << true;
}

void TestVTAPI::domainTexts()
{
    QFETCH(QString, domain);
    QFETCH(bool, valid);
    auto api = clientFor(m_cloud->host());
    QSignalSpy errors(api.get(), &VTAPI::errorRequest);
    // Both entry points that take a domain are tried, so the check cannot be present in one and
    // absent from the other.
    const Outcome registration = outcomeOf(api->requestRegistration(domain, kTerminal));
    const Outcome token = outcomeOf(api->requestToken(domain, kTerminal));
    if (valid) {
        // Any well-formed domain is a point on the simulator.
        QVERIFY2(registration.ok && token.ok, qPrintable(registration.message + token.message));
        QCOMPARE(api->domain(), domain);
        // A valid domain is done here. The checks below are for refused ones.
        return;
    }
    for (const Outcome &o : {token, registration}) {
        QCOMPARE(o.kind, QStringLiteral("text"));
        QCOMPARE(o.message, QStringLiteral("Некорректный домен"));
    }
    // A refused domain must leave no trace: it is not remembered by the client, not sent to the
    // cloud and not relayed through errorRequest.
    QCOMPARE(api->domain(), QString());
    QCOMPARE(m_cloud->requests().size(), 0);
    QCOMPARE(errors.size(), 0);
}

// An entry of the present and absent lists is either a header name or name=value. In the absent
// list the second form allows the header but forbids that value.
void TestVTAPI::endpointRequests_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QStringList device{"x-os-version", "x-os-model", "x-architecture"};
    const QStringList screen{"x-screen-width", "x-screen-height", "x-screen-dpi", "x-screen-orientation", "x-thread-pool"};
    const QStringList common{"x-version-name", "x-version-code", "x-app"};
    const QStringList json{"content-type=application/json"};
    // The set for the calls that carry data for the logged-in point. These send no device headers,
    // which is why the rows using it name device as absent.
    const QStringList rest = common + json + QStringList{"authorization", "accept-encoding=gzip"};

    QTest::newRow("registration") << "registration" << "POST" << "/terminal/v1/registration"
                                  << common + device + screen + json << QStringList{"authorization", "x-support-mode"};
    QTest::newRow("token") << "token" << "POST" << "/terminal/v1/oauth/token" << common + device + screen + json
                           << QStringList{"authorization"};
    // The refresh sends the device headers of a login but not the screen ones, although both go to
    // the same path.
    QTest::newRow("refresh") << "refresh" << "POST" << "/terminal/v1/oauth/token" << common + device + json
                             << QStringList{"authorization", "x-screen-width", "x-thread-pool"};
    // The ping goes out without authorization and without a content type.
    QTest::newRow("ping") << "ping" << "POST" << "/terminal/v1/ping" << common
                          << QStringList{"authorization", "content-type", "x-os-version"};
    QTest::newRow("sync-off") << "syncoff" << "POST" << "/terminal/v1/sync-off" << common + json + QStringList{"authorization"}
                              << device + screen;
    QTest::newRow("sync-db") << "syncdb" << "POST" << "/terminal/v2/sync-db" << rest << device;
    QTest::newRow("logs") << "logs" << "POST" << "/terminal/v1/logs" << rest << device;
    // An upload does have a content type, a multipart one checked at the end of the test, so just
    // the JSON value is ruled out here.
    QTest::newRow("upload") << "upload" << "POST" << "/terminal/v1/uploads/db" << common + QStringList{"authorization"}
                            << QStringList{"content-type=application/json"};
    QTest::newRow("get") << "get" << "GET" << "/terminal/v1/orders" << rest << device;
    QTest::newRow("create") << "create" << "POST" << "/terminal/v1/orders" << rest << device;
    QTest::newRow("patch") << "patch" << "PATCH" << "/terminal/v1/orders/901" << rest << device;
    QTest::newRow("delete") << "delete" << "DELETE" << "/terminal/v1/orders/902" << rest << device;
    QTest::newRow("client orders") << "clientorders" << "GET" << "/terminal/v1/orders" << rest << device;
}

void TestVTAPI::endpointRequests()
{
    QFETCH(QString, call);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    auto api = loggedIn();
    QTemporaryDir dir;
    // The file is made for every row, though the upload call alone reads it.
    const QString file = dir.filePath("point.db");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("SQLite format 3");
    f.close();

    QFuture<QJsonObject> future;
    // Undefined stands for a call whose body is not compared. An empty object would not do, as it
    // is a body that could be expected.
    QJsonValue body(QJsonValue::Undefined);
    if (call == "registration") {
        future = api->requestRegistration("demo", kTerminal);
        body = QJsonObject{{"uuid", kTerminal}};
    } else if (call == "token") {
        future = api->requestToken("demo", kTerminal);
        body = QJsonObject{{"grant_type", "uuid"}, {"uuid", kTerminal}};
    } else if (call == "refresh") {
        future = api->requestRefresh();
    } else if (call == "ping") {
        future = api->requestPing();
    } else if (call == "syncoff") {
        future = api->requestSyncOff();
    } else if (call == "syncdb") {
        // The rows must arrive exactly as they were handed in, so the same array serves as
        // argument and as expectation.
        const QJsonArray rows{QJsonObject{{"table", "order"}, {"fields", QJsonObject{{"uuid", "o-1"}, {"updated_by", 2}}}}};
        future = api->requestSyncDB(rows, 600, {"order"});
        body = rows;
    } else if (call == "logs") {
        const QJsonArray logs{QJsonObject{{"timestamp", 1}, {"level", 2}, {"message", "m"}, {"file", "a.cpp"},
                                          {"line", 3}, {"function", "f"}}};
        future = api->requestSendLogs(logs);
        body = logs;
    } else if (call == "upload") {
        future = api->requestUpload("db", file);
    } else if (call == "get") {
        future = api->requestGet("/orders?is_deleted=false");
    } else if (call == "create") {
        future = api->requestCreate({{"uuid", "new-order"}, {"number", "7"}}, "/orders");
        body = QJsonObject{{"uuid", "new-order"}, {"number", "7"}};
    } else if (call == "patch") {
        future = api->requestPatch({{"status", "given"}}, "/orders/901");
        body = QJsonObject{{"status", "given"}};
    } else if (call == "delete") {
        future = api->requestDelete("/orders/902");
    } else if (call == "clientorders") {
        future = api->requestClientOrders(1, "c-1");
    }
    const Outcome outcome = outcomeOf(future);
    QVERIFY2(outcome.ok, qPrintable(outcome.message + " " + outcome.description));

    const QJsonArray seen = m_cloud->requests();
    // One request means that the call caused no token request besides itself. The login of
    // loggedIn() is already cleared from the log.
    QCOMPARE(seen.size(), 1);
    const QJsonObject request = seen[0].toObject();
    QCOMPARE(request["method"].toString(), method);
    QCOMPARE(request["path"].toString(), path);
    const QJsonObject headers = headersOf(request);
    for (const QString &name : present) {
        // An entry such as content-type=application/json splits into a name and a value, while a
        // bare name gives one part and is checked for presence alone.
        const QStringList pair = name.split('=');
        QVERIFY2(headers.contains(pair[0]), qPrintable(pair[0]));
        if (pair.size() == 2)
            QCOMPARE(headers[pair[0]].toString(), pair[1]);
    }
    for (const QString &name : absent) {
        const QStringList pair = name.split('=');
        // A missing header reads as an empty text, which differs from the forbidden value, so this
        // form passes with or without the header.
        if (pair.size() == 2)
            QVERIFY2(headers[pair[0]].toString() != pair[1], qPrintable(name));
        else
            QVERIFY2(!headers.contains(name), qPrintable(name));
    }
    // The word Bearer and its blank take 7 characters, so a longer text means that a token
    // follows.
    if (headers.contains("authorization"))
        QVERIFY(headers["authorization"].toString().startsWith("Bearer ") && headers["authorization"].toString().size() > 7);
    QCOMPARE(headers["x-app"].toString(), QStringLiteral("package"));
    QCOMPARE(headers["x-version-code"].toString(), QStringLiteral("72"));
    if (!body.isUndefined())
        QCOMPARE(request["body"], body);
    // The refresh token is made by the simulator and not known here, so the grant type is compared
    // instead of the whole body.
    if (call == "refresh")
        QCOMPARE(request["body"]["grant_type"].toString(), QStringLiteral("refresh_token"));
    // The boundary is chosen anew by the sender, so the check ends at its name.
    if (call == "upload")
        QVERIFY(headers["content-type"].toString().startsWith("multipart/form-data; boundary="));
}

// Three token requests are compared: a login before the window size is known, a login after it is
// set, and a refresh.
void TestVTAPI::screenAndSupportHeaders()
{
    auto api = clientFor(m_cloud->host());
    QVERIFY(outcomeOf(api->requestToken("demo", kTerminal)).ok);
    // The arguments are width, height, dpi and orientation, as the headers checked below show.
    api->setWindowSize(1280, 776, 96.5, 2);
    api->useSupportMode();
    QVERIFY(outcomeOf(api->requestToken("demo", kTerminal)).ok);
    QVERIFY(outcomeOf(api->requestRefresh()).ok);
    const QJsonArray seen = m_cloud->requests("/oauth/token");
    QCOMPARE(seen.size(), 3);
    const QJsonObject before = headersOf(seen[0]);
    // Before a size is set the screen headers are still sent, with the value 0.
    QCOMPARE(before["x-screen-width"].toString(), QStringLiteral("0"));
    QCOMPARE(before["x-screen-orientation"].toString(), QStringLiteral("0"));
    QVERIFY(!before.contains("x-support-mode"));
    const QJsonObject after = headersOf(seen[1]);
    QCOMPARE(after["x-screen-width"].toString(), QStringLiteral("1280"));
    QCOMPARE(after["x-screen-height"].toString(), QStringLiteral("776"));
    QCOMPARE(after["x-screen-dpi"].toString(), QStringLiteral("96.5"));
    QCOMPARE(after["x-screen-orientation"].toString(), QStringLiteral("2"));
    QCOMPARE(after["x-thread-pool"].toString(), QString::number(QThread::idealThreadCount()));
    QCOMPARE(after["x-support-mode"].toString(), QStringLiteral("1"));
    // The support mode goes with the refresh too, which by the table of endpointRequests() carries
    // no screen headers.
    QCOMPARE(headersOf(seen[2])["x-support-mode"].toString(), QStringLiteral("1"));
}

void TestVTAPI::refreshOnlyAfterTheExpirySecond()
{
    auto api = clientFor(m_cloud->host());
    // The clock is replaced by a number the test moves by hand, so an hour passes without waiting.
    // It is atomic because a client may be called from several threads.
    std::atomic<qint64> now{1'700'000'000};
    api->setClock([&now] { return now.load(); });
    QVERIFY(outcomeOf(api->requestToken("demo", kTerminal)).ok);
    // The simulator grants 3600 seconds and the client takes off a margin of 60, so the expiry is
    // 1700003540.
    QCOMPARE(api->expiry().value(), now + 3600 - 60);
    const QString first = headersOf(m_cloud->requests("/oauth/token")[0])["authorization"].toString();
    Q_UNUSED(first)

    now = *api->expiry();
    m_cloud->clearRequests();
    QVERIFY(outcomeOf(api->requestSyncOff()).ok);
    QCOMPARE(grants(m_cloud->requests()), QStringList());
    const QString oldToken = headersOf(m_cloud->requests("/sync-off")[0])["authorization"].toString();

    // One second later the same call has to refresh first. The log must show the refresh and then
    // the call, carrying a token other than the old one.
    now = *api->expiry() + 1;
    m_cloud->clearRequests();
    QVERIFY(outcomeOf(api->requestSyncOff()).ok);
    const QJsonArray seen = m_cloud->requests();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0]["body"]["grant_type"].toString(), QStringLiteral("refresh_token"));
    QCOMPARE(seen[1]["path"].toString(), QStringLiteral("/terminal/v1/sync-off"));
    QVERIFY(headersOf(seen[1])["authorization"].toString() != oldToken);
    // The new expiry is counted from the moved clock, not from the time of the first login.
    QCOMPARE(api->expiry().value(), now + 3600 - 60);
}

// Several threads call with an expired token at once. One of them may refresh, and the others have
// to wait for its result and use the new token.
void TestVTAPI::concurrentExpiredCallsShareOneRefresh()
{
    auto api = clientFor(m_cloud->host());
    std::atomic<qint64> now{1'700'000'000};
    api->setClock([&now] { return now.load(); });
    QVERIFY(outcomeOf(api->requestToken("demo", kTerminal)).ok);
    // 7200 seconds is well past the 3540 for which the first token holds.
    now += 7200;
    m_cloud->clearRequests();
    // The refresh answers slowly, so every call finds it under way.
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "delay"}, {"ms", 400}, {"times", 1}});

    QSignalSpy errors(api.get(), &VTAPI::errorRequest);
    QList<QFuture<bool>> callers;
    // The lambda takes a plain pointer because a unique_ptr cannot be copied into it. The client
    // stays owned by this test, which waits for the callers below.
    VTAPI *client = api.get();
    for (int i = 0; i < 6; ++i) {
        callers.append(QtConcurrent::run([client, i] {
            // Odd callers send a sync-off and even ones a read, so the sharing is shown across
            // different kinds of request.
            QFuture<QJsonObject> call = i % 2 ? client->requestSyncOff() : client->requestGet("/orders");
            call.waitForFinished();
            try {
                // result() throws again what the call failed with. Turned into a bool here, it can
                // be checked in the test's own thread, where QVERIFY belongs.
                call.result();
                return true;
            } catch (...) {
                return false;
            }
        }));
    }
    for (const QFuture<bool> &caller : callers) {
        QVERIFY(waitForFuture(caller));
        QVERIFY(caller.result());
    }
    // Six expired calls and one refresh. A second grant in this list would mean that two callers
    // refreshed separately.
    QCOMPARE(grants(m_cloud->requests()), QStringList{"refresh_token"});
    QCOMPARE(errors.size(), 0);
    // The simulator drops the old access token on refresh: every call went out with the new one.
    QSet<QString> tokens;
    for (const QJsonValue &r : m_cloud->requests()) {
        if (!r["path"].toString().endsWith("/oauth/token"))
            tokens.insert(headersOf(r)["authorization"].toString());
    }
    QCOMPARE(tokens.size(), 1);
}

// With the margin of 60 taken off, 0 gives an expiry 60 seconds in the past, 30 one of 30 seconds
// ago, and 60 the present second. The token is as good as expired when it arrives.
void TestVTAPI::shortExpiresInDoesNotLoop_data()
{
    QTest::addColumn<QJsonValue>("expiresIn");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Null);
    QTest::newRow("zero") << QJsonValue(0);
    QTest::newRow("thirty") << QJsonValue(30);
    QTest::newRow("sixty") << QJsonValue(60);
}

void TestVTAPI::shortExpiresInDoesNotLoop()
{
    QFETCH(QJsonValue, expiresIn);
    m_cloud->settings({{"expires_in", expiresIn}}); // the refresh replies too
    auto api = clientFor(m_cloud->host());
    std::atomic<qint64> now{1'700'000'000};
    api->setClock([&now] { return now.load(); });
    QVERIFY(outcomeOf(api->requestToken("demo", kTerminal)).ok);
    // Makes sure that the case is the intended one, an expiry no later than now, also when the
    // reply gives no lifetime at all.
    QVERIFY(api->expiry().value() <= now);
    m_cloud->clearRequests();
    for (int call = 1; call <= 3; ++call) {
        // With a lifetime of 60 the expiry equals the present second, which still counts as valid.
        // The step is what makes every call need a refresh.
        ++now; // past the expiry second again
        QVERIFY(outcomeOf(api->requestSyncOff()).ok);
        // The count grows by one with each call. A client that checked the expiry again after its
        // refresh would find it past once more and go on refreshing.
        QCOMPARE(m_cloud->requests("/oauth/token").size(), call);
        QCOMPARE(m_cloud->requests("/sync-off").size(), call);
    }
}

void TestVTAPI::tokenReplyWithoutAccessTokenKeepsTokens()
{
    auto api = loggedIn();
    const auto expiry = api->expiry();
    // The reply is valid JSON with status 200, but its access_token is a number and not a text.
    // The fault is set for one use, so later token requests are answered normally.
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "raw"}, {"status", 200}, {"times", 1},
                       {"body", "{\"refresh_token\":\"r\",\"access_token\":7,\"expires_in\":99999}"}});
    const Outcome token = outcomeOf(api->requestToken("demo", kTerminal));
    QCOMPARE(token.kind, QStringLiteral("network"));
    QCOMPARE(token.errorCode, int(NetworkException::ReplyParseError));
    // The unchanged expiry shows that the 99999 seconds of the bad reply were not taken over on
    // their own.
    QCOMPARE(api->expiry(), expiry);
    // The stored tokens still work.
    QVERIFY(outcomeOf(api->requestSyncOff()).ok);
}

void TestVTAPI::replyDecoding_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("expected"); // "value", "empty", "vtapi" or a NetworkException code

    // An empty object means that no fault is queued, so the simulator gives its ordinary answer.
    const QJsonObject none;
    const QJsonObject plain{{"kind", "plain"}};
    const QJsonObject empty200{{"kind", "raw"}, {"status", 200}, {"body", ""}};
    const QJsonObject notJson{{"kind", "raw"}, {"status", 200}, {"body", "<html>proxy</html>"}};
    const QJsonObject array{{"kind", "raw"}, {"status", 200}, {"body", "[1,2]"}};
    const QJsonObject cut{{"kind", "cut"}};
    // 40 << 20 is 41943040 bytes, or 40 MiB once inflated, while the gzip form on the wire is far
    // smaller. The limit therefore has to be applied during decoding and not to the received size.
    const QJsonObject bomb{{"kind", "oversized"}, {"bytes", 40 << 20}, {"gzip", true}};
    const QJsonObject brotli{{"kind", "encoding"}, {"encoding", "br"}};
    const QJsonObject empty500{{"kind", "empty500"}};
    const QJsonObject capitalGzip{{"kind", "encoding"}, {"encoding", "GZIP"}, {"gzip_body", true}};
    const QJsonObject refused{{"kind", "refuse"}, {"status", 422}, {"code", 0}, {"message", "bad row"}};

    // A reading endpoint: the value must be an object.
    QTest::newRow("get gzip") << "get" << none << "value";
    QTest::newRow("get plain") << "get" << plain << "value";
    QTest::newRow("get empty") << "get" << empty200 << "5002";
    QTest::newRow("get not json") << "get" << notJson << "5002";
    QTest::newRow("get array") << "get" << array << "5002";
    QTest::newRow("get cut midway") << "get" << cut << "vtapi";
    QTest::newRow("get inflates past the limit") << "get" << bomb << "5002";
    // An unknown encoding name over a plain body is read leniently here. The same answer to
    // sync-db is an error.
    QTest::newRow("get unknown encoding, plain body") << "get" << brotli << "value";
    QTest::newRow("get 500 empty") << "get" << empty500 << "vtapi";
    // An acknowledging endpoint: any 2xx is success.
    QTest::newRow("create gzip") << "create" << none << "value";
    // The cloud has already accepted the document, so a body that cannot be read does not turn the
    // success into a failure. The caller gets an empty object.
    QTest::newRow("create empty") << "create" << empty200 << "empty";
    QTest::newRow("create not json") << "create" << notJson << "empty";
    QTest::newRow("create array") << "create" << array << "empty";
    QTest::newRow("create 500 empty") << "create" << empty500 << "vtapi";
    // Being lenient about the body ends at the size limit, which holds for an acknowledgement as
    // well.
    QTest::newRow("create inflates past the limit") << "create" << bomb << "5002";
    // The database sync decodes strictly.
    QTest::newRow("sync-db gzip") << "syncdb" << none << "value";
    QTest::newRow("sync-db plain") << "syncdb" << plain << "value";
    // The body really is gzip and just the name is in capitals. The strict decoder compares the
    // name exactly and refuses it.
    QTest::newRow("sync-db GZIP in capitals") << "syncdb" << capitalGzip << "5001";
    QTest::newRow("sync-db br") << "syncdb" << brotli << "5001";
    QTest::newRow("sync-db 500 empty") << "syncdb" << empty500 << "5002";
    QTest::newRow("sync-db not json") << "syncdb" << notJson << "5002";
    QTest::newRow("sync-db array") << "syncdb" << array << "5002";
    // A reply cut midway is a decoding error here, while the same cut on a read is reported as a
    // failure of the request.
    QTest::newRow("sync-db cut midway") << "syncdb" << cut << "5002";
    QTest::newRow("sync-db refused with a body") << "syncdb" << refused << "vtapi";
}

void TestVTAPI::replyDecoding()
{
    QFETCH(QString, call);
    QFETCH(QJsonObject, fault);
    QFETCH(QString, expected);
    auto api = loggedIn();
    const QString path = call == "syncdb" ? "/terminal/v2/sync-db" : "/terminal/v1/orders";
    // The rows without a fault skip this, since a fault with a path and no kind would mean
    // nothing.
    if (!fault.isEmpty()) {
        fault.insert("path", path);
        m_cloud->addFault(fault);
    }
    QSignalSpy errors(api.get(), &VTAPI::errorRequest);
    QFuture<QJsonObject> future = call == "get"    ? api->requestGet("/orders")
                                 : call == "create" ? api->requestCreate({{"uuid", "x"}}, "/orders")
                                                    : api->requestSyncDB({}, -30, {"order"});
    const Outcome outcome = outcomeOf(future);
    QVERIFY(outcome.finished);
    if (expected == "value") {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        // The value must have content, so that an empty object returned by mistake does not pass
        // for a decoded answer.
        QVERIFY(!outcome.value.isEmpty());
    } else if (expected == "empty") {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.value, QJsonObject());
    } else if (expected == "vtapi") {
        QCOMPARE(outcome.kind, QStringLiteral("vtapi"));
    } else {
        QCOMPARE(outcome.kind, QStringLiteral("network"));
        // The expected column holds the code as text, so "5002" is turned back into a number here.
        QCOMPARE(outcome.errorCode, expected.toInt());
    }
    // Every failure of these authorized endpoints counts once.
    QCOMPARE(errors.size(), outcome.ok ? 0 : 1);
}

// A cloud that refuses the connection or never answers is not a reply that could not be read:
// the failure, and the log line made of it, name the connection's own reason.
void TestVTAPI::syncDbWithoutAnAnswerGivesTheConnectionsReason_data()
{
    QTest::addColumn<QString>("cloud");
    QTest::addColumn<int>("error");
    // Qt's own error code is expected in both rows, not one of the decoding codes.
    QTest::newRow("refused") << "down" << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("timed out") << "silent" << int(QNetworkReply::TimeoutError);
}

void TestVTAPI::syncDbWithoutAnAnswerGivesTheConnectionsReason()
{
    QFETCH(QString, cloud);
    QFETCH(int, error);
    auto api = loggedIn();
    if (cloud == "down") {
        // Listening on port 0 makes the system choose a free port. Closed again at once, it leaves
        // an address where nothing listens, so a connection to it is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        // The host is changed after the login, so the token is still valid and the refused
        // connection is that of the sync itself.
        api->setHost(QStringLiteral("127.0.0.1:%1").arg(port));
    } else {
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "silent"}});
        // Set after the login, so the short time-out of 300 ms applies just to the call the
        // simulator leaves unanswered.
        AsyncHttpReply::setTimeoutOverride(300);
    }
    const Outcome outcome = outcomeOf(api->requestSyncDB({}, -30, {"order"}));
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.errorCode, error);
    // The expected text is taken from NetworkException for the same Qt code and not written out,
    // so rewording it there does not break this test.
    QCOMPARE(outcome.message, NetworkException(QNetworkReply::NetworkError(error), 1, {}).message());
    // Guards against the two texts being equal, in which case the check above would prove nothing.
    QVERIFY(outcome.message != NetworkException(NetworkException::ReplyParseError, 1, {}).message());
}

void TestVTAPI::cloudCodesGiveTheirTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The codes 1003 and 1008 share this text.
    const QString registered = QStringLiteral("Терминал с таким uuid уже зарегистрирован в системе");
    QTest::newRow("1001") << 1001 << "Требуется uuid";
    QTest::newRow("1003") << 1003 << registered;
    QTest::newRow("1007") << 1007 << "Версия программы устарела, обновите программу";
    QTest::newRow("1008") << 1008 << registered;
    // Qt reports HTTP status 400 as ProtocolInvalidOperationError, and this test refuses with 400.
    // A code without a text of its own falls back to the text of that error.
    const QString network = NetworkException(QNetworkReply::ProtocolInvalidOperationError, 1, {}).message();
    QTest::newRow("2000: the network error's text") << 2000 << network;
}

void TestVTAPI::cloudCodesGiveTheirTexts()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    auto api = clientFor(m_cloud->host());
    QSignalSpy errors(api.get(), &VTAPI::errorRequest);
    // The cloud's own message differs from all the expected texts, so the test can tell which of
    // the two reaches message and which description.
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"status", 400}, {"code", code},
                       {"message", "из облака"}});
    const Outcome token = outcomeOf(api->requestToken("demo", kTerminal));
    QCOMPARE(token.kind, QStringLiteral("vtapi"));
    QCOMPARE(token.cloudCode, code);
    QCOMPARE(token.httpStatus, 400);
    QCOMPARE(token.message, message);
    QCOMPARE(token.description, QStringLiteral("из облака"));
    // No token was ever granted to this client, so a refused login must leave it without an
    // expiry.
    QVERIFY(!api->expiry());
    QCOMPARE(errors.size(), 0); // the token request is not an authorized one
}

// The relayed column counts errorRequest signals. Sync-off and sync-db give one each, and ping and
// token none. Logs gives none either, though endpointRequests() shows that it carries an
// authorization.
void TestVTAPI::failureRelay_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<int>("relayed");
    const QJsonObject silent{{"kind", "silent"}};
    const QJsonObject unauthorized{{"kind", "refuse"}, {"status", 401}};
    // A 401 is reported as it comes. It does not make the client refresh and try again.
    QTest::newRow("sync-off 401, no refresh") << "syncoff" << unauthorized << int(QNetworkReply::AuthenticationRequiredError) << 1;
    QTest::newRow("sync-off time-out") << "syncoff" << silent << int(QNetworkReply::TimeoutError) << 1;
    QTest::newRow("sync-db time-out") << "syncdb" << silent << int(QNetworkReply::TimeoutError) << 1;
    QTest::newRow("ping time-out") << "ping" << silent << int(QNetworkReply::TimeoutError) << 0;
    QTest::newRow("token time-out") << "token" << silent << int(QNetworkReply::TimeoutError) << 0;
    QTest::newRow("logs time-out") << "logs" << silent << int(QNetworkReply::TimeoutError) << 0;
    QTest::newRow("logs 500") << "logs" << QJsonObject{{"kind", "empty500"}} << int(QNetworkReply::InternalServerError) << 0;
}

void TestVTAPI::failureRelay()
{
    QFETCH(QString, call);
    QFETCH(QJsonObject, fault);
    QFETCH(int, errorCode);
    QFETCH(int, relayed);
    auto api = loggedIn();
    const QMap<QString, QString> paths{{"syncoff", "/terminal/v1/sync-off"}, {"syncdb", "/terminal/v2/sync-db"},
                                       {"ping", "/terminal/v1/ping"}, {"token", "/terminal/v1/oauth/token"},
                                       {"logs", "/terminal/v1/logs"}};
    fault.insert("path", paths[call]);
    m_cloud->addFault(fault);
    // Kept at 400 ms so the silent rows end soon. It is set after the login, which keeps the
    // ordinary time-out.
    AsyncHttpReply::setTimeoutOverride(400);
    QSignalSpy errors(api.get(), &VTAPI::errorRequest);
    QFuture<QJsonObject> future = call == "syncoff" ? api->requestSyncOff()
                                : call == "syncdb"  ? api->requestSyncDB({}, 0)
                                : call == "ping"    ? api->requestPing()
                                : call == "token"   ? api->requestToken("demo", kTerminal)
                                                    : api->requestSendLogs({QJsonObject{{"message", "m"}}});
    const Outcome outcome = outcomeOf(future);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.errorCode, errorCode);
    QCOMPARE(errors.size(), relayed);
    // Only the expiry triggers a refresh.
    if (call != "token")
        QCOMPARE(m_cloud->requests("/oauth/token").size(), 0);
}

// A cloud (or whatever stands in front of it) that reads a new document and closes the
// connection unanswered: the document went out once, and the caller hears the closed
// connection. A second copy could create the document twice.
void TestVTAPI::createDroppedUnansweredIsSentOnce_data()
{
    QTest::addColumn<QString>("resource");
    QTest::newRow("order") << "/orders";
    QTest::newRow("write-off") << "/warehouse/writeoffs";
}

void TestVTAPI::createDroppedUnansweredIsSentOnce()
{
    // The same is checked for two resources, so the rule is not tied to orders.
    QFETCH(QString, resource);
    auto api = loggedIn();
    // The connection the login left open is the one a request would go out on first.
    QVERIFY(outcomeOf(api->requestGet(resource)).ok);
    // The fault is queued after the read above, so that read succeeds and leaves a connection
    // open. A reused connection closing unanswered is the case where an HTTP stack may send the
    // request again by itself.
    m_cloud->addFault({{"path", "/terminal/v1" + resource}, {"kind", "drop"}});
    QSignalSpy errors(api.get(), &VTAPI::errorRequest);
    const Outcome outcome = outcomeOf(api->requestCreate({{"uuid", "doc-1"}, {"number", "7"}}, resource));
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.errorCode, int(QNetworkReply::RemoteHostClosedError));
    QCOMPARE(errors.size(), 1);
    int creates = 0;
    // The read went to the same resource and is still in the log, so just the POST requests are
    // counted.
    for (const QJsonValue &request : m_cloud->requests(resource))
        creates += request["method"].toString() == QLatin1String("POST") ? 1 : 0;
    QCOMPARE(creates, 1);
}

// A create, sent from the main thread, answered with a stream of one-byte chunks by a cloud that
// keeps sending while the main thread is busy elsewhere: the main thread keeps turning while the
// answer is read, and the request ends at its time-out.
void TestVTAPI::createFloodedKeepsTheMainThreadTurning()
{
    // Made without a parent, because an object with one cannot be moved to another thread. It is
    // deleted through the thread's finished signal.
    auto *server = new ScriptedHttpServer;
    auto api = clientFor(QStringLiteral("127.0.0.1:%1").arg(server->port()));
    // The point's domain comes with the registration.
    server->setAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    // The registration is answered while the server still lives in the main thread. Just its end
    // is checked, because its purpose is to give the client a domain.
    QVERIFY(outcomeOf(api->requestRegistration(QStringLiteral("demo"), kTerminal)).finished);
    // The server still belongs to this thread, so the list can be touched directly. After the move
    // it has to be read through requestsRead().
    server->requests.clear();
    // Bounded, and short of the size limit once decoded: only the time-out ends it.
    server->setFlood("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                     "1\r\nx\r\n", qint64(96) << 20);
    QThread cloud;
    connect(&cloud, &QThread::finished, server, &QObject::deleteLater);
    // In a thread of its own the server goes on sending while the main thread sleeps or reads.
    // Sharing one event loop, the two would take turns and the answer could not pile up.
    server->moveToThread(&cloud);
    cloud.start();
    // A failed check returns early, and destroying a QThread that is still running aborts the
    // program. The guard is declared after the thread, so it stops and joins it first.
    const auto stop = qScopeGuard([&cloud] {
        cloud.quit();
        cloud.wait();
    });
    // The list belongs to the server's thread, so its size is read there while this one blocks.
    // Called from the server's own thread, this would deadlock.
    const auto requestsRead = [server] {
        qsizetype read = 0;
        QMetaObject::invokeMethod(server, [&read, server] { read = server->requests.size(); },
                                  Qt::BlockingQueuedConnection);
        return read;
    };

    // Long enough for the flood to be running during the pause below and for many timer turns
    // after it.
    AsyncHttpReply::setTimeoutOverride(4000);
    QFuture<QJsonObject> future = api->requestCreate({{"uuid", "doc-1"}, {"number", "7"}}, "/orders");
    // Waits until the server has the request, so that the pause after it falls into the answer and
    // not into the connecting.
    QTRY_COMPARE_WITH_TIMEOUT(requestsRead(), 1, 30000);
    // Busy elsewhere for a moment: the answer piles up unread.
    QThread::msleep(1000);

    // Counted in the main thread's own processor time: the work it does between two turns of
    // its event loop. The time a loaded machine gives to other processes meanwhile is left out:
    // there even a process that only sleeps can wait over a second for the processor.
    qint64 lastTurnUs = 0;
    // The longest stretch of processor time between two ticks. One long read of the piled-up
    // answer would show here as a single large step.
    qint64 longestUs = 0;
    QTimer ticker;
    // At 2 ms the timer fires about as often as the event loop gets a turn, so a gap between ticks
    // stands for work done in one go.
    ticker.setInterval(2);
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = threadCpuUs();
        longestUs = qMax(longestUs, now - lastTurnUs);
        lastTurnUs = now;
    });
    // Taken right before the start, so the setup and the polling above are not counted in the
    // first step.
    lastTurnUs = threadCpuUs();
    ticker.start();
    const Outcome outcome = outcomeOf(future);
    ticker.stop();
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.errorCode, int(QNetworkReply::TimeoutError));
    // The timed-out create was not sent a second time.
    QCOMPARE(requestsRead(), 1);
    // Slices take milliseconds; the bound leaves room for a slow build, not for an answer read
    // in one piece.
    QVERIFY2(longestUs < 500 * 1000,
             qPrintable(QStringLiteral("the main thread worked %1 ms without turning").arg(longestUs / 1000)));
}

void TestVTAPI::syncDbQuery_data()
{
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<qlonglong>("updatedAt");
    QTest::addColumn<QStringList>("items");
    // Each table gives an item of its own, in the order handed in, and the time comes last.
    QTest::newRow("two tables")
        << QStringList{"acquiring", "barcode"} << 600LL
        << QStringList{"return_only[]=acquiring", "return_only[]=barcode", "updated_after=600"};
    QTest::newRow("no tables") << QStringList() << 600LL << QStringList{"updated_after=600"};
    // A negative time is passed on as it is, neither cut to 0 nor left out.
    QTest::newRow("negative") << QStringList() << -30LL << QStringList{"updated_after=-30"};
    // Sent unescaped, this name would split at & and = into further items. One whole item in the
    // log shows that it was escaped.
    QTest::newRow("a name with query characters") << QStringList{"a&b=c+d"} << 1LL
                                                   << QStringList{"return_only[]=a&b=c+d", "updated_after=1"};
}

void TestVTAPI::syncDbQuery()
{
    QFETCH(QStringList, tables);
    QFETCH(qlonglong, updatedAt);
    QFETCH(QStringList, items);
    auto api = loggedIn();
    QVERIFY(outcomeOf(api->requestSyncDB({}, updatedAt, tables)).ok);
    const QJsonArray seen = m_cloud->requests("/sync-db");
    QCOMPARE(seen.size(), 1);
    QStringList got;
    for (const auto &[key, value] : queryItems(seen[0]))
        got.append(key + "=" + value);
    QCOMPARE(got, items);
    // With no rows to send the body is still an empty array, not a missing one.
    QCOMPARE(seen[0]["body"], QJsonValue(QJsonArray()));
}

void TestVTAPI::uploadSendsOneFilePart_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("path");
    QTest::newRow("database") << "db" << "point.db" << "/terminal/v1/uploads/db";
    // A quote or a line break in the file name could end the quoted name or the header line it
    // stands in, so the name has to be encoded for the part's header.
    QTest::newRow("quote, backslash, line break") << "dump" << "a\"b\\c\nd.dmp" << "/terminal/v1/uploads/dump";
    // An empty type leaves the path ending in a slash.
    QTest::newRow("empty type") << "" << "crash-1.zip" << "/terminal/v1/uploads/";
    // The slash has to travel as %2F, or the type would add a second path segment and address
    // another resource.
    QTest::newRow("type with a slash stays one segment") << "a/b" << "x.bin" << "/terminal/v1/uploads/a%2Fb";
}

void TestVTAPI::uploadSendsOneFilePart()
{
    QFETCH(QString, type);
    QFETCH(QString, fileName);
    QFETCH(QString, path);
    auto api = loggedIn();
    QTemporaryDir dir;
    const QString file = dir.filePath(fileName);
    // 204800 random bytes will as good as surely include zero bytes and line ends, which a text
    // conversion on the way would damage.
    QByteArray content(200 * 1024, Qt::Uninitialized);
    for (char &c : content)
        c = char(QRandomGenerator::global()->bounded(256));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    // Closing writes out what is still buffered, so the upload reads the whole file.
    out.close();

    QVERIFY(outcomeOf(api->requestUpload(type, file)).ok);
    const QJsonArray seen = m_cloud->requests();
    QCOMPARE(seen.size(), 1);
    // The logged path is encoded again before the comparison, so that the slash inside the type is
    // compared as %2F.
    QCOMPARE(QUrl(seen[0]["path"].toString()).toString(QUrl::FullyEncoded), path);
    const QJsonArray uploads = m_cloud->uploads();
    QCOMPARE(uploads.size(), 1);
    // The quote and the backslash come back as they were, while a line break arrives as the three
    // characters %0A.
    QCOMPARE(uploads[0]["filename"].toString(), fileName.contains('\n') ? QString(fileName).replace("\n", "%0A") : fileName);
    QVERIFY(!uploads[0]["disposition"].toString().contains('\n'));
    QCOMPARE(uploads[0]["size"].toInt(), content.size());
    // The size alone would not notice changed bytes, so the digest of the received content is
    // compared with that of the bytes written.
    QCOMPARE(uploads[0]["sha256"].toString(),
             QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
}

void TestVTAPI::uploadOfMissingFileSendsNothing()
{
    auto api = loggedIn();
    QSignalSpy errors(api.get(), &VTAPI::errorRequest);
    // The file is opened before anything is sent, so the failure comes as a plain text error and
    // neither the log nor the relay sees it.
    const Outcome upload = outcomeOf(api->requestUpload("dump", "/nonexistent/folder/crash-1.dmp"));
    QCOMPARE(upload.kind, QStringLiteral("text"));
    QCOMPARE(upload.message, QStringLiteral("Не удалось открыть файл"));
    // The description gives the file's name without its folder.
    QCOMPARE(upload.description, QStringLiteral("crash-1.dmp"));
    QCOMPARE(m_cloud->requests().size(), 0);
    QCOMPARE(errors.size(), 0);
}

void TestVTAPI::clientOrdersReshaped_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("orders");
    QTest::addColumn<int>("pages");
    QTest::newRow("demo client, three orders") << QJsonObject() << "5d0c1a52-0008-4000-8000-000000000001" << 3 << 1;
    QTest::newRow("unknown client") << QJsonObject() << "nobody" << 0 << 0;
    // Sent unescaped, the & would add a second page item and the # would cut off the rest. The
    // test expects five items, the last holding this text whole.
    QTest::newRow("uuid with query characters stays one value") << QJsonObject() << "a&page=9#x+y" << 0 << 0;
    // QJsonValue::toInt() gives its default of 0 for a number that is not whole, so 2.5 is neither
    // rounded nor cut to 2. The two items are still handed on.
    QTest::newRow("pageCount 2.5 reads 0")
        << QJsonObject{{"kind", "raw"}, {"status", 200}, {"body", "{\"items\":[{},{}],\"_meta\":{\"pageCount\":2.5}}"}}
        << "c" << 2 << 0;
    QTest::newRow("no _meta") << QJsonObject{{"kind", "raw"}, {"status", 200}, {"body", "{\"items\":[{}]}"}} << "c" << 1 << 0;
}

void TestVTAPI::clientOrdersReshaped()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, client);
    QFETCH(int, orders);
    QFETCH(int, pages);
    auto api = loggedIn();
    if (!fault.isEmpty()) {
        // The rows without a fault get the simulator's own orders.
        fault.insert("path", "/terminal/v1/orders");
        m_cloud->addFault(fault);
    }
    const Outcome outcome = outcomeOf(api->requestClientOrders(1, client));
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    // The cloud's items and _meta.pageCount are handed on under these two names. QJsonObject gives
    // its keys sorted, so the order here is fixed.
    QCOMPARE(outcome.value.keys(), QStringList({"orders", "pagesCount"}));
    QCOMPARE(outcome.value["orders"].toArray().size(), orders);
    QCOMPARE(outcome.value["pagesCount"].toInt(), pages);
    const auto items = queryItems(m_cloud->requests("/orders")[0]);
    // The items are checked by position, so adding or moving a query item in the client has to be
    // followed here.
    QCOMPARE(items.size(), 5);
    QCOMPARE(items[2].first, QStringLiteral("expand"));
    QVERIFY(items[2].second.contains("table, table.hall"));
    QCOMPARE(items[3], std::make_pair(QStringLiteral("page"), QStringLiteral("1")));
    QCOMPARE(items[4], std::make_pair(QStringLiteral("client_uuid"), client));
}

void TestVTAPI::tlsCertificateErrorsAreNeverIgnored()
{
    // Without a TLS backend or the openssl tool the test is skipped and not failed, since that
    // says nothing about the client.
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    QProcess openssl;
    // Makes a self-signed certificate for the loopback address. The address also stands in
    // subjectAltName, so that the host check passes once the certificate is trusted and trust is
    // the one thing that changes.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                              "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        QSKIP("openssl could not make a certificate");
    // A second simulator that speaks TLS. The shared one stays as it is for the other tests.
    CloudSimulatorProcess secure(cert, key);
    QVERIFY(secure.isRunning());

    auto api = clientFor(secure.host());
    api->useHttps(true);
    api->useIgnoreSslError(true); // carried, never acted on
    const Outcome untrusted = outcomeOf(api->requestToken("demo", kTerminal));
    QCOMPARE(untrusted.kind, QStringLiteral("vtapi"));
    QCOMPARE(untrusted.errorCode, int(QNetworkReply::SslHandshakeFailedError));
    // Status 0 and an empty log show that the handshake stopped the call before any request, and
    // so the terminal's uuid, went out.
    QCOMPARE(untrusted.httpStatus, 0);
    QCOMPARE(secure.requests().size(), 0);

    // The default configuration holds for the whole process, so it is kept here to be put back.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = saved;
    // The certificate signed itself, so adding it as an authority is enough to make it trusted.
    trusted.addCaCertificates(cert);
    QSslConfiguration::setDefaultConfiguration(trusted);
    ThreadStorage::instance()->qnam()->clearConnectionCache(); // the failed connection kept the old trust
    const Outcome ok = outcomeOf(api->requestToken("demo", kTerminal));
    // Put back before the result is checked, because a failed QVERIFY2 returns at once and would
    // leave the added trust in place.
    QSslConfiguration::setDefaultConfiguration(saved);
    QVERIFY2(ok.ok, qPrintable(ok.message));
    // The same client and call now succeed, so the earlier refusal was due to the missing trust
    // and not to a broken server.
    QCOMPARE(secure.requests("/oauth/token").size(), 1);
}

// Runs with a QCoreApplication, whose event loop the network calls and timers need, and without a
// GUI.
QTEST_GUILESS_MAIN(TestVTAPI)
#include "tst_vtapi.moc"
