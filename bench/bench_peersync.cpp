// How long a change on terminal A takes to be readable on terminal B over the peer mesh (two
// terminal processes on 127.0.0.1), p50 and p99, against the same row sent as one raw
// WebSocket message and written with SQLite's C API after the same 1500 ms batch delay.

#include "benchterminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>

using namespace BenchTerminal;

namespace {

// With a delay of 1500 ms per change, 40 changes take at least a minute on the raw side alone.
constexpr int kChanges = 40;

// Port 0 lets the system choose a free port. The socket closes on return, so the number is free
// again for the process that is given it.
quint16 freeTcpPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

QList<double> runMesh(const QString &root)
{
    // Both terminals get the same discovery port, while the TCP port is asked for anew in each
    // call of options.
    const quint16 discovery = freeUdpPort();
    const auto options = [discovery](int user) {
        return QStringList{"--user", QString::number(user), "--point", "7", "--domain", "cafe",
                           "--port", QString::number(freeTcpPort()), "--discovery", QString::number(discovery)};
    };
    Terminal a, b;
    // The second terminal is started only if the first one came up. An empty list tells main that
    // there is nothing to measure.
    if (!a.start(root + "/a", "bench-a", options(1)) || !b.start(root + "/b", "bench-b", options(2)))
        return {};
    a.waitFor("state", "state 1 1", 20000);
    return timeChanges(a, b, kChanges);
}

// Server, client and store share this thread, so the flag needs no lock, but every wait has to
// process events or nothing would move.
QList<double> runRaw(const QString &root)
{
    RawOrderStore store(root + "/raw.db");
    QWebSocketServer server(QStringLiteral("raw"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    QList<double> ms;
    QElapsedTimer timer;
    bool written = false;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        QWebSocket *socket = server.nextPendingConnection();
        // Captures the store, the flag and nothing else of this frame by reference; both outlive
        // the socket's use in the loop below.
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&](const QString &text) {
            store.write(text.toUtf8());
            written = true;
        });
    });
    QWebSocket client;
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    while (client.state() != QAbstractSocket::ConnectedState)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < kChanges; ++i) {
        // Cleared before the message is scheduled, so an earlier write cannot end this wait.
        written = false;
        // The clock starts before the 1500 ms delay, so each sample contains the delay as well as
        // sending and writing.
        timer.start();
        const QString text = QString::fromUtf8(rawRow(i));
        QTimer::singleShot(1500, &client, [&client, text] { client.sendTextMessage(text); });
        while (!written)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ms.append(timer.nsecsElapsed() / 1e6);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QList<double> raw = runRaw(dir.path());
    const QList<double> mesh = runMesh(dir.path());
    // Checked before the percentiles, which need at least one sample.
    if (mesh.isEmpty()) {
        std::fprintf(stderr, "bench_peersync: the terminals did not start\n");
        return 1;
    }
    // The ratios compare full latencies including the batch delay: 1650 ms against 1500 ms gives
    // 1.10.
    const double meshP50 = percentile(mesh, 0.5), meshP99 = percentile(mesh, 0.99);
    const double rawP50 = percentile(raw, 0.5), rawP99 = percentile(raw, 0.99);
    std::printf("bench_peersync: %d changes A->B: mesh p50 %.0f ms p99 %.0f ms; raw p50 %.0f ms p99 %.0f ms;"
                " ratio p50 %.2f p99 %.2f\n",
                kChanges, meshP50, meshP99, rawP50, rawP99, meshP50 / rawP50, meshP99 / rawP99);
    return 0;
}
