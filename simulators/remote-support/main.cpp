// The remote-support simulator: vt-remote-support-simulator [--port N] [--token T]
// Listens on 127.0.0.1 only and prints its HTTP port (WebSockets too) as the first line of its
// output; the UDP port is in GET /__control/state.
#include "remotesupportsimulator.h"
#include "simulatorstartup.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SimulatorStartup startup(QStringLiteral("vt-remote-support-simulator"),
                             QStringLiteral("Remote-support server simulator for the Vantaro terminal"),
                             QStringLiteral("HTTP port on 127.0.0.1; 0 takes a free one."));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("The bearer token rooms and sockets need."),
                                   QStringLiteral("token"), QStringLiteral("simulator-token"));
    startup.parser().addOption(token);
    startup.process(app);

    RemoteSupportSimulator simulator(startup.parser().value(token));
    if (!startup.listen([&](quint16 port) { return simulator.listen(port); }))
        return 1;
    return app.exec();
}
