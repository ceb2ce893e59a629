#include "appservices.h"

#include "services/businessaccess/businessaccessservice.h"
#include "services/crashdump/crashdumpservice.h"
#include "services/db/dbservice.h"
#include "services/env/envservice.h"
#include "services/logic/logicservice.h"
#include "services/logs/logservice.h"
#include "services/mathcore/mathcoreservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/vtapiservice.h"
#include "services/useraccess/useraccessservice.h"

QList<IService *> AppServices::all() const
{
    // Entries whose service class is not part of this build yet stand as null: each takes its
    // pointer here once its class exists.
    return {
        dbService,        envService,      syncDBService,     nullptr /* kktService */,
        nullptr /* printService */,        nullptr /* cashdrawService */,
        nullptr /* fiscalKktService */,    nullptr /* codeCheckService */,
        nullptr /* rotationDBService */,   logService,        pointService,
        mathCoreService,  nullptr /* scanService */,           nullptr /* scaleService */,
        nullptr /* acquiringService */,    businessAccessService,
        userAccessService,   crashDumpService,  logicService,
        nullptr /* docsInBoxEgaisService */, nullptr /* docsInBoxMarkingService */,
        nullptr /* orderScreenAppService */, nullptr /* updateTerminalService */,
        nullptr /* localSyncDBService */,
    };
}
