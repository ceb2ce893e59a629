#include "flows/auth/removedbflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "repos/syncrepo.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/db/dbservice.h"
#include "services/env/envservice.h"
#include "services/logs/logservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/vtapi.h"
#include "services/syncdb/vtapiservice.h"
#include "services/useraccess/useraccessservice.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

#include <memory>

VT_REGISTER_FLOW("remove_db", RemoveDbFlow)

namespace {

void log(const QString &line, int level)
{
    Logger::debugInfo(line, extractFileName(__FILE__), "run", __LINE__, level);
}

// Unsent rows of both journals (the sync rows and the documents for the cloud's REST
// resources) on the database service's connection, counted from the rows (not the count the
// file keeps, which it may have held wrong since its start), or -1 when they cannot be counted.
qint64 unsentJournalRows(const QSqlDatabase &db)
{
    try {
        return SyncRepo::unsentRowsOn(db);
    } catch (const DBException &) {
        return -1;
    }
}

// Whether either journal holds an unsent row, asked of the rows; true when they cannot be read
// (the upload then finds out for itself).
bool holdsUnsentRows(const QSqlDatabase &db)
{
    try {
        return SyncRepo::hasUnsentOn(db);
    } catch (const DBException &) {
        return true;
    }
}

// The point whose data point.db holds (its `config` row "domain", without a support sign-in's
// terminal); empty when it names none or cannot be read.
QString heldPoint(const QSqlDatabase &db)
{
    try {
        SqlStatement select(db, QStringLiteral("SELECT value FROM config WHERE key = ?"));
        select.bind(0, QStringLiteral("domain"));
        return select.next() ? AppEnv::domainOf(select.row().text(0)) : QString();
    } catch (const DBException &) {
        return QString();
    }
}

// Serves the calling thread's event loop (user input excluded), where the cloud's replies are
// read, until `future` has finished or the time is up. True when it has finished.
bool waitServing(const QFuture<QJsonObject> &future, int timeoutMs)
{
    if (future.isFinished())
        return true;
    QEventLoop loop;
    QFutureWatcher<QJsonObject> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!future.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return future.isFinished();
}

// " unsent-journal-rows=N" of the upload's line: what a removal now would lose.
QString unsentField(const QSqlDatabase &db)
{
    const qint64 unsent = unsentJournalRows(db);
    return QStringLiteral(" unsent-journal-rows=") + (unsent < 0 ? QStringLiteral("unknown") : QString::number(unsent));
}

// " msg=..." of the upload's line for a failure. A refusal names what the cloud answered as it
// sent it (its message, HTTP status and code), with the program's text for it as desc; any
// other failure, and a refusal without a message, by the program's text. Nothing of the
// request (the terminal's uuid, the token) is in either.
QString failureFields(const AppException &e)
{
    const auto *cloud = dynamic_cast<const VTAPIException *>(&e);
    if (!cloud || cloud->httpStatus() <= 0)
        return QStringLiteral(" msg=") + FlowLog::quoted(e.message());
    const QJsonValue message = cloud->body().value(QStringLiteral("message"));
    const bool ownMessage = message.isString() && !message.toString().isEmpty();
    QString fields = QStringLiteral(" msg=") + FlowLog::quoted(ownMessage ? message.toString() : e.message())
                     + QStringLiteral(" http=") + QString::number(cloud->httpStatus());
    const QJsonValue code = cloud->body().value(QStringLiteral("code"));
    if (code.isDouble())
        fields += QStringLiteral(" code=") + QString::number(code.toDouble(), 'g', 17);
    else if (code.isString())
        fields += QStringLiteral(" code=") + FlowLog::quoted(code.toString());
    if (ownMessage)
        fields += QStringLiteral(" desc=") + FlowLog::quoted(e.message());
    return fields;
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
    // Without a sign-in (the sign-in page) the point the data belong to is asked for a token of
    // this terminal's own first, and takes the journal when it gives one. That token signs the
    // sync-off below and goes with the services' stop, or with the client's stop on a failure.
    bool ownToken = false;
    if (cloud && point && point->isLogged())
        cloud->manualSync(BackSyncDBService::Reach::EvenOffline);
    else if (cloud && point)
        ownToken = sendJournalSignedOut(m_services);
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
        // Still not signed in: the client holds no token of the removal's own.
        if (ownToken)
            point->stop();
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

bool RemoveDbFlow::sendJournalSignedOut(const AppServices &services)
{
    DBService *db = services.dbService;
    BackSyncDBService *cloud = services.syncDBService;
    VTApiService *client = services.pointService;
    if (!db || !cloud || !client || client->isLogged())
        return false;
    const QString held = heldPoint(db->connection());
    if (held.isEmpty() || !holdsUnsentRows(db->connection()))
        return false;
    const QString line = QStringLiteral("[FLOW][REMOVEDB] op=send-journal point=") + FlowLog::quoted(held);
    // Every failure counts the rows a removal now loses with it.
    const auto failed = [&](const QString &fields) {
        log(line + QStringLiteral(" status=error") + fields + unsentField(db->connection()), 2);
    };
    // The request's own time-out ends it; the bound only keeps a lost answer from holding the
    // page.
    const QFuture<QJsonObject> token = client->requestOwnToken(held);
    if (!waitServing(token, VTAPI::TokenTimeoutMs + 5000)) {
        failed(QStringLiteral(" msg=") + FlowLog::quoted(QStringLiteral("no answer")));
        return true;
    }
    try {
        token.result();
    } catch (const AppException &e) {
        failed(failureFields(e));
        return true;
    }
    // The cycle never ran without a sign-in. Stopped, its exchanges announce no first
    // synchronisation, which would start the services of a point nobody signed in to; the next
    // sign-in announces one again. Stopped again afterwards: the upload restarts its timer.
    cloud->stop();
    cloud->manualSync(BackSyncDBService::Reach::EvenOffline);
    cloud->stop();
    if (!holdsUnsentRows(db->connection())) {
        log(line + QStringLiteral(" status=ok unsent-journal-rows=0"), 1);
        return true;
    }
    // What the point did not take is lost with a removal: the line says so, and why when the
    // exchange failed.
    const std::shared_ptr<const AppException> failure = cloud->lastExchangeFailure();
    failed(failure ? failureFields(*failure)
                   : QStringLiteral(" msg=") + FlowLog::quoted(QStringLiteral("not every row was taken")));
    return true;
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
