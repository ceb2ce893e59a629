// How long a change on terminal A takes to be readable on terminal B through the MQTT broker
// (two terminal processes and a mosquitto on 127.0.0.1), p50 and p99, against the same row
// published with raw libmosquitto and written with SQLite's C API after the same 1500 ms.

#include "benchterminal.h"
#include "mosquittobroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>

#include <atomic>
#include <cstdio>

using namespace BenchTerminal;

namespace {

// Both the transport run and the raw run make this many changes, so their percentiles rest on
// equally many samples.
constexpr int kChanges = 40;
const QString kDomain = QStringLiteral("cafe");
// Spelled out in full, not built from kDomain: the domain and point 7 here must agree with the
// accounts added in main and with the --point option of the terminals.
const QString kTopic = QStringLiteral("cafe/point/7");

// Builds one console command for a terminal: the word mqttconfig, a space, then the settings as
// JSON. The compact form has no line breaks, so the whole command stays on one line.
QString config(const MosquittoBroker &broker, const QString &user, const QString &password)
{
    const QJsonObject c{{"enabled", true},  {"host", broker.host()},     {"port", broker.port()},
                        {"login", user},    {"password", password},      {"offline_check_timeout", 1000}};
    return QStringLiteral("mqttconfig ") + QString::fromUtf8(QJsonDocument(c).toJson(QJsonDocument::Compact));
}

// Returns one time per change, or an empty list if a terminal does not start or the two never see
// each other; main takes an empty list as failure.
QList<double> runTransport(const QString &root, const MosquittoBroker &broker)
{
    const auto options = [](bool master) {
        return QStringList{"--user", "1", "--point", "7", "--domain", kDomain, "--port", "0", "--discovery", "0",
                           "--type", "mqtt", "--master", master ? "1" : "0"};
    };
    Terminal a, b;
    if (!a.start(root + "/a", "bench-a", options(true)) || !b.start(root + "/b", "bench-b", options(false)))
        return {};
    // Each terminal logs in with its own account, one of the two that main adds to the broker.
    a.ask(config(broker, "bench-a", "pw-a"));
    b.ask(config(broker, "bench-b", "pw-b"));
    // Both connected and subscribed: each has heard the other's heartbeat.
    if (!a.waitFor("devices", "devices bench-b", 30000) || !b.waitFor("devices", "devices bench-a", 30000))
        return {};
    // Timing starts only after both heartbeats have arrived, so connecting and subscribing are not
    // part of any sample.
    return timeChanges(a, b, kChanges);
}

struct RawReceiver
{
    // Once the network loop runs, only the message callback writes here.
    RawOrderStore store;
    // Atomic because libmosquitto's network thread raises it while runRaw polls it from the main
    // thread.
    std::atomic<int> written{0};
};

void onRawMessage(mosquitto *, void *obj, const mosquitto_message *message)
{
    // This is the pointer that runRaw passed to mosquitto_new for the subscriber.
    auto *receiver = static_cast<RawReceiver *>(obj);
    // The length is passed explicitly because an MQTT payload has no terminating zero.
    receiver->store.write(QByteArray(static_cast<const char *>(message->payload), message->payloadlen));
    // Raised after the write returns, so the waiting loop in runRaw measures up to the stored row
    // and not just to the message's arrival.
    receiver->written.fetch_add(1);
}

QList<double> runRaw(const QString &root, const MosquittoBroker &broker)
{
    // Has to outlive the subscriber, whose callback uses it; the client is destroyed before this
    // function returns.
    RawReceiver receiver{RawOrderStore(root + "/raw.db")};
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
        // Gives the broker time to process the subscription. The messages are not retained, so one
        // published earlier would not reach the subscriber.
        QThread::msleep(300);
        for (int i = 0; i < kChanges; ++i) {
            // Read before publishing, so that even an instant delivery is seen as a change of the
            // counter.
            const int before = receiver.written.load();
            QElapsedTimer timer;
            timer.start();
            // The pause lies inside the timed span: a message that needs 4 ms gives a sample of
            // about 1504 ms.
            QThread::msleep(1500);
            const QByteArray payload = rawRow(i);
            mosquitto_publish(pub, nullptr, topic.constData(), int(payload.size()), payload.constData(), 1, false);
            // The 10 s limit counts from before the pause, which leaves about 8.5 s for delivery.
            while (receiver.written.load() == before && timer.elapsed() < 10000)
                QThread::usleep(200);
            ms.append(timer.nsecsElapsed() / 1e6);
        }
        // Disconnecting comes first because mosquitto_loop_stop without force waits for the
        // network thread to end, and that thread ends on a requested disconnect.
        mosquitto_disconnect(sub);
        mosquitto_disconnect(pub);
        mosquitto_loop_stop(sub, false);
        mosquitto_loop_stop(pub, false);
    }
    mosquitto_destroy(sub);
    mosquitto_destroy(pub);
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
    // The accounts are added before the broker starts.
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
