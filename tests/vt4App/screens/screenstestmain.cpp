// Quick Test runner of the screens on the real core: a QmlAppCore on a temporary data folder,
// published as "appCore", with the fixture that changes its orders published as "fixture".
#include "qmlappcore.h"
#include "quicktestsetup.h"
#include "screenfixture.h"

#include <QTemporaryDir>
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
        core = std::make_unique<QmlAppCore>();
        fixture = std::make_unique<ScreenFixture>(core.get());
    }

    void qmlEngineAvailable(QQmlEngine *engine) { QuickTestSetup::publish(engine, core.get(), fixture.get()); }

    void cleanupTestCase()
    {
        fixture.reset();
        core.reset();
    }

private:
    QTemporaryDir home;
    std::unique_ptr<QmlAppCore> core;
    std::unique_ptr<ScreenFixture> fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(vt4AppScreens, Setup)

#include "screenstestmain.moc"
