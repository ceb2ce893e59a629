#include <QCoreApplication>

#include "services/db/dbservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vantaro"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantaro Package"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    app.setProperty("VERSION_CODE", QStringLiteral("72"));
    app.setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
    app.setProperty("LONG_APP_NAME", QStringLiteral("package"));

    // point.db must be current before anything reads it; a failed run ends the start.
    try {
        (new DBService(&app))->run();
    } catch (const AppException &) {
        LOG_CRITICAL(QStringLiteral("[DB] op=start status=error msg=the database could not be brought up to date"));
        return 1;
    }

    return 0;
}
