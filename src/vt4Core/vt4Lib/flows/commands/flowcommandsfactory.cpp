/*
 * Turns a command name into a command object through the registry, with a logged fallback when the
 * lookup or the creator yields nothing.
 */
#include "flows/commands/flowcommandsfactory.h"

#include "flows/commands/unknownflowcommand.h"
#include "shared/logger.h"
#include "shared/secretmask.h"

#include <QDebug>

IFlowCommand *FlowCommandsFactory::create(const QString &name, AppEnv *env, const AppServices &services,
                                          const QJsonObject &args, const QString &flowName,
                                          const QString &entityUuid)
{
    if (const FlowCommandCreator creator = FlowCommandRegistry::instance().creator(name)) {
        if (IFlowCommand *command = creator(env, services, args, flowName, entityUuid))
            return command;
    }
    QString line;
    // Only the log line gets the masked arguments; the fallback command below receives them
    // unmasked, as a registered one would.
    QDebug(&line) << "unknown command type" << name << maskSecrets(args) << flowName << entityUuid;
    if (line.endsWith(QLatin1Char(' ')))
        line.chop(1); // the stream's separator after the last item
    LOG_WARNING(line);
    return new UnknownFlowCommand(env, services, args, flowName, entityUuid);
}
