#pragma once

#include "shared/flowhashreader/flowcommandhash.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads the command journal that IFlowCommand writes. Stateless; callable from any thread
// (from the main thread the statement and the row mapping run together on the pool).
// A failed statement is logged (level 1) and answered like an empty journal.
class FlowHashReader
{
public:
    FlowHashReader() = default;

    // The unfinished rows (pending or failed) of one flow run over one entity, in journal order.
    static QFuture<QList<FlowCommandHash>> getFailedCommands(const QString &flowName, const QString &entityUuid);
    // Whether the journal holds any row, finished or not, for the flow and the entity.
    static QFuture<bool> containsFlowHash(const QString &flowName, const QString &entityUuid);
};
