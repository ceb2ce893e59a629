#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vantaro"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantaro Package"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    app.setProperty("VERSION_CODE", QStringLiteral("72"));
    app.setProperty("SHORT_APP_NAME", QStringLiteral("pk"));
    app.setProperty("LONG_APP_NAME", QStringLiteral("package"));
    return 0;
}
