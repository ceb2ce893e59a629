/*
 * Drives a real point service against a cloud simulator that runs as its own process, and checks
 * what logins, registrations, syncs and uploads do to the environment, the HTTP client and the
 * journal model. A test typically builds a Point, plants a fault in the simulator, makes a request
 * and waits for its outcome, then compares signals, state and the requests the simulator recorded.
 * The simulator, the folders and the time-out override outlive a single test, so the simulator is
 * reset before a test and the override is dropped after it. Tests that take the cloud down start a
 * simulator of their own.
 */
#include "../../repos/journalfixture.h"
#include "appenv.h"
#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "models/syncmodel.h"
#include "services/env/configs/syncconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logs/ilogservice.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/vtapiservice.h"
#include "shared/logger.h"

#include <QJSEngine>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

namespace {

// The point's own uuid. It differs from kSupported, so a comparison shows which of the two was
// sent or kept.
const QString kTerminal = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
// The terminal a support login acts as.
const QString kSupported = QStringLiteral("5f0c1d2e-3b4a-4c5d-8e9f-0a1b2c3d4e5f");

// Calls the database part of the log service directly from run(), so a test can read back the
// stored rows; stop() does nothing.
class ConsoleAndDbLog : public ILogService
{
public:
    using ILogService::ILogService;
    void run() override { runDB(); }
    void stop() override {}
};

// fd 1 into a file until taken.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        // Text buffered before the capture has to reach the real stdout first, or it would end up
        // in the file.
        std::fflush(stdout);
        m_file.open();
        // The copy must be made before dup2(), which closes what descriptor 1 pointed to; without
        // it stdout could not be restored.
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    // Gives stdout back even when a failed check leaves the test before it calls take().
    ~StdoutCapture() { take(); }
    QByteArray take()
    {
        // Restores stdout on the first call only. A second call, such as the destructor's after an
        // explicit take(), finds -1 here and just reads the file again.
        if (m_saved >= 0) {
            // Flushed while descriptor 1 still leads to the file; later, the buffered rest would
            // go to the real stdout and be missing from the result.
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        // The descriptors share one file position, which the captured output has moved to the end,
        // so reading has to start over from 0.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    // The real stdout while output is redirected, -1 when it is not.
    int m_saved = -1;
};

} // namespace

class TestVTApiService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds these three by name: initTestCase() runs once, init() and cleanup() run around
    // each test, and for a test with a _data slot around each of its rows.
    void initTestCase();
    void init();
    void cleanup();
    void onlineLogin();
    void outdatedVersionNotice_data();
    void outdatedVersionNotice();
    void supportMode_data();
    void supportMode();
    void refusedDomainTextsChangeNothing_data();
    void refusedDomainTextsChangeNothing();
    void supportLoginNotAcceptedChangesNothing_data();
    void supportLoginNotAcceptedChangesNothing();
    void offlineLogin_data();
    void offlineLogin();
    void refusedLoginKeepsState_data();
    void refusedLoginKeepsState();
    void errorLimitAndOnlineCheck();
    void outageGoesOfflineAtTheTenthFailure_data();
    void outageGoesOfflineAtTheTenthFailure();
    void onlineCheckSkippedWhileOneWaits();
    void signOutEndsTheOnlineCheck();
    void settingsFollowTheEnvironment();
    void warehouseKinds_data();
    void warehouseKinds();
    void sendDbUploadsAConsistentCopy();
    void callbacksGetPlainValues();
    void secretsStayOutOfLogs();

private:
    // One terminal with its own environment and client. The service is built from the addresses of
    // env and api, so it is declared after them and destroyed first.
    struct Point {
        AppEnv env;
        VTAPI api;
        std::unique_ptr<VTApiService> service;
        Point(const QString &host)
        {
            env.terminalUuid.set(kTerminal);
            // The uuid to return to after a support login: supportMode() expects it in the first
            // request after env.reset().
            env.setOwnTerminalUuid(kTerminal); // as the command line's
            env.domain.set(QStringLiteral("demo")); // as the domain login stores it; the online check sends it
            env.useHttps.set(false);
            env.host.set(host);
            service = std::make_unique<VTApiService>(&env, &api);
            // The values current at construction are not copied: hand them over as a change would.
            api.useHttps(false);
            api.setHost(host);
        }
    };

    // The data folder (logs.db) and the temporary folder of this process: copies of this test
    // run at once.
    QTemporaryDir m_home;
    // Shared by the whole run, so a test must not stop it; those that need a dead cloud start a
    // second one.
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
};

void TestVTApiService::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(QDir(m_home.path()).mkpath("tmp"));
    // Redirected before anything here asks for a data or temporary folder, since a path worked out
    // earlier would still lead to the real home.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    qputenv("TMPDIR", m_home.filePath("tmp").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    // These values travel in the request headers: onlineLogin() expects "1.0.0" in x-version-name
    // and "package" in x-app.
    QCoreApplication::setApplicationVersion("1.0.0");
    QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
    QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
    QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    // A failure here makes Qt Test skip the tests, and the message names the binary that did not
    // start.
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
}

void TestVTApiService::init()
{
    // Tests read the recorded requests from index 0 and count them exactly, so a request or fault
    // left by the test before would break them.
    m_cloud->reset();
}

void TestVTApiService::cleanup()
{
    // The override is static and outlives the Point that needed it. Qt Test calls cleanup() after
    // a failed check too, so 300 ms set by one test does not leak into the next.
    AsyncHttpReply::setTimeoutOverride(0);
    AsyncHttpReply::failPending();
}

void TestVTApiService::onlineLogin()
{
    Point point(m_cloud->host());
    QSignalSpy logged(point.service.get(), &IPointService::logged);
    QSignalSpy errors(point.service.get(), &IService::error);
    // Starts from offline, so that the online state checked below is the login's own doing.
    point.env.isOnline.set(false);
    const Outcome login = outcomeOf(point.service->requestToken("demo"));
    QVERIFY2(login.ok, qPrintable(login.message));
    QVERIFY(login.value.contains("access_token"));
    QVERIFY(point.env.isOnline.get());
    QVERIFY(point.service->isLogged());
    QCOMPARE(logged.size(), 1);
    QCOMPARE(errors.size(), 0);
    const QJsonArray seen = m_cloud->requests("/oauth/token");
    QCOMPARE(seen[0]["body"]["uuid"].toString(), kTerminal);
    QCOMPARE(seen[0]["headers"]["x-version-name"].toString(), QStringLiteral("1.0.0"));
    QCOMPARE(seen[0]["headers"]["x-app"].toString(), QStringLiteral("package"));
    // Signing out takes effect at once: isLogged() is already false on the next line, with no
    // event loop in between.
    point.service->stop();
    QVERIFY(!point.service->isLogged());
}

void TestVTApiService::outdatedVersionNotice_data()
{
    QTest::addColumn<QString>("outdated");
    QTest::addColumn<int>("notices");
    // The text goes into the JSON body as it stands, so the first row sends a boolean and the
    // second a string. Only the boolean gives the notice.
    QTest::newRow("true") << "true" << 1;
    QTest::newRow("the text true") << "\"true\"" << 0;
    QTest::newRow("false") << "false" << 0;
}

// The notice comes on top of a login that succeeds: in all rows the point is logged once and
// online, and only the number of error signals differs.
void TestVTApiService::outdatedVersionNotice()
{
    QFETCH(QString, outdated);
    QFETCH(int, notices);
    Point point(m_cloud->host());
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "raw"}, {"status", 200},
                       {"body", QStringLiteral("{\"access_token\":\"a\",\"expires_in\":600,\"is_outdated\":%1}").arg(outdated)}});
    QSignalSpy logged(point.service.get(), &IPointService::logged);
    QSignalSpy errors(point.service.get(), &IService::error);
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    QCOMPARE(errors.size(), notices);
    if (notices) {
        QCOMPARE(errors[0][0].toString(), QStringLiteral("У вас устаревшая версия программы"));
        QCOMPARE(errors[0][1].toString(), QStringLiteral("Ваша версия устарела и скоро перестанет работать. Обновите программу"));
    }
    QCOMPARE(logged.size(), 1);
    QVERIFY(point.env.isOnline.get());
}

void TestVTApiService::supportMode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("fingerprint");
    QTest::newRow("domain/uuid") << "demo/" + kSupported << false << "demo" << kSupported;
    // The second accepted form is 32 hex digits without dashes, here in mixed case, and it is sent
    // as typed.
    QTest::newRow("domain/machine id") << "demo/0123456789ABCDEFabcdef0123456789" << false << "demo"
                                       << "0123456789ABCDEFabcdef0123456789";
    QTest::newRow("extra parts ignored") << "demo/" + kSupported + "/c" << false << "demo" << kSupported;
    // A locked uuid does not stop support mode: the login sends the support header and makes the
    // journal read-only, but the body and the environment keep kTerminal.
    QTest::newRow("locked uuid stays") << "demo/" + kSupported << true << "demo" << kTerminal;
    // The domain goes in lower case; the cloud knows the terminal by its uuid as typed.
    QTest::newRow("domain with capitals, uuid as typed") << "Demo/" + kSupported.toUpper() << false << "demo"
                                                         << kSupported.toUpper();
}

void TestVTApiService::supportMode()
{
    QFETCH(QString, text);
    QFETCH(bool, locked);
    QFETCH(QString, domain);
    QFETCH(QString, fingerprint);
    Point point(m_cloud->host());
    // Locked before the login, which would otherwise replace the uuid with the one from the text.
    if (locked)
        point.env.terminalUuid.lock();
    QSignalSpy logged(point.service.get(), &IPointService::logged);
    const Outcome login = outcomeOf(point.service->requestToken(text));
    QVERIFY2(login.ok, qPrintable(login.message));
    QCOMPARE(logged.size(), 1);
    QVERIFY(point.env.isSupportMode.get());
    QVERIFY(point.api.isSupportMode());
    QVERIFY(point.env.syncModel->isReadOnly());
    QCOMPARE(point.env.terminalUuid.get(), fingerprint);
    const QJsonArray seen = m_cloud->requests("/oauth/token");
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0]["domain"].toString(), domain);
    // The domain also leads the host name, so "Demo/..." must arrive at a host that starts with
    // "demo.".
    QVERIFY2(seen[0]["host"].toString().startsWith(domain + "."), qPrintable(seen[0]["host"].toString()));
    QCOMPARE(seen[0]["body"]["uuid"].toString(), fingerprint);
    QCOMPARE(seen[0]["headers"]["x-support-mode"].toString(), QStringLiteral("1"));

    // The removal of the data (stop() and the environment's reset) ends it: the next login is
    // this terminal's own, without the support header, and the journal records again.
    point.service->stop();
    point.env.reset();
    QVERIFY(!point.api.isSupportMode());
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    const QJsonArray again = m_cloud->requests("/oauth/token");
    // The recorded requests were not cleared, so the second login is at index 1.
    QCOMPARE(again.size(), 2);
    QVERIFY(!again[1]["headers"].toObject().contains("x-support-mode"));
    QCOMPARE(again[1]["body"]["uuid"].toString(), kTerminal);
    QVERIFY(!point.env.isSupportMode.get());
    QVERIFY(!point.env.syncModel->isReadOnly());
}

void TestVTApiService::refusedDomainTextsChangeNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString domain = QStringLiteral("Некорректный домен");
    const QString terminal = QStringLiteral("Не указан терминал");
    QTest::newRow("a.b") << "a.b" << domain;
    QTest::newRow("x?") << "x?" << domain;
    QTest::newRow("x#y") << "x#y" << domain;
    QTest::newRow("empty") << "" << domain;
    // One more than the 63 characters a DNS label may have.
    QTest::newRow("64 characters") << QString(64, 'a') << domain;
    // The domain is checked before the terminal: here and in the next row but one the uuid is
    // good, yet the message is about the domain.
    QTest::newRow("bad domain before a uuid") << "a.b/" + kSupported << domain;
    QTest::newRow("no domain before a uuid") << "/" + kSupported << domain;
    // A typo must not leave the journal read-only for the rest of the run.
    QTest::newRow("nothing after the slash") << "demo/" << terminal;
    // The text splits into "demo", "" and "x". Extra parts are ignored, so the empty second part
    // decides and the terminal counts as not given.
    QTest::newRow("empty uuid before more parts") << "demo//x" << terminal;
    // Only a terminal uuid's shape is sent: the cloud's support login may take anything.
    const QString shape = QStringLiteral("Некорректный uuid терминала");
    QTest::newRow("a word after the slash") << "demo/xyz" << shape;
    QTest::newRow("a short hex text") << "demo/5f0c" << shape;
    QTest::newRow("uuid with a letter past f") << "demo/5f0c1d2e-3b4a-4c5d-8e9f-0a1b2c3d4e5g" << shape;
    // The last group has 11 digits where a uuid has 12.
    QTest::newRow("uuid one digit short") << "demo/5f0c1d2e-3b4a-4c5d-8e9f-0a1b2c3d4e5" << shape;
    // QUuid itself reads a uuid in braces, so parsing with it alone would not be enough to refuse
    // this row.
    QTest::newRow("uuid in braces") << "demo/{" + kSupported + "}" << shape;
    // The blank is not trimmed away; it makes the text a wrong shape.
    QTest::newRow("uuid with a blank") << "demo/" + kSupported + " " << shape;
}

// A text the service can judge by itself fails without touching the network or any state, and the
// same rules hold for login and registration.
void TestVTApiService::refusedDomainTextsChangeNothing()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    Point point(m_cloud->host());
    QSignalSpy logged(point.service.get(), &IPointService::logged);
    QSignalSpy errors(point.service.get(), &IService::error);
    // The list is built before the first pass, so both calls are already made when the state of
    // either is looked at.
    for (const auto &future : {point.service->requestToken(text), point.service->requestRegistration(text)}) {
        QVERIFY(future.isFinished()); // at once
        const Outcome o = outcomeOf(future);
        QCOMPARE(o.kind, QStringLiteral("text"));
        QCOMPARE(o.message, message);
    }
    // Leaves a request sent by mistake the time to reach the simulator; counting at once could
    // miss it.
    QTest::qWait(50);
    QCOMPARE(m_cloud->requests().size(), 0);
    QCOMPARE(logged.size(), 0);
    QCOMPARE(errors.size(), 0);
    QVERIFY(point.env.isOnline.get());
    QVERIFY(!point.env.isSupportMode.get());
    QVERIFY(!point.env.syncModel->isReadOnly());
    QCOMPARE(point.env.terminalUuid.get(), kTerminal);
    // A refused text is not an outage, so it must not start the online check.
    QVERIFY(!point.service->isCheckingOnline());
}

void TestVTApiService::supportLoginNotAcceptedChangesNothing_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("kind");
    QTest::newRow("refused") << "refuse" << "vtapi";
    QTest::newRow("unanswered") << "silent" << "network";
    QTest::newRow("undecodable") << "raw" << "network";
}

// Unlike an ordinary login, a support login has no offline fallback. With the cloud silent or its
// answer unreadable, offlineLogin() ends in success, while here the caller gets a network error
// and the point stays as it was.
void TestVTApiService::supportLoginNotAcceptedChangesNothing()
{
    QFETCH(QString, cause);
    QFETCH(QString, kind);
    Point point(m_cloud->host());
    if (cause == "silent")
        AsyncHttpReply::setTimeoutOverride(300);
    // One description serves the three rows: the status is 200 for "raw" and 403 otherwise. With
    // "times" at 1 the fault is used up by the support login, so the ordinary login at the end
    // gets a normal answer.
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", cause}, {"status", cause == "raw" ? 200 : 403},
                       {"body", "<html>"}, {"times", 1}});
    QSignalSpy logged(point.service.get(), &IPointService::logged);
    QSignalSpy errors(point.service.get(), &IService::error);
    const Outcome login = outcomeOf(point.service->requestToken("demo/" + kSupported));
    QCOMPARE(login.kind, kind);
    // The support header went out with the request, and nothing of it stayed.
    const QJsonArray seen = m_cloud->requests("/oauth/token");
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0]["headers"]["x-support-mode"].toString(), QStringLiteral("1"));
    QVERIFY(!point.env.isSupportMode.get());
    QVERIFY(!point.api.isSupportMode());
    QVERIFY(!point.env.syncModel->isReadOnly());
    QCOMPARE(point.env.terminalUuid.get(), kTerminal);
    QCOMPARE(logged.size(), 0);
    QCOMPARE(errors.size(), 0);
    QVERIFY(point.env.isOnline.get());
    QVERIFY(!point.service->isCheckingOnline());

    // The next login is an ordinary one.
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    const QJsonArray again = m_cloud->requests("/oauth/token");
    QCOMPARE(again.size(), 2);
    QVERIFY(!again[1]["headers"].toObject().contains("x-support-mode"));
    QCOMPARE(again[1]["body"]["uuid"].toString(), kTerminal);
}

// The interval is the configured time-out with a floor of one second: 60000 and 5000 stay as they
// are, 200 and 0 both become 1000. The cause of the failure plays no part in it.
void TestVTApiService::offlineLogin_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("checkTimeout");
    QTest::addColumn<int>("interval");
    QTest::newRow("cloud stopped (refused)") << "stopped" << 60000 << 60000;
    QTest::newRow("cloud silent (time-out)") << "silent" << 5000 << 5000;
    QTest::newRow("undecodable 2xx") << "garbage" << 200 << 1000;
    QTest::newRow("cut midway") << "cut" << 0 << 1000;
}

// When the cloud cannot be reached or understood, an ordinary login still succeeds: the point
// counts as logged in and offline, one error signal tells the user, and the online check starts.
void TestVTApiService::offlineLogin()
{
    QFETCH(QString, cause);
    QFETCH(int, checkTimeout);
    QFETCH(int, interval);
    std::unique_ptr<CloudSimulatorProcess> own;
    QString host = m_cloud->host();
    if (cause == "stopped") {
        // Started only to get an address that was in use a moment ago; once it is stopped, a
        // connection there is refused.
        own = std::make_unique<CloudSimulatorProcess>();
        host = own->host();
        own->stop();
    } else if (cause == "silent") {
        AsyncHttpReply::setTimeoutOverride(300);
        m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "silent"}});
    } else if (cause == "garbage") {
        m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "raw"}, {"status", 200}, {"body", "<html>"}});
    } else {
        m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "cut"}});
    }
    Point point(host);
    TermianlConfig config;
    config.check_online_timeout = checkTimeout;
    // Set before the login, because the failed login is what starts the check with this interval.
    point.env.terminalConfig.set(config);
    QSignalSpy logged(point.service.get(), &IPointService::logged);
    QSignalSpy errors(point.service.get(), &IService::error);

    const Outcome login = outcomeOf(point.service->requestToken("demo"));
    QVERIFY2(login.ok, qPrintable(login.message));
    // An empty object marks the offline success; an online login carries the access token here.
    QCOMPARE(login.value, QJsonObject());
    QVERIFY(!point.env.isOnline.get());
    QVERIFY(point.service->isLogged());
    QCOMPARE(logged.size(), 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("Не удалось подключиться к серверу"));
    QCOMPARE(errors[0][1].toString(), QStringLiteral("Работа в режиме онлайн невозможна"));
    QVERIFY(point.service->isCheckingOnline());
    QCOMPARE(point.service->onlineCheckInterval(), interval);
}

void TestVTApiService::refusedLoginKeepsState_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("1003") << 400 << 1003 << "Терминал с таким uuid уже зарегистрирован в системе";
    QTest::newRow("1007") << 400 << 1007 << "Версия программы устарела, обновите программу";
    // Without a cloud code there is no cloud text to show, so the message is the one for Qt's own
    // error, and Qt reports status 403 as ContentAccessDenied.
    QTest::newRow("403 without a cloud code")
        << 403 << 0 << NetworkException(QNetworkReply::ContentAccessDenied, 1, {}).message();
}

// A refusal is an answer, so it is no reason to go offline: the caller gets the error, no signal
// is sent, and the point stays online but not logged in.
void TestVTApiService::refusedLoginKeepsState()
{
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, message);
    Point point(m_cloud->host());
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"status", status}, {"code", code}});
    QSignalSpy logged(point.service.get(), &IPointService::logged);
    QSignalSpy errors(point.service.get(), &IService::error);
    const Outcome login = outcomeOf(point.service->requestToken("demo"));
    QCOMPARE(login.kind, QStringLiteral("vtapi"));
    QCOMPARE(login.message, message);
    QCOMPARE(logged.size(), 0);
    QCOMPARE(errors.size(), 0);
    QVERIFY(point.env.isOnline.get());
    QVERIFY(!point.service->isLogged());
    QVERIFY(!point.service->isCheckingOnline());

    // A registration the cloud refuses goes to the caller the same way.
    QVERIFY(outcomeOf(point.service->requestRegistration("fresh-point")).ok);
    const Outcome again = outcomeOf(point.service->requestRegistration("fresh-point"));
    QCOMPARE(again.cloudCode, 1003);
    QCOMPARE(logged.size(), 0);
    QVERIFY(point.env.isOnline.get());
}

// With a limit of 3, failures one and two leave the point online and the third takes it offline. A
// check that gets through brings it back and sets the count to 0.
void TestVTApiService::errorLimitAndOnlineCheck()
{
    Point point(m_cloud->host());
    TermianlConfig config;
    config.max_api_error = 3;
    config.check_online_timeout = 1000;
    point.env.terminalConfig.set(config);
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    // Created after the login, so a signal seen here could only come from the online check.
    QSignalSpy logged(point.service.get(), &IPointService::logged);

    m_cloud->addFault({{"path", "/terminal/v1/sync-off"}, {"kind", "empty500"}});
    for (int failed = 1; failed <= 2; ++failed) {
        QVERIFY(!outcomeOf(point.service->requestSyncOff()).ok);
        // Waits, since the count may change only after the future has finished.
        QTRY_COMPARE(point.service->apiErrorCount(), failed);
        QVERIFY(point.env.isOnline.get());
        QVERIFY(!point.service->isCheckingOnline());
    }
    // The check cannot get through while the cloud refuses tokens.
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "empty500"}});
    QVERIFY(!outcomeOf(point.service->requestSyncOff()).ok);
    QTRY_VERIFY(!point.env.isOnline.get());
    QVERIFY(point.service->isCheckingOnline());
    QCOMPARE(point.service->onlineCheckInterval(), 1000);
    // Longer than the 1000 ms interval, so a check has had time to go out and fail.
    QTest::qWait(1500);
    QVERIFY(!point.env.isOnline.get()); // a failed check is silent

    // Lifts the faults on both paths; the next check can then get its token.
    m_cloud->clearFaults();
    QTRY_VERIFY_WITH_TIMEOUT(point.env.isOnline.get(), 30000);
    QCOMPARE(point.service->apiErrorCount(), 0);
    QVERIFY(!point.service->isCheckingOnline());
    QCOMPARE(logged.size(), 0); // a check starts no sync
}

void TestVTApiService::outageGoesOfflineAtTheTenthFailure_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("cloud stopped: refused") << "stopped";
    QTest::newRow("cloud silent: time-outs") << "silent";
}

// The cloud goes away under a point that syncs every second: each failed exchange counts, the
// point stays online through the ninth and goes offline at the tenth (the default limit), and a
// replay that had nothing to send never logs a success meanwhile.
void TestVTApiService::outageGoesOfflineAtTheTenthFailure()
{
    QFETCH(QString, cause);
    // The sync service needs a journal to read. No entries are added to it here, so the exchanges
    // have nothing to send.
    TempDatabase db;
    QVERIFY(JournalFixture::applySchema(db));
    CloudSimulatorProcess cloud;
    QVERIFY(cloud.isRunning());
    Point point(cloud.host());
    SyncConfig config;
    // The shortest period allowed, so that ten failures come within a reasonable time.
    config.http_sync_ms = BackSyncDBService::MinPeriodMs;
    point.env.syncConfig.set(config);
    BackSyncDBService sync(&point.api, &point.env);
    // Signs in while the cloud still answers; the outage has to hit a point that is online.
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    QVERIFY(point.env.isOnline.get());
    // No terminal settings are given here, so the rest of the test relies on this default.
    QCOMPARE(point.env.terminalConfig.get().max_api_error, 10);

    // The hook below captures nothing and can reach these only because they are static. The mutex
    // covers log lines from other threads, and the list is cleared because it survives from one
    // row to the next.
    static QMutex lock;
    static QStringList lines;
    lines.clear();
    // Installed after the login, so the lines collected belong to the outage.
    Logger::writeToDb = [](const QString &message, const char *, const char *, int, int) {
        QMutexLocker locked(&lock);
        lines.append(message);
    };
    // Also runs when a check fails halfway, so later tests do not go on writing into this list.
    const auto restoreLog = qScopeGuard([] { Logger::writeToDb = nullptr; });

    if (cause == "stopped") {
        cloud.stop();
    } else {
        AsyncHttpReply::setTimeoutOverride(300);
        cloud.addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "silent"}});
    }
    QSignalSpy failed(&point.api, &VTAPI::errorRequest);
    // Taken at the moment the state changes, since more failures may be counted before the wait
    // below notices it. It stays -1 if the change never comes.
    int countWhenOffline = -1;
    connect(&point.env.isOnline, &PrivateEnvVariable::changed, this,
            [&] { countWhenOffline = point.service->apiErrorCount(); });
    // Started once the cloud is already gone, so that no exchange succeeds first.
    sync.run();

    QTRY_VERIFY_WITH_TIMEOUT(!point.env.isOnline.get(), 120000);
    QCOMPARE(countWhenOffline, 10);
    QVERIFY(failed.size() >= 10);
    QVERIFY(point.service->isCheckingOnline());
    // Stopped before the mutex is taken: a line logged from this thread while the test holds the
    // lock would block for good, as QMutex is not recursive.
    sync.stop();
    QMutexLocker locked(&lock);
    QVERIFY(!lines.filter("[SYNC][HTTP] op=sent status=error").isEmpty());
    QCOMPARE(lines.filter("status=ok"), QStringList());
}

void TestVTApiService::onlineCheckSkippedWhileOneWaits()
{
    Point point(m_cloud->host());
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    // The check asks for a token on the same path as the login, so the login's request must not be
    // counted.
    m_cloud->clearRequests();
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "delay"}, {"ms", 800}});
    // Called by name through the meta-object. The service lives in this thread, so each call runs
    // directly and not through the event queue.
    const auto check = [&] { QMetaObject::invokeMethod(point.service.get(), "checkOnline"); };
    // No event runs between them: the first is surely still waiting when the others come.
    check();
    check();
    check();
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud->requests("/oauth/token").size(), 1, 30000);
    QTest::qWait(1500); // past the delay: no request was queued behind the first
    QCOMPARE(m_cloud->requests("/oauth/token").size(), 1);
    // Once the first has its answer (a busy machine may take longer), a check goes out again.
    QVERIFY(QTest::qWaitFor(
        [&] {
            check();
            return m_cloud->requests("/oauth/token").size() == 2;
        },
        30000));
}

// stop() signs the point out: neither a check that was on its way when it did nor a failed
// request afterwards brings it back online, starts a check or gives the client a token again,
// and no request goes to the point it was signed in to; the next login signs in as before.
void TestVTApiService::signOutEndsTheOnlineCheck()
{
    // Long enough for the test to sign out while the check is still waiting for its answer.
    constexpr int kDelayMs = 4000;
    Point point(m_cloud->host());
    TermianlConfig config;
    // One failed request is enough to go offline and start the check.
    config.max_api_error = 1;
    config.check_online_timeout = 1000;
    point.env.terminalConfig.set(config);
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    QVERIFY(point.api.hasAccessToken());

    m_cloud->addFault({{"path", "/terminal/v1/sync-off"}, {"kind", "empty500"}});
    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "delay"}, {"ms", kDelayMs}});
    // From here on, the counts cover one sync-off and one token request, without the login's.
    m_cloud->clearRequests();
    QVERIFY(!outcomeOf(point.service->requestSyncOff()).ok);
    QTRY_VERIFY(!point.env.isOnline.get());
    // A check waits for its answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud->requests("/oauth/token").size(), 1, 30000);
    QVERIFY(!point.env.isOnline.get());

    point.service->stop();
    QVERIFY(!point.service->isLogged());
    QVERIFY(!point.api.hasAccessToken());
    // Fails without being sent: the count of sync-off requests on the next line is still 1, from
    // the call before stop().
    QVERIFY(!outcomeOf(point.service->requestSyncOff()).ok);
    QCOMPARE(m_cloud->requests("/sync-off").size(), 1);
    // Past the delayed answer, and a few check intervals.
    QTest::qWait(kDelayMs + 2000);
    QVERIFY(!point.env.isOnline.get());
    QVERIFY(!point.api.hasAccessToken());
    QVERIFY(!point.service->isCheckingOnline());
    // Neither the failure before stop() nor the one after it is left in the count.
    QCOMPARE(point.service->apiErrorCount(), 0);
    QCOMPARE(m_cloud->requests("/oauth/token").size(), 1);

    m_cloud->clearFaults();
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    QVERIFY(point.env.isOnline.get());
    QVERIFY(point.service->isLogged());
    QVERIFY(point.api.hasAccessToken());
}

void TestVTApiService::settingsFollowTheEnvironment()
{
    // Built by hand and not as a Point, whose constructor sets the client's host itself and would
    // hide whether the service passes changes on.
    AppEnv env;
    VTAPI api;
    VTApiService service(&env, &api);
    QCOMPARE(api.host(), VTAPI::defaultHost()); // nothing copied at construction
    env.host.set("10.1.1.1:8443");
    env.useHttps.set(false);
    env.ignoreSslError.set(true);
    QCOMPARE(api.host(), QStringLiteral("10.1.1.1:8443"));
    QCOMPARE(api.scheme(), QStringLiteral("http"));
    QVERIFY(api.ignoresSslErrors());
    // A direct call reaches the client too, and replaces the http that came from the environment.
    service.useHttps(true);
    QCOMPARE(api.scheme(), QStringLiteral("https"));
}

void TestVTApiService::warehouseKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expand");
    QTest::newRow("writeoff") << "writeoff" << "/terminal/v1/warehouse/writeoffs" << "createdBy,warehouseWriteoffItems";
    QTest::newRow("invoice") << "invoice" << "/terminal/v1/warehouse/invoices" << "createdBy,warehouseInvoiceItems";
    QTest::newRow("inventory") << "inventory" << "/terminal/v1/warehouse/inventories" << "createdBy,warehouseInventoryItems";
    // The kind is matched exactly. An unknown one is not refused locally: the request goes to the
    // bare API path without an expand list.
    QTest::newRow("capital letter") << "Invoice" << "/terminal/v1" << "";
    QTest::newRow("plural") << "invoices" << "/terminal/v1" << "";
}

void TestVTApiService::warehouseKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFETCH(QString, expand);
    Point point(m_cloud->host());
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    m_cloud->clearRequests();
    // The outcome is left aside, since for unknown kinds only the request that was sent matters.
    outcomeOf(point.service->requestGet(kind));
    const QJsonArray seen = m_cloud->requests();
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0]["path"].toString(), path);
    const QUrlQuery query(seen[0]["query"].toString());
    // Decoded in full, so the comparison holds whether the comma was sent as it is or
    // percent-encoded.
    QCOMPARE(query.queryItemValue("expand", QUrl::FullyDecoded), expand);
    if (!expand.isEmpty())
        QCOMPARE(query.queryItemValue("per_page"), QStringLiteral("100"));
}

void TestVTApiService::sendDbUploadsAConsistentCopy()
{
    TempDatabase db;
    QVERIFY(db.execAll({"CREATE TABLE note (id INTEGER, text TEXT)", "INSERT INTO note VALUES (1, 'kept')"}));
    Point point(m_cloud->host());
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    // Must exist before the listing below: QTemporaryDir names its folder after the application,
    // so this one matches the pattern too and has to be in both lists.
    QTemporaryDir dir;
    const QStringList ours{QCoreApplication::applicationName() + "-*"};
    const QStringList before = QDir::temp().entryList(ours, QDir::Dirs | QDir::NoDotAndDotDot);

    QVERIFY(outcomeOf(point.service->requestSendDb()).ok);
    const QJsonArray uploads = m_cloud->uploads();
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads[0]["type"].toString(), QStringLiteral("db"));
    QCOMPARE(uploads[0]["filename"].toString(), QStringLiteral("point.db"));

    // The copy is a whole database with the rows, and it is gone afterwards.
    QFile copy(dir.filePath("copy.db"));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(QByteArray::fromBase64(uploads[0]["content_base64"].toString().toLatin1()));
    copy.close();
    {
        QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "copy");
        check.setDatabaseName(copy.fileName());
        QVERIFY(check.open());
        QSqlQuery q(check);
        QVERIFY(q.exec("SELECT text FROM note") && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("kept"));
    }
    QSqlDatabase::removeDatabase("copy");
    // Waits, since the folder of the copy may be removed a little after the future finishes.
    QTRY_COMPARE(QDir::temp().entryList(ours, QDir::Dirs | QDir::NoDotAndDotDot), before);
}

void TestVTApiService::callbacksGetPlainValues()
{
    Point point(m_cloud->host());
    QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
    QJSEngine engine;
    engine.globalObject().setProperty("calls", engine.newArray());
    // Stores the arguments of a call as one array, so a test sees how many were passed as well as
    // their values.
    const QJSValue record = engine.evaluate("(function() { calls.push(Array.prototype.slice.call(arguments)); })");
    QVERIFY(record.isCallable());
    const auto calls = [&engine] { return engine.globalObject().property("calls").toVariant().toList(); };

    point.service->pingCluster(record);
    QTRY_COMPARE(calls().size(), 1);
    const QVariantList ping = calls()[0].toList();
    QCOMPARE(ping.size(), 2);
    QCOMPARE(ping[0].toBool(), false);
    QVERIFY(ping[1].toInt() >= 0);

    // The database that sendDb() uploads; it has to stay open for both calls below.
    TempDatabase db;
    point.service->sendDb(record);
    QTRY_COMPARE(calls().size(), 2);
    // Success calls back with no arguments at all, while a failure passes two texts, as the third
    // call shows.
    QCOMPARE(calls()[1].toList().size(), 0);

    AsyncHttpReply::setTimeoutOverride(300);
    m_cloud->addFault({{"path", "/terminal/v1/uploads/db"}, {"kind", "silent"}});
    QSignalSpy counted(&point.api, &VTAPI::errorRequest);
    point.service->sendDb(record);
    QTRY_COMPARE(calls().size(), 3);
    QCOMPARE(calls()[2].toList(),
             QVariantList({QStringLiteral("Время ожидания подключения к серверу истекло"), QString()}));
    // A time-out is reported once by the client and counted once by the service, even though a
    // callback received it.
    QCOMPARE(counted.size(), 1);
    QCOMPARE(point.service->apiErrorCount(), 1);
}

void TestVTApiService::secretsStayOutOfLogs()
{
    // Starts from an empty log, so the rows read at the end come from this run.
    QFile::remove(LogWriter::databasePath());
    ConsoleAndDbLog log(nullptr);
    log.run();
    ILogService::lvlToWrite = 0;
    QByteArray console;
    {
        StdoutCapture capture;
        Point point(m_cloud->host());
        std::atomic<qint64> now{QDateTime::currentSecsSinceEpoch()};
        // Moving this clock forward makes the token expire without a wait.
        point.api.setClock([&now] { return now.load(); });
        QVERIFY(outcomeOf(point.service->requestToken("demo")).ok);
        now += 7200; // refresh before the next call
        QVERIFY(outcomeOf(point.service->requestSyncOff()).ok);
        // A good status with no token in the body. This and the failures that follow are there for
        // what they write to the log, so their outcomes are not checked.
        m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "raw"}, {"status", 200}, {"body", "{}"}, {"times", 1}});
        outcomeOf(point.service->requestToken("demo"));
        m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "encoding"}, {"encoding", "br"}, {"times", 1}});
        outcomeOf(point.api.requestSyncDB({}, 0));
        m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"code", 1007}, {"times", 1}});
        outcomeOf(point.service->requestToken("demo"));
        outcomeOf(point.service->requestToken("demo/" + kSupported));
        // Work still in the pool could print after the capture has ended, and its output would
        // escape the search.
        QThreadPool::globalInstance()->waitForDone();
        console = capture.take();
    }
    // Once more, now that the Point is destroyed, so that pending log rows are in the database
    // before it is read.
    QThreadPool::globalInstance()->waitForDone();

    // "Bearer" is searched for as well, which catches a printed authorization header even if the
    // token in it is cut or masked.
    QStringList secrets{kTerminal, kSupported, "Bearer"};
    for (const QJsonValue &r : m_cloud->requests()) {
        const QString authorization = r["headers"]["authorization"].toString();
        // Skips the seven characters of "Bearer ", so "Bearer abc" gives "abc" and a token logged
        // without its prefix is found too.
        if (!authorization.isEmpty())
            secrets.append(authorization.mid(7));
        for (const char *member : {"access_token", "refresh_token"}) {
            const QString value = r["body"][member].toString();
            if (!value.isEmpty())
                secrets.append(value);
        }
    }
    // Three entries are there from the start, so this proves that at least one real token was
    // collected and the search below means something.
    QVERIFY(secrets.size() > 3);
    QSqlQuery rows(ThreadStorage::instance()->logDatabase());
    // File and function are joined to the message, so a secret in any of the three columns is
    // found.
    QVERIFY(rows.exec("SELECT message || ' ' || file || ' ' || function FROM logs"));
    QStringList stored;
    while (rows.next())
        stored.append(rows.value(0).toString());
    QVERIFY(!stored.isEmpty()); // the failures above were logged
    const QString all = stored.join('\n') + QString::fromLocal8Bit(console);
    for (const QString &secret : secrets)
        QVERIFY2(!all.contains(secret), qPrintable(secret));
}

// A core application without a GUI is enough for the event loop. The include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVTApiService)
#include "tst_vtapiservice.moc"
