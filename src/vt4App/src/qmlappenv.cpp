/*
 * Mirrors environment variables into properties for QML. Each change signal leads to a setter that
 * reads the variable's current value, stores the copy and emits. The user's post and names take
 * another path: they are looked up in the user list by id, so a change of either the list or the
 * current user refreshes them.
 */
#include "qmlappenv.h"

#include "appenv.h"
#include "models/usermodel.h"
#include "shared/logger.h"

QmlAppEnv::QmlAppEnv(AppEnv *env, QObject *parent)
    : QObject(parent)
    , env(env)
    , m_domain(env->domain.get())
    , m_isOnline(env->isOnline.get())
    , m_lastUpdate(env->lastUpdate.get())
    , m_isFullscreen(env->isFullscreen.get())
    , m_useVirtualKeyboard(env->useVirtualKeyboard.get())
{
    // This object is the context of each subscription, so a refresh always runs on its
    // (the main) thread whoever changed the variable.
    connect(&env->domain, &PrivateEnvVariable::changed, this, [this] { setDomain(this->env->domain.get()); });
    // Only the opened state is taken from the shift record. The lambda writes this->env because
    // the constructor's parameter hides the member and is not captured.
    connect(&env->generalShift, &PrivateEnvVariable::changed, this,
            [this] { setGeneralShiftOpened(this->env->generalShift.get().isOpened()); });
    connect(&env->lastUpdate, &PrivateEnvVariable::changed, this,
            [this] { setLastUpdate(this->env->lastUpdate.get()); });
    connect(&env->isOnline, &PrivateEnvVariable::changed, this, [this] { setOnline(this->env->isOnline.get()); });
    connect(&env->isFullscreen, &PrivateEnvVariable::changed, this,
            [this] { setFullscreen(this->env->isFullscreen.get()); });
    connect(&env->useVirtualKeyboard, &PrivateEnvVariable::changed, this,
            [this] { setVirtualKeyboard(this->env->useVirtualKeyboard.get()); });

    // The list may be filled or edited after the user is set, so its resets and data changes count
    // as well as a change of the user.
    connect(&env->userModel, &QAbstractItemModel::modelReset, this, &QmlAppEnv::invalidateUser);
    connect(&env->userModel, &QAbstractItemModel::dataChanged, this, &QmlAppEnv::invalidateUser);
    connect(&env->user, &PrivateEnvVariable::changed, this, &QmlAppEnv::invalidateUser);
}

void QmlAppEnv::invalidateUser()
{
    Logger logger(extractFileName(__FILE__), __func__, __LINE__);
    // The point's user list holds the current post and names; a user it lacks shows none.
    const User user = env->userModel.byId(env->user.get().id);
    // All three fields are stored before the first signal, so a handler that reads them together
    // never sees one user's post beside another's name.
    m_userRoleName = user.role_description;
    m_userFirstname = user.firstname;
    m_userLastname = user.lastname;
    Q_EMIT userRoleNameChanged();
    Q_EMIT userFirstnameChanged();
    Q_EMIT userLastnameChanged();
}

// The setters emit even when the value is unchanged, and store it first so that a binding reads
// the new one.
void QmlAppEnv::setDomain(const QString &value)
{
    m_domain = value;
    Q_EMIT domainChanged();
}

void QmlAppEnv::setGeneralShiftOpened(bool value)
{
    m_isGeneralShiftOpened = value;
    Q_EMIT isGeneralShiftOpenedChanged();
}

void QmlAppEnv::setOnline(bool value)
{
    m_isOnline = value;
    Q_EMIT isOnlineChanged();
}

void QmlAppEnv::setLastUpdate(qlonglong value)
{
    m_lastUpdate = value;
    Q_EMIT lastUpdateChanged();
}

// invalidateUser writes the user fields directly and not through these three setters, so a value
// set here lasts until its next run.
void QmlAppEnv::setUserRoleName(const QString &value)
{
    m_userRoleName = value;
    Q_EMIT userRoleNameChanged();
}

void QmlAppEnv::setUserFirstname(const QString &value)
{
    m_userFirstname = value;
    Q_EMIT userFirstnameChanged();
}

void QmlAppEnv::setUserLastname(const QString &value)
{
    m_userLastname = value;
    Q_EMIT userLastnameChanged();
}

// The environment's own variable is not written here, so the value set is not carried back to it.
void QmlAppEnv::setFullscreen(bool value)
{
    m_isFullscreen = value;
    Q_EMIT isFullscreenChanged();
}

void QmlAppEnv::setVirtualKeyboard(bool value)
{
    m_useVirtualKeyboard = value;
    Q_EMIT useVirtualKeyboardChanged();
}

#include "moc_qmlappenv.cpp"
