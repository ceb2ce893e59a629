/*
 * Turns the command-line options into PrinterSimulator::Options, builds one simulator from them
 * and runs the event loop that drives it. The mode is checked before anything listens. The exit
 * code tells the caller what failed: 2 for an unknown mode, 1 when the port cannot be taken. The
 * port line is printed only after listening has succeeded, so a caller that has read it can
 * connect at once.
 */
#include "printersimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// The printer stand-in for tests, benchmarks and the demonstration run. Prints the port it
// listens on (one line on standard output), then serves until killed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Network printer simulator"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the bytes of each connection."),
                                 QStringLiteral("dir"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("record, close-after, never-read or slow."), QStringLiteral("mode"),
                                  QStringLiteral("record"));
    const QCommandLineOption closeAfter(QStringLiteral("close-after"),
                                        QStringLiteral("Bytes read before the connection is dropped."),
                                        QStringLiteral("bytes"), QStringLiteral("0"));
    const QCommandLineOption slowBytes(QStringLiteral("slow-bytes"), QStringLiteral("Bytes read at a time (slow)."),
                                       QStringLiteral("bytes"), QStringLiteral("256"));
    const QCommandLineOption slowInterval(QStringLiteral("slow-interval-ms"),
                                          QStringLiteral("Pause between reads (slow)."), QStringLiteral("ms"),
                                          QStringLiteral("10"));
    parser.addOptions({port, out, mode, closeAfter, slowBytes, slowInterval});
    // Ends the process itself on --help or an unknown option, so the lines below see only options
    // that parsed.
    parser.process(app);

    PrinterSimulator::Options options;
    const QString modeName = parser.value(mode);
    if (modeName == QLatin1String("record")) {
        options.mode = PrinterSimulator::Mode::Record;
    } else if (modeName == QLatin1String("close-after")) {
        options.mode = PrinterSimulator::Mode::CloseAfter;
    } else if (modeName == QLatin1String("never-read")) {
        options.mode = PrinterSimulator::Mode::NeverRead;
    } else if (modeName == QLatin1String("slow")) {
        options.mode = PrinterSimulator::Mode::Slow;
    } else {
        std::fprintf(stderr, "unknown mode %s\n", qPrintable(modeName));
        return 2;
    }
    // Text that is not a number becomes 0, which in close-after mode means a reset as soon as the
    // connection is accepted.
    options.closeAfter = parser.value(closeAfter).toLongLong();
    // Both values are kept at 1 or more: Qt takes a read buffer size of 0 as no limit, and
    // readFrom takes a negative limit as "read everything". Inputs of 0, -5 or abc all give 1.
    options.slowBytes = qMax(1, parser.value(slowBytes).toInt());
    options.slowIntervalMs = qMax(1, parser.value(slowInterval).toInt());
    options.outDir = parser.value(out);

    PrinterSimulator simulator(options);
    if (!simulator.listen(quint16(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("%u\n", unsigned(simulator.port()));
    // Output to a pipe is buffered, so without the flush a waiting parent process would not see
    // the port while app.exec() runs.
    std::fflush(stdout);
    return app.exec();
}
