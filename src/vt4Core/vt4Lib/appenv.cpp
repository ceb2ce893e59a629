#include "appenv.h"

#include <QCoreApplication>
#include <QSslSocket>

namespace {

QString appProperty(const char *name)
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app ? app->property(name).toString() : QString();
}

QString sslVersionText()
{
    return QSslSocket::supportsSsl() ? QSslSocket::sslLibraryVersionString() : QStringLiteral("ssl not supported");
}

} // namespace

AppEnv::AppEnv(QObject *parent)
    : QObject(parent)
    , version(QCoreApplication::applicationVersion())
    , channel(QStringLiteral("stable"))
    , versionCode(appProperty("VERSION_CODE"))
    , shortAppName(appProperty("SHORT_APP_NAME"))
    , longAppName(appProperty("LONG_APP_NAME"))
    , sslVersion(sslVersionText())
    , currency(QStringLiteral("\u0420"))
    , lastUpdate(0)
    , isOnline(true)
    , useHttps(true)
    , ignoreSslError(false)
    , useVirtualKeyboard(false)
    , isFullscreen(false)
    , isSupportMode(false)
    , useMockMode(false)
    , hasNewReceiptItems(false)
    , syncModel(new SyncModel(&user))
{
    // A newly held open general shift makes the order lists reload, in the thread that set it.
    connect(&generalShift, &PrivateEnvVariable::changed, &generalShift, [this] {
        if (!generalShift.get().uuid.isEmpty())
            Q_EMIT tablesChanged(TableSet{Order::staticTableName});
    }, Qt::DirectConnection);
}

AppEnv::~AppEnv()
{
    delete syncModel;
}

void AppEnv::reset()
{
    generalShift.set(Shift());
    personalShift.set(Shift());
    currentOrder.set(Order());
    lastUpdate.set(0);
    domain.set(QString());
    waiterConfig.set(WaiterConfig());
    isOnline.set(true);
    Q_EMIT logOut();
}
