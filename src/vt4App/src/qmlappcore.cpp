/*
 * Wires the page controllers to the core's environment and passes a language change to the sign-in
 * page first, then to the core's own listeners.
 */
#include "qmlappcore.h"

QmlAppCore::QmlAppCore(QObject *parent)
    : AppCore(parent)
    , m_qmlEnv(&env)
    , m_authPage(&env, &syncDBService, &localSyncDBService)
    , m_ordersPage(&env)
    , m_settingsPage(&env)
{
    connect(&m_settingsPage, &SettingsPage::retranslateUI, &m_authPage, &AuthPage::retranslate);
    connect(&m_settingsPage, &SettingsPage::retranslateUI, this, &QmlAppCore::retranslateUI);
}

QmlAppCore::~QmlAppCore() = default;

#include "moc_qmlappcore.cpp"
