#include "authpage.h"

#include "appenv.h"
#include "models/syncmodel.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/logconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "shared/logger.h"
#include "shared/networkutils.h"

#include <QMetaMethod>

AuthPage::AuthPage(const AppEnv *env, QObject *syncDBService, QObject *localSyncDBService, QObject *)
    : IPage(nullptr), env(env), syncDBService(syncDBService), localSyncDBService(localSyncDBService)
{
    tableTexts = {
        {QStringLiteral("config"), tr("Обновление настроек")},
        {QStringLiteral("user_general"), tr("Обновление пользователей")},
        {QStringLiteral("shift"), tr("Обновление смен")},
        {QStringLiteral("menu"), tr("Обновление меню")},
        {QStringLiteral("department"), tr("Обновление цехов")},
        {QStringLiteral("receipt"), tr("Обновление чеков")},
        {QStringLiteral("receipt_item"), tr("Обновление позиций заказов")},
        {QStringLiteral("hall"), tr("Обновление залов")},
        {QStringLiteral("table"), tr("Обновление столов")},
        {QStringLiteral("order"), tr("Обновление заказов")},
    };

    // The configuration behind the live values, the support flag and the domain.
    const PrivateEnvVariable *const sources[] = {&env->commonConfig, &env->terminalConfig, &env->logConfig,
                                                 &env->pointConfig, &env->isSupportMode, &env->domain};
    for (const PrivateEnvVariable *variable : sources)
        connect(variable, &PrivateEnvVariable::changed, this, &AuthPage::infoChanged);
    // Journal rows arrive from pool threads; the count also drops when rows are sent.
    connect(env->syncModel, &SyncModel::inserted, this, &AuthPage::countUnsyncEntityChanged);
    connect(env->syncModel, &QAbstractItemModel::modelReset, this, &AuthPage::countUnsyncEntityChanged);

    // The sync service announces each table it is about to write, from a pool thread.
    if (syncDBService) {
        const QMetaObject *meta = syncDBService->metaObject();
        const int signal = meta->indexOfSignal("tableSyncing(QString)");
        const int slot = staticMetaObject.indexOfSlot("onTableSyncing(QString)");
        if (signal >= 0)
            connect(syncDBService, meta->method(signal), this, staticMetaObject.method(slot));
        else
            LOG_WARNING(QStringLiteral("[AUTH_PAGE] op=connect status=error msg=the sync service has no tableSyncing"));
    }

    m_networkInfo = NetworkUtils::selectNetworkParams();
    m_longVersionString = QStringLiteral("%1-%2-%3").arg(env->version.get(), env->versionCode.get(), env->channel.get());
    m_shortVersionString =
        env->channel.get() == QLatin1String("stable") ? env->version.get() : m_longVersionString;
}

void AuthPage::onTableSyncing(const QString &table)
{
    m_loadingStatus = tableTexts.value(table);
    Q_EMIT loadingStatusChanged();
}

int AuthPage::countUnsyncEntity() const
{
    return env->syncModel->rowCount(QModelIndex());
}

int AuthPage::lvlPushLog() const
{
    return env->logConfig.get().push_lvl;
}

bool AuthPage::useHttps() const
{
    return env->useHttps.get();
}

bool AuthPage::ignoreSslErrors() const
{
    return env->ignoreSslError.get();
}

QString AuthPage::logo() const
{
    return env->commonConfig.get().logo;
}

QString AuthPage::pointName() const
{
    return env->pointConfig.get().pointName;
}

QString AuthPage::terminalName() const
{
    return env->isSupportMode.get() ? QStringLiteral("#support") : env->terminalConfig.get().terminalName;
}

QString AuthPage::domain() const
{
    return env->domain.get();
}

QString AuthPage::partner() const
{
    return env->commonConfig.get().partner_name;
}

QString AuthPage::email() const
{
    return env->commonConfig.get().partner_email;
}

QString AuthPage::supportPhone() const
{
    return env->commonConfig.get().support_phone;
}

#include "moc_authpage.cpp"
