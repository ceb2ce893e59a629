#include "appcore.h"

#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "flows/remoteflows.h"
#include "kkt/drivers.h"
#include "kkt/kktprinter.h"
#include "kktPrintingShared/futurechain.h"
#include "models/discountmodel.h"
#include "models/menumodel.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "services/env/configs/waiterconfig.h"
#include "services/syncdb/asynchttpreply.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/logtext.h"
#include "shared/networkutils.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <exception>
#include <memory>

namespace {

// The register drivers and the printers that print through a register, entered before the
// register service is built: its settings page takes the makers' pages from the registry.
AppEnv *withDrivers(AppEnv *env)
{
    Printing::registerKktPrinter();
    Kkt::registerDrivers();
    return env;
}

// Process-wide seams of the configuration records; set before the environment builds its
// default records.
QObject *wireProcessSeams()
{
    WaiterConfig::setNetworkFunctions(&NetworkUtils::getAllLocalAddresses,
                                      static_cast<QString (*)(const QStringList &)>(&NetworkUtils::resolveReachableAddress));
    qRegisterMetaType<RequestCallback>("RequestCallback");
    qRegisterMetaType<PushType>("PushType");
    qRegisterMetaType<TableSet>("TableSet");
    qRegisterMetaType<QSharedPointer<QPromise<FlowResult>>>("QSharedPointer<QPromise<FlowResult>>");
    return nullptr;
}

QString internalErrorText()
{
    return AppCore::tr("Внутренняя ошибка");
}

// The failure of a flow whose future ended with something other than a result list.
struct Crash
{
    QString message;
    QString description;
    bool appException = false;
};

Crash crashOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return {e.message(), e.description(), true};
    } catch (const std::exception &e) {
        return {internalErrorText(), QString::fromUtf8(e.what()), false};
    } catch (...) {
        return {internalErrorText(), QString(), false};
    }
}

QString resultLine(const QString &name, const QString &status)
{
    return QStringLiteral("[FLOW_RESULT] name=") + FlowLog::quoted(name) + QStringLiteral(" status=") + status;
}

QString failureLine(const QString &name, const QString &message, const QString &description)
{
    return resultLine(name, QStringLiteral("error")) + QStringLiteral(" msg=") + FlowLog::quoted(message)
        + QStringLiteral(" desc=") + FlowLog::quoted(description);
}

// Builds and starts a flow; run() is not supposed to throw, and a throw becomes its future.
QFuture<QList<QJSValue>> start(IFlow *flow)
{
    try {
        return flow->run();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<QList<QJSValue>>(std::current_exception());
    }
}

} // namespace

AppCore::AppCore(QObject *parent)
    : QObject(parent)
    , env(wireProcessSeams())
    , dbService(this)
    , envService(&env, this)
    , logicService(&env)
    , syncDBService(&api, &env, this)
    , localSyncDBService(&env, &logicService, this)
    , waiterSyncDBService(&env, &logicService, this)
    , rotationDBService(&env, this)
    , logService(&api, &env, this)
    , pointService(&env, &api, this)
    , mathCoreService(&env.menuModel, &env.discountModel, &logicService, this)
    , userAccessService(&env, this)
    , businessAccessService(&env, &logicService, this)
    , updateTerminalService(&env, this)
    , remoteControlService(&env, this)
    , crashDumpService(&env, &api)
    , kktService(withDrivers(&env), this)
    , acquiringService(this)
    , printService(&env, &kktService, this)
    , fiscalKktService(&env, &kktService, &codeCheckService, &logicService, this)
    , cashdrawService(&kktService, &printService, this)
    , services(collectServices())
    , pushDecimator(300)
    , m_remoteAnswers(WaiterSyncDBService::RequestIdKey, RemoteAnswerTimeoutMs)
{
    // A pool of 5 or fewer threads is too small for flows, SQL and sync side by side.
    QThreadPool *pool = QThreadPool::globalInstance();
    if (pool->maxThreadCount() <= 5)
        pool->setMaxThreadCount(pool->maxThreadCount() * 2);

    ILogService::instance.store(&logService);

    // Seams of the landed services, set before anything runs.
    envService.setJournalCounter([this] { return env.syncModel->update(); });
    envService.setEntityVariable(QStringLiteral("shift"), &env.generalShift);
    envService.setEntityVariable(QStringLiteral("order"), &env.currentOrder);

    dbService.run();
    envService.run();
    userAccessService.run();
    businessAccessService.run();

    // The log service starts on the first pass of the event loop.
    QMetaObject::invokeMethod(this, [this] { runLogService(); }, Qt::QueuedConnection);

    connect(&pointService, &IPointService::logged, this, &AppCore::sync);
    connect(&env, &AppEnv::updateEnv, &envService, &ENVService::run);
    connectSyncService(&syncDBService);
    connectSyncService(&localSyncDBService);
    connectSyncService(&waiterSyncDBService);
    connect(&waiterSyncDBService, &ILocalSyncDbService::runFlow, this, &AppCore::runRemoteDispatch);
    connect(&localSyncDBService, &ILocalSyncDbService::needBackSync, &syncDBService,
            [this](const QJsonObject &body) { syncDBService.insertBackSync(body); });
    connect(&localSyncDBService, &ILocalSyncDbService::runFlow, this, &AppCore::runRemoteDispatch);
    connect(&env, &AppEnv::updateEnvEntity, &envService, &ENVService::updateEnvEntities);
    for (IService *service : services.all()) {
        connect(service, &IService::error, this, &AppCore::error);
        connect(service, &IService::push, this, &AppCore::pushDecimation);
        connect(service, &IService::request, this, &AppCore::request);
    }
    connect(&codeCheckService, &CodeCheckService::addReceitItem, this, &AppCore::addReceiptItem);
    connect(&env, &AppEnv::logOut, &localSyncDBService, &LocalSyncDBService::stop);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppCore::prepareQuit);
    connect(&acquiringService, &AcquiringService::print, &printService, &Printing::PrintService::printAcquiringSlip);

    // Answers of remoteDispatch(), matched to their requests.
    connect(&waiterSyncDBService, &ILocalSyncDbService::flowResult, &m_remoteAnswers, &RemoteAnswers::deliver);
}

AppCore::~AppCore()
{
    // Pool work (flows, loads, sync steps) ends while every member still exists; what it hands
    // back to the members afterwards is dropped with them. Work waiting for a cloud reply would
    // wait for ever (replies and their time-outs need this thread's event loop): nothing is
    // answered any more, so pending requests fail, also those sent while the pool drains. Work
    // waiting for a model (a flow that reloads the users and reads them) gets the model's
    // install run here instead, and long model loads stop reading instead of holding the pool.
    // Work waiting for a print (a print flow) would wait for ever too: the printer list starts
    // and reports prints on this thread, so it closes. A document already going to a printer
    // is waited for there and ends as printed or not, so that its flow, still running on the
    // pool below, records it (a kitchen ticket's lines go to work); every other print still
    // waited for fails and is sent no more.
    env.cancelLoads();
    printService.factory()->close();
    QThreadPool *pool = QThreadPool::globalInstance();
    do {
        AsyncHttpReply::failPending();
        env.runQueuedModelWork();
    } while (!pool->waitForDone(20));
    if (ILogService::instance.load() == &logService)
        ILogService::instance.store(nullptr);
}

AppServices AppCore::collectServices()
{
    AppServices record;
    record.dbService = &dbService;
    record.envService = &envService;
    record.syncDBService = &syncDBService;
    record.kktService = &kktService;
    record.printService = &printService;
    record.cashdrawService = &cashdrawService;
    record.fiscalKktService = &fiscalKktService;
    record.codeCheckService = &codeCheckService;
    record.rotationDBService = &rotationDBService;
    record.logService = &logService;
    record.pointService = &pointService;
    record.mathCoreService = &mathCoreService;
    record.scanService = &scanService;
    record.scaleService = &scaleService;
    record.acquiringService = &acquiringService;
    record.businessAccessService = &businessAccessService;
    record.userAccessService = &userAccessService;
    record.crashDumpService = &crashDumpService;
    record.logicService = &logicService;
    record.docsInBoxEgaisService = &docsInBoxEgaisService;
    record.docsInBoxMarkingService = &docsInBoxMarkingService;
    record.orderScreenAppService = &orderScreenAppService;
    record.updateTerminalService = &updateTerminalService;
    record.localSyncDBService = &localSyncDBService;
    return record;
}

void AppCore::connectSyncService(ISyncDBService *service)
{
    // In this order: the services start before the models load.
    connect(service, &ISyncDBService::firstSyncFinished, this, &AppCore::run);
    connect(service, &ISyncDBService::firstSyncFinished, &env, &AppEnv::updateAllModels);
    connect(service, &ISyncDBService::tableSynced, &env, &AppEnv::updateModel);
    connect(service, &ISyncDBService::updateEnvEntity, &envService, &ENVService::updateEnvEntities);
}

void AppCore::runLogService()
{
    logService.run();
}

void AppCore::runSync()
{
    syncDBService.run();
}

void AppCore::runService()
{
    localSyncDBService.run();
}

void AppCore::sync()
{
    runSync();
}

void AppCore::run()
{
    // A first synchronisation that ends during the quit's final upload starts nothing: the
    // services are being stopped.
    if (m_quitting)
        return;
    runService();
    envService.run();
    pointService.run();
    rotationDBService.run();
    crashDumpService.run();
    kktService.run();
    cashdrawService.run();
    printService.run();
    updateTerminalService.run();
}

void AppCore::prepareQuit()
{
    m_quitting = true;
    localSyncDBService.stop();
    // A long model load ends first: the upload below reads the journal on the same pool and would
    // otherwise wait behind it.
    env.cancelLoads();
    // Unsent journal rows go to the cloud first while it is reachable (manualSync waits only
    // then, serving the requests from the event loop, and for a few seconds at most: what is
    // not sent by then stays in the journal for the next start). Whether there are any is asked
    // of the rows themselves; the count shown is only what the file kept.
    if (hasUnsentJournalRows())
        syncDBService.manualSync();
    for (IService *service : services.all())
        service->stop();
    // Nothing waits for a cloud answer beyond this point.
    AsyncHttpReply::failPending();
}

bool AppCore::hasUnsentJournalRows() const
{
    try {
        return SyncRepo::hasUnsentOn(dbService.connection());
    } catch (const DBException &) {
        // The rows cannot be read: the upload finds out for itself.
        return true;
    }
}

void AppCore::setWindowSize(double width, double height, double dpi, int orientation)
{
    api.setWindowSize(width, height, dpi, orientation);
}

void AppCore::approveRequest(bool result, QVariant callback)
{
    const QMetaType type = QMetaType::fromType<RequestCallback>();
    if (!QMetaType::canConvert(callback.metaType(), type))
        return;
    RequestCallback function = callback.metaType() == type ? callback.value<RequestCallback>()
                                                           : qvariant_cast<RequestCallback>(callback);
    if (function)
        function(result);
}

void AppCore::pushDecimation(int type, QString messasge, bool force)
{
    constexpr int limit = 4096;
    const QString text = messasge.size() > limit ? messasge.left(limit) : messasge;
    if (force || !pushDecimator.isDecimation(text))
        Q_EMIT push(type, text);
}

QFuture<FlowResult> AppCore::dispatch(QString name, QJsonObject args)
{
    LOG_DEBUG(QStringLiteral("[FLOW] name=") + FlowLog::quoted(name) + QStringLiteral(" args=")
              + FlowLog::quoted(FlowLog::argumentsText(args), FlowLog::kArgumentsLimit));
    std::shared_ptr<IFlow> flow(FlowFactory::create(name, &env, services, args));
    return gated(start(flow.get()))
        .then(QtFuture::Launch::Sync,
              [flow, name](const QList<QJSValue> &list) -> FlowResult {
                  const FlowResult result(list);
                  if (result.isFailure()) {
                      LOG_WARNING(failureLine(name, result.errorMessage(), result.errorDescription()));
                      throw TextException(result.errorMessage(), result.errorDescription());
                  }
                  LOG_DEBUG(resultLine(name, QStringLiteral("ok")));
                  return result;
              })
        // A flow that crashed with something outside the AppException family still fails with
        // one, so every caller (a peer's promise included) gets a message.
        .onFailed([name]() -> FlowResult {
            const std::exception_ptr error = std::current_exception();
            const Crash crash = crashOf(error);
            if (crash.appException)
                std::rethrow_exception(error);
            LOG_CRITICAL(failureLine(name, crash.message, crash.description));
            throw TextException(crash.message, crash.description);
        });
}

void AppCore::dispatch(QString name, QJsonObject args, QJSValue callback)
{
    IFlow *created = FlowFactory::create(name, &env, services, args);
    const std::shared_ptr<IFlow> flow(created);
    LOG_DEBUG(QStringLiteral("[FLOW] name=") + FlowLog::quoted(name) + QStringLiteral(" args=")
              + FlowLog::quoted(FlowLog::argumentsText(args), FlowLog::kArgumentsLimit));
    // On the main thread, dropped when the core is gone; a screen always gets an answer.
    continueOn(this, start(created), [flow, name, callback](QFuture<QList<QJSValue>> finished) {
        QList<QJSValue> list;
        try {
            if (finished.isCanceled())
                finished.waitForFinished(); // rethrows a stored exception
            else
                list = finished.result();
            if (finished.isCanceled())
                throw TextException(internalErrorText(), QStringLiteral("cancelled"));
            // The line tells what the screen is told.
            const FlowResult result(list);
            if (result.isFailure())
                LOG_WARNING(failureLine(name, result.errorMessage(), result.errorDescription()));
            else
                LOG_DEBUG(resultLine(name, QStringLiteral("ok")));
        } catch (...) {
            const Crash crash = crashOf(std::current_exception());
            if (crash.appException)
                LOG_WARNING(failureLine(name, crash.message, crash.description));
            else
                LOG_CRITICAL(failureLine(name, crash.message, crash.description));
            list = FlowResult::failure(crash.message, crash.description);
        }
        if (callback.isCallable())
            callback.call(list);
    });
}

void AppCore::remoteDispatch(QString name, QJsonObject args, QJSValue cb)
{
    auto unavailable = [cb]() mutable {
        if (cb.isCallable())
            cb.call({QJSValue(tr("Сервер не доступен")), QJSValue(tr("Попробуйте в другой раз"))});
    };
    if (!waiterSyncDBService.isConnect()) {
        LOG_WARNING(QStringLiteral("[FLOW][REMOTE] name=") + FlowLog::quoted(name)
                    + QStringLiteral(" status=error msg=disconnected"));
        unavailable();
        return;
    }
    LOG_DEBUG(QStringLiteral("[FLOW][REMOTE] name=") + FlowLog::quoted(name) + QStringLiteral(" status=run args=")
              + FlowLog::argumentsDebugText(args));
    const QString id = waiterSyncDBService.runFlow(name, args);
    if (id.isEmpty()) {
        // Nothing went out (no link client): answer now instead of after the time-out.
        unavailable();
        return;
    }
    auto answer = [cb](const QString &message, const QString &description) mutable {
        if (cb.isCallable())
            cb.call({QJSValue(message), QJSValue(description)});
    };
    m_remoteAnswers.expect(id, answer, [name, unavailable]() mutable {
        LOG_WARNING(QStringLiteral("[FLOW][REMOTE] name=") + FlowLog::quoted(name)
                    + QStringLiteral(" status=error msg=timeout"));
        unavailable();
    });
}

void AppCore::settle(QFuture<FlowResult> result, QSharedPointer<QPromise<FlowResult>> promise)
{
    gated(result)
        .then(QtFuture::Launch::Sync,
              [promise](const FlowResult &value) {
                  if (!promise->future().isCanceled() && !promise->future().isFinished())
                      promise->addResult(value);
                  promise->finish();
              })
        .onFailed([promise](const AppException &e) {
            if (!promise->future().isFinished())
                promise->setException(e);
            promise->finish();
        })
        .onFailed([promise] {
            if (!promise->future().isFinished())
                promise->setException(std::current_exception());
            promise->finish();
        });
}

void AppCore::runRemoteDispatch(QString flowName, QJsonObject args, QSharedPointer<QPromise<FlowResult>> promise)
{
    if (!promise)
        return;
    // Every peer link reaches this slot: the allow-list is checked here as well. A refused name
    // is never built and answers as an unknown one.
    if (!RemoteFlows::isAllowed(flowName)) {
        LOG_WARNING(QStringLiteral("[FLOW][REMOTE][RUN] name=") + LogText::quoted(flowName)
                    + QStringLiteral(" status=refused"));
        if (!promise->future().isFinished())
            promise->setException(TextException(QObject::tr("Неизвестное действие"), QString()));
        promise->finish();
        return;
    }
    // A peer's arguments get the checks the flow leaves to this terminal's own screens.
    const auto run = [this, flowName, args, promise](QFuture<void> checked) {
        try {
            checked.waitForFinished();
        } catch (const AppException &e) {
            LOG_WARNING(QStringLiteral("[FLOW][REMOTE][RUN] name=") + FlowLog::quoted(flowName)
                        + QStringLiteral(" status=refused msg=") + FlowLog::quoted(e.message()));
            if (!promise->future().isFinished())
                promise->setException(e);
            promise->finish();
            return;
        } catch (...) {
            if (!promise->future().isFinished())
                promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        LOG_DEBUG(QStringLiteral("[FLOW][REMOTE][RUN] name=") + FlowLog::quoted(flowName)
                  + QStringLiteral(" status=run args=") + FlowLog::argumentsDebugText(args));
        settle(dispatch(flowName, args), promise);
    };
    continueOn(this, RemoteFlows::checkArguments(flowName, args, &logicService), run);
}

void AppCore::addReceiptItem(QSharedPointer<QPromise<FlowResult>> promise, QJsonObject data)
{
    if (!promise)
        return;
    promise->start();
    settle(dispatch(QStringLiteral("create_receipt_item"), data), promise);
}

#include "moc_appcore.cpp"
