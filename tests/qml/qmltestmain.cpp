#include <QDir>
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

// Pins the locale and hands the suites the folder for their pictures.
class Setup : public QObject
{
    Q_OBJECT
public:
    Setup()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        qputenv("TZ", "UTC");
    }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        const QString screenshotDir = qEnvironmentVariable("VT_SCREENSHOT_DIR");
        if (!screenshotDir.isEmpty())
            QDir().mkpath(screenshotDir);
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"), screenshotDir);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(vt4AppQml, Setup)

#include "qmltestmain.moc"
