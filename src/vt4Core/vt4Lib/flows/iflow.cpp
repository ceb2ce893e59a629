/*
 * Sets up the state that flows share: the short constructor delegates to the long one with an
 * empty name, and that one copies each service pointer out of the record.
 */
#include "flows/iflow.h"

IFlow::IFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QString())
{
}

IFlow::IFlow(AppEnv *env, AppServices services, QJsonObject args, QString name)
    : env(env)
    , args(std::move(args))
    , userAccessService(services.userAccessService)
    , businessAccessService(services.businessAccessService)
    , kktService(services.kktService)
    , printService(services.printService)
    , acquiringService(services.acquiringService)
    , scanService(services.scanService)
    , mathCoreService(services.mathCoreService)
    , logicService(services.logicService)
    , docsInBoxEgaisService(services.docsInBoxEgaisService)
    , docsInBoxMarkingService(services.docsInBoxMarkingService)
    , name(std::move(name))
{
}

// Frees no service or environment, since those pointers are only borrowed.
IFlow::~IFlow() = default;
