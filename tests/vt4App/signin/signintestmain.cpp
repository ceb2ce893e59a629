// Quick Test runner of the sign-in road and the main window on the real core: a QmlAppCore on
// a temporary data folder pointed at the cloud simulator on a free loopback port, published as
// "appCore", with "fixture" for what the suites change behind it.
#include "cloudsimulatorprocess.h"
#include "picturefolder.h"
#include "qmlappcore.h"
#include "quicktestsetup.h"
#include "signinfixture.h"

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
    Setup() { QuickTestSetup::isolate(home); }

public slots:
    void applicationAvailable()
    {
        QuickTestSetup::setIdentity();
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
        QuickTestSetup::publish(engine, core.get(), fixture.get(), pictures);
    }

    void cleanupTestCase()
    {
        fixture.reset();
        core.reset();
        QThreadPool::globalInstance()->waitForDone();
        cloud.reset();
        pictures.publishAll();
    }

private:
    QTemporaryDir home;
    std::unique_ptr<CloudSimulatorProcess> cloud;
    std::unique_ptr<QmlAppCore> core;
    std::unique_ptr<SignInFixture> fixture;
    PictureFolder pictures{QuickTestSetup::screenshotFolder()};
};

QUICK_TEST_MAIN_WITH_SETUP(vt4AppSignIn, Setup)

#include "signintestmain.moc"
