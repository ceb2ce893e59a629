#include "services/syncdb/waitersyncdbservice.h"

#include "appenv.h"

WaiterSyncDBService::WaiterSyncDBService(AppEnv *env, LogicService *logic, QObject *parent)
    : ILocalSyncDbService(env, parent), m_logic(logic)
{
}

bool WaiterSyncDBService::isConnect() const
{
    return env && env->waiterConfig.get().host_ip == QLatin1String("demodata");
}

QString WaiterSyncDBService::runFlow(const QString &name, const QJsonObject &args)
{
    Q_UNUSED(name)
    Q_UNUSED(args)
    return QString();
}
