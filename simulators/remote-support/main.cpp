// The remote-support simulator: vt-remote-support-simulator [--port N] [--token T]
// Listens on 127.0.0.1 only and prints its HTTP port as the first line of its output; the
// WebSocket and UDP ports are in GET /__control/state.
#include "remotesupportsimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vt-remote-support-simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Remote-support server simulator for the Vantaro terminal"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("HTTP port on 127.0.0.1; 0 takes a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("The bearer token rooms and sockets need."),
                                   QStringLiteral("token"), QStringLiteral("simulator-token"));
    parser.addOptions({port, token});
    parser.process(app);

    RemoteSupportSimulator simulator(parser.value(token));
    bool valid = false;
    const uint wanted = parser.value(port).toUInt(&valid);
    const quint16 taken = valid && wanted <= 65535 ? simulator.listen(quint16(wanted)) : 0;
    if (taken == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(port)));
        return 1;
    }
    std::printf("%u\n", unsigned(taken));
    std::fflush(stdout);
    return app.exec();
}
