#pragma once

#include "appcore.h"
#include "pages/authpage/authpage.h"
#include "pages/orderspage/orderspage.h"
#include "pages/settingspage/settingspage.h"
#include "qmlappenv.h"

// The core as the screens see it ("appCore"): the application core plus the environment view
// and the three page controllers. The members are built after the whole core, so the
// controllers see the configuration already loaded. Main thread.
class QmlAppCore : public AppCore
{
    Q_OBJECT
    Q_PROPERTY(QmlAppEnv *qmlEnv READ qmlEnv CONSTANT)
    Q_PROPERTY(AppEnv *env READ appEnv CONSTANT)
    Q_PROPERTY(BackSyncDBService *syncDBService READ backSyncDBService CONSTANT)
    Q_PROPERTY(LocalSyncDBService *localSyncDBService READ localSync CONSTANT)
    Q_PROPERTY(AuthPage *authPage READ authPage CONSTANT)
    Q_PROPERTY(OrdersPage *orderspage READ ordersPage CONSTANT)
    Q_PROPERTY(SettingsPage *settingspage READ settingsPage CONSTANT)
public:
    explicit QmlAppCore(QObject *parent = nullptr);
    // The members go before the core they read.
    ~QmlAppCore() override;

    QmlAppEnv *qmlEnv() { return &m_qmlEnv; }
    BackSyncDBService *backSyncDBService() { return &syncDBService; }
    LocalSyncDBService *localSync() { return &localSyncDBService; }
    AuthPage *authPage() { return &m_authPage; }
    OrdersPage *ordersPage() { return &m_ordersPage; }
    SettingsPage *settingsPage() { return &m_settingsPage; }

Q_SIGNALS:
    void retranslateUI();

private:
    QmlAppEnv m_qmlEnv;
    AuthPage m_authPage;
    OrdersPage m_ordersPage;
    SettingsPage m_settingsPage;
};
