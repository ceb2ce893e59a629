// Quick Test runner of the settings, support and service-menu views: every suite gets the real core as `appCore` on a fresh
// data folder, and `fixture` for the few things a suite sets up around it.
#include "picturefolder.h"
#include "qmlappcore.h"
#include "quicktestsetup.h"
#include "viewfixture.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

class ViewSetup : public QObject
{
    Q_OBJECT
public:
    ViewSetup() { QuickTestSetup::isolate(m_home); }

public slots:
    void applicationAvailable() { QuickTestSetup::setIdentity(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!m_core) {
            m_core = new QmlAppCore();
            m_fixture = new ViewFixture(m_core, m_core);
        }
        QuickTestSetup::publish(engine, m_core, m_fixture, m_pictures);
    }

    void cleanupTestCase()
    {
        delete m_core;
        m_core = nullptr;
        QThreadPool::globalInstance()->waitForDone();
        m_pictures.publishAll();
    }

private:
    QTemporaryDir m_home;
    QmlAppCore *m_core = nullptr;
    ViewFixture *m_fixture = nullptr;
    PictureFolder m_pictures{QuickTestSetup::screenshotFolder()};
};

QUICK_TEST_MAIN_WITH_SETUP(vt4AppViews, ViewSetup)

#include "viewstestmain.moc"
