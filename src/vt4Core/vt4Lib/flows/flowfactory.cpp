/*
 * Builds flows from their registry keys and tells which keys are reserved for this terminal.
 */
#include "flows/flowfactory.h"

#include "flows/flowlog.h"
#include "flows/unknownflow.h"
#include "shared/logger.h"

IFlow *FlowFactory::create(const QString &name, AppEnv *env, const AppServices &services, QJsonObject args)
{
    if (const FlowCreator creator = FlowRegistry::instance().creator(name)) {
        // The arguments are copied here, not moved, so the fallback below still gets them whole
        // when the creator gives null.
        if (IFlow *flow = creator(env, services, args))
            return flow;
    }
    LOG_WARNING(QStringLiteral("[FLOW][FACTORY] status=error reason=unknown-flow-type name=") + FlowLog::quoted(name));
    return new UnknownFlow(env, services, std::move(args));
}

bool FlowFactory::isLocalOnly(const QString &name)
{
    static const QLatin1String keys[] = {
        QLatin1String("remove_db"),     QLatin1String("auth_domain"),    QLatin1String("auth_qr"),
        QLatin1String("auth_pin_code"), QLatin1String("init_user_flow"), QLatin1String("logout_user"),
    };
    // A linear scan is enough for so short a list.
    for (const QLatin1String key : keys) {
        if (name == key)
            return true;
    }
    return false;
}
