/*
 * Starts one emulator and opens it on what the command line asks for: TCP, a serial line or both,
 * plus a control channel that needs no option. The endpoints are reported on stdout in the order
 * TCP, SERIAL, CONTROL, one line each, such as "TCP 5000". An endpoint that cannot be opened ends
 * the program with exit code 1 before the event loop starts.
 */
#include "mitsuemulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption tcp(QStringLiteral("tcp"), QStringLiteral("Listen on 127.0.0.1:<port> (0: a free port)."),
                                 QStringLiteral("port"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Answer on the serial line <path>."),
                                    QStringLiteral("path"));
    const QCommandLineOption control(QStringLiteral("control"),
                                     QStringLiteral("Control channel on 127.0.0.1:<port> (0: a free port)."),
                                     QStringLiteral("port"), QStringLiteral("0"));
    parser.addOptions({tcp, serial, control});
    parser.process(app);

    MitsuEmulator emulator;
    if (parser.isSet(tcp)) {
        const int port = emulator.listenTcp(quint16(parser.value(tcp).toUInt()));
        if (port < 0) {
            std::fprintf(stderr, "cannot listen\n");
            return 1;
        }
        std::printf("TCP %d\n", port);
    }
    if (parser.isSet(serial)) {
        if (!emulator.openSerial(parser.value(serial))) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(parser.value(serial)));
            return 1;
        }
        std::printf("SERIAL %s\n", qPrintable(parser.value(serial)));
    }
    const int controlPort = emulator.listenControl(quint16(parser.value(control).toUInt()));
    if (controlPort < 0)
        return 1;
    std::printf("CONTROL %d\n", controlPort);
    // Piped stdout is normally block buffered and exec() does not return until the program quits,
    // so without the flush a parent process would keep waiting for the port lines.
    std::fflush(stdout);
    return app.exec();
}
