#include "flows/auth/inituserflow.h"

#include "appenv.h"
#include "flows/auth/usershifts.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "repos/envrepo.h"

#include <QJsonDocument>

VT_REGISTER_FLOW("init_user_flow", InitUserFlow)

namespace {

// WaiterConfig::name(), without building a record (that lists the machine's addresses).
const QString kWaiterConfigKey = QStringLiteral("waiter-config");

// What a PIN login would accept; the remembered id is checked the same way.
bool usable(const User &user)
{
    return user.isValid() && user.is_active && user.deleted_at == 0 && !user.pin.isEmpty();
}

} // namespace

InitUserFlow::InitUserFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("init_user_flow"))
    , m_code(this->args.value(QStringLiteral("code")).toString())
    , m_users(env ? &env->userModel : nullptr)
{
}

QFuture<QList<QJSValue>> InitUserFlow::run()
{
    // Each statement commits by itself: the user list reload installs on the main thread,
    // which a write lock held across it would only delay.
    return FlowBody::onPool(VT_FLOW_FAILURE("INIT", 3), [this] { return body(); }, FlowBody::Transaction::None);
}

QList<QJSValue> InitUserFlow::body()
{
    // Signing someone in from a stale list is worse than saying the list cannot be read.
    m_users->reload().waitForFinished();

    User user;
    if (m_code.isEmpty()) {
        user = m_users->byId(env->waiterConfig.get().user_id);
        if (!usable(user))
            user = User();
    } else {
        user = m_users->byPinCode(m_code);
        if (!user.isValid())
            return {QJSValue(true)};
        rememberUser(user.id);
    }

    env->user.set(user);
    UserShifts::bringUpToDate(env, user);
    return {QJSValue(false)};
}

void InitUserFlow::rememberUser(int userId)
{
    const QString stored = ENVRepo::selectENV(kWaiterConfigKey);
    WaiterConfig config(QJsonDocument::fromJson(stored.toUtf8()).object());
    config.user_id = userId;
    // The stored form keeps a host the network cannot reach right now, so the link survives.
    ENVRepo::insertENV(kWaiterConfigKey,
                       QString::fromUtf8(QJsonDocument(config.toStoredJSON()).toJson(QJsonDocument::Compact)));
}
