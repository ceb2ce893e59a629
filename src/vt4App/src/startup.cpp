#include "startup.h"

#include "qmlappcore.h"
#include "cachingnetworkaccessmanagerfactory.h"
#include "platform/crashhandler.h"
#include "shared/appexception.h"
#include "shared/logger.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QPointer>
#include <QQmlContext>
#include <QSocketNotifier>
#include <QThreadPool>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM end the event loop the ordinary way, so aboutToQuit (and with it the
// core's final upload and the services' stop) still runs. The handler only writes one byte.
class QuitOnSignals
{
public:
    QuitOnSignals()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_fds) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(s_fds[1], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            char byte = 0;
            if (::read(s_fds[1], &byte, 1) > 0) {
                m_notifier->setEnabled(false);
                LOG_INFO(QStringLiteral("[APP] op=quit reason=signal"));
                QCoreApplication::quit();
            }
        });
        struct sigaction action = {};
        action.sa_handler = &QuitOnSignals::onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    ~QuitOnSignals()
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        m_notifier.reset();
        if (s_fds[0] >= 0) {
            ::close(s_fds[0]);
            ::close(s_fds[1]);
            s_fds[0] = s_fds[1] = -1;
        }
    }

private:
    static void onSignal(int)
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(s_fds[0], &byte, 1);
    }

    static inline int s_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

void setIdentity(QApplication &app)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vantaro"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vantaro.ru"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantaro Package"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    app.setProperty("VERSION_CODE", QStringLiteral("72"));
    app.setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
    app.setProperty("LONG_APP_NAME", QStringLiteral("package"));
}

} // namespace

int Startup::run(int &argc, char **argv, const QUrl &component)
{
    QApplication app(argc, argv);
    setIdentity(app);

    // From here on a crash leaves its report in the crashes folder of the application data folder.
    Platform::CrashHandler::install(Platform::CrashHandler::defaultDirectory(), QCoreApplication::applicationVersion());

    // The core: the point database brought up to date, the configuration loaded, every service
    // built and wired. A failed migration has shown its message box (this is a GUI
    // application) before the start ends.
    QmlAppCore *core = nullptr;
    try {
        core = new QmlAppCore(&app);
    } catch (const AppException &e) {
        LOG_CRITICAL(QStringLiteral("[APP] op=start status=error msg=") + e.message()
                     + QStringLiteral(" desc=") + logDescription(e));
        QThreadPool::globalInstance()->waitForDone();
        return 1;
    }
    LOG_INFO(QStringLiteral("[APP] op=start version=%1").arg(QCoreApplication::applicationVersion()));
    const QuitOnSignals quitOnSignals;

    CachingNetworkAccessManagerFactory factory;
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    // Qt 6.4 does not look for modules under qrc:/qt/qml by itself.
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->setNetworkAccessManagerFactory(&factory);
    engine->rootContext()->setContextProperty(QStringLiteral("appCore"), core);
    // A language change re-evaluates every translated text.
    QObject::connect(
        core, &QmlAppCore::retranslateUI, core,
        [view = QPointer<QQmlApplicationEngine>(engine.get())] {
            if (view)
                view->retranslate();
        },
        Qt::DirectConnection);

    // Handled as soon as the event loop starts: the process ends without a window.
    QObject::connect(engine.get(), &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
    engine->load(component);

    const int exitCode = app.exec();
    // The window goes before the core it shows; the core waits for the pool as it goes.
    engine.reset();
    delete core;
    QThreadPool::globalInstance()->waitForDone();
    return exitCode;
}
