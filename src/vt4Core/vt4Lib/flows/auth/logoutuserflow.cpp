/*
 * Replaces the environment's current user with a default-built User on the calling thread, then
 * returns an already finished, empty answer.
 */
#include "flows/auth/logoutuserflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"

VT_REGISTER_FLOW("logout_user", LogoutUserFlow)

LogoutUserFlow::LogoutUserFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("logout_user_flow"))
{
}

QFuture<QList<QJSValue>> LogoutUserFlow::run()
{
    env->user.set(User());
    return FlowBody::ready({});
}
