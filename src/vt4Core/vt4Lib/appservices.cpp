#include "appservices.h"

#include "services/acquiring/acquiringservice.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/cashdraw/cashdrawservice.h"
#include "services/codecheck/codecheckservice.h"
#include "services/crashdump/crashdumpservice.h"
#include "services/db/dbservice.h"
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
#include "services/rotation/rotationdbservice.h"
#include "services/scale/scaleservice.h"
#include "services/scan/scanservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/vtapiservice.h"
#include "services/update/updateterminalservice.h"
#include "services/useraccess/useraccessservice.h"

QList<IService *> AppServices::all() const
{
    QList<IService *> list{
        dbService,         envService,        syncDBService,         kktService,
        printService,      cashdrawService,   fiscalKktService,      codeCheckService,
        rotationDBService, logService,        pointService,          mathCoreService,
        scanService,       scaleService,      acquiringService,      businessAccessService,
        userAccessService, crashDumpService,  logicService,          docsInBoxEgaisService,
        docsInBoxMarkingService, orderScreenAppService, updateTerminalService, localSyncDBService,
    };
    list.removeAll(nullptr);
    return list;
}
