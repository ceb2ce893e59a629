/*
 * Loads the `config` table into the environment's variables and then lays the command line over
 * them. The order matters: options such as --mqtt start from the loaded record and replace parts
 * of it. Database errors that arrive as AppException end the run, are logged and go to the failure
 * reporter. Between runs, slots change single variables or start a refresh of the held shift or
 * order through the function registered for that table.
 */
#include "envservice.h"

#include "appenv.h"
#include "kkt/driverfolder.h"
#include "repos/envrepo.h"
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

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QMessageBox>
#include <QSqlRecord>
#include <QSysInfo>

namespace {

void showFailureBox(const QString &title, const QString &text)
{
    // Without a widget application (tests, headless runs) there is no one to show it to.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // The box is modal, so run() does not return until the operator closes it.
    QMessageBox::critical(nullptr, title, text, QMessageBox::Ok);
}

QJsonObject jsonObject(const QVariant &value)
{
    // Text that is not valid JSON, or whose top level is not an object, gives an empty object, and
    // the configuration classes then use their fallbacks.
    return QJsonDocument::fromJson(value.toByteArray()).object();
}

QJsonArray jsonArray(const QVariant &value)
{
    return QJsonDocument::fromJson(value.toByteArray()).array();
}

} // namespace

ENVService::ENVService(AppEnv *env, QObject *parent)
    : IService(parent)
    , m_env(env)
    , m_reporter(&showFailureBox)
{
}

void ENVService::setFailureReporter(FailureReporter reporter)
{
    // An empty function restores the message box, so m_reporter stays callable.
    m_reporter = reporter ? std::move(reporter) : FailureReporter(&showFailureBox);
}

QString ENVService::failureText(const char *op, const AppException &e)
{
    QString text;
    {
        QDebug stream(&text);
        stream.nospace() << "[ENV] op=" << op << " status=error msg=" << e.message() << " desc=" << logDescription(e);
    }
    return text;
}

bool ENVService::isEntityTable(const QString &table)
{
    // The name is placed directly into the SQL of setEntityVariable(), since an identifier cannot
    // be bound as a parameter. This list decides which names get that far.
    return table == QLatin1String("shift") || table == QLatin1String("order");
}

void ENVService::run()
{
    try {
        // The count runs on the pool and reports its own failures; the main thread does not
        // wait for it.
        if (m_journalCounter)
            m_journalCounter();
        loadConfig();
        if (m_commandLinePending) {
            applyCommandLine();
            // Cleared only after both steps have completed. If loadConfig() throws, the flag stays
            // set and the next run() still applies the command line; later runs then only reload
            // the table.
            m_commandLinePending = false;
        }
    } catch (const AppException &e) {
        // Variables set before the exception keep their new values, as nothing is rolled back.
        LOG_CRITICAL(failureText("run", e));
        if (m_reporter) {
            m_reporter(QCoreApplication::translate("QObject", "Ошибка"),
                       QCoreApplication::translate("QObject", "Неудалось обратиться к базе данных. Возможно нужно запустить программу от имени Администратора"));
        }
    }
}

void ENVService::stop()
{
}

void ENVService::loadConfig()
{
    // Read at once on this thread's own connection: the first load must be complete before
    // anything else reads the environment, and the main thread never waits on the pool.
    QSqlQuery query = AsyncSQLQuery::execOn(ThreadStorage::instance()->database(), QStringLiteral("SELECT * FROM config"));
    // SELECT * does not fix the column order, so the positions are looked up by name once, before
    // the loop.
    const int keyColumn = query.record().indexOf(QStringLiteral("key"));
    const int valueColumn = query.record().indexOf(QStringLiteral("value"));
    AppEnv &env = *m_env;
    bool identified = false;

    while (query.next()) {
        // Rows with an unknown key are skipped, and a variable whose row is absent keeps the value
        // it had. Adding a configuration therefore needs a branch here.
        const QString key = query.value(keyColumn).toString();
        const QVariant value = query.value(valueColumn);
        if (key == QLatin1String("domain")) {
            // Earlier versions kept it as typed, a support login's "/<terminal uuid>" included:
            // a start is never a support session.
            env.domain.set(AppEnv::domainOf(value.toString()));
        } else if (key == QLatin1String("database_id") && !value.toString().isEmpty()) {
            // An empty stored id does not enter this branch, so identified stays false and an id
            // is requested after the loop.
            env.databaseId.set(value.toString());
            identified = true;
        }
        else if (key == QLatin1String("waiter-config"))
            env.waiterConfig.set(WaiterConfig(jsonObject(value)));
        else if (key == QLatin1String("currency"))
            env.currency.set(value.toString());
        else if (key == QLatin1String("last_update"))
            env.lastUpdate.set(value.toLongLong());
        else if (key == QLatin1String("markirovka-cdns"))
            env.markingCdns.set(value.toString());
        else if (key == QLatin1String("point"))
            env.pointConfig.set(PointConfig(jsonObject(value)));
        else if (key == QLatin1String("terminal"))
            env.terminalConfig.set(TermianlConfig(jsonObject(value)));
        else if (key == QLatin1String("common"))
            env.commonConfig.set(CommonConfig(jsonObject(value)));
        else if (key == QLatin1String("log-config"))
            env.logConfig.set(LogConfig(jsonObject(value)));
        else if (key == QLatin1String("sync-config"))
            env.syncConfig.set(SyncConfig(jsonObject(value)));
        else if (key == QLatin1String("mqtt-config"))
            env.mqttConfig.set(MqttConfig(jsonObject(value)));
        else if (key == QLatin1String("remote-control-config"))
            env.remoteControlConfig.set(RemoteControlConfig(jsonObject(value)));
        else if (key == QLatin1String("tips-config"))
            env.tipsConfig.set(TipsConfig(jsonObject(value)));
        else if (key == QLatin1String("print-config"))
            env.printConfig.set(PrintConfig(jsonObject(value)));
        else if (key == QLatin1String("delivery-config"))
            env.deliveryConfig.set(DeliveryConfig(jsonArray(value)));
    }
    // Written only by a database that has none yet (new or just emptied): a write on this thread
    // could wait for a pool thread's transaction.
    if (!identified)
        env.databaseId.set(ENVRepo::databaseId());
}

void ENVService::applyCommandLine()
{
    // The program's own arguments are used only when setArguments() was not called; an empty list
    // set there counts as set.
    const QStringList args = m_arguments.value_or(QCoreApplication::arguments());
    AppEnv &env = *m_env;

    // Element 0 is the program name. Unknown arguments are passed over.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // For "app --mqtt host port login password" the size is 6 and i is 1, which leaves 4, just
        // enough. With one value fewer the option is ignored and its values are scanned like other
        // arguments.
        const qsizetype left = args.size() - i - 1; // values after this argument
        if (arg == QLatin1String("--use-virtual-keyboard")) {
            env.useVirtualKeyboard.set(true);
        } else if (arg == QLatin1String("--use-fullscreen")) {
            env.isFullscreen.set(true);
        } else if (arg == QLatin1String("--use-http")) {
            env.useHttps.set(false);
        } else if (arg == QLatin1String("--ignore-ssl-error")) {
            env.ignoreSslError.set(true);
        } else if (arg == QLatin1String("--host") || arg == QLatin1String("-h")) {
            // Advancing i consumes the value, so it is not taken for an option itself.
            if (left >= 1)
                env.host.set(args.at(++i));
        } else if (arg == QLatin1String("--mqtt")) {
            if (left >= 4) {
                // Starting from the loaded record keeps the fields that the option does not name.
                MqttConfig mqtt = env.mqttConfig.get();
                mqtt.enabled = true;
                mqtt.host = args.at(i + 1);
                bool ok = false;
                const int port = args.at(i + 2).toInt(&ok, 10);
                // The whole text must be a decimal number: "1883" gives 1883, "18x" gives 0.
                mqtt.port = ok ? port : 0;
                mqtt.login = args.at(i + 3);
                mqtt.password = args.at(i + 4);
                env.mqttConfig.set(mqtt);
                // Together with the loop's own step this lands on the argument after the password:
                // from 1 to 5, then 6.
                i += 4;
            }
        } else if (arg == QLatin1String("--kkt-driver-dir")) {
            // Process-wide, and only from the command line: register rows never set it.
            if (left >= 1)
                Kkt::setDriverFolder(args.at(++i));
        } else if (arg == QLatin1String("--uuid")) {
            if (left < 1)
                break;
            env.terminalUuid.set(args.at(++i));
        }
    }

    // Runs after the scan so that --uuid takes precedence; the machine's id is used only when no
    // identifier is set.
    if (env.terminalUuid.get().isEmpty())
        env.terminalUuid.set(QString::fromUtf8(QSysInfo::machineUniqueId()));
    // Has to come last, once the identifier is settled, because this value is kept as the
    // terminal's own.
    env.setOwnTerminalUuid(env.terminalUuid.get());
}

// Only the keys present in args are applied, so {"useHttps": false} changes that one variable and
// leaves the others alone. A switch whose value is not a JSON boolean reads as false.
void ENVService::applySecretMenuSettings(const QJsonObject &args)
{
    AppEnv &env = *m_env;
    if (args.contains(QStringLiteral("ignoreSslError")))
        env.ignoreSslError.set(args.value(QStringLiteral("ignoreSslError")).toBool());
    if (args.contains(QStringLiteral("useHttps")))
        env.useHttps.set(args.value(QStringLiteral("useHttps")).toBool());
    if (args.contains(QStringLiteral("lvlPushLog"))) {
        // The variable holds the whole record, so it is copied, changed in one field and set
        // again; the other log settings survive.
        LogConfig log = env.logConfig.get();
        log.push_lvl = args.value(QStringLiteral("lvlPushLog")).toInt();
        env.logConfig.set(log);
    }
    if (args.contains(QStringLiteral("isFullscreen")))
        env.isFullscreen.set(args.value(QStringLiteral("isFullscreen")).toBool());
    if (args.contains(QStringLiteral("useVirtualKeyboard")))
        env.useVirtualKeyboard.set(args.value(QStringLiteral("useVirtualKeyboard")).toBool());
    if (args.contains(QStringLiteral("useMockMode")))
        env.useMockMode.set(args.value(QStringLiteral("useMockMode")).toBool());
}

void ENVService::resetLastUpdate()
{
    // This is the variable that loadConfig() fills from the "last_update" row.
    m_env->lastUpdate.set(0);
}

void ENVService::updateEnvEntities(const QString &table)
{
    if (!isEntityTable(table))
        return;
    // A table with no registered variable yields an empty function and nothing happens. Otherwise
    // the call only starts the query; the variable is set later, in a continuation on its own
    // thread, so callers must not expect the fresh record on return.
    if (const auto refresh = m_entityRefreshers.value(table))
        refresh();
}

#include "moc_envservice.cpp"
