// The Kassatka register simulator: vt-kassatka-simulator [--port N]
//   [--tls-cert file --tls-key file [--client-ca file]]
// Listens on 127.0.0.1 only and prints the port it took as the first line of its output.
#include "kassatkasimulator.h"
#include "simulatorstartup.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SimulatorStartup startup(QStringLiteral("vt-kassatka-simulator"), QStringLiteral("Kassatka fiscal register API simulator"));
    startup.addTlsOptions(QStringLiteral("PEM certificate: serve HTTPS only."));
    const QCommandLineOption clientCa(QStringLiteral("client-ca"),
                                      QStringLiteral("PEM CA: require a client certificate it signed."),
                                      QStringLiteral("file"));
    startup.parser().addOption(clientCa);
    startup.process(app);

    KassatkaSimulator simulator;
    if (startup.tlsWanted()
        && !simulator.useTls(startup.tlsCertificate(), startup.tlsKey(), startup.parser().value(clientCa))) {
        std::fprintf(stderr, "cannot read the TLS certificate, key or client CA\n");
        return 2;
    }
    if (!startup.listen([&](quint16 port) { return simulator.listen(port); }))
        return 1;
    return app.exec();
}
