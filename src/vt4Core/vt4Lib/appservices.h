#pragma once

#include <QList>

class AcquiringService;
class BackSyncDBService;
class BusinessAccessService;
class CashdrawService;
class CodeCheckService;
class CrashDumpService;
class DBService;
class DocsInBoxEgaisService;
class DocsInBoxMarkingService;
class ENVService;
class FiscalKktService;
class IService;
class LocalSyncDBService;
class LogService;
class LogicService;
class MathCoreService;
class OrderScreenAppService;
class RotationDBService;
class ScaleService;
class ScanService;
class UpdateTerminalService;
class UserAccessService;
class VTApiService;
namespace Kkt {
class Service;
}
namespace Printing {
class PrintService;
}

// The twenty-four services handed by value to every flow, in their fixed order. The
// application core owns the services and fills the record once; a flow copies the pointers
// it uses when it is built. A pointer the core has not filled is null.
struct AppServices
{
    DBService *dbService = nullptr;
    ENVService *envService = nullptr;
    BackSyncDBService *syncDBService = nullptr;
    Kkt::Service *kktService = nullptr;
    Printing::PrintService *printService = nullptr;
    CashdrawService *cashdrawService = nullptr;
    FiscalKktService *fiscalKktService = nullptr;
    CodeCheckService *codeCheckService = nullptr;
    RotationDBService *rotationDBService = nullptr;
    LogService *logService = nullptr;
    VTApiService *pointService = nullptr;
    MathCoreService *mathCoreService = nullptr;
    ScanService *scanService = nullptr;
    ScaleService *scaleService = nullptr;
    AcquiringService *acquiringService = nullptr;
    BusinessAccessService *businessAccessService = nullptr;
    UserAccessService *userAccessService = nullptr;
    CrashDumpService *crashDumpService = nullptr;
    LogicService *logicService = nullptr;
    DocsInBoxEgaisService *docsInBoxEgaisService = nullptr;
    DocsInBoxMarkingService *docsInBoxMarkingService = nullptr;
    OrderScreenAppService *orderScreenAppService = nullptr;
    UpdateTerminalService *updateTerminalService = nullptr;
    LocalSyncDBService *localSyncDBService = nullptr;

    // The twenty-four entries as services, in the record's order; an entry that is not filled
    // (or whose service this build does not have yet) is null.
    QList<IService *> all() const;
};
