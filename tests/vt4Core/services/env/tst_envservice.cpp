/*
 * Checks how ENVService fills AppEnv's variables from the config table and the command line, and
 * how it refreshes the current order or shift from its own table. Most tests build a Fixture,
 * store rows with putConfig, call run() and compare the variables, with QSignalSpy counting the
 * announced changes. Refreshes read on pool threads and hand over to the main thread, so settle()
 * has to come between updateEnvEntities and the checks. Log output is diverted into g_log for the
 * duration of a test and collected with takeLog.
 */
#include "appenv.h"
#include "kkt/driverfolder.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/deliveryconfig.h"
#include "services/env/configs/logconfig.h"
#include "services/env/configs/mqttconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/printconfig.h"
#include "services/env/configs/remotecontrolconfig.h"
#include "services/env/configs/syncconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/env/configs/tipsconfig.h"
#include "services/env/configs/waiterconfig.h"
#include "services/env/envservice.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QDir>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSysInfo>
#include <QtTest>

namespace {

// Storing a key again with a plain INSERT replaces its row, which the tests that change a setting
// between two runs depend on.
const QString kConfigDdl = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY,value TEXT NOT NULL,updated_at INTEGER,UNIQUE (\"key\" ASC) ON CONFLICT REPLACE)");

// Guards g_log, since a refresh can log from a pool thread while the test reads on the main
// thread.
QMutex g_logMutex;
QStringList g_log;

// Has the signature of the Logger::writeToDb hook. An entry is kept as level, space, message, so a
// check for a leading "3 [ENV]" covers the level too.
void captureLog(const QString &message, const char *, const char *, int, int level)
{
    QMutexLocker locker(&g_logMutex);
    g_log.append(QString::number(level) + QLatin1Char(' ') + message);
}

// Returns the entries and empties the list under one lock, so an entry is neither lost nor seen
// twice.
QStringList takeLog()
{
    QMutexLocker locker(&g_logMutex);
    return std::exchange(g_log, {});
}

// Binding the values lets JSON with quotes go in unchanged. A failed QVERIFY marks the running
// test as failed but returns only from this helper.
void putConfig(const TempDatabase &db, const QString &key, const QString &value)
{
    QSqlQuery q(db.db());
    QVERIFY(q.prepare(QStringLiteral("INSERT INTO config (key, value, updated_at) VALUES (?, ?, 0)")));
    q.addBindValue(key);
    q.addBindValue(value);
    QVERIFY(q.exec());
}

// The shape of the order record the refresh reads.
struct TestOrder {
    QString uuid;
    qint64 updated_at = 0;
    QString status;
    // Reads by column name, so the order of columns in the result does not matter.
    void fromRow(const QSqlQuery &q)
    {
        uuid = q.value(QStringLiteral("uuid")).toString();
        updated_at = q.value(QStringLiteral("updated_at")).toLongLong();
        status = q.value(QStringLiteral("status")).toString();
    }
};

// Lets every refresh task finish and its hand-over to the main thread run.
void settle()
{
    // The order matters: a task posts its hand-over while it runs, so the pool must be idle before
    // the main thread delivers the posted events. Call it from the main thread.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Member order is deliberate in effect: the service holds a pointer to env, so env is built before
// it and destroyed after it, and the database outlives both.
struct Fixture {
    TempDatabase db;
    AppEnv env;
    ENVService service{&env};
    int reports = 0;

    // The first argument stands for the program path, so the default list carries no options.
    explicit Fixture(const QStringList &args = {QStringLiteral("vantaro")})
    {
        db.execAll({kConfigDdl});
        service.setArguments(args);
        // Failures are only counted, so a test can require that a run ended without one.
        service.setFailureReporter([this](const QString &, const QString &) { ++reports; });
    }
};

} // namespace

class TestEnvService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so entries left by an
    // earlier one are dropped before the hook is set.
    void init()
    {
        takeLog();
        Logger::writeToDb = &captureLog;
    }
    // Runs after a failed test as well, so the hook does not stay set between tests.
    void cleanup() { Logger::writeToDb = nullptr; }

    void loadsEveryKnownRow();
    void unchangedRowsAreNotAnnouncedAgain();
    void unusableRowsGiveDefaults();
    void lockedDomainKeepsItsValue();
    void storedDomainIsReadInLowerCase_data();
    void storedDomainIsReadInLowerCase();
    void commandLine_data();
    void commandLine();
    void commandLineAppliedOnlyOnce();
    void driverFolderOnlyAbsolute();
    void failedRunReportsAndRetriesCommandLine();
    void failureTextEscapes();
    void defaultReporterNeverBlocksWithoutGui();
    void secretMenuSettings();
    void resetLastUpdate();
    void journalCountedOnEveryRun();
    void refreshOfCurrentRecord();
    void refreshFailureIsLogged();
};

void TestEnvService::loadsEveryKnownRow()
{
    Fixture f;
    putConfig(f.db, QStringLiteral("domain"), QStringLiteral("demo"));
    // Differs from the real key only in case. If keys were matched loosely, this row could
    // overwrite "demo".
    putConfig(f.db, QStringLiteral("Domain"), QStringLiteral("wrong"));
    putConfig(f.db, QStringLiteral("currency"), QStringLiteral("₽"));
    putConfig(f.db, QStringLiteral("last_update"), QStringLiteral("1700000000"));
    putConfig(f.db, QStringLiteral("markirovka-cdns"), QStringLiteral("[{\"host\":\"cdn\"}]"));
    putConfig(f.db, QStringLiteral("point"), QStringLiteral(R"({"id":12,"name":"Bar"})"));
    putConfig(f.db, QStringLiteral("terminal"), QStringLiteral(R"({"name":"Kitchen","is_master":false})"));
    // The digits are stored as a string and must still arrive as the number 2.
    putConfig(f.db, QStringLiteral("common"), QStringLiteral(R"({"currency_digits":"2","currency_symbol":"₽"})"));
    putConfig(f.db, QStringLiteral("waiter-config"), QStringLiteral(R"({"host_ip":"127.0.0.1","port":3100})"));
    putConfig(f.db, QStringLiteral("log-config"), QStringLiteral(R"({"push_lvl":3})"));
    putConfig(f.db, QStringLiteral("sync-config"), QStringLiteral(R"({"rows_to_sent":50})"));
    putConfig(f.db, QStringLiteral("mqtt-config"), QStringLiteral(R"({"enabled":true,"host":"broker"})"));
    putConfig(f.db, QStringLiteral("remote-control-config"), QStringLiteral(R"({"udp_port":6000})"));
    putConfig(f.db, QStringLiteral("tips-config"), QStringLiteral(R"({"is_active":true,"type":"sber"})"));
    // This setting is an array of sources, and is_any_active is worked out from its entries rather
    // than stored.
    putConfig(f.db, QStringLiteral("delivery-config"), QStringLiteral(R"([{"source":"yandex","is_active":true}])"));
    putConfig(f.db, QStringLiteral("print-config"), QStringLiteral(R"({"is_print_wifi":true})"));

    f.service.run();
    QCOMPARE(f.reports, 0);
    QCOMPARE(f.env.domain.get(), QStringLiteral("demo"));
    QCOMPARE(f.env.currency.get(), QStringLiteral("₽"));
    QCOMPARE(f.env.lastUpdate.get(), 1700000000LL);
    QCOMPARE(f.env.markingCdns.get(), QStringLiteral("[{\"host\":\"cdn\"}]"));
    QCOMPARE(f.env.pointConfig.get().id, 12);
    QCOMPARE(f.env.terminalConfig.get().terminalName, QStringLiteral("Kitchen"));
    QVERIFY(!f.env.terminalConfig.get().is_master);
    QCOMPARE(f.env.commonConfig.get().currency_digits, 2);
    QCOMPARE(f.env.waiterConfig.get().port, 3100);
    QCOMPARE(f.env.logConfig.get().push_lvl, 3);
    QCOMPARE(f.env.syncConfig.get().rows_to_sent, 50);
    QCOMPARE(f.env.mqttConfig.get().host, QStringLiteral("broker"));
    QCOMPARE(f.env.remoteControlConfig.get().udp_port, 6000);
    QCOMPARE(f.env.tipsConfig.get().type, QStringLiteral("sber"));
    QVERIFY(f.env.deliveryConfig.get().is_any_active);
    QVERIFY(f.env.printConfig.get().is_print_wifi);
}

void TestEnvService::unchangedRowsAreNotAnnouncedAgain()
{
    Fixture f;
    putConfig(f.db, QStringLiteral("domain"), QStringLiteral("demo"));
    putConfig(f.db, QStringLiteral("currency"), QStringLiteral("EUR"));
    putConfig(f.db, QStringLiteral("point"), QStringLiteral(R"({"id":12})"));
    f.service.run();

    // The spies are attached after the first run, so they count only what the second run announces
    // for identical rows.
    QSignalSpy domain(&f.env.domain, &PrivateEnvVariable::changed);
    QSignalSpy currency(&f.env.currency, &PrivateEnvVariable::changed);
    QSignalSpy point(&f.env.pointConfig, &PrivateEnvVariable::changed);
    f.service.run();
    // The unlocked domain announces every write; the others only real changes.
    QCOMPARE(domain.count(), 1);
    QCOMPARE(currency.count(), 0);
    QCOMPARE(point.count(), 0);
}

void TestEnvService::unusableRowsGiveDefaults()
{
    Fixture f;
    // The first run moves the variables away from their defaults; otherwise the second run could
    // pass without having reset anything.
    putConfig(f.db, QStringLiteral("point"), QStringLiteral(R"({"id":12})"));
    putConfig(f.db, QStringLiteral("last_update"), QStringLiteral("77"));
    f.service.run();
    QCOMPARE(f.env.pointConfig.get().id, 12);

    // Replaces the good rows. Broken JSON must give the config of an empty object, and "soon" must
    // give 0, not the earlier 77.
    putConfig(f.db, QStringLiteral("point"), QStringLiteral("{not json"));
    putConfig(f.db, QStringLiteral("last_update"), QStringLiteral("soon"));
    putConfig(f.db, QStringLiteral("delivery-config"), QStringLiteral(R"({"source":"yandex","is_active":true})"));
    QSignalSpy delivery(&f.env.deliveryConfig, &PrivateEnvVariable::changed);
    f.service.run();
    // Unreadable values are no reason for a failed run, so the reporter stays silent.
    QCOMPARE(f.reports, 0);
    QVERIFY(f.env.pointConfig.get() == PointConfig(QJsonObject()));
    QCOMPARE(f.env.lastUpdate.get(), 0LL);
    // An object where an array belongs: no sources, which is what the variable held already.
    QVERIFY(f.env.deliveryConfig.get().instances.isEmpty());
    QCOMPARE(delivery.count(), 0);
}

void TestEnvService::lockedDomainKeepsItsValue()
{
    Fixture f;
    putConfig(f.db, QStringLiteral("domain"), QStringLiteral("stored"));
    // The value is set before the lock, and the spy is attached after both, so a count of 0 speaks
    // for run() alone.
    f.env.domain.set(QStringLiteral("logged-in"));
    f.env.domain.lock();
    QSignalSpy spy(&f.env.domain, &PrivateEnvVariable::changed);
    f.service.run();
    QCOMPARE(f.env.domain.get(), QStringLiteral("logged-in"));
    QCOMPARE(spy.count(), 0);
}

// Each row pairs a stored text with what run() must put in the variable: Latin capitals are
// lowered and everything from the slash on is cut.
void TestEnvService::storedDomainIsReadInLowerCase_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("read");
    // Earlier versions stored the domain as typed.
    QTest::newRow("first letter capital") << "Demo" << "demo";
    QTest::newRow("all capitals") << "DEMO-2" << "demo-2";
    // Earlier versions stored a support login as typed: a start is never a support session.
    QTest::newRow("support login: the point only")
        << "Demo/5F0C1D2E-3B4A-4C5D-8E9F-0A1B2C3D4E5F" << "demo";
    // The cut does not depend on what follows the slash: "demo/" also becomes "demo".
    QTest::newRow("support login without a uuid") << "demo/" << "demo";
    // No letter but a Latin one becomes Latin: the cloud client refuses it as before.
    QTest::newRow("Cyrillic letters stay") << "Демо" << "Демо";
}

void TestEnvService::storedDomainIsReadInLowerCase()
{
    QFETCH(QString, stored);
    QFETCH(QString, read);
    Fixture f;
    putConfig(f.db, QStringLiteral("domain"), stored);
    f.service.run();
    QCOMPARE(f.env.domain.get(), read);
}

void TestEnvService::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVariantMap>("expected");

    // Without a usable --uuid the terminal takes the machine's own id, so that is the expected
    // uuid unless a row overrides it.
    const QString machine = QString::fromUtf8(QSysInfo::machineUniqueId());
    // Starts from the values expected with no options and overwrites those a row names. The MQTT
    // host, port, login and password have no entry here, and commandLine compares them only where
    // a row adds one.
    auto with = [&](QVariantMap changes) {
        QVariantMap m{{"keyboard", false}, {"fullscreen", false}, {"https", true}, {"ignoreSsl", false},
                      {"host", QString()}, {"uuid", machine}, {"mqtt", false}};
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            m.insert(it.key(), it.value());
        return m;
    };

    QTest::newRow("nothing") << QStringList{"app"} << with({});
    // The scan starts at the second argument, so https stays true here.
    QTest::newRow("program path is not an option") << QStringList{"--use-http"} << with({});
    QTest::newRow("all switches")
        << QStringList{"app", "--use-virtual-keyboard", "--use-fullscreen", "--use-http", "--ignore-ssl-error"}
        << with({{"keyboard", true}, {"fullscreen", true}, {"https", false}, {"ignoreSsl", true}});
    QTest::newRow("host") << QStringList{"app", "--host", "api.example.test"} << with({{"host", "api.example.test"}});
    QTest::newRow("short host") << QStringList{"app", "-h", "h2"} << with({{"host", "h2"}});
    // "--use-http" is used up as the host name and is not read as a switch as well, so https stays
    // true.
    QTest::newRow("host takes the next argument whatever it is")
        << QStringList{"app", "--host", "--use-http"} << with({{"host", "--use-http"}});
    // A trailing -h has nothing to take: the host stays empty, and the switch before it still
    // counts.
    QTest::newRow("host without value") << QStringList{"app", "--use-fullscreen", "-h"} << with({{"fullscreen", true}});
    QTest::newRow("uuid") << QStringList{"app", "--uuid", "t-1", "--use-fullscreen"}
                          << with({{"uuid", "t-1"}, {"fullscreen", true}});
    // The missing value affects only the uuid, which stays the machine id; --use-http was applied
    // before the scan ended.
    QTest::newRow("uuid last ends the scan") << QStringList{"app", "--use-http", "--uuid"} << with({{"https", false}});
    // --mqtt takes exactly four values, host, port, login and password, and the scan resumes
    // behind them, so --use-http is still seen.
    QTest::newRow("mqtt")
        << QStringList{"app", "--mqtt", "broker", "1884", "user", "secret", "--use-http"}
        << with({{"mqtt", true}, {"mqttHost", "broker"}, {"mqttPort", 1884}, {"mqttLogin", "user"}, {"mqttPassword", "secret"}, {"https", false}});
    // The port must be a number as a whole: "18x" gives 0, not 18, while MQTT is still switched
    // on.
    QTest::newRow("mqtt port not a number")
        << QStringList{"app", "--mqtt", "broker", "18x", "user", "secret"}
        << with({{"mqtt", true}, {"mqttPort", 0}});
    // 4294967296 is 2 to the power of 32, too large for an int, and ends up as 0.
    QTest::newRow("mqtt port beyond 32 bits")
        << QStringList{"app", "--mqtt", "broker", "4294967296", "user", "secret"}
        << with({{"mqtt", true}, {"mqttPort", 0}});
    // A fraction is not rounded or cut to 1883; the port becomes 0.
    QTest::newRow("mqtt port with a fraction")
        << QStringList{"app", "--mqtt", "broker", "1883.5", "user", "secret"}
        << with({{"mqtt", true}, {"mqttPort", 0}});
    // Only three arguments follow --mqtt where four are needed, so MQTT stays off. The scan moves
    // on by one argument, which is how --use-fullscreen gets applied.
    QTest::newRow("mqtt with too few values is skipped, scan goes on")
        << QStringList{"app", "--mqtt", "--use-fullscreen", "a", "b"} << with({{"fullscreen", true}});
    // Options are matched with their case: -H is not -h, and --USE-HTTP leaves https on.
    QTest::newRow("unknown options ignored") << QStringList{"app", "--help", "-H", "--USE-HTTP", "x"} << with({});
}

void TestEnvService::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QVariantMap, expected);
    Fixture f(args);
    f.service.run();

    QCOMPARE(f.env.useVirtualKeyboard.get(), expected.value("keyboard").toBool());
    QCOMPARE(f.env.isFullscreen.get(), expected.value("fullscreen").toBool());
    QCOMPARE(f.env.useHttps.get(), expected.value("https").toBool());
    QCOMPARE(f.env.ignoreSslError.get(), expected.value("ignoreSsl").toBool());
    QCOMPARE(f.env.host.get(), expected.value("host").toString());
    QCOMPARE(f.env.terminalUuid.get(), expected.value("uuid").toString());
    // What a removal gives back after a support session acted as another terminal.
    QCOMPARE(f.env.ownTerminalUuid(), expected.value("uuid").toString());
    const MqttConfig mqtt = f.env.mqttConfig.get();
    QCOMPARE(mqtt.enabled, expected.value("mqtt").toBool());
    // QVariantMap::value would give an empty default for an absent key, so a field is compared
    // only if the row states it.
    if (expected.contains("mqttHost"))
        QCOMPARE(mqtt.host, expected.value("mqttHost").toString());
    if (expected.contains("mqttPort"))
        QCOMPARE(mqtt.port, expected.value("mqttPort").toInt());
    if (expected.contains("mqttLogin"))
        QCOMPARE(mqtt.login, expected.value("mqttLogin").toString());
    if (expected.contains("mqttPassword"))
        QCOMPARE(mqtt.password, expected.value("mqttPassword").toString());
    if (mqtt.enabled)
        QCOMPARE(mqtt.offline_check_timeout, 30000); // other fields stay as they were
}

void TestEnvService::commandLineAppliedOnlyOnce()
{
    Fixture f({QStringLiteral("app"), QStringLiteral("--mqtt"), QStringLiteral("b1"), QStringLiteral("1"),
               QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("--use-fullscreen"), QStringLiteral("--uuid"),
               QStringLiteral("t-1"), QStringLiteral("--host"), QStringLiteral("h1")});
    f.service.run();
    QCOMPARE(f.env.mqttConfig.get().host, QStringLiteral("b1"));

    // Stored after the first run. If the second run applied --mqtt again, it would cover this row
    // and the host would still be "b1".
    putConfig(f.db, QStringLiteral("mqtt-config"), QStringLiteral(R"({"enabled":false,"host":"stored"})"));
    QSignalSpy host(&f.env.host, &PrivateEnvVariable::changed);
    QSignalSpy uuid(&f.env.terminalUuid, &PrivateEnvVariable::changed);
    f.service.run();
    QCOMPARE(f.env.mqttConfig.get().host, QStringLiteral("stored"));
    QVERIFY(!f.env.mqttConfig.get().enabled);
    // Options applied by the first run stay in the variables; the second run neither repeats nor
    // clears them.
    QVERIFY(f.env.isFullscreen.get());
    QCOMPARE(f.env.terminalUuid.get(), QStringLiteral("t-1"));
    QCOMPARE(f.env.host.get(), QStringLiteral("h1"));
    // Not even an identical value is announced again for host and uuid.
    QCOMPARE(host.count() + uuid.count(), 0);
}

void TestEnvService::driverFolderOnlyAbsolute()
{
    // Absolute and already in clean form, so it can be compared as text with what driverFolder
    // returns. The test does not create the folder.
    const QString folder = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/vt-drivers"));
    {
        // The inner block ends the first Fixture and its database before the second is built. The
        // driver folder is not part of the Fixture and survives it.
        Fixture f({QStringLiteral("app"), QStringLiteral("--kkt-driver-dir"), folder});
        f.service.run();
        QCOMPARE(Kkt::driverFolder(), folder);
    }
    Fixture f({QStringLiteral("app"), QStringLiteral("--kkt-driver-dir"), QStringLiteral("drivers")});
    f.service.run();
    QCOMPARE(Kkt::driverFolder(), folder); // a relative one is refused
    takeLog();
}

void TestEnvService::failedRunReportsAndRetriesCommandLine()
{
    // Built by hand because Fixture would create the config table, and the first run has to fail
    // for lack of it.
    TempDatabase db;
    AppEnv env;
    ENVService service(&env);
    service.setArguments({QStringLiteral("app"), QStringLiteral("--use-fullscreen")});
    QStringList reports;
    service.setFailureReporter([&](const QString &title, const QString &text) { reports << title << text; });

    service.run(); // no config table yet
    // One failure gives one report, collected as two strings: title and text.
    QCOMPARE(reports, (QStringList{QStringLiteral("Ошибка"),
                                    QStringLiteral("Неудалось обратиться к базе данных. Возможно нужно запустить программу от имени Администратора")}));
    // The failed run must not have used up the command line, so the switch is still off.
    QVERIFY(!env.isFullscreen.get());
    const QStringList log = takeLog();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("3 [ENV] op=run status=error msg=\"Синтаксическая ошибка SQL\" desc=\"")), qPrintable(log.first()));
    QVERIFY2(log.first().contains(QStringLiteral("no such table")), qPrintable(log.first()));

    QVERIFY(db.execAll({kConfigDdl}));
    service.run();
    // Still the two strings of the first run, so the second one reported nothing.
    QCOMPARE(reports.size(), 2);
    // The arguments were kept through the failure and applied by the first run that succeeded.
    QVERIFY(env.isFullscreen.get());
    QVERIFY(!env.terminalUuid.get().isNull());
}

void TestEnvService::failureTextEscapes()
{
    // The description holds one real backslash and one real line break. Quotes and backslashes
    // gain a backslash and the break becomes the two characters \n, so the log entry stays on one
    // line.
    const TextException e(QStringLiteral("say \"hi\""), QStringLiteral("path c:\\db\nline"));
    QCOMPARE(ENVService::failureText("run", e),
             QStringLiteral(R"([ENV] op=run status=error msg="say \"hi\"" desc="path c:\\db\nline")"));
}

void TestEnvService::defaultReporterNeverBlocksWithoutGui()
{
    TempDatabase db; // no config table
    AppEnv env;
    // No reporter is set, so the built-in one handles the failure. run() has to return without
    // anyone answering a dialog, and the failure still reaches the log.
    ENVService service(&env);
    service.setArguments({QStringLiteral("app")});
    service.run();
    QCOMPARE(takeLog().size(), 1);
}

void TestEnvService::secretMenuSettings()
{
    Fixture f;
    putConfig(f.db, QStringLiteral("log-config"), QStringLiteral(R"({"push_lvl":3})"));
    f.service.run();

    QSignalSpy log(&f.env.logConfig, &PrivateEnvVariable::changed);
    QSignalSpy https(&f.env.useHttps, &PrivateEnvVariable::changed);
    // An empty map changes nothing: settings absent from the map keep their values and are not
    // announced.
    f.service.applySecretMenuSettings({});
    QCOMPARE(log.count() + https.count(), 0);

    // Only the push level is given, so useHttps must stay quiet.
    f.service.applySecretMenuSettings({{QStringLiteral("lvlPushLog"), 1}});
    QCOMPARE(log.count(), 1);
    QCOMPARE(f.env.logConfig.get().push_lvl, 1);
    QCOMPARE(https.count(), 0);

    // The text "yes" must leave the virtual keyboard off, although QVariant::toBool would turn it
    // into true: only a real boolean counts.
    f.service.applySecretMenuSettings({{QStringLiteral("useHttps"), false},
                                       {QStringLiteral("ignoreSslError"), true},
                                       {QStringLiteral("isFullscreen"), true},
                                       {QStringLiteral("useVirtualKeyboard"), "yes"},
                                       {QStringLiteral("useMockMode"), true}});
    QVERIFY(!f.env.useHttps.get());
    QVERIFY(f.env.ignoreSslError.get());
    QVERIFY(f.env.isFullscreen.get());
    QVERIFY(!f.env.useVirtualKeyboard.get());
    QVERIFY(f.env.useMockMode.get());

    // Nothing was stored: the next load puts the stored level back.
    f.service.run();
    QCOMPARE(f.env.logConfig.get().push_lvl, 3);
    // One change from 3 to 1 by the menu and one back to 3 by the reload.
    QCOMPARE(log.count(), 2);
}

void TestEnvService::resetLastUpdate()
{
    Fixture f;
    putConfig(f.db, QStringLiteral("last_update"), QStringLiteral("1700000000"));
    f.service.run();
    QSignalSpy spy(&f.env.lastUpdate, &PrivateEnvVariable::changed);
    f.service.resetLastUpdate();
    // The value is 0 already, so the second reset is not announced and the spy stays at 1.
    f.service.resetLastUpdate();
    QCOMPARE(f.env.lastUpdate.get(), 0LL);
    QCOMPARE(spy.count(), 1);
    // The reset touches only the variable. The row still holds 1700000000, and the next run loads
    // it again.
    f.service.run();
    QCOMPARE(f.env.lastUpdate.get(), 1700000000LL);
}

void TestEnvService::journalCountedOnEveryRun()
{
    Fixture f;
    int counts = 0;
    // The counter hands back a finished future, so the test needs no waiting. It must be called on
    // later runs too, not just at the first start.
    f.service.setJournalCounter([&] {
        ++counts;
        return QtFuture::makeReadyFuture();
    });
    f.service.run();
    f.service.run();
    QCOMPARE(counts, 2);
}

void TestEnvService::refreshOfCurrentRecord()
{
    Fixture f;
    // order is an SQL keyword and needs the quotes. 'o''1' is the uuid o'1, whose quote must
    // survive the lookup of the row.
    QVERIFY(f.db.execAll({QStringLiteral("CREATE TABLE \"order\" (uuid TEXT, updated_at INTEGER, status TEXT)"),
                          QStringLiteral("INSERT INTO \"order\" VALUES ('o''1', 10, 'packaged')")}));
    EnvVariable<TestOrder> order;
    EnvVariable<TestOrder> receipt;
    // The return value tells whether the name is one the service can refresh: "order" is accepted,
    // "receipt" is not.
    QVERIFY(f.service.setEntityVariable(QStringLiteral("order"), &order));
    QVERIFY(!f.service.setEntityVariable(QStringLiteral("receipt"), &receipt));
    QSignalSpy spy(&order, &PrivateEnvVariable::changed);

    // No current order: nothing is read.
    f.service.updateEnvEntities(QStringLiteral("order"));
    settle();
    QCOMPARE(spy.count(), 0);

    order.set(TestOrder{QStringLiteral("o'1"), 10, QStringLiteral("new")});
    // Drops the announcement caused by the test's own set().
    spy.clear();

    // Same uuid and updated_at: the held record stays, whatever else differs.
    f.service.updateEnvEntities(QStringLiteral("order"));
    settle();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(order.get().status, QStringLiteral("new"));

    // Other names, and other spellings, are ignored.
    QVERIFY(f.db.execAll({QStringLiteral("UPDATE \"order\" SET updated_at = 11")}));
    f.service.updateEnvEntities(QStringLiteral("Order"));
    f.service.updateEnvEntities(QStringLiteral("receipt"));
    settle();
    QCOMPARE(spy.count(), 0);

    // A newer row is taken, on the main thread.
    QThread *emittedOn = nullptr;
    // A direct connection runs the lambda in the thread that emits, so it records where the
    // variable was written. An automatic one would run in the receiver's thread and hide a write
    // from the pool.
    connect(&order, &PrivateEnvVariable::changed, &order, [&] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
    f.service.updateEnvEntities(QStringLiteral("order"));
    settle();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(order.get().status, QStringLiteral("packaged"));
    QCOMPARE(emittedOn, QCoreApplication::instance()->thread());

    // A deleted row leaves the held record in place.
    QVERIFY(f.db.execAll({QStringLiteral("DELETE FROM \"order\"")}));
    f.service.updateEnvEntities(QStringLiteral("order"));
    settle();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(order.get().uuid, QStringLiteral("o'1"));

    // A record left while its read was on its way stays left (a removal of the data empties it).
    QVERIFY(f.db.execAll({QStringLiteral("INSERT INTO \"order\" VALUES ('o''1', 12, 'given')")}));
    f.service.updateEnvEntities(QStringLiteral("order"));
    // Emptied after the read was started but before settle() delivers its result. The row with 12
    // must not be put into a record that is no longer held.
    order.set(TestOrder{});
    settle();
    QCOMPARE(order.get().uuid, QString());
    // Ignored names, a deleted row and a dropped result are normal cases and leave no log entry.
    QVERIFY(takeLog().isEmpty());
}

void TestEnvService::refreshFailureIsLogged()
{
    Fixture f; // no "shift" table
    EnvVariable<TestOrder> shift;
    QVERIFY(f.service.setEntityVariable(QStringLiteral("shift"), &shift));

    f.service.updateEnvEntities(QStringLiteral("shift"));
    settle();
    // The absent table would have caused an error entry if a query had been run.
    QVERIFY(takeLog().isEmpty()); // no current shift, no statement

    // With a uuid held, the refresh does query the table and runs into the error.
    shift.set(TestOrder{QStringLiteral("s-1"), 1, {}});
    QSignalSpy spy(&shift, &PrivateEnvVariable::changed);
    f.service.updateEnvEntities(QStringLiteral("shift"));
    settle();
    const QStringList log = takeLog();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("3 [ENV] op=updateEnvEntities status=error msg=\"")), qPrintable(log.first()));
    // A failed read is logged once and leaves the held record as it was, without an announcement.
    QCOMPARE(spy.count(), 0);
    QCOMPARE(shift.get().uuid, QStringLiteral("s-1"));
}

// Creates a QCoreApplication without a GUI, which settle() needs to deliver events. The moc file
// is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEnvService)
#include "tst_envservice.moc"
