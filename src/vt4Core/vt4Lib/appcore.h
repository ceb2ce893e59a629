#pragma once

#include "appenv.h"
#include "appservices.h"
#include "pushdecimator.h"
#include "remoteanswers.h"
#include "services/acquiring/acquiringservice.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/cashdraw/cashdrawservice.h"
#include "services/codecheck/codecheckservice.h"
#include "services/crashdump/crashdumpservice.h"
#include "services/db/dbservice.h"
#include "services/device/deviceservice.h"
#include "services/docsinbox/docsinboxegaisservice.h"
#include "services/docsinbox/docsinboxmarkingservice.h"
#include "services/env/envservice.h"
#include "services/kkt/fiscalkktservice.h"
#include "services/kkt/kktservice.h"
#include "services/logic/logicservice.h"
#include "services/logs/logservice.h"
#include "services/mathcore/mathcoreservice.h"
#include "services/orderscreen/orderscreenappservice.h"
#include "services/printing/printservice.h"
#include "services/remotecontrol/remotecontrolservice.h"
#include "services/rotation/rotationdbservice.h"
#include "services/scale/scaleservice.h"
#include "services/scan/scanservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/vtapi.h"
#include "services/syncdb/vtapiservice.h"
#include "services/syncdb/waitersyncdbservice.h"
#include "services/update/updateterminalservice.h"
#include "services/useraccess/useraccessservice.h"
#include "shared/flowresult.h"

#include <QFuture>
#include <QHash>
#include <QJSValue>
#include <QJsonObject>
#include <QObject>
#include <QPromise>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

class ISyncDBService;

// The composition root: owns the environment, the cloud client and every service, builds them
// in one fixed order, wires them, starts them after the first synchronisation and stops them
// when the application quits. Flows are dispatched here by name, and the services' notices
// reach the user interface through the core's own signals.
//
// Build it on the main thread after the application object exists (it connects to it). The
// database is opened and migrated, and the configuration loaded, inside the constructor; a
// failed migration throws AppException out of it.
class AppCore : public QObject
{
    Q_OBJECT
public:
    // Seconds a remoteDispatch() waits for its answer.
    static constexpr int RemoteAnswerTimeoutMs = 30000;

    explicit AppCore(QObject *parent = nullptr);
    // Cancels the model loads and waits for the global pool to drain before any member goes.
    ~AppCore() override;

    AppEnv *appEnv() { return &env; }
    const AppServices &appServices() const { return services; }

public Q_SLOTS:
    // Starts the services (again on every finished first synchronisation).
    void run();
    void setWindowSize(double width, double height, double dpi, int orientation);
    // Hands the person's answer to the service that asked (`callback` holds its function).
    void approveRequest(bool result, QVariant callback);
    // Runs a flow for a screen: `callback` gets the result list's elements, on the main thread.
    void dispatch(QString name, QJsonObject args, QJSValue callback);
    // Runs a flow for code: the result list, or TextException for a failure list.
    QFuture<FlowResult> dispatch(QString name, QJsonObject args);
    // Asks the master terminal, through the waiter link, to run a flow; `cb` gets
    // (message, description) of its answer.
    void remoteDispatch(QString name, QJsonObject args, QJSValue cb = QJSValue());

Q_SIGNALS:
    void error(QString title, QString message);
    void push(int type, QString messasge);
    void request(QString title, QString message, RequestCallback callback);

protected:
    virtual void runLogService();
    virtual void runSync();
    virtual void runService();

    // Declared order is the order of construction (destruction runs the other way).
    AppEnv env;
    VTAPI api;
    DBService dbService;
    ENVService envService;
    LogicService logicService;
    BackSyncDBService syncDBService;
    LocalSyncDBService localSyncDBService;
    WaiterSyncDBService waiterSyncDBService;
    RotationDBService rotationDBService;
    LogService logService;
    VTApiService pointService;
    MathCoreService mathCoreService;
    UserAccessService userAccessService;
    BusinessAccessService businessAccessService;
    UpdateTerminalService updateTerminalService;
    ScanService scanService;
    RemoteControlService remoteControlService;
    CrashDumpService crashDumpService;
    Kkt::Service kktService;
    AcquiringService acquiringService;
    OrderScreenAppService orderScreenAppService;
    Printing::PrintService printService;
    DocsInBoxEgaisService docsInBoxEgaisService;
    DocsInBoxMarkingService docsInBoxMarkingService;
    CodeCheckService codeCheckService;
    FiscalKktService fiscalKktService;
    CashdrawService cashdrawService;
    ScaleService scaleService;
    DeviceService deviceService;
    const AppServices services;
    PushDecimator pushDecimator;

private Q_SLOTS:
    void sync();
    void prepareQuit();
    void pushDecimation(int type, QString messasge, bool force);
    void addReceiptItem(QSharedPointer<QPromise<FlowResult>> promise, QJsonObject data);
    void runRemoteDispatch(QString flowName, QJsonObject args, QSharedPointer<QPromise<FlowResult>> promise);

private:
    AppServices collectServices();
    void connectSyncService(ISyncDBService *service);
    // Whether the journal holds an unsent row, asked of the rows on the database service's
    // connection (this thread's).
    bool hasUnsentJournalRows() const;
    // Finishes `promise` from `result` (a value, an AppException or any other failure).
    static void settle(QFuture<FlowResult> result, QSharedPointer<QPromise<FlowResult>> promise);

    // remoteDispatch() calls waiting for their answers, by request id.
    RemoteAnswers m_remoteAnswers;
    // Set by prepareQuit(): run() no longer starts the services.
    bool m_quitting = false;
};
