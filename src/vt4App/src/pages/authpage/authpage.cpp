/*
 * Backs the sign-in page with values read from the application environment and the state of the
 * sync journal. Most getters keep no copy: they read the environment when called, and the
 * constructor ties changes there to the page's signals so that bindings read again. Sync progress
 * takes another path: the service announces a table name, onTableSyncing() stores it, and
 * loadingStatus() turns it into text. The remaining methods answer questions about a typed address
 * or unsent rows and turn exceptions into plain results.
 */
#include "authpage.h"

#include "appenv.h"
#include "flows/auth/authdomainflow.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/logconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/networkutils.h"
#include "shared/threadstorage.h"

#include <QMetaMethod>

namespace {

// The progress text of each table the sync writes, in the source language: translated when it
// is read, so it follows the language in force at that moment.
struct TableText
{
    const char *table;
    const char *text;
};

// QT_TRANSLATE_NOOP only marks the text for the translation tools and leaves the literal as it is.
// Its context must stay "AuthPage", or tr() in loadingStatus() won't find the translation.
constexpr TableText kTableTexts[] = {
    {"config", QT_TRANSLATE_NOOP("AuthPage", "Обновление настроек")},
    {"user_general", QT_TRANSLATE_NOOP("AuthPage", "Обновление пользователей")},
    {"shift", QT_TRANSLATE_NOOP("AuthPage", "Обновление смен")},
    {"menu", QT_TRANSLATE_NOOP("AuthPage", "Обновление меню")},
    {"department", QT_TRANSLATE_NOOP("AuthPage", "Обновление цехов")},
    {"receipt", QT_TRANSLATE_NOOP("AuthPage", "Обновление чеков")},
    {"receipt_item", QT_TRANSLATE_NOOP("AuthPage", "Обновление позиций заказов")},
    {"hall", QT_TRANSLATE_NOOP("AuthPage", "Обновление залов")},
    {"table", QT_TRANSLATE_NOOP("AuthPage", "Обновление столов")},
    {"order", QT_TRANSLATE_NOOP("AuthPage", "Обновление заказов")},
};

} // namespace

// env is kept as a plain pointer and read by the getters, so it must outlive the page. The last
// argument is ignored.
AuthPage::AuthPage(const AppEnv *env, QObject *syncDBService, QObject *localSyncDBService, QObject *)
    : IPage(nullptr), env(env), syncDBService(syncDBService), localSyncDBService(localSyncDBService)
{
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
        // The service is known only as a QObject, so signal and slot are looked up by their
        // signatures at run time. Renaming either one, or changing its parameter, still compiles
        // and breaks the progress text. The default connection type queues emissions from other
        // threads, so the slot runs in the page's own thread.
        const QMetaObject *meta = syncDBService->metaObject();
        const int signal = meta->indexOfSignal("tableSyncing(QString)");
        const int slot = staticMetaObject.indexOfSlot("onTableSyncing(QString)");
        if (signal >= 0)
            connect(syncDBService, meta->method(signal), this, staticMetaObject.method(slot));
        else
            LOG_WARNING(QStringLiteral("[AUTH_PAGE] op=connect status=error msg=the sync service has no tableSyncing"));
    }

    // Network details and version strings are taken once, here, and don't follow later changes.
    // With version 2.1, code 57 and channel beta, both strings read "2.1-57-beta"; on the stable
    // channel the short one is just "2.1".
    m_networkInfo = NetworkUtils::selectNetworkParams();
    m_longVersionString = QStringLiteral("%1-%2-%3").arg(env->version.get(), env->versionCode.get(), env->channel.get());
    m_shortVersionString =
        env->channel.get() == QLatin1String("stable") ? env->version.get() : m_longVersionString;
}

QString AuthPage::loadingStatus() const
{
    for (const TableText &entry : kTableTexts) {
        if (m_loadingTable == QLatin1String(entry.table))
            return tr(entry.text);
    }
    // Before the first announcement, or for a table not listed above, the text is empty.
    return QString();
}

void AuthPage::retranslate()
{
    // The stored table name hasn't changed, but its translation has, so the signal makes bindings
    // fetch the text again.
    if (!m_loadingTable.isEmpty())
        Q_EMIT loadingStatusChanged();
}

void AuthPage::onTableSyncing(const QString &table)
{
    m_loadingTable = table;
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
    // Support mode hides the configured name, whatever it is.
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

QString AuthPage::heldPointOtherThan(const QString &typed) const
{
    try {
        return AuthDomainFlow::heldPointOtherThan(typed.trimmed());
    } catch (const AppException &) {
        // A failed lookup gives the same empty string as a plain empty result, so the caller can't
        // tell them apart.
        return QString();
    }
}

QString AuthPage::pointOf(const QString &typed) const
{
    return AppEnv::domainOf(typed.trimmed());
}

bool AuthPage::hasUnsentJournal() const
{
    try {
        return SyncRepo::hasUnsentOn(ThreadStorage::instance()->database());
    } catch (const AppException &) {
        // When the journal can't be read, unsent rows are assumed: a wrong "nothing unsent" could
        // cost data, a wrong "unsent" only caution.
        return true;
    }
}

#include "moc_authpage.cpp"
