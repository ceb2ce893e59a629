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
    LocalSyncDBService *network = m_services.localSyncDBService;
    BackSyncDBService *cloud = m_services.syncDBService;
    VTApiService *point = m_services.pointService;
    // What runs now runs again if the databases cannot be emptied.
    const bool networkRan = network && network->transport();
    const bool cloudRan = cloud && cloud->isStarted();

    // The journal holds more than this terminal's changes: as the master it holds those of
    // the other terminals, which it answered for and they will not send again. So nothing
    // more is taken from them, and the journal goes to the cloud before anything is emptied,
    // as at a quit but also when the point counts itself offline: what the cloud does not
    // take now is lost, and it may well answer again.
    if (network)
        network->stop();
    if (cloud && point && point->isLogged())
        cloud->manualSync(BackSyncDBService::Reach::EvenOffline);
    // Nothing writes the databases on its own while they are emptied. The local network once
    // more: a first synchronisation ending during the upload starts it.
    if (network)
        network->stop();
    if (cloud)
        cloud->pause();
    if (m_services.logService)
        m_services.logService->stop();

    const QString failure = emptyDatabases();
    if (!failure.isEmpty()) {
        // The terminal goes on as it was, signed in.
        QList<IService *> again{m_services.logService};
        if (networkRan)
            again.append(network);
        if (cloudRan)
            again.append(cloud);
        runEach(again);
        const QString message = QObject::tr("Неудалось привести базу данных в актуальное состояние");
        log(FlowLog::failureLine(QStringLiteral("REMOVEDB"), message, failure), 3);
        return FlowBody::ready(FlowResult::failure(message, failure));
    }

    // The sign-in ends here. The cloud is told under it (the answer is never read: the terminal
    // starts over whatever the cloud says); then every service stops, and the point service
    // with them signs out, before anything can follow a change of the environment.
    if (point)
        point->requestSyncOff();
    for (IService *service : m_services.all()) {
        if (service)
            service->stop();
    }
    env->reset();
    restart();
    return FlowBody::ready({QJSValue(false)});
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

void RemoveDbFlow::runEach(const QList<IService *> &services)
{
    for (IService *service : services) {
        if (!service)
            continue;
        try {
            service->run();
        } catch (const AppException &) {
            // Reported by the service itself (the database service shows its failure).
        }
    }
}

void RemoveDbFlow::restart()
{
    // The five services the application core runs when it is built, in its order: log,
    // database, configuration, user access, business access. The others start with the
    // core's start sequence after the next login. Named, not by place: the record's list
    // leaves out the services a terminal does not hold.
    runEach({m_services.logService, m_services.dbService, m_services.envService, m_services.userAccessService,
             m_services.businessAccessService});
}
