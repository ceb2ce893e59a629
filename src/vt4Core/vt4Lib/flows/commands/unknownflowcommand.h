#pragma once

#include "flows/commands/iflowcommand.h"

// The fallback for a command name without a creator. Its journal name keeps the historical
// spelling "UnknowFlowCommand"; both directions answer [] at once.
class UnknownFlowCommand : public IFlowCommand
{
public:
    using IFlowCommand::IFlowCommand;

    QString getName() const override;
    QFuture<QList<QJSValue>> templateRun() override;
    QFuture<QList<QJSValue>> templateDown() override;
};
