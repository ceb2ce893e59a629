#include "services/syncdb/localsyncdbservice.h"

LocalSyncDBService::LocalSyncDBService(AppEnv *env, LogicService *logic, QObject *parent)
    : ILocalSyncDbService(env, parent), m_logic(logic)
{
}
