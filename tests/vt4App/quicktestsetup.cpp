/*
 * Prepares a Quick Test process in three steps that depend on their order. The default locale and
 * the environment variables come first, while nothing has read them yet; then the names, version
 * and properties that need an application object; last, the import path and context properties,
 * which belong on the engine before its QML loads.
 */
#include "quicktestsetup.h"

#include "picturefolder.h"
#include "qmlappcore.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace QuickTestSetup {

void isolate(const QTemporaryDir &home)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    qputenv("TZ", "UTC");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    // On Linux, Qt in test mode passes over the XDG variables and uses a .qttest folder under
    // HOME, so the HOME set above is what keeps these paths in the temporary folder.
    QStandardPaths::setTestModeEnabled(true);
}

// Calling this without an application object would dereference a null instance() at the first
// setProperty.
void setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vantaro"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vantaro.ru"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantaro Package"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QCoreApplication *app = QCoreApplication::instance();
    app->setProperty("VERSION_CODE", QStringLiteral("72"));
    app->setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
    app->setProperty("LONG_APP_NAME", QStringLiteral("package"));
}

void publish(QQmlEngine *engine, QmlAppCore *core, QObject *fixture, const PictureFolder &pictures)
{
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlContext *context = engine->rootContext();
    context->setContextProperty(QStringLiteral("screenshotDir"), pictures.path());
    context->setContextProperty(QStringLiteral("appCore"), core);
    context->setContextProperty(QStringLiteral("fixture"), fixture);
    QObject::connect(core, &QmlAppCore::retranslateUI, engine, &QQmlEngine::retranslate);
}

QString screenshotFolder()
{
    return qEnvironmentVariable("VT_SCREENSHOT_DIR");
}

} // namespace QuickTestSetup
