// The Kassatka register simulator: vt-kassatka-simulator [--port N]
//   [--tls-cert file --tls-key file [--client-ca file]]
// Listens on 127.0.0.1 only and prints the port it took as the first line of its output.
#include "kassatkasimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vt-kassatka-simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kassatka fiscal register API simulator"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 takes a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("PEM certificate: serve HTTPS only."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."),
                                 QStringLiteral("file"));
    const QCommandLineOption clientCa(QStringLiteral("client-ca"),
                                      QStringLiteral("PEM CA: require a client certificate it signed."),
                                      QStringLiteral("file"));
    parser.addOptions({port, cert, key, clientCa});
    parser.process(app);

    KassatkaSimulator simulator;
    if (parser.isSet(cert) && !simulator.useTls(parser.value(cert), parser.value(key), parser.value(clientCa))) {
        std::fprintf(stderr, "cannot read the TLS certificate, key or client CA\n");
        return 2;
    }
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
