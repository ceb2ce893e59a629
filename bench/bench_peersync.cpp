// How long a change on terminal A takes to be readable on terminal B over the peer mesh (two
// terminal processes on 127.0.0.1), p50 and p99, against the same row sent as one raw
// WebSocket message and written with SQLite's C API after the same 1500 ms batch delay.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kChanges = 40;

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

struct Terminal
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    bool start(const QString &dir, const QString &uuid, int user, quint16 discovery)
    {
        QDir().mkpath(dir);
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(QStringLiteral(VT_TEST_TERMINAL_BIN),
                       {"--data", dir, "--uuid", uuid, "--user", QString::number(user), "--point", "7", "--domain", "cafe",
                        "--port", QString::number(freeTcpPort()), "--discovery", QString::number(discovery)});
        return process->waitForStarted(10000) && line().startsWith(QLatin1String("ready"));
    }
    QString line()
    {
        for (;;) {
            while (!process->canReadLine()) {
                if (!process->waitForReadyRead(20000))
                    return QString();
            }
            const QString l = QString::fromUtf8(process->readLine()).trimmed();
            if (!l.startsWith(QLatin1String("backsync")))
                return l;
        }
    }
    QString ask(const QString &command)
    {
        process->write((command + QLatin1Char('\n')).toUtf8());
        return line();
    }
    ~Terminal()
    {
        process->kill();
        process->waitForFinished(5000);
    }
};

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size())));
}

QList<double> runMesh(const QString &root)
{
    const quint16 discovery = freeUdpPort();
    Terminal a, b;
    if (!a.start(root + "/a", "bench-a", 1, discovery) || !b.start(root + "/b", "bench-b", 2, discovery))
        return {};
    QElapsedTimer wait;
    wait.start();
    while (a.ask("state") != QLatin1String("state 1 1") && wait.elapsed() < 20000)
        QThread::msleep(50);
    QList<double> ms;
    for (int i = 0; i < kChanges; ++i) {
        const QString uuid = QStringLiteral("bench-%1").arg(i);
        QElapsedTimer timer;
        timer.start();
        a.ask(QStringLiteral("order %1 new %2").arg(uuid).arg(1000 + i));
        while (b.ask("get " + uuid) == QLatin1String("none") && timer.elapsed() < 10000)
            QThread::msleep(5);
        ms.append(timer.nsecsElapsed() / 1e6);
    }
    return ms;
}

QList<double> runRaw(const QString &root)
{
    sqlite3 *db = nullptr;
    sqlite3_open((root + "/raw.db").toUtf8().constData(), &db);
    sqlite3_exec(db, "CREATE TABLE `order` (uuid TEXT PRIMARY KEY, status TEXT, updated_at INTEGER)", nullptr, nullptr,
                 nullptr);
    QWebSocketServer server(QStringLiteral("raw"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    QList<double> ms;
    QElapsedTimer timer;
    bool written = false;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        QWebSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&](const QString &text) {
            const QJsonObject row = QJsonDocument::fromJson(text.toUtf8()).object();
            const QByteArray uuid = row.value("uuid").toString().toUtf8();
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO `order` VALUES (?, 'new', ?)", -1, &stmt, nullptr);
            sqlite3_bind_text(stmt, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 2, row.value("updated_at").toInteger());
            sqlite3_step(stmt);
            sqlite3_finalize(stmt);
            written = true;
        });
    });
    QWebSocket client;
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    while (client.state() != QAbstractSocket::ConnectedState)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < kChanges; ++i) {
        written = false;
        timer.start();
        const QString text = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"uuid", QStringLiteral("raw-%1").arg(i)}, {"updated_at", 1000 + i}}).toJson(QJsonDocument::Compact));
        QTimer::singleShot(1500, &client, [&client, text] { client.sendTextMessage(text); });
        while (!written)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ms.append(timer.nsecsElapsed() / 1e6);
    }
    sqlite3_close(db);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QList<double> raw = runRaw(dir.path());
    const QList<double> mesh = runMesh(dir.path());
    if (mesh.isEmpty()) {
        std::fprintf(stderr, "bench_peersync: the terminals did not start\n");
        return 1;
    }
    const double meshP50 = percentile(mesh, 0.5), meshP99 = percentile(mesh, 0.99);
    const double rawP50 = percentile(raw, 0.5), rawP99 = percentile(raw, 0.99);
    std::printf("bench_peersync: %d changes A->B: mesh p50 %.0f ms p99 %.0f ms; raw p50 %.0f ms p99 %.0f ms;"
                " ratio p50 %.2f p99 %.2f\n",
                kChanges, meshP50, meshP99, rawP50, rawP99, meshP50 / rawP50, meshP99 / rawP99);
    return 0;
}
