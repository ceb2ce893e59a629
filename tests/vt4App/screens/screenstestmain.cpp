// Quick Test runner of the screens on the real core: a QmlAppCore on a temporary data folder,
// published as "appCore", with the fixture that changes its orders published as "fixture".
#include "qmlappcore.h"
#include "screenfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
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
        QCoreApplication::setOrganizationName("Vantaro");
        QCoreApplication::setApplicationName("Vantaro Package");
        QCoreApplication::setApplicationVersion("1.0.0");
    }

public slots:
    void applicationAvailable()
    {
        QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
        core = std::make_unique<QmlAppCore>();
        fixture = std::make_unique<ScreenFixture>(core.get());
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
    }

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
