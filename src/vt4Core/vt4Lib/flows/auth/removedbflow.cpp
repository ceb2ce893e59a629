#include "flows/auth/removedbflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/db/dbservice.h"
#include "services/env/envservice.h"
#include "services/logs/logservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/vtapiservice.h"
#include "services/useraccess/useraccessservice.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"

#include <QObject>

VT_REGISTER_FLOW("remove_db", RemoveDbFlow)

namespace {

void log(const QString &line, int level)
{
    Logger::debugInfo(line, extractFileName(__FILE__), "run", __LINE__, level);
}

// Unsent journal rows on the database service's connection, or -1 when they cannot be counted.
qint64 unsentJournalRows(const QSqlDatabase &db)
{
    try {
        SqlStatement count(db, QStringLiteral("SELECT COUNT(*) FROM sync WHERE is_sync = 0"));
        return count.next() ? count.row().toInt64(0) : 0;
    } catch (const DBException &) {
        return -1;
    }
}

} // namespace

RemoveDbFlow::RemoveDbFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("remove_db_flow"))
    , m_services(services)
{
}

QFuture<QList<QJSValue>> RemoveDbFlow::run()
{
    // The journal holds more than this terminal's changes: as the master it holds those of
    // the other terminals, which it answered for and they will not send again. So nothing
    // more is taken from them, and the journal goes to the cloud while it answers, as at a
    // quit, before anything is emptied.
    if (m_services.localSyncDBService)
        m_services.localSyncDBService->stop();
    if (m_services.syncDBService && m_services.pointService && m_services.pointService->isLogged())
        m_services.syncDBService->manualSync();
    for (IService *service : m_services.all()) {
        if (service)
            service->stop();
    }

    const QString failure = emptyDatabases();
    if (failure.isEmpty()) {
        env->reset();
        // The answer is never read: the terminal starts over whatever the cloud says.
        if (m_services.pointService)
            m_services.pointService->requestSyncOff();
    }
    restart();

    if (failure.isEmpty())
        return FlowBody::ready({QJSValue(false)});
    const QString message = QObject::tr("Неудалось привести базу данных в актуальное состояние");
    log(FlowLog::failureLine(QStringLiteral("REMOVEDB"), message, failure), 3);
    return FlowBody::ready(FlowResult::failure(message, failure));
}

QString RemoveDbFlow::emptyDatabases()
{
    DBService *db = m_services.dbService;
    if (!db)
        return QStringLiteral("no database service");

    if (m_services.logService) {
        QString error;
        if (!m_services.logService->writer()->recreate(&error)) {
            const QString reason = QStringLiteral("logs.db could not be emptied: %1").arg(error);
            db->reportFailure(reason);
            return reason;
        }
    }

    const qint64 unsent = unsentJournalRows(db->connection());
    if (!db->recreate())
        return db->lastError();
    log(unsent < 0 ? QStringLiteral("[FLOW][REMOVEDB] status=ok unsent-journal-rows=unknown")
                   : QStringLiteral("[FLOW][REMOVEDB] status=ok unsent-journal-rows=%1").arg(unsent),
        unsent > 0 ? 2 : 1);
    return QString();
}

void RemoveDbFlow::restart()
{
    // The five services the application core runs when it is built, in its order: log,
    // database, configuration, user access, business access. The others start with the
    // core's start sequence after the next login. Named, not by place: the record's list
    // leaves out the services a terminal does not hold.
    const QList<IService *> five{m_services.logService, m_services.dbService, m_services.envService,
                                 m_services.userAccessService, m_services.businessAccessService};
    for (IService *service : five) {
        if (!service)
            continue;
        try {
            service->run();
        } catch (const AppException &) {
            // Reported by the service itself (the database service shows its failure).
        }
    }
}
