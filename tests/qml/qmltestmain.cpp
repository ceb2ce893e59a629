#include "picturefolder.h"

#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

// Pins the locale and hands the suites the folder for their pictures: this run's own, put into
// the one VT_SCREENSHOT_DIR names once the suites are done.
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
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"), pictures.path());
    }

    void cleanupTestCase() { pictures.publishAll(); }

private:
    PictureFolder pictures{qEnvironmentVariable("VT_SCREENSHOT_DIR")};
};

QUICK_TEST_MAIN_WITH_SETUP(vt4AppQml, Setup)

#include "qmltestmain.moc"
