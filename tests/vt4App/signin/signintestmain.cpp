// Quick Test runner of the sign-in road and the main window on the real core: a QmlAppCore on
// a temporary data folder pointed at the cloud simulator on a free loopback port, published as
// "appCore", with "fixture" for what the suites change behind it.
#include "cloudsimulatorprocess.h"
#include "qmlappcore.h"
#include "signinfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

class Setup : public QObject
{
    Q_OBJECT
public:
    Setup()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        qputenv("TZ", "UTC");
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.filePath("share").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Vantaro"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("vantaro.ru"));
        QCoreApplication::setApplicationName(QStringLiteral("Vantaro Package"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    }

public slots:
    void applicationAvailable()
    {
        // The identity the program gives itself at start; the cloud wants it in every request.
        QCoreApplication::instance()->setProperty("VERSION_CODE", QStringLiteral("72"));
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", QStringLiteral("package"));
        cloud = std::make_unique<CloudSimulatorProcess>();
        core = std::make_unique<QmlAppCore>();
        // After the core, whose logger puts its own handler in place: every line passes here first.
        SignInFixture::recordConsole();
        // As the program is pointed at the simulator by scripts/run.sh (--host, --use-http).
        core->appEnv()->useHttps.set(false);
        core->appEnv()->host.set(cloud->host());
        fixture = std::make_unique<SignInFixture>(core.get(), cloud.get());
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        const QString screenshotDir = qEnvironmentVariable("VT_SCREENSHOT_DIR");
        if (!screenshotDir.isEmpty())
            QDir().mkpath(screenshotDir);
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"), screenshotDir);
        engine->rootContext()->setContextProperty(QStringLiteral("appCore"), core.get());
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), fixture.get());
        QObject::connect(core.get(), &QmlAppCore::retranslateUI, engine, &QQmlEngine::retranslate);
    }

    void cleanupTestCase()
    {
        fixture.reset();
        core.reset();
        QThreadPool::globalInstance()->waitForDone();
        cloud.reset();
    }

private:
    QTemporaryDir home;
    std::unique_ptr<CloudSimulatorProcess> cloud;
    std::unique_ptr<QmlAppCore> core;
    std::unique_ptr<SignInFixture> fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(vt4AppSignIn, Setup)

#include "signintestmain.moc"
