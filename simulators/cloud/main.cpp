// The cloud simulator: vt-cloud-simulator [--port N] [--tls-cert file --tls-key file] [--repository folder]
// Listens on 127.0.0.1 only and prints the port it took as the first line of its output.
#include "cloudsimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vt-cloud-simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Cloud back office simulator for the Vantaro terminal"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 takes a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate: serve HTTPS."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."),
                                 QStringLiteral("file"));
    const QCommandLineOption repository(QStringLiteral("repository"),
                                        QStringLiteral("Serve the update repository from this folder under /updates/."),
                                        QStringLiteral("folder"));
    parser.addOptions({port, cert, key, repository});
    parser.process(app);

    CloudSimulator simulator;
    if (parser.isSet(cert) && !simulator.useTls(parser.value(cert), parser.value(key))) {
        std::fprintf(stderr, "cannot read the TLS certificate or key\n");
        return 2;
    }
    if (parser.isSet(repository))
        simulator.serveRepository(parser.value(repository));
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
