#include "flows/flowfactory.h"

#include "flows/flowlog.h"
#include "flows/unknownflow.h"
#include "shared/logger.h"

IFlow *FlowFactory::create(const QString &name, AppEnv *env, const AppServices &services, QJsonObject args)
{
    if (const FlowCreator creator = FlowRegistry::instance().creator(name)) {
        if (IFlow *flow = creator(env, services, args))
            return flow;
    }
    LOG_WARNING(QStringLiteral("[FLOW][FACTORY] status=error reason=unknown-flow-type name=") + FlowLog::quoted(name));
    return new UnknownFlow(env, services, std::move(args));
}
