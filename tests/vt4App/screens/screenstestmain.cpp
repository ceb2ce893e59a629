// Quick Test runner of the screens on the real core: a QmlAppCore on a temporary data folder,
// published as "appCore", with the fixture that changes its orders published as "fixture".
#include "picturefolder.h"
#include "qmlappcore.h"
#include "quicktestsetup.h"
#include "screenfixture.h"

#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

#if defined(__SANITIZE_ADDRESS__)
// Qt's libraries are not instrumented: a read of a freed object inside them goes unseen while
// the memory still holds its old bytes. Filled, such a read fails on the spot.
extern "C" const char *__asan_default_options()
{
    return "max_free_fill_size=4096:free_fill_byte=190";
}
#endif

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

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QuickTestSetup::publish(engine, core.get(), fixture.get(), pictures);
    }

    void cleanupTestCase()
    {
        fixture.reset();
        core.reset();
        pictures.publishAll();
    }

private:
    QTemporaryDir home;
    std::unique_ptr<QmlAppCore> core;
    std::unique_ptr<ScreenFixture> fixture;
    PictureFolder pictures{QuickTestSetup::screenshotFolder()};
};

QUICK_TEST_MAIN_WITH_SETUP(vt4AppScreens, Setup)

#include "screenstestmain.moc"
