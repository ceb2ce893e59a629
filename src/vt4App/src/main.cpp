#include "services/db/dbservice.h"
#include "services/logs/ilogservice.h"
#include "shared/appexception.h"
#include "shared/heaptuning.h"
#include "shared/logger.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

// The QML module vt4App is linked in statically.
Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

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

} // namespace

int main(int argc, char *argv[])
{
    HeapTuning::keepFreedMemory();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vantaro"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantaro Package"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    app.setProperty("VERSION_CODE", QStringLiteral("72"));
    app.setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
    app.setProperty("LONG_APP_NAME", QStringLiteral("package"));

    // Logger: console and logs.db in the application data folder.
    StartupLogService logService(nullptr);
    logService.run();
    LOG_INFO(QStringLiteral("[APP] op=start version=%1").arg(QCoreApplication::applicationVersion()));

    // point.db must be current before anything reads it; a failed run ends the start.
    int exitCode = 0;
    try {
        (new DBService(&app))->run();
    } catch (const AppException &) {
        LOG_CRITICAL(QStringLiteral("[DB] op=start status=error msg=the database could not be brought up to date"));
        exitCode = 1;
    }

    // Log rows are inserted by pool tasks: let them land before leaving.
    QThreadPool::globalInstance()->waitForDone();
    return exitCode;
}
