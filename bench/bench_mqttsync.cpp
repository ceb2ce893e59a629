// How long a change on terminal A takes to be readable on terminal B through the MQTT broker
// (two terminal processes and a mosquitto on 127.0.0.1), p50 and p99, against the same row
// published with raw libmosquitto and written with SQLite's C API after the same 1500 ms.

#include "mosquittobroker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr int kChanges = 40;
const QString kDomain = QStringLiteral("cafe");
const QString kTopic = QStringLiteral("cafe/point/7");

struct Terminal
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    bool start(const QString &dir, const QString &uuid, bool master)
    {
        QDir().mkpath(dir);
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(QStringLiteral(VT_TEST_TERMINAL_BIN),
                       {"--data", dir, "--uuid", uuid, "--user", "1", "--point", "7", "--domain", kDomain, "--port", "0",
                        "--discovery", "0", "--type", "mqtt", "--master", master ? "1" : "0"});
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
    bool waitFor(const QString &command, const QString &expected)
    {
        QElapsedTimer wait;
        wait.start();
        while (ask(command) != expected) {
            if (wait.elapsed() > 30000)
                return false;
            QThread::msleep(50);
        }
        return true;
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

QString config(const MosquittoBroker &broker, const QString &user, const QString &password)
{
    const QJsonObject c{{"enabled", true},  {"host", broker.host()},     {"port", broker.port()},
                        {"login", user},    {"password", password},      {"offline_check_timeout", 1000}};
    return QStringLiteral("mqttconfig ") + QString::fromUtf8(QJsonDocument(c).toJson(QJsonDocument::Compact));
}

QList<double> runTransport(const QString &root, const MosquittoBroker &broker)
{
    Terminal a, b;
    if (!a.start(root + "/a", "bench-a", true) || !b.start(root + "/b", "bench-b", false))
        return {};
    a.ask(config(broker, "bench-a", "pw-a"));
    b.ask(config(broker, "bench-b", "pw-b"));
    // Both connected and subscribed: each has heard the other's heartbeat.
    if (!a.waitFor("devices", "devices bench-b") || !b.waitFor("devices", "devices bench-a"))
        return {};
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

struct RawReceiver
{
    sqlite3 *db = nullptr;
    std::atomic<int> written{0};
};

void onRawMessage(mosquitto *, void *obj, const mosquitto_message *message)
{
    auto *receiver = static_cast<RawReceiver *>(obj);
    const QJsonObject row =
        QJsonDocument::fromJson(QByteArray(static_cast<const char *>(message->payload), message->payloadlen)).object();
    const QByteArray uuid = row.value("uuid").toString().toUtf8();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(receiver->db, "INSERT OR REPLACE INTO `order` VALUES (?, 'new', ?)", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, row.value("updated_at").toInteger());
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    receiver->written.fetch_add(1);
}

QList<double> runRaw(const QString &root, const MosquittoBroker &broker)
{
    RawReceiver receiver;
    sqlite3_open((root + "/raw.db").toUtf8().constData(), &receiver.db);
    sqlite3_exec(receiver.db, "CREATE TABLE `order` (uuid TEXT PRIMARY KEY, status TEXT, updated_at INTEGER)", nullptr,
                 nullptr, nullptr);
    const QByteArray host = broker.host().toUtf8();
    const QByteArray topic = kTopic.toUtf8();
    mosquitto *sub = mosquitto_new("bench-raw-sub", true, &receiver);
    mosquitto *pub = mosquitto_new("bench-raw-pub", true, nullptr);
    mosquitto_username_pw_set(sub, "bench-a", "pw-a");
    mosquitto_username_pw_set(pub, "bench-b", "pw-b");
    mosquitto_message_callback_set(sub, &onRawMessage);
    QList<double> ms;
    if (mosquitto_connect(sub, host.constData(), broker.port(), 60) == MOSQ_ERR_SUCCESS
        && mosquitto_connect(pub, host.constData(), broker.port(), 60) == MOSQ_ERR_SUCCESS) {
        mosquitto_loop_start(sub);
        mosquitto_loop_start(pub);
        mosquitto_subscribe(sub, nullptr, topic.constData(), 1);
        QThread::msleep(300);
        for (int i = 0; i < kChanges; ++i) {
            const int before = receiver.written.load();
            QElapsedTimer timer;
            timer.start();
            QThread::msleep(1500);
            const QByteArray payload = QJsonDocument(QJsonObject{{"uuid", QStringLiteral("raw-%1").arg(i)},
                                                                 {"updated_at", 1000 + i}})
                                           .toJson(QJsonDocument::Compact);
            mosquitto_publish(pub, nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, false);
            while (receiver.written.load() == before && timer.elapsed() < 10000)
                QThread::usleep(200);
            ms.append(timer.nsecsElapsed() / 1e6);
        }
        mosquitto_disconnect(sub);
        mosquitto_disconnect(pub);
        mosquitto_loop_stop(sub, false);
        mosquitto_loop_stop(pub, false);
    }
    mosquitto_destroy(sub);
    mosquitto_destroy(pub);
    sqlite3_close(receiver.db);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    mosquitto_lib_init();
    QTemporaryDir dir;
    MosquittoBroker broker;
    broker.addPointUser("bench-a", "pw-a", kDomain, 7);
    broker.addPointUser("bench-b", "pw-b", kDomain, 7);
    if (!broker.start()) {
        std::fprintf(stderr, "bench_mqttsync: the broker did not start\n");
        return 1;
    }
    const QList<double> raw = runRaw(dir.path(), broker);
    const QList<double> transport = runTransport(dir.path(), broker);
    if (raw.isEmpty() || transport.isEmpty()) {
        std::fprintf(stderr, "bench_mqttsync: the %s did not start\n", raw.isEmpty() ? "raw clients" : "terminals");
        return 1;
    }
    const double p50 = percentile(transport, 0.5), p99 = percentile(transport, 0.99);
    const double rawP50 = percentile(raw, 0.5), rawP99 = percentile(raw, 0.99);
    std::printf("bench_mqttsync: %d changes A->B through the broker: transport p50 %.0f ms p99 %.0f ms;"
                " raw p50 %.0f ms p99 %.0f ms; ratio p50 %.2f p99 %.2f\n",
                kChanges, p50, p99, rawP50, rawP99, p50 / rawP50, p99 / rawP99);
    mosquitto_lib_cleanup();
    return 0;
}
