#include "appenv.h"
#include "appservices.h"
#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "flows/auth/authdomainflow.h"
#include "flows/auth/authqrflow.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "models/syncmodel.h"
#include "models/usermodel.h"
#include "repos/envrepo.h"
#include "services/db/dbservice.h"
#include "services/env/configs/waiterconfig.h"
#include "services/env/envservice.h"
#include "services/logs/logservice.h"
#include "services/logs/logwriter.h"
#include "services/syncdb/asynchttpreply.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/vtapiservice.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kTerminal = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

struct LoggedLine
{
    QString text;
    QString file;
    int level;
};

// Lines written through the logger while the capture lives (any thread).
struct LogCapture
{
    static inline QMutex mutex;
    static inline QList<LoggedLine> lines;
    LogCapture()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
        Logger::writeToDb = [](const QString &message, const char *file, const char *, int, int level) {
            QMutexLocker lock(&mutex);
            lines.append({message, QString::fromLatin1(file), level});
        };
    }
    ~LogCapture() { Logger::writeToDb = nullptr; }
    static QList<LoggedLine> take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }
};

// A loopback port nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QStringList texts(const QList<QJSValue> &list)
{
    QStringList out;
    for (const QJSValue &value : list)
        out << (value.isBool() ? QStringLiteral("<%1>").arg(value.toBool() ? "true" : "false") : value.toString());
    return out;
}

// The machine's network as the waiter link sees it: one address, and one reachable server.
QList<QString> testAddresses()
{
    return {QStringLiteral("192.0.2.10")};
}

QString testResolver(const QList<QString> &hosts)
{
    return hosts.contains(QStringLiteral("192.0.2.7")) ? QStringLiteral("192.0.2.7") : QString();
}

// One terminal: point.db made by the database service in a folder of its own, the
// environment and the point service against the given cloud host.
struct Point
{
    QTemporaryDir dir;
    std::unique_ptr<DBService> db;
    AppEnv env;
    VTAPI api;
    std::unique_ptr<VTApiService> pointService;
    AppServices services;

    explicit Point(const QString &host)
    {
        db = std::make_unique<DBService>(DBService::DatabaseFile{dir.filePath(QStringLiteral("point.db"))});
        db->setFailureReporter(nullptr);
        db->run();
        env.terminalUuid.set(kTerminal);
        env.useHttps.set(false);
        env.host.set(host);
        pointService = std::make_unique<VTApiService>(&env, &api);
        api.useHttps(false);
        api.setHost(host);
        services.dbService = db.get();
        services.pointService = pointService.get();
    }

    // Runs a flow by key and waits for its answer with the event loop running.
    QList<QJSValue> dispatch(const QString &key, const QJsonObject &args)
    {
        std::unique_ptr<IFlow> flow(FlowFactory::create(key, &env, services, args));
        QFuture<QList<QJSValue>> future = flow->run();
        if (!waitForFuture(future, 20000))
            return {QJSValue(QStringLiteral("<no answer>"))};
        QCoreApplication::sendPostedEvents();
        return future.result();
    }

    int count(const QString &sql) const
    {
        QSqlQuery q(db->connection());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }

    QString configValue(const QString &key) const
    {
        QSqlQuery q(db->connection());
        q.prepare(QStringLiteral("SELECT value FROM config WHERE key = ?"));
        q.addBindValue(key);
        return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }
};


// Staff and shifts for the PIN logins: Anna (1234) with two personal shifts under the newest
// general shift and one under an older one; Boris inactive, Clara deleted, Dan and Eva sharing
// a PIN (Dan first), Fay without a PIN.
void addStaff(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    for (const char *sql : {
             "INSERT INTO user_general (id, firstname, pin, is_active, deleted_at, updated_at) VALUES"
             " (1, 'Anna', '1234', 1, NULL, 5), (2, 'Boris', '5678', 0, NULL, 5), (3, 'Clara', '4321', 1, 100, 5),"
             " (4, 'Dan', '2468', 1, NULL, 5), (5, 'Eva', '2468', 1, NULL, 5), (6, 'Fay', '', 1, NULL, 5)",
             "INSERT INTO shift (uuid, parent_uuid, type, number, user_id, created_at, closed_at) VALUES"
             " ('g-old', NULL, 'general', 1, 1, 10, 20), ('g-1', NULL, 'general', 2, 1, 30, NULL),"
             " ('p-old', 'g-old', 'personal', 1, 1, 15, 19), ('p-1a', 'g-1', 'personal', 1, 1, 31, 33),"
             " ('p-1b', 'g-1', 'personal', 2, 1, 35, NULL), ('p-dan-old', 'g-old', 'personal', 1, 4, 16, 18)",
         }) {
        QVERIFY2(q.exec(QString::fromUtf8(sql)), qPrintable(q.lastError().text()));
    }
}

// point.db holds the point `domain`: its stored domain, one of its orders and an unsent change.
void holdPoint(const QSqlDatabase &db, const QString &domain)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO config (key, value, updated_at) VALUES ('domain', ?, 1)"));
    q.addBindValue(domain);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    QVERIFY(q.exec("INSERT INTO `order` (uuid, number) VALUES ('o-held', '7')"));
    QVERIFY(q.exec("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES ('s-held', 'o-held', 'order', '{}', 0)"));
}

// The order the point `domain` holds in the cloud under `number`; empty when it holds none.
QJsonObject cloudOrder(CloudSimulatorProcess &cloud, const QString &domain, const QString &number)
{
    for (const QJsonValue &row : cloud.rows(domain, QStringLiteral("order"))) {
        if (row.toObject().value(QStringLiteral("number")).toString() == number)
            return row.toObject();
    }
    return {};
}

Shift shiftNamed(const QString &uuid)
{
    Shift shift;
    shift.uuid = uuid;
    shift.updated_at = 1;
    return shift;
}

} // namespace

class TestAuthFlows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void domainLogin_data();
    void domainLogin();
    void supportLoginKeepsThePointOnly_data();
    void supportLoginKeepsThePointOnly();
    void qrLogin_data();
    void qrLogin();
    void demonstrationTwice();
    void pinLogin_data();
    void pinLogin();
    void pinLoginAgainAsTheSameUser();
    void initUser_data();
    void initUser();
    void resetEmptiesTheTerminal();
    void resetFailureLeavesTheDatabase();
    void tokenRefusedByThePoint_data();
    void tokenRefusedByThePoint();
    void dataOfAnotherPointStayTheirs_data();
    void dataOfAnotherPointStayTheirs();
    void confirmedRemovalForAnotherPoint_data();
    void confirmedRemovalForAnotherPoint();
    void removalOnTheSignInPageSendsTheHeldJournalFirst_data();
    void removalOnTheSignInPageSendsTheHeldJournalFirst();
    void heldJournalSentBeforeTheQuestionLeavesNoSignIn();

private:
    // The data folder of this process (logs.db among others): copies of this test run at once.
    QTemporaryDir m_home;
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
};

void TestAuthFlows::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    WaiterConfig::setNetworkFunctions(&testAddresses, &testResolver);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
    QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
    QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
}

void TestAuthFlows::init()
{
    m_cloud->reset();
    m_cloud->clearFaults();
    m_cloud->clearRequests();
}

void TestAuthFlows::cleanup()
{
    AsyncHttpReply::failPending();
}

void TestAuthFlows::domainLogin_data()
{
    QTest::addColumn<QString>("held");       // the environment's domain before the dispatch
    QTest::addColumn<QString>("typed");      // the "domain" argument
    QTest::addColumn<QString>("cloud");      // what the cloud knows or does
    QTest::addColumn<QStringList>("answer"); // <false> for a boolean false
    QTest::addColumn<QString>("stored");     // the config row "domain"
    QTest::addColumn<bool>("locked");
    QTest::addColumn<int>("logged");         // the point service's logged()
    QTest::addColumn<QString>("envDomain");  // the environment's domain afterwards
    QTest::addColumn<QString>("logLine");    // the flow's own log line, empty for none

    const QStringList failurePair{"Не удалось подключиться к серверу.", "Работа в режиме онлайн невозможна."};
    const QString noRow = QStringLiteral("<no row>");
    const QString line = QStringLiteral("[FLOW][AUTHDOMAIN] status=error msg=");

    QTest::newRow("held, token") << "demo" << "demo" << "" << QStringList{"<false>"} << "demo" << true << 1
                                 << "demo" << "";
    // The typed domain is the point from now on: stored and held in place of the other.
    QTest::newRow("held, token for another typed domain")
        << "bar" << "demo" << "" << QStringList{"<false>"} << "demo" << true << 1 << "demo" << "";
    // The domain has one case from the sign-in on, whatever case it is typed in.
    QTest::newRow("held, token for a domain typed with capitals")
        << "demo" << "DeMo" << "" << QStringList{"<false>"} << "demo" << true << 1 << "demo" << "";
    // The point knows the terminal (1003 to the registration that follows): its refusal stands.
    QTest::newRow("held, cloud refuses a terminal it knows")
        << "demo" << "demo" << "registered before, token refused" << QStringList{"Требуется авторизация", "Domain blocked"}
        << noRow << false << 0 << "demo" << line + "\"Требуется авторизация\"";
    QTest::newRow("held, no answer: offline") << "demo" << "demo" << "closed" << QStringList{"<false>"} << "demo"
                                              << true << 1 << "demo" << "";
    QTest::newRow("held, token but the config write fails")
        << "demo" << "demo" << "config fails" << failurePair << noRow << false << 1 << "demo" << "";
    // A typo in a support text changes nothing and asks nothing.
    QTest::newRow("held, support text without a uuid")
        << "demo" << "demo/" << "" << QStringList{"Не указан терминал", "После «/» укажите uuid терминала, от имени которого работает поддержка"}
        << noRow << false << 0 << "demo" << line + "\"Не указан терминал\"";
    QTest::newRow("held, support text whose uuid is a word")
        << "demo" << "demo/xyz" << "" << QStringList{"Некорректный uuid терминала", "После «/» укажите uuid терминала, от имени которого работает поддержка"}
        << noRow << false << 0 << "demo" << line + "\"Некорректный uuid терминала\"";
    QTest::newRow("held, domain text refused before asking")
        << "demo" << "a.b" << "" << QStringList{"Некорректный домен", "Домен может содержать только латинские буквы, цифры и дефис, не длиннее 63 символов"}
        << noRow << false << 0 << "demo" << line + "\"Некорректный домен\"";

    QTest::newRow("none held, registration accepted")
        << "" << "bar" << "" << QStringList{"Запрос на регистрацию отправлен"} << noRow << false << 0 << "" << "";
    QTest::newRow("none held, registration waits for approval")
        << "" << "bar" << "pending" << QStringList{"Запрос на регистрацию отправлен"} << noRow << false << 0 << ""
        << "";
    QTest::newRow("none held, 1002") << "" << "bar" << "requested before" << QStringList{"Запрос на регистрацию уже отправлен"}
                                     << noRow << false << 0 << "" << line + "\"Запрос на регистрацию уже отправлен\"";
    // Already registered: the domain is taken and the login follows in the same dispatch.
    QTest::newRow("none held, 1003 then token") << "" << "bar" << "registered before" << QStringList{"<false>"}
                                                << "bar" << true << 1 << "bar" << "";
    QTest::newRow("none held, 1003 then token, typed with capitals")
        << "" << "Bar" << "registered before" << QStringList{"<false>"} << "bar" << true << 1 << "bar" << "";
    QTest::newRow("none held, 1003 then a refused token")
        << "" << "bar" << "registered before, token refused" << QStringList{"Требуется авторизация", "Domain blocked"}
        << noRow << false << 0 << "bar" << line + "\"Требуется авторизация\"";
    QTest::newRow("none held, no answer") << "" << "bar" << "closed" << QStringList{"Cервер отказал в подключении"}
                                          << noRow << false << 0 << "" << line + "\"Cервер отказал в подключении\"";
    // An empty domain is refused before any request, so it can never loop on 1003.
    QTest::newRow("none held, empty domain") << "" << "" << "" << QStringList{"Некорректный домен"} << noRow << false
                                             << 0 << "" << line + "\"Некорректный домен\"";
}

void TestAuthFlows::domainLogin()
{
    QFETCH(QString, held);
    QFETCH(QString, typed);
    QFETCH(QString, cloud);
    QFETCH(QStringList, answer);
    QFETCH(QString, stored);
    QFETCH(bool, locked);
    QFETCH(int, logged);
    QFETCH(QString, envDomain);
    QFETCH(QString, logLine);

    const QString host = cloud == QLatin1String("closed") ? QStringLiteral("127.0.0.1:%1").arg(closedPort())
                                                          : m_cloud->host();
    Point point(host);
    point.env.domain.set(held);
    if (cloud.endsWith(QLatin1String("token refused"))) {
        m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"status", 403}, {"code", 0},
                           {"message", "Domain blocked"}});
    }
    if (cloud == QLatin1String("config fails")) {
        QSqlQuery(point.db->connection())
            .exec(QStringLiteral("CREATE TRIGGER refuse_domain BEFORE INSERT ON config WHEN NEW.key = 'domain' "
                                 "BEGIN SELECT RAISE(ABORT, 'config refused'); END"));
    }
    if (cloud == QLatin1String("pending") || cloud == QLatin1String("requested before"))
        m_cloud->settings({{"approve_registrations", false}});
    if (cloud == QLatin1String("requested before") || cloud.startsWith(QLatin1String("registered before"))) {
        auto api = clientFor(m_cloud->host());
        QVERIFY(outcomeOf(api->requestRegistration(typed, kTerminal)).ok);
    }
    QSignalSpy loggedSpy(point.pointService.get(), &IPointService::logged);
    LogCapture log;

    const QList<QJSValue> result = point.dispatch(QStringLiteral("auth_domain"), {{"domain", typed}});
    QCOMPARE(texts(result), answer);
    QCOMPARE(point.configValue(QStringLiteral("domain")), stored);
    QCOMPARE(point.env.domain.isLocked(), locked);
    QCOMPARE(point.env.host.isLocked(), locked);
    QCOMPARE(point.env.terminalUuid.isLocked(), locked);
    QCOMPARE(loggedSpy.size(), logged);
    QCOMPARE(point.env.domain.get(), envDomain);
    // No row is a support login the cloud accepts: the journal stays on.
    QVERIFY(!point.env.isSupportMode.get());
    QVERIFY(!point.env.syncModel->isReadOnly());

    QList<LoggedLine> lines;
    for (const LoggedLine &l : LogCapture::take()) {
        if (l.file == QLatin1String("authdomainflow.cpp"))
            lines << l;
    }
    if (logLine.isEmpty()) {
        QCOMPARE(lines.size(), 0);
    } else {
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].text, logLine);
        QCOMPARE(lines[0].level, 3);
    }
}

void TestAuthFlows::supportLoginKeepsThePointOnly_data()
{
    QTest::addColumn<QString>("held");  // the environment's domain before the dispatch
    QTest::addColumn<QString>("typed"); // the domain part of the support text
    QTest::newRow("held, token") << "demo" << "demo";
    QTest::newRow("another point held, token") << "bar" << "demo";
    QTest::newRow("held, typed with capitals") << "demo" << "DeMo";
    QTest::newRow("none held, 1003 then token") << "" << "demo";
}

// Support signs in as another terminal: that terminal and the read-only journal last this run,
// while the point's domain alone is stored and held, so that a restart is this terminal again
// and the topics and handshakes that name the point stay valid meanwhile.
void TestAuthFlows::supportLoginKeepsThePointOnly()
{
    QFETCH(QString, held);
    QFETCH(QString, typed);
    const QString other = QStringLiteral("5D0C1A52-7E21-4C3B-9A40-000000000002");
    Point point(m_cloud->host());
    point.env.domain.set(held);
    if (held.isEmpty()) {
        // The demonstration point registers at once: the flow's registration then meets 1003.
        auto api = clientFor(m_cloud->host());
        QVERIFY(outcomeOf(api->requestRegistration(QStringLiteral("demo"), other)).ok);
    }

    const QList<QJSValue> result = point.dispatch(QStringLiteral("auth_domain"), {{"domain", typed + '/' + other}});
    QCOMPARE(texts(result), QStringList{"<false>"});
    QCOMPARE(point.configValue(QStringLiteral("domain")), QStringLiteral("demo"));
    QCOMPARE(point.env.domain.get(), QStringLiteral("demo"));
    QVERIFY(point.env.domain.isLocked());
    QVERIFY(point.env.isSupportMode.get());
    QCOMPARE(point.env.terminalUuid.get(), other);
    QVERIFY(point.env.syncModel->isReadOnly());
}

void TestAuthFlows::qrLogin_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<int>("boundUser");      // user_id of the environment's waiter link before
    QTest::addColumn<QString>("database");   // what point.db holds before
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QString>("stored");     // the config row "waiter-config"
    QTest::addColumn<QString>("waiterHost"); // the environment's waiter link afterwards
    QTest::addColumn<int>("waiterUser");
    QTest::addColumn<int>("demoRows");       // demonstration rows present afterwards
    QTest::addColumn<bool>("bound");         // terminal uuid locked, logged() once

    const QString noRow = QStringLiteral("<no row>");
    const QString failed = QStringLiteral("Не удалось подключиться к серверу.");
    const QStringList noServer{failed, "Проверте настройки сети!"};
    const QStringList refused{failed, "Демонстрационный режим доступен только на пустой базе"};

    QTest::newRow("demonstration") << QJsonObject{{"host_ip", "demodata"}} << 0 << "" << QStringList{"<false>"}
                                   << noRow << "demodata" << 1 << 11 << true;
    QTest::newRow("demonstration, blanks around the word")
        << QJsonObject{{"host_ip", "  demodata\t"}, {"user_id", 7}} << 0 << "" << QStringList{"<false>"} << noRow
        << "demodata" << 1 << 11 << true;
    QTest::newRow("the word in other letter case is a host") << QJsonObject{{"host_ip", "DemoData"}} << 0 << ""
                                                             << noServer << noRow << "" << 0 << 0 << false;
    QTest::newRow("demonstration refused: a real user") << QJsonObject{{"host_ip", "demodata"}} << 0 << "real user"
                                                        << refused << noRow << "" << 0 << 0 << false;
    QTest::newRow("demonstration refused: a real shift") << QJsonObject{{"host_ip", "demodata"}} << 0 << "real shift"
                                                         << refused << noRow << "" << 0 << 0 << false;
    QTest::newRow("demonstration, a statement fails")
        << QJsonObject{{"host_ip", "demodata"}} << 0 << "failing insert"
        << QStringList{failed, "*"} << noRow << "" << 0 << 0 << false;

    QTest::newRow("server, user given") << QJsonObject{{"host_ip", "127.0.0.1"}, {"port", 3001}, {"user_id", 4}} << 0
                                        << "" << QStringList{"<false>"}
                                        << R"({"host_ip":"127.0.0.1","port":3001,"user_id":4})" << "127.0.0.1" << 4
                                        << 0 << true;
    QTest::newRow("server, no user: host and port only")
        << QJsonObject{{"host_ip", "localhost"}, {"user_id", 0}} << 0 << "" << QStringList{"<false>"}
        << R"({"host_ip":"localhost","port":3000})" << "localhost" << 0 << 0 << true;
    QTest::newRow("server, a user already bound: row kept")
        << QJsonObject{{"host_ip", "192.0.2.7"}, {"user_id", 4}} << 9 << "" << QStringList{"<false>"} << noRow
        << "192.0.2.7" << 4 << 0 << true;
    QTest::newRow("server from the address list") << QJsonObject{{"ip_hosts", QJsonArray{"198.51.100.1", "192.0.2.7"}}}
                                                   << 0 << "" << QStringList{"<false>"}
                                                   << R"({"host_ip":"192.0.2.7","port":3000})" << "192.0.2.7" << 0
                                                   << 0 << true;
    QTest::newRow("server outside every subnet: the list is not consulted")
        << QJsonObject{{"host_ip", "198.51.100.1"}, {"ip_hosts", QJsonArray{"192.0.2.7"}}} << 0 << "" << noServer
        << noRow << "" << 0 << 0 << false;
}

void TestAuthFlows::qrLogin()
{
    QFETCH(QJsonObject, args);
    QFETCH(int, boundUser);
    QFETCH(QString, database);
    QFETCH(QStringList, answer);
    QFETCH(QString, stored);
    QFETCH(QString, waiterHost);
    QFETCH(int, waiterUser);
    QFETCH(int, demoRows);
    QFETCH(bool, bound);

    Point point(m_cloud->host());
    if (boundUser) {
        WaiterConfig link;
        link.user_id = boundUser;
        point.env.waiterConfig.set(link);
    }
    QSqlQuery setup(point.db->connection());
    if (database == QLatin1String("real user"))
        QVERIFY(setup.exec("INSERT INTO user_general (id, firstname, lastname, pin, is_active) VALUES (1, 'Anna', 'K', '5555', 1)"));
    if (database == QLatin1String("real shift"))
        QVERIFY(setup.exec("INSERT INTO shift (uuid, type, number, created_at) VALUES ('s-7', 'general', 7, 5)"));
    if (database == QLatin1String("failing insert")) {
        QVERIFY(setup.exec("CREATE TRIGGER refuse_cash BEFORE INSERT ON payment_type WHEN NEW.type = 'cash' "
                           "BEGIN SELECT RAISE(ABORT, 'payment types are read-only'); END"));
    }
    const QString before = QString::number(point.count("SELECT count(*) FROM user_general")) + QLatin1Char('/')
        + QString::number(point.count("SELECT count(*) FROM shift"));
    QSignalSpy logged(point.pointService.get(), &IPointService::logged);
    QSignalSpy tables(&point.env, &AppEnv::tablesChanged);
    LogCapture log;

    const QList<QJSValue> result = point.dispatch(QStringLiteral("auth_qr"), args);
    QStringList got = texts(result);
    if (answer.value(1) == QLatin1String("*") && !got.value(1).isEmpty())
        got[1] = QStringLiteral("*"); // the database's own text
    QCOMPARE(got, answer);
    QCOMPARE(point.configValue(QStringLiteral("waiter-config")), stored);
    const WaiterConfig link = point.env.waiterConfig.get();
    QCOMPARE(link.host_ip, waiterHost);
    QCOMPARE(link.user_id, bound ? waiterUser : boundUser);
    QCOMPARE(point.env.terminalUuid.isLocked(), bound);
    QCOMPARE(logged.size(), bound ? 1 : 0);

    const int rows = point.count(
        "SELECT (SELECT count(*) FROM user_general WHERE id = 1 AND firstname = 'Demo')"
        " + (SELECT count(*) FROM hall WHERE uuid = 'demo-hall-uuid-1')"
        " + (SELECT count(*) FROM `table` WHERE uuid LIKE 'demo-table-uuid-%')"
        " + (SELECT count(*) FROM menu_category WHERE uuid = 'demo-cat-uuid-1')"
        " + (SELECT count(*) FROM menu WHERE uuid LIKE 'demo-menu-uuid-%')"
        " + (SELECT count(*) FROM payment_type WHERE id IN (1, 2))"
        " + (SELECT count(*) FROM shift WHERE uuid = 'demo-shift-uuid-1')");
    QCOMPARE(rows, demoRows);
    if (demoRows) {
        QCOMPARE(tables.size(), 1);
        QCOMPARE(tables[0][0].value<TableSet>(), TableSet({"shift", "order", "hall", "table"}));
        QSqlQuery pin(point.db->connection());
        QVERIFY(pin.exec("SELECT pin FROM user_general WHERE id = 1") && pin.next());
        QCOMPARE(pin.value(0).toString(), AuthQRFlow::demoPin());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}$")).match(AuthQRFlow::demoPin()).hasMatch());
    } else {
        QCOMPARE(tables.size(), 0);
        const QString after = QString::number(point.count("SELECT count(*) FROM user_general")) + QLatin1Char('/')
            + QString::number(point.count("SELECT count(*) FROM shift"));
        QCOMPARE(after, before);
    }
    // Failures write one critical line of their own.
    int flowLines = 0;
    for (const LoggedLine &l : LogCapture::take()) {
        if (l.file == QLatin1String("authqrflow.cpp")) {
            ++flowLines;
            QCOMPARE(l.level, 3);
            QVERIFY2(l.text.startsWith(QStringLiteral("[FLOW][AUTHQR] status=error ")), qPrintable(l.text));
        }
    }
    QCOMPARE(flowLines, bound ? 0 : 1);
}

void TestAuthFlows::demonstrationTwice()
{
    Point point(m_cloud->host());
    QSignalSpy waiterChanged(&point.env.waiterConfig, &PrivateEnvVariable::changed);
    QSignalSpy logged(point.pointService.get(), &IPointService::logged);
    for (int run = 0; run < 2; ++run)
        QCOMPARE(texts(point.dispatch(QStringLiteral("auth_qr"), {{"host_ip", "demodata"}})), QStringList{"<false>"});
    QCOMPARE(point.count("SELECT count(*) FROM user_general") + point.count("SELECT count(*) FROM shift")
                 + point.count("SELECT count(*) FROM menu"),
             5);
    QCOMPARE(waiterChanged.size(), 1);
    QCOMPARE(logged.size(), 2);
}

void TestAuthFlows::pinLogin_data()
{
    QTest::addColumn<QJsonValue>("code");
    QTest::addColumn<QString>("setup");       // "held g-old", "no shifts", "shift read fails" or ""
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<int>("user");            // the current user's id afterwards
    QTest::addColumn<QString>("general");     // the general shift's uuid afterwards
    QTest::addColumn<QString>("personal");    // the personal shift's uuid afterwards

    // Before each run the environment holds a personal shift "stale" of some earlier user.
    QTest::newRow("right code") << QJsonValue("1234") << "" << QStringList{"<false>"} << 1 << "g-1" << "p-1b";
    QTest::newRow("wrong code") << QJsonValue("9999") << "" << QStringList{"<true>"} << 0 << "" << "stale";
    QTest::newRow("empty code") << QJsonValue("") << "" << QStringList{"<true>"} << 0 << "" << "stale";
    QTest::newRow("no code") << QJsonValue() << "" << QStringList{"<true>"} << 0 << "" << "stale";
    QTest::newRow("a number is not a code") << QJsonValue(1234) << "" << QStringList{"<true>"} << 0 << "" << "stale";
    QTest::newRow("longer code") << QJsonValue("12345") << "" << QStringList{"<true>"} << 0 << "" << "stale";
    QTest::newRow("inactive user") << QJsonValue("5678") << "" << QStringList{"<true>"} << 0 << "" << "stale";
    QTest::newRow("deleted user") << QJsonValue("4321") << "" << QStringList{"<true>"} << 0 << "" << "stale";
    // The first of the two in the list wins; without a personal shift the stale one goes.
    QTest::newRow("shared code") << QJsonValue("2468") << "" << QStringList{"<false>"} << 4 << "g-1" << "";
    // A held general shift is used as it is, closed or not: no read.
    QTest::newRow("general shift held") << QJsonValue("1234") << "held g-old" << QStringList{"<false>"} << 1
                                        << "g-old" << "p-old";
    QTest::newRow("no general shift anywhere") << QJsonValue("1234") << "no shifts" << QStringList{"<false>"} << 1
                                               << "" << "";
    QTest::newRow("shift read fails") << QJsonValue("1234") << "shift read fails"
                                      << QStringList{"Синтаксическая ошибка SQL", "*"} << 1 << "" << "stale";
}

void TestAuthFlows::pinLogin()
{
    QFETCH(QJsonValue, code);
    QFETCH(QString, setup);
    QFETCH(QStringList, answer);
    QFETCH(int, user);
    QFETCH(QString, general);
    QFETCH(QString, personal);

    Point point(m_cloud->host());
    addStaff(point.db->connection());
    QSqlQuery q(point.db->connection());
    if (setup == QLatin1String("held g-old"))
        point.env.generalShift.set(shiftNamed(QStringLiteral("g-old")));
    if (setup == QLatin1String("no shifts"))
        QVERIFY(q.exec("DELETE FROM shift"));
    if (setup == QLatin1String("shift read fails"))
        QVERIFY(q.exec("ALTER TABLE shift RENAME TO shift_gone"));
    point.env.personalShift.set(shiftNamed(QStringLiteral("stale")));
    QVERIFY(waitForFuture(point.env.userModel.update()));
    LogCapture log;

    QJsonObject args;
    if (!code.isUndefined() && !code.isNull())
        args.insert(QStringLiteral("code"), code);
    QStringList got = texts(point.dispatch(QStringLiteral("auth_pin_code"), args));
    if (answer.value(1) == QLatin1String("*") && !got.value(1).isEmpty())
        got[1] = QStringLiteral("*"); // the database's own text
    QCOMPARE(got, answer);
    QCOMPARE(point.env.user.get().id, user);
    QCOMPARE(point.env.generalShift.get().uuid, general);
    QCOMPARE(point.env.personalShift.get().uuid, personal);
    // The code never reaches a log line, failure or not.
    for (const LoggedLine &l : LogCapture::take()) {
        if (code.isString() && !code.toString().isEmpty())
            QVERIFY2(!l.text.contains(code.toString()), qPrintable(l.text));
    }
}

void TestAuthFlows::pinLoginAgainAsTheSameUser()
{
    Point point(m_cloud->host());
    addStaff(point.db->connection());
    QVERIFY(waitForFuture(point.env.userModel.update()));
    QSignalSpy userChanged(&point.env.user, &PrivateEnvVariable::changed);
    QSignalSpy personalChanged(&point.env.personalShift, &PrivateEnvVariable::changed);

    QCOMPARE(texts(point.dispatch(QStringLiteral("auth_pin_code"), {{"code", "1234"}})), QStringList{"<false>"});
    QCOMPARE(texts(point.dispatch(QStringLiteral("auth_pin_code"), {{"code", "1234"}})), QStringList{"<false>"});
    QCOMPARE(userChanged.size(), 1);
    QCOMPARE(personalChanged.size(), 1);

    // Another user takes over; the logout flow then empties the user and keeps the shifts.
    QCOMPARE(texts(point.dispatch(QStringLiteral("auth_pin_code"), {{"code", "2468"}})), QStringList{"<false>"});
    QCOMPARE(point.env.personalShift.get().uuid, QString());
    QCOMPARE(texts(point.dispatch(QStringLiteral("logout_user"), {})), QStringList());
    QCOMPARE(point.env.user.get().id, 0);
    QCOMPARE(point.env.generalShift.get().uuid, QStringLiteral("g-1"));
}

void TestAuthFlows::initUser_data()
{
    QTest::addColumn<QJsonValue>("code");
    QTest::addColumn<int>("remembered");     // user_id of the environment's waiter link
    QTest::addColumn<QString>("rowBefore");  // the config row "waiter-config", empty for none
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<int>("user");
    QTest::addColumn<QString>("personal");
    QTest::addColumn<QString>("rowAfter");

    const QString noRow = QStringLiteral("<no row>");
    const QString linked = QStringLiteral(R"({"host_ip":"192.0.2.7","port":3005,"user_id":9})");

    QTest::newRow("code, no row yet") << QJsonValue("1234") << 0 << "" << QStringList{"<false>"} << 1 << "p-1b"
                                      << R"({"host_ip":"","ip_hosts":[],"port":3000,"user_id":1})";
    QTest::newRow("code, row kept but the user") << QJsonValue("2468") << 9 << linked << QStringList{"<false>"} << 4
                                                 << "" << R"({"host_ip":"192.0.2.7","ip_hosts":[],"port":3005,"user_id":4})";
    // A host the network cannot reach now stays in the row.
    QTest::newRow("code, unreachable host kept")
        << QJsonValue("1234") << 0 << R"({"host_ip":"198.51.100.1","port":3005})" << QStringList{"<false>"} << 1
        << "p-1b" << R"({"host_ip":"198.51.100.1","ip_hosts":[],"port":3005,"user_id":1})";
    QTest::newRow("wrong code") << QJsonValue("9999") << 9 << linked << QStringList{"<true>"} << 0 << "stale"
                                << linked;
    QTest::newRow("inactive user's code") << QJsonValue("5678") << 0 << "" << QStringList{"<true>"} << 0 << "stale"
                                          << noRow;
    QTest::newRow("no code: the remembered user") << QJsonValue() << 4 << "" << QStringList{"<false>"} << 4 << ""
                                                  << noRow;
    QTest::newRow("a number is no code") << QJsonValue(1234) << 1 << "" << QStringList{"<false>"} << 1 << "p-1b"
                                         << noRow;
    QTest::newRow("no code, nobody remembered") << QJsonValue() << 0 << "" << QStringList{"<false>"} << 0 << ""
                                                << noRow;
    QTest::newRow("no code, unknown user") << QJsonValue() << 77 << "" << QStringList{"<false>"} << 0 << "" << noRow;
    QTest::newRow("no code, remembered user inactive") << QJsonValue() << 2 << "" << QStringList{"<false>"} << 0 << ""
                                                       << noRow;
    QTest::newRow("no code, remembered user without a PIN") << QJsonValue() << 6 << "" << QStringList{"<false>"} << 0
                                                            << "" << noRow;
    // The database's own texts.
    QTest::newRow("the config write fails") << QJsonValue("1234") << 0 << "refused" << QStringList{"*", "*"}
                                            << 0 << "stale" << noRow;
    // The list held from before must not sign anyone in.
    QTest::newRow("the user list cannot be read") << QJsonValue("1234") << 0 << "no users" << QStringList{"*", "*"}
                                                  << 0 << "stale" << noRow;
}

void TestAuthFlows::initUser()
{
    QFETCH(QJsonValue, code);
    QFETCH(int, remembered);
    QFETCH(QString, rowBefore);
    QFETCH(QStringList, answer);
    QFETCH(int, user);
    QFETCH(QString, personal);
    QFETCH(QString, rowAfter);

    Point point(m_cloud->host());
    addStaff(point.db->connection());
    QSqlQuery q(point.db->connection());
    if (rowBefore == QLatin1String("refused")) {
        QVERIFY(q.exec("CREATE TRIGGER refuse_link BEFORE INSERT ON config WHEN NEW.key = 'waiter-config' "
                       "BEGIN SELECT RAISE(ABORT, 'config refused'); END"));
    } else if (rowBefore == QLatin1String("no users")) {
        QVERIFY(waitForFuture(point.env.userModel.update()));
        QVERIFY(point.env.userModel.byPinCode(QStringLiteral("1234")).isValid());
        QVERIFY(q.exec("ALTER TABLE user_general RENAME TO user_general_away"));
    } else if (!rowBefore.isEmpty()) {
        q.prepare(QStringLiteral("INSERT INTO config (key, value, updated_at) VALUES ('waiter-config', ?, 1)"));
        q.addBindValue(rowBefore);
        QVERIFY(q.exec());
    }
    WaiterConfig link;
    link.user_id = remembered;
    point.env.waiterConfig.set(link);
    point.env.personalShift.set(shiftNamed(QStringLiteral("stale")));
    LogCapture log;

    QJsonObject args;
    if (!code.isUndefined() && !code.isNull())
        args.insert(QStringLiteral("code"), code);
    QStringList got = texts(point.dispatch(QStringLiteral("init_user_flow"), args));
    for (int i : {0, 1}) {
        if (answer.value(i) == QLatin1String("*") && !got.value(i).isEmpty())
            got[i] = QStringLiteral("*");
    }
    QCOMPARE(got, answer);
    QCOMPARE(point.env.user.get().id, user);
    QCOMPARE(point.env.personalShift.get().uuid, personal);
    QCOMPARE(point.env.generalShift.get().uuid, answer.value(0) == QLatin1String("<false>") ? QStringLiteral("g-1") : QString());
    QCOMPARE(point.configValue(QStringLiteral("waiter-config")), rowAfter);
    // The environment's own link is left to the configuration service.
    QCOMPARE(point.env.waiterConfig.get().user_id, remembered);

    QList<LoggedLine> lines;
    for (const LoggedLine &l : LogCapture::take()) {
        if (code.isString())
            QVERIFY2(!l.text.contains(code.toString()), qPrintable(l.text));
        if (l.file == QLatin1String("inituserflow.cpp"))
            lines << l;
    }
    if (answer.size() == 2) {
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].level, 3);
        QVERIFY2(lines[0].text.startsWith(QStringLiteral("[FLOW][INIT] status=error msg=\"")) && lines[0].text.contains(" desc=\""),
                 qPrintable(lines[0].text));
    } else {
        QCOMPARE(lines.size(), 0);
    }
}

void TestAuthFlows::resetEmptiesTheTerminal()
{
    Point point(m_cloud->host());
    LogService logService(&point.api, &point.env);
    ENVService envService(&point.env);
    BackSyncDBService sync(&point.api, &point.env);
    point.services.logService = &logService;
    point.services.envService = &envService;
    point.services.syncDBService = &sync;
    point.env.domain.set(QStringLiteral("demo"));
    QVERIFY(outcomeOf(point.pointService->requestToken(QStringLiteral("demo"))).ok);
    QVERIFY(point.pointService->isLogged());

    QSqlQuery setup(point.db->connection());
    QVERIFY(setup.exec("INSERT INTO `order` (uuid, number) VALUES ('o-1', '1')"));
    QVERIFY(setup.exec("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES "
                       "('s-1', 'o-1', 'order', '{}', 0), ('s-2', 'o-1', 'order', '{}', 0), ('s-3', 'o-0', 'order', '{}', 1)"));
    QVERIFY(setup.exec("INSERT INTO config (key, value) VALUES ('domain', 'demo')"));
    setup.finish();
    logService.writer()->write(QStringLiteral("before the reset"), QStringLiteral("a.cpp"), QStringLiteral("f"), 1, 3);
    const auto logRows = [](const QString &text) {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("logcheck"));
        check.setDatabaseName(LogWriter::databasePath());
        int n = -1;
        if (check.open()) {
            QSqlQuery q(check);
            q.prepare(QStringLiteral("SELECT count(*) FROM logs WHERE message LIKE ?"));
            q.addBindValue(text);
            if (q.exec() && q.next())
                n = q.value(0).toInt();
        }
        check = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("logcheck"));
        return n;
    };
    QTRY_COMPARE(logRows(QStringLiteral("before the reset")), 1);
    // A download running when the reset starts: the reset waits for it before emptying.
    const QFuture<void> running = sync.terminalSync(false);
    QSignalSpy loggedOut(&point.env, &AppEnv::logOut);
    // The journal is offered to the cloud first; refused, it is discarded.
    m_cloud->addFault({{"path", "/terminal/v2/sync-db"}, {"kind", "refuse"}, {"status", 503}});
    const QString database = ENVRepo::databaseId();
    QVERIFY(!database.isEmpty());

    // Arguments are ignored.
    QCOMPARE(texts(point.dispatch(QStringLiteral("remove_db"), {{"anything", 1}})), QStringList{"<false>"});
    QVERIFY(running.isFinished());
    QVERIFY(!point.pointService->isLogged());
    QCOMPARE(loggedOut.size(), 1);
    QCOMPARE(point.env.domain.get(), QString());

    QCOMPARE(point.count("SELECT count(*) FROM migrations"), int(point.db->migrations().size()));
    QCOMPARE(point.count("SELECT (SELECT count(*) FROM `order`) + (SELECT count(*) FROM sync)"
                         " + (SELECT count(*) FROM config WHERE key <> 'database_id')"),
             0);
    // The emptied database is a new one to the other terminals.
    QVERIFY(!point.env.databaseId.get().isEmpty());
    QVERIFY(point.env.databaseId.get() != database);
    QCOMPARE(ENVRepo::selectENV(QStringLiteral("database_id")), point.env.databaseId.get());
    QCOMPARE(point.count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 68);
    QCOMPARE(logRows(QStringLiteral("before the reset")), 0);
    // The discarded journal rows are counted in the fresh log.
    QTRY_COMPARE(logRows(QStringLiteral("%unsent-journal-rows=%")), 1);
    QCOMPARE(logRows(QStringLiteral("%unsent-journal-rows=2")), 1);
    QTRY_COMPARE(m_cloud->requests(QStringLiteral("/sync-off")).size(), 1);
    QVERIFY(!m_cloud->requests(QStringLiteral("/v2/sync-db")).isEmpty());
    m_cloud->clearFaults();

    // A second run finds nothing to discard and answers the same.
    const QStringList again = texts(point.dispatch(QStringLiteral("remove_db"), {}));
    QVERIFY2(again == QStringList{"<false>"}, qPrintable(again.join(" | ")));
    QCOMPARE(point.count("SELECT count(*) FROM migrations"), int(point.db->migrations().size()));
}

void TestAuthFlows::resetFailureLeavesTheDatabase()
{
    Point point(m_cloud->host());
    LogService logService(&point.api, &point.env);
    point.services.logService = &logService;
    point.env.domain.set(QStringLiteral("demo"));
    QVERIFY(outcomeOf(point.pointService->requestToken(QStringLiteral("demo"))).ok);
    m_cloud->clearRequests();
    QSqlQuery setup(point.db->connection());
    QVERIFY(setup.exec("INSERT INTO `order` (uuid, number) VALUES ('o-1', '1')"));
    QVERIFY(setup.exec("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync) VALUES ('s-1', 'o-1', 'order', '{}', 0)"));
    QVERIFY(setup.exec("PRAGMA busy_timeout = 50"));
    setup.finish();
    const auto snapshot = [&point] {
        QStringList out;
        QSqlQuery q(point.db->connection());
        q.exec("SELECT type || ' ' || name || ': ' || sql FROM sqlite_master ORDER BY type, name");
        while (q.next())
            out << q.value(0).toString();
        q.exec("SELECT uuid FROM `order` UNION ALL SELECT uuid FROM sync");
        while (q.next())
            out << q.value(0).toString();
        return out;
    };
    const QStringList before = snapshot();
    QList<QStringList> reports;
    point.db->setFailureReporter([&reports](const QString &title, const QString &text) { reports << QStringList{title, text}; });

    QList<QJSValue> answer;
    {
        // Another connection reads: the reset's commit cannot take the file.
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        reader.setDatabaseName(point.db->databaseFilePath());
        QVERIFY(reader.open());
        QSqlQuery hold(reader);
        QVERIFY(hold.exec("BEGIN") && hold.exec("SELECT count(*) FROM `order`") && hold.next());
        answer = point.dispatch(QStringLiteral("remove_db"), {});
        hold.finish();
        reader.rollback();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));

    QCOMPARE(answer.size(), 2);
    QCOMPARE(answer[0].toString(), QStringLiteral("Неудалось привести базу данных в актуальное состояние"));
    QVERIFY2(answer[1].toString().startsWith(QStringLiteral("cannot commit the reset")), qPrintable(answer[1].toString()));
    QCOMPARE(snapshot(), before);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0], QStringList({"Ошибка", "Неудалось привести базу данных в актуальное состояние"}));
    // Nothing after the failed step: no sign-out, no sync-off; the domain stays.
    QCOMPARE(point.env.domain.get(), QStringLiteral("demo"));
    QTest::qWait(100);
    QCOMPARE(m_cloud->requests(QStringLiteral("/sync-off")).size(), 0);

    // The program goes on: without the reader the next reset completes.
    QCOMPARE(texts(point.dispatch(QStringLiteral("remove_db"), {})), QStringList{"<false>"});
    QCOMPARE(point.count("SELECT count(*) FROM `order`"), 0);
}

void TestAuthFlows::tokenRefusedByThePoint_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("known");          // the point has this terminal registered
    QTest::addColumn<bool>("approves");       // the point registers a requesting terminal at once
    QTest::addColumn<QJsonObject>("fault");   // on the token request; empty for none
    QTest::addColumn<QStringList>("first");   // the answer of the first dispatch
    QTest::addColumn<QStringList>("second");  // of the next one
    QTest::addColumn<int>("registrations");   // requests sent by both, all under this terminal's uuid

    const QJsonObject none;
    const QJsonObject blocked{{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"status", 403}, {"code", 0},
                              {"message", "Domain blocked"}};
    const QJsonObject outdated{{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"status", 400},
                               {"code", 1007}, {"message", "Update"}};
    const QStringList sent{"Запрос на регистрацию отправлен"};

    // The road of a new terminal: asked to register, signed in once registered.
    QTest::newRow("unknown terminal, the point registers it") << "bar" << false << true << none << sent
                                                              << QStringList{"<false>"} << 1;
    QTest::newRow("unknown terminal, approval awaited")
        << "bar" << false << false << none << sent << QStringList{"Запрос на регистрацию уже отправлен"} << 2;
    QTest::newRow("unknown terminal, domain typed with capitals")
        << "Bar" << false << true << none << sent << QStringList{"<false>"} << 1;
    // One registration a dispatch, however the point answers it.
    QTest::newRow("known terminal refused")
        << "bar" << true << true << blocked << QStringList{"Требуется авторизация", "Domain blocked"}
        << QStringList{"Требуется авторизация", "Domain blocked"} << 2;
    QTest::newRow("refused with the cloud's own code")
        << "bar" << false << true << outdated << QStringList{"Версия программы устарела, обновите программу", "Update"}
        << QStringList{"Версия программы устарела, обновите программу", "Update"} << 0;
    // Support acts as a terminal the point must know; it registers nobody from a held domain.
    QTest::newRow("support for a terminal the point does not know")
        << "bar/5D0C1A52-7E21-4C3B-9A40-000000000009" << false << true << none
        << QStringList{"Требуется авторизация", "Terminal not registered"}
        << QStringList{"Требуется авторизация", "Terminal not registered"} << 0;
}

// A terminal that holds its point's domain asks for a token; a point that refuses this terminal
// as one it does not know gets the terminal's registration request instead of a dead end, and
// the domain stays held for the next sign-in.
void TestAuthFlows::tokenRefusedByThePoint()
{
    QFETCH(QString, typed);
    QFETCH(bool, known);
    QFETCH(bool, approves);
    QFETCH(QJsonObject, fault);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(int, registrations);

    QJsonArray terminals{QStringLiteral("5d0c1a52-7e21-4c3b-9a40-000000000002")};
    if (known)
        terminals.append(kTerminal);
    m_cloud->control("POST", QStringLiteral("/__control/points"),
                     {{"domain", "bar"}, {"point_id", 2}, {"terminals", terminals}});
    m_cloud->settings({{"approve_registrations", approves}});
    if (!fault.isEmpty())
        m_cloud->addFault(fault);
    Point point(m_cloud->host());
    point.env.domain.set(QStringLiteral("bar"));

    QCOMPARE(texts(point.dispatch(QStringLiteral("auth_domain"), {{"domain", typed}})), first);
    QCOMPARE(point.env.domain.get(), QStringLiteral("bar"));
    QVERIFY(!point.env.domain.isLocked());
    QCOMPARE(point.configValue(QStringLiteral("domain")), QStringLiteral("<no row>"));
    QCOMPARE(texts(point.dispatch(QStringLiteral("auth_domain"), {{"domain", typed}})), second);

    const QJsonArray sentRequests = m_cloud->requests(QStringLiteral("/v1/registration"));
    QCOMPARE(sentRequests.size(), registrations);
    for (const QJsonValue &request : sentRequests) {
        QCOMPARE(request["domain"].toString(), QStringLiteral("bar"));
        QCOMPARE(request["body"]["uuid"].toString(), kTerminal);
        QVERIFY(!request["headers"].toObject().contains(QStringLiteral("x-support-mode")));
    }
    QCOMPARE(point.env.domain.isLocked(), second == QStringList{"<false>"});
}

void TestAuthFlows::dataOfAnotherPointStayTheirs_data()
{
    QTest::addColumn<QString>("held");       // the stored domain of the data point.db holds
    QTest::addColumn<QString>("typed");      // the "domain" argument
    QTest::addColumn<bool>("confirmed");     // the "remove_data" argument
    QTest::addColumn<bool>("reachable");     // the cloud answers
    QTest::addColumn<QString>("offered");    // the held point whose removal the page asks for
    QTest::addColumn<QStringList>("answer"); // <false> for a boolean false

    const QString support = QStringLiteral("/5D0C1A52-7E21-4C3B-9A40-000000000002");
    const QStringList refused{"Терминал хранит данные точки «cax»", "Вход в «demo» возможен только после их удаления"};
    const QString whichTerminal =
        QStringLiteral("После «/» укажите uuid терминала, от имени которого работает поддержка");
    QTest::newRow("another point") << "cax" << "demo" << false << true << "cax" << refused;
    // Never an offline sign-in on the held data under another name.
    QTest::newRow("another point while the cloud is unreachable")
        << "cax" << "demo" << false << false << "cax" << refused;
    QTest::newRow("support on another point") << "cax" << QString("demo" + support) << false << true << "cax" << refused;
    QTest::newRow("the held point, typed with capitals")
        << "demo" << "DeMo" << false << true << "" << QStringList{"<false>"};
    QTest::newRow("support on the held point") << "demo" << QString("demo" + support) << false << true << ""
                                               << QStringList{"<false>"};
    // An earlier version stored a support sign-in whole.
    QTest::newRow("held as an earlier version stored a support sign-in")
        << QString("demo" + support) << "demo" << false << true << "" << QStringList{"<false>"};
    // A support form the sign-in refuses for its form is refused at once, as on the held point:
    // no removal is offered, and one confirmed anyway removes nothing.
    QTest::newRow("support on another point without a terminal")
        << "cax" << "demo/" << false << true << "" << QStringList{"Не указан терминал", whichTerminal};
    QTest::newRow("support on another point without a terminal, confirmed")
        << "cax" << "demo/" << true << true << "" << QStringList{"Не указан терминал", whichTerminal};
    QTest::newRow("support on another point with a malformed terminal, confirmed")
        << "cax" << "demo/.." << true << true << "" << QStringList{"Некорректный uuid терминала", whichTerminal};
    QTest::newRow("a malformed domain, confirmed")
        << "cax" << "de.mo" << true << true << ""
        << QStringList{"Некорректный домен",
                       "Домен может содержать только латинские буквы, цифры и дефис, не длиннее 63 символов"};
}

// point.db holds one point's data. A sign-in to another point, however it is typed and whatever
// the cloud does, is refused before any request and leaves the data and the stored domain as they
// are; the held point itself signs in as before, the data kept.
void TestAuthFlows::dataOfAnotherPointStayTheirs()
{
    QFETCH(QString, held);
    QFETCH(QString, typed);
    QFETCH(bool, confirmed);
    QFETCH(bool, reachable);
    QFETCH(QString, offered);
    QFETCH(QStringList, answer);

    Point point(reachable ? m_cloud->host() : QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    holdPoint(point.db->connection(), held);
    // As a start loads it.
    point.env.domain.set(AppEnv::domainOf(held));
    QSignalSpy logged(point.pointService.get(), &IPointService::logged);
    QCOMPARE(AuthDomainFlow::heldPointOtherThan(typed), offered);

    QJsonObject args{{"domain", typed}};
    if (confirmed)
        args.insert("remove_data", true);
    QCOMPARE(texts(point.dispatch(QStringLiteral("auth_domain"), args)), answer);
    const bool signedIn = answer == QStringList{"<false>"};
    QCOMPARE(point.configValue(QStringLiteral("domain")), signedIn ? AppEnv::domainOf(held) : held);
    QCOMPARE(point.env.domain.get(), AppEnv::domainOf(held));
    QCOMPARE(point.env.domain.isLocked(), signedIn);
    QCOMPARE(logged.size(), signedIn ? 1 : 0);
    QCOMPARE(point.count("SELECT count(*) FROM `order` WHERE uuid = 'o-held'"), 1);
    QCOMPARE(point.count("SELECT count(*) FROM sync WHERE uuid = 's-held'"), 1);
    if (!signedIn)
        QCOMPARE(m_cloud->requests().size(), 0);
}

void TestAuthFlows::confirmedRemovalForAnotherPoint_data()
{
    QTest::addColumn<bool>("removable"); // nothing else holds point.db
    QTest::newRow("removed, then the new point asked to register") << true;
    QTest::newRow("the removal fails: the data stay and nothing is asked") << false;
}

// The operator confirmed the removal of the held point's data for a sign-in to another point:
// the data go as "remove_db" removes them and the terminal asks the new point to register it,
// as a new terminal does; the next sign-in there is an ordinary one. A removal that fails answers
// its failure and asks no point anything.
void TestAuthFlows::confirmedRemovalForAnotherPoint()
{
    QFETCH(bool, removable);
    Point point(m_cloud->host());
    holdPoint(point.db->connection(), QStringLiteral("cax"));
    point.env.domain.set(QStringLiteral("cax"));
    QVERIFY(QSqlQuery(point.db->connection()).exec(QStringLiteral("PRAGMA busy_timeout = 50")));
    const QJsonObject confirmed{{"domain", "demo"}, {"remove_data", true}};

    QStringList answer;
    {
        // Another connection reads: the removal's commit cannot take the file.
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        reader.setDatabaseName(point.db->databaseFilePath());
        QVERIFY(reader.open());
        QSqlQuery hold(reader);
        if (!removable)
            QVERIFY(hold.exec("BEGIN") && hold.exec("SELECT count(*) FROM `order`") && hold.next());
        answer = texts(point.dispatch(QStringLiteral("auth_domain"), confirmed));
        hold.finish();
        reader.rollback();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    const QJsonArray registrations = m_cloud->requests(QStringLiteral("/v1/registration"));

    if (!removable) {
        QCOMPARE(answer.value(0), QStringLiteral("Неудалось привести базу данных в актуальное состояние"));
        QCOMPARE(point.count("SELECT count(*) FROM `order` WHERE uuid = 'o-held'"), 1);
        QCOMPARE(point.configValue(QStringLiteral("domain")), QStringLiteral("cax"));
        QCOMPARE(point.env.domain.get(), QStringLiteral("cax"));
        QCOMPARE(registrations.size(), 0);
        QCOMPARE(m_cloud->requests(QStringLiteral("/v1/oauth/token")).size(), 0);
        return;
    }
    QCOMPARE(answer, QStringList{"Запрос на регистрацию отправлен"});
    QCOMPARE(point.count("SELECT (SELECT count(*) FROM `order`) + (SELECT count(*) FROM sync)"), 0);
    QCOMPARE(point.configValue(QStringLiteral("domain")), QStringLiteral("<no row>"));
    QCOMPARE(point.env.domain.get(), QString());
    QCOMPARE(registrations.size(), 1);
    QCOMPARE(registrations[0]["domain"].toString(), QStringLiteral("demo"));
    QCOMPARE(registrations[0]["body"]["uuid"].toString(), kTerminal);

    QCOMPARE(texts(point.dispatch(QStringLiteral("auth_domain"), {{"domain", "demo"}})), QStringList{"<false>"});
    QCOMPARE(point.configValue(QStringLiteral("domain")), QStringLiteral("demo"));
    QVERIFY(point.env.domain.isLocked());
}

void TestAuthFlows::removalOnTheSignInPageSendsTheHeldJournalFirst_data()
{
    QTest::addColumn<QJsonObject>("fault"); // on the removal's token request or upload; empty for none
    QTest::addColumn<int>("lost");          // journal rows the removal counts as lost
    QTest::addColumn<QString>("upload");    // the end of the upload's log line
    QTest::addColumn<int>("heldCount");     // the unsent count point.db keeps; -1: as its triggers keep it

    const QString token = QStringLiteral("/terminal/v1/oauth/token");
    const QString rows = QStringLiteral("/terminal/v2/sync-db");
    // The cloud's refusal as it sent it, with the program's text for it.
    const QString internal =
        QStringLiteral("msg=\"Internal\" http=500 code=0 desc=\"Внутрення ошибка сервера\" unsent-journal-rows=1");
    const QString blocked = QStringLiteral("msg=\"Точка заблокирована\" http=400 code=1042"
                                           " desc=\"Операция невалидна на уровне протокола (1)\" unsent-journal-rows=1");
    const QJsonObject blocking{{"kind", "refuse"}, {"status", 400}, {"code", 1042}, {"message", "Точка заблокирована"}};
    const auto on = [](QJsonObject fault, const QString &path) {
        fault.insert("path", path);
        return fault;
    };
    QTest::newRow("the held point answers") << QJsonObject() << 0 << "status=ok unsent-journal-rows=0" << -1;
    QTest::newRow("the held point closes the token's connection")
        << QJsonObject{{"path", token}, {"kind", "drop"}} << 1
        << "status=error msg=\"Cервер преждевременно разорвал соединение\" unsent-journal-rows=1" << -1;
    QTest::newRow("the held point is silent on the token")
        << QJsonObject{{"path", token}, {"kind", "silent"}} << 1
        << "status=error msg=\"Время ожидания подключения к серверу истекло\" unsent-journal-rows=1" << -1;
    QTest::newRow("the held point is silent on the rows")
        << QJsonObject{{"path", rows}, {"kind", "silent"}} << 1
        << "status=error msg=\"Время ожидания подключения к серверу истекло\" unsent-journal-rows=1" << -1;
    QTest::newRow("the held point refuses again")
        << QJsonObject{{"path", token}, {"kind", "refuse"}, {"status", 500}, {"message", "Internal"}} << 1
        << "status=error " + internal << -1;
    QTest::newRow("the held point refuses the rows")
        << QJsonObject{{"path", rows}, {"kind", "refuse"}, {"status", 500}, {"message", "Internal"}} << 1
        << "status=error " + internal << -1;
    QTest::newRow("the held point refuses the token with its own code") << on(blocking, token) << 1
                                                                         << "status=error " + blocked << -1;
    QTest::newRow("the held point refuses the rows with its own code") << on(blocking, rows) << 1
                                                                        << "status=error " + blocked << -1;
    // A count the file kept wrong (lost, or edited by hand): whether anything is to be sent, and
    // what a removal loses, are asked of the rows.
    QTest::newRow("the held point answers, the count kept says nothing is unsent")
        << QJsonObject() << 0 << "status=ok unsent-journal-rows=0" << 0;
    QTest::newRow("the held point refuses the rows, the count kept says 7")
        << QJsonObject{{"path", rows}, {"kind", "refuse"}, {"status", 500}, {"message", "Internal"}} << 1
        << "status=error " + internal << 7;
}

// The terminal holds the point "demo" and an unsent change of it (order #107 packed while the
// cloud link was cut). At the start demo refuses its token once, so the sign-in page shows;
// "Войти" with "cax", confirmed, removes the data. Before that, demo is asked for a token as the
// terminal itself (no login follows: the page stays as it is) and, when it gives one, takes the
// change; the rows it does not take are counted as lost. Nothing goes to cax but the
// registration.
void TestAuthFlows::removalOnTheSignInPageSendsTheHeldJournalFirst()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, lost);
    QFETCH(QString, upload);
    QFETCH(int, heldCount);
    const QString token = QStringLiteral("/terminal/v1/oauth/token");

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject order = cloudOrder(*m_cloud, QStringLiteral("demo"), QStringLiteral("104"));
    QVERIFY(!order.isEmpty());
    order.insert("uuid", "o-107");
    order.insert("number", "107");
    order.insert("status", "created");
    order.insert("updated_at", now - 60);
    m_cloud->control("POST", QStringLiteral("/__control/rows"),
                     {{"domain", "demo"}, {"table", "order"}, {"rows", QJsonArray{order}}});

    Point point(m_cloud->host());
    BackSyncDBService sync(&point.api, &point.env);
    // The upload's bound is not what is tested: a slow machine must not cut it short.
    sync.setStopWaitMs(60000);
    point.services.syncDBService = &sync;
    {
        QSqlQuery q(point.db->connection());
        QVERIFY(q.exec("INSERT INTO config (key, value, updated_at) VALUES ('domain', 'demo', 1)"));
        QVERIFY(q.exec("INSERT INTO `order` (uuid, number, status) VALUES ('o-107', '107', 'packaged')"));
        // Packed while the cloud link was cut: journalled, never sent.
        const QJsonObject packed{{"uuid", "o-107"}, {"status", "packaged"}, {"updated_at", now}};
        q.prepare(QStringLiteral("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync)"
                                 " VALUES ('s-107', 'o-107', 'order', ?, 0)"));
        q.addBindValue(QString::fromUtf8(QJsonDocument(packed).toJson(QJsonDocument::Compact)));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        if (heldCount >= 0) {
            q.prepare(QStringLiteral("UPDATE journal_unsent SET count = ?"));
            q.addBindValue(heldCount);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
    }
    point.env.domain.set(QStringLiteral("demo"));
    QSignalSpy logged(point.pointService.get(), &IPointService::logged);
    QSignalSpy firstSync(&sync, &ISyncDBService::firstSyncFinished);

    m_cloud->addFault({{"path", "/terminal/v1/oauth/token"}, {"kind", "refuse"}, {"status", 403}, {"code", 1007},
                       {"message", "Update"}, {"times", 1}});
    const QStringList start = texts(point.dispatch(QStringLiteral("auth_domain"), {{"domain", "demo"}}));
    QCOMPARE(start.value(1), QStringLiteral("Update"));
    QVERIFY(!point.pointService->isLogged());
    QCOMPARE(AuthDomainFlow::heldPointOtherThan(QStringLiteral("cax")), QStringLiteral("demo"));
    m_cloud->clearFaults();
    if (!fault.isEmpty())
        m_cloud->addFault(fault);
    m_cloud->clearRequests();

    LogCapture capture;
    const QJsonObject confirmed{{"domain", "cax"}, {"remove_data", true}};
    const QStringList answer = texts(point.dispatch(QStringLiteral("auth_domain"), confirmed));
    QStringList removals;
    QStringList uploadLines;
    for (const LoggedLine &line : LogCapture::take()) {
        if (line.text.startsWith(QStringLiteral("[FLOW][REMOVEDB] status=ok")))
            removals << line.text;
        if (line.text.startsWith(QStringLiteral("[FLOW][REMOVEDB] op=send-journal")))
            uploadLines << line.text;
    }

    QCOMPARE(answer, QStringList{"Запрос на регистрацию отправлен"});
    QCOMPARE(point.count("SELECT (SELECT count(*) FROM `order`) + (SELECT count(*) FROM sync)"), 0);
    QCOMPARE(removals, QStringList{QStringLiteral("[FLOW][REMOVEDB] status=ok unsent-journal-rows=%1").arg(lost)});
    QCOMPARE(uploadLines, QStringList{QStringLiteral("[FLOW][REMOVEDB] op=send-journal point=\"demo\" ") + upload});
    QCOMPARE(cloudOrder(*m_cloud, QStringLiteral("demo"), QStringLiteral("107")).value("status").toString(),
             lost == 0 ? QStringLiteral("packaged") : QStringLiteral("created"));
    QVERIFY(cloudOrder(*m_cloud, QStringLiteral("cax"), QStringLiteral("107")).isEmpty());
    // The page stays as it was: no login, no first synchronisation starting the services.
    QCOMPARE(logged.size(), 0);
    QCOMPARE(firstSync.size(), 0);
    QVERIFY(!sync.isTimerActive());

    const QJsonArray tokens = m_cloud->requests(QStringLiteral("/v1/oauth/token"));
    QVERIFY(!tokens.isEmpty());
    for (const QJsonValue &request : tokens) {
        QCOMPARE(request["domain"].toString(), QStringLiteral("demo"));
        QCOMPARE(request["body"]["uuid"].toString(), kTerminal);
        QVERIFY(!request["headers"].toObject().contains(QStringLiteral("x-support-mode")));
    }
    const QJsonArray uploads = m_cloud->requests(QStringLiteral("/v2/sync-db"));
    QCOMPARE(uploads.isEmpty(), fault.value("path") == token);
    for (const QJsonValue &request : uploads)
        QCOMPARE(request["domain"].toString(), QStringLiteral("demo"));
    const QJsonArray registrations = m_cloud->requests(QStringLiteral("/v1/registration"));
    QCOMPARE(registrations.size(), 1);
    QCOMPARE(registrations[0]["domain"].toString(), QStringLiteral("cax"));
}

// Before the sign-in page asks about a removal it has the held point take its unsent changes:
// the point gets them under a token of the terminal's own, and afterwards nothing is left of that
// sign-in (no token, no login, no sync cycle) and the data stay.
void TestAuthFlows::heldJournalSentBeforeTheQuestionLeavesNoSignIn()
{
    Point point(m_cloud->host());
    BackSyncDBService sync(&point.api, &point.env);
    // The upload's bound is not what is tested: a slow machine must not cut it short.
    sync.setStopWaitMs(60000);
    point.services.syncDBService = &sync;
    holdPoint(point.db->connection(), QStringLiteral("demo"));
    {
        QSqlQuery q(point.db->connection());
        QVERIFY(q.exec("UPDATE sync SET body = '{\"uuid\":\"o-held\",\"number\":\"7\",\"status\":\"packaged\"}'"));
    }
    QSignalSpy logged(point.pointService.get(), &IPointService::logged);
    QSignalSpy firstSync(&sync, &ISyncDBService::firstSyncFinished);

    QCOMPARE(texts(point.dispatch(QStringLiteral("send_held_journal"), {})), QStringList{"<false>"});
    QCOMPARE(cloudOrder(*m_cloud, QStringLiteral("demo"), QStringLiteral("7")).value("status").toString(),
             QStringLiteral("packaged"));
    QCOMPARE(point.count("SELECT count(*) FROM sync WHERE uuid = 's-held' AND is_sync = 1"), 1);
    QCOMPARE(point.count("SELECT count(*) FROM `order` WHERE uuid = 'o-held'"), 1);
    QCOMPARE(point.configValue(QStringLiteral("domain")), QStringLiteral("demo"));
    QVERIFY(!point.api.hasAccessToken());
    QVERIFY(!point.pointService->isLogged());
    QCOMPARE(logged.size(), 0);
    QCOMPARE(firstSync.size(), 0);
    QVERIFY(!sync.isStarted());
    QVERIFY(!sync.isTimerActive());

    // Nothing left to send: the next question asks no point anything.
    m_cloud->clearRequests();
    QCOMPARE(texts(point.dispatch(QStringLiteral("send_held_journal"), {})), QStringList{"<false>"});
    QCOMPARE(m_cloud->requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestAuthFlows)
#include "tst_authflows.moc"
