/*
 * Completes both directions immediately with an empty list, which up() in the base class records
 * as finished.
 */
#include "flows/commands/unknownflowcommand.h"

#include "flows/flowbody.h"

QString UnknownFlowCommand::getName() const
{
    return QStringLiteral("UnknowFlowCommand");
}

QFuture<QList<QJSValue>> UnknownFlowCommand::templateRun()
{
    return FlowBody::ready({});
}

QFuture<QList<QJSValue>> UnknownFlowCommand::templateDown()
{
    return FlowBody::ready({});
}
