#pragma once

#include "flows/flowresult.h"
#include "services/syncdb/isyncdbservice.h"

#include <QJsonObject>
#include <QPromise>
#include <QSharedPointer>
#include <QString>

// A sync service over the point's own network (the local mesh or the waiter link).
class ILocalSyncDbService : public ISyncDBService
{
    Q_OBJECT
public:
    using ISyncDBService::ISyncDBService;

Q_SIGNALS:
    // A peer asks this terminal to run a flow. The emitter made the promise (not started) and
    // watches its future to send the answer back.
    void runFlow(QString flowName, QJsonObject args, QSharedPointer<QPromise<FlowResult>> promise);
    // Rows received from other terminals were applied here: {table: [rows]}, to be journalled
    // again for the cloud.
    void needBackSync(QJsonObject body);
    // A peer's answer to a flow this terminal asked it to run.
    void flowResult(QJsonObject obj);
};
