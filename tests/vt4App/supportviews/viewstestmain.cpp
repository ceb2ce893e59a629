// Quick Test runner of the settings, support and service-menu views: every suite gets the real core as `appCore` on a fresh
// data folder, and `fixture` for the few things a suite sets up around it.
#include "qmlappcore.h"
#include "viewfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

class ViewSetup : public QObject
{
    Q_OBJECT
public:
    ViewSetup()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        qputenv("TZ", "UTC");
        // Data, settings and caches of the run stay in a folder of its own.
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("share")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", m_home.filePath(QStringLiteral("cache")).toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
    }

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Vantaro"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("vantaro.ru"));
        QCoreApplication::setApplicationName(QStringLiteral("Vantaro Package"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
        QCoreApplication::instance()->setProperty("VERSION_CODE", QStringLiteral("72"));
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", QStringLiteral("package"));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        if (!m_core) {
            m_core = new QmlAppCore();
            m_fixture = new ViewFixture(m_core, m_core);
        }
        engine->rootContext()->setContextProperty(QStringLiteral("appCore"), m_core);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), m_fixture);
        // As the program does: a language change re-evaluates every translated text.
        QObject::connect(m_core, &QmlAppCore::retranslateUI, engine,
                         [view = QPointer<QQmlEngine>(engine)] {
                             if (view)
                                 view->retranslate();
                         });
        const QString screenshotDir = qEnvironmentVariable("VT_SCREENSHOT_DIR");
        if (!screenshotDir.isEmpty())
            QDir().mkpath(screenshotDir);
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"), screenshotDir);
    }

    void cleanupTestCase()
    {
        delete m_core;
        m_core = nullptr;
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    QTemporaryDir m_home;
    QmlAppCore *m_core = nullptr;
    ViewFixture *m_fixture = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(vt4AppViews, ViewSetup)

#include "viewstestmain.moc"
