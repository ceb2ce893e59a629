/*
 * Turns a waiter link, or a fixed demonstration data set, into the environment's waiter
 * configuration. run() hands body() to the global thread pool, and body() picks the branch by
 * "host_ip". Both branches do their database work first and then share one ending: lock the
 * terminal uuid, set the configuration, emit logged(). An AppException from the database work
 * therefore answers a failure before the configuration changes. The pool task holds a plain
 * pointer to the flow, which has to outlive it.
 */
#include "flows/auth/authqrflow.h"

#include "appenv.h"
#include "entities/hall.h"
#include "entities/table.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "flows/flowresult.h"
#include "repos/envrepo.h"
#include "services/syncdb/vtapiservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"

#include <QJsonDocument>
#include <QObject>
#include <QSettings>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

VT_REGISTER_FLOW("auth_qr", AuthQRFlow)

namespace {

const QString kDemoHost = QStringLiteral("demodata");

// Staff or shifts that are not the demonstration rows: the point's own data, which the
// demonstration rows must never replace.
const QString kOwnData = QStringLiteral(
    "SELECT EXISTS (SELECT 1 FROM user_general WHERE NOT (id = 1 AND firstname = 'Demo' AND lastname = 'User')) "
    "OR EXISTS (SELECT 1 FROM shift WHERE uuid IS NOT 'demo-shift-uuid-1')");

// The rows refer to one another by fixed values: both tables carry 'demo-hall-uuid-1', the menu
// rows category 1, the shift user 1. Change such a value everywhere at once. A changed user name
// or shift uuid must also be changed in kOwnData, or the next demonstration start takes these rows
// for the point's own data.
const char *const kDemoRows[] = {
    "INSERT OR REPLACE INTO hall (id, uuid, name, created_at, updated_at) VALUES (1, 'demo-hall-uuid-1', 'Основной зал', 0, 0)",
    "INSERT OR REPLACE INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape, max_guests, created_at, updated_at) "
    "VALUES (1, 'demo-table-uuid-1', 'demo-hall-uuid-1', 'Стол 1', 10, 10, 120, 80, 'rect', 4, 0, 0)",
    "INSERT OR REPLACE INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape, max_guests, created_at, updated_at) "
    "VALUES (2, 'demo-table-uuid-2', 'demo-hall-uuid-1', 'Стол 2', 150, 10, 120, 80, 'rect', 4, 0, 0)",
    "INSERT OR REPLACE INTO menu_category (id, uuid, name, sort_position, created_at, updated_at) "
    "VALUES (1, 'demo-cat-uuid-1', 'Основное меню', '1', 0, 0)",
    "INSERT OR REPLACE INTO menu (id, uuid, category_id, name, price, is_bulk, is_active, is_free_price, sort_position, created_at, updated_at) "
    "VALUES (1, 'demo-menu-uuid-1', 1, 'Бургер', 35000, 0, 1, 0, 1, 0, 0)",
    "INSERT OR REPLACE INTO menu (id, uuid, category_id, name, price, is_bulk, is_active, is_free_price, sort_position, created_at, updated_at) "
    "VALUES (2, 'demo-menu-uuid-2', 1, 'Пицца', 45000, 0, 1, 0, 2, 0, 0)",
    "INSERT OR REPLACE INTO menu (id, uuid, category_id, name, price, is_bulk, is_active, is_free_price, sort_position, created_at, updated_at) "
    "VALUES (3, 'demo-menu-uuid-3', 1, 'Кола 0.5л', 15000, 0, 1, 0, 3, 0, 0)",
    "INSERT OR REPLACE INTO payment_type (id, type, name, is_fiscal, is_active, icon, created_at, updated_at) "
    "VALUES (1, 'cash', 'Наличные', 1, 1, 'cash', 0, 0)",
    "INSERT OR REPLACE INTO payment_type (id, type, name, is_fiscal, is_active, icon, created_at, updated_at) "
    "VALUES (2, 'cashless', 'Карта', 1, 1, 'card', 0, 0)",
    "INSERT OR REPLACE INTO shift (id, uuid, type, number, user_id, is_fiscal, created_by, created_at, updated_at) "
    "VALUES (1, 'demo-shift-uuid-1', 'general', 1, 1, 0, 1, 1, 1)",
};

QString connectionFailureText()
{
    return QObject::tr("Не удалось подключиться к серверу.");
}

void logCritical(const QString &line)
{
    Logger::debugInfo(line, extractFileName(__FILE__), "operator()", __LINE__, 3);
}

} // namespace

AuthQRFlow::AuthQRFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("auth_qr_flow"))
    , m_pointService(services.pointService)
{
}

QFuture<QList<QJSValue>> AuthQRFlow::run()
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [this] { return body(); });
}

QString AuthQRFlow::demoPin()
{
    // Read at each call, so a changed setting reaches the user row at the next demonstration
    // start.
    return QSettings().value(QStringLiteral("demo/pin"), QStringLiteral("1111")).toString();
}

QList<QJSValue> AuthQRFlow::body()
{
    try {
        WaiterConfig config;
        if (args.value(QStringLiteral("host_ip")).toString().trimmed() == kDemoHost) {
            insertDemoData();
            config.host_ip = kDemoHost;
            // The id of the user row that insertDemoData() writes.
            config.user_id = 1;
        } else {
            config = WaiterConfig(args);
            if (config.host_ip.isEmpty()) {
                logCritical(QStringLiteral("[FLOW][AUTHQR] status=error reason=no-available-servers"));
                return FlowResult::failure(connectionFailureText(), QObject::tr("Проверте настройки сети!"));
            }
            // Only the stored row depends on this test. With user 5 bound already, a link naming
            // user 7 leaves the row alone, yet the configuration set below still takes it.
            if (env->waiterConfig.get().user_id <= 0) {
                QJsonObject link{{QStringLiteral("host_ip"), config.host_ip}, {QStringLiteral("port"), config.port}};
                // Left out of the stored link rather than written as 0 when the arguments name no
                // user.
                if (config.user_id > 0)
                    link.insert(QStringLiteral("user_id"), config.user_id);
                ENVRepo::insertENV(config.name(),
                                   QString::fromUtf8(QJsonDocument(link).toJson(QJsonDocument::Compact)));
            }
        }
        env->terminalUuid.lock();
        env->waiterConfig.set(config);
        if (m_pointService)
            Q_EMIT m_pointService->logged();
        return {QJSValue(false)};
    } catch (const AppException &e) {
        logCritical(FlowLog::failureLine(QStringLiteral("AUTHQR"), e.message(), logDescription(e)));
        // The title stays the connection text for every exception; the actual cause, such as the
        // refusal of a database that is not empty, goes into the description.
        return FlowResult::failure(connectionFailureText(), e.message());
    }
}

void AuthQRFlow::insertDemoData()
{
    {
        // Immediate takes the write lock before the check, so no other connection can add staff or
        // shifts between the check and the inserts.
        SqlTransaction transaction(SqlTransaction::Mode::Immediate);
        bool ownData = false;
        {
            // Rows of an earlier demonstration pass: user 1 'Demo' 'User' alone gives 0, while a
            // second user beside it gives 1. The inner block ends the select before the writes
            // start.
            SqlStatement check(kOwnData);
            ownData = check.next() && check.row().toInt64(0) != 0;
        }
        if (ownData)
            throw TextException(QObject::tr("Демонстрационный режим доступен только на пустой базе"), QString());
        SqlStatement user(QStringLiteral(
            "INSERT OR REPLACE INTO user_general (id, firstname, lastname, pin, role_description, is_active, created_at, updated_at) "
            "VALUES (1, 'Demo', 'User', ?, 'Официант', 1, 0, 0)"));
        // Bound as a value because the setting may hold any text, quotes included.
        user.bind(0, demoPin());
        user.exec();
        for (const char *sql : kDemoRows)
            SqlStatement(QString::fromUtf8(sql)).exec();
        transaction.commit();
    }
    // Announced after the block has ended the transaction, so whoever reloads on it reads
    // committed rows.
    env->notifyTablesChanged<Shift, Order, Hall, Table>();
}
