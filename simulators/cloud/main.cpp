// The cloud simulator: vt-cloud-simulator [--port N] [--tls-cert file --tls-key file] [--repository folder]
//                                          [--plain]
// Listens on 127.0.0.1 only and prints the port it took as the first line of its output.
#include "cloudsimulator.h"
#include "simulatorstartup.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Must exist before the startup object, whose constructor sets the application name, and
    // before the arguments are processed.
    QCoreApplication app(argc, argv);
    SimulatorStartup startup(QStringLiteral("vt-cloud-simulator"),
                             QStringLiteral("Cloud back office simulator for the Vantaro terminal"));
    startup.addTlsOptions(QStringLiteral("PEM certificate: serve HTTPS."));
    const QCommandLineOption repository(QStringLiteral("repository"),
                                        QStringLiteral("Serve the update repository from this folder under /updates/."),
                                        QStringLiteral("folder"));
    // Options have to be registered before process(), or the parser would not know them.
    startup.parser().addOption(repository);
    const QCommandLineOption plain(QStringLiteral("plain"),
                                   QStringLiteral("The cloud without versions of the records' changes: rows carry the "
                                                  "tables' columns alone."));
    startup.parser().addOption(plain);
    startup.process(app);

    CloudSimulator simulator;
    // The certificate is loaded before listening, so a bad file ends the program with code 2 and
    // no port is printed. A failure to listen gives code 1.
    if (startup.tlsWanted() && !simulator.useTls(startup.tlsCertificate(), startup.tlsKey())) {
        std::fprintf(stderr, "cannot read the TLS certificate or key\n");
        return 2;
    }
    // The switch is inverted: versions are kept unless --plain is given.
    simulator.keepVersions(!startup.parser().isSet(plain));
    if (startup.parser().isSet(repository))
        simulator.serveRepository(startup.parser().value(repository));
    // The lambda returns the port actually taken, with 0 meaning failure. Capturing by reference
    // works because startup.listen calls it before returning.
    if (!startup.listen([&](quint16 port) { return simulator.listen(port); }))
        return 1;
    return app.exec();
}
