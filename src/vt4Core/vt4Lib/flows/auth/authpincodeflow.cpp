/*
 * Looks the given PIN up in the environment's user list, makes the match the current user and then
 * refreshes that user's shifts, all before run() returns its finished answer.
 */
#include "flows/auth/authpincodeflow.h"

#include "appenv.h"
#include "flows/auth/usershifts.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "models/usermodel.h"

VT_REGISTER_FLOW("auth_pin_code", AuthPinCodeFlow)

AuthPinCodeFlow::AuthPinCodeFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("auth_pincode_flow"))
    // A number is not a code: only a text is read.
    , m_code(this->args.value(QStringLiteral("code")).toString())
    , m_users(env ? &env->userModel : nullptr)
{
}

QFuture<QList<QJSValue>> AuthPinCodeFlow::run()
{
    return FlowBody::ready(VT_FLOW_FAILURE("AUTHPINCODE", 3), [this]() -> QList<QJSValue> {
        const User user = m_users->byPinCode(m_code);
        if (!user.isValid())
            return {QJSValue(true)};
        // Set before the shifts are read, so a failed read still leaves this user current.
        env->user.set(user);
        UserShifts::bringUpToDate(env, user);
        return {QJSValue(false)};
    });
}
