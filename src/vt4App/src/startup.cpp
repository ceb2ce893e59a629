#include "startup.h"

#include "cachingnetworkaccessmanagerfactory.h"
#include "platform/crashhandler.h"
#include "services/db/dbservice.h"
#include "services/logs/ilogservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QThreadPool>

namespace {

// The logger with its database and nothing to upload, until the application core builds
// the full log service.
class StartupLogService : public ILogService
{
public:
    using ILogService::ILogService;
    void run() override { runDB(); }
    void stop() override {}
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

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // Qt 6.4 does not look for modules under qrc:/qt/qml by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    CachingNetworkAccessManagerFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);

    // Logger: console and logs.db in the application data folder.
    StartupLogService logService(nullptr);
    logService.run();
    LOG_INFO(QStringLiteral("[APP] op=start version=%1").arg(QCoreApplication::applicationVersion()));

    // point.db must be current before anything reads it. A failed run has shown its message
    // box (this is a GUI application) before the start ends.
    try {
        (new DBService(&app))->run();
    } catch (const AppException &) {
        LOG_CRITICAL(QStringLiteral("[DB] op=start status=error msg=the database could not be brought up to date"));
        QThreadPool::globalInstance()->waitForDone();
        return 1;
    }

    // Handled as soon as the event loop starts: the process ends without a window.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
    engine.load(component);

    const int exitCode = app.exec();
    // Log rows are inserted by pool tasks: let them land before leaving.
    QThreadPool::globalInstance()->waitForDone();
    return exitCode;
}
