// AsyncHttpReply::post against one thread's own QNetworkAccessManager, on the same local
// server and the same 2 KB JSON bodies: 500 requests one after another, then 500 kept eight
// at a time. Each figure is the best of a few rounds, taken alternately, so that a busy
// machine disturbs both sides alike.
#include "kktPrintingShared/asynchttpreply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using KktPrintingShared::AsyncHttpReply;

namespace {

// Four timings of the same POST traffic. asyncSequential and asyncParallel block on the futures of
// AsyncHttpReply::post, from one thread and from eight, while plain drives a manager of its own
// through a local event loop with one or eight requests in flight. main starts the server on a
// separate thread, warms up, keeps the smallest time of each kind and takes the server down on the
// thread that made it. One failure count runs through the warm-up and all rounds and decides the
// exit code.
constexpr int Requests = 500;
constexpr int Parallel = 8;
constexpr int TimeoutMs = 30000;
constexpr int Rounds = 5;

// A sale-sized JSON document of exactly 2048 bytes.
QByteArray body()
{
    // The empty payload measures the envelope first: {"payload":"","type":"sell"} is 28 bytes, so
    // 2020 letters are added. An x takes one byte in UTF-8 and needs no escape, which keeps the
    // sum exact.
    QJsonObject object{{"type", "sell"}, {"payload", QString()}};
    const qsizetype base = QJsonDocument(object).toJson(QJsonDocument::Compact).size();
    object.insert("payload", QString(2048 - base, QLatin1Char('x')));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QNetworkRequest request(quint16 port)
{
    QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1/fr/api/v2/").arg(port)));
    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return r;
}

// An empty body counts as a failure too. The reply is handed to deleteLater here, so callers must
// not touch it afterwards.
bool ok(QNetworkReply *reply)
{
    const bool good = reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty();
    reply->deleteLater();
    return good;
}

double asyncSequential(quint16 port, const QByteArray &json, int &failures)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Requests; ++i) {
        QFuture<QNetworkReply *> future = AsyncHttpReply::post(request(port), json, false, TimeoutMs);
        // result() blocks without running this thread's event loop, so the next request starts
        // only once this one has its reply.
        if (!ok(future.result()))
            ++failures;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

double asyncParallel(quint16 port, const QByteArray &json, int &failures)
{
    // Eight callers, each waiting on its own request before sending the next.
    std::atomic<int> next{0};
    // Atomic because the callers count together; it is added to the plain failures only after the
    // joins.
    std::atomic<int> failed{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> callers;
    for (int c = 0; c < Parallel; ++c) {
        callers.emplace_back([&] {
            // fetch_add gives each index to one caller, so exactly 500 requests go out. Each
            // caller stops on its first claim of 500 or more, which leaves next at 508.
            while (next.fetch_add(1) < Requests) {
                QNetworkReply *reply = AsyncHttpReply::post(request(port), json, false, TimeoutMs).result();
                if (reply->error() != QNetworkReply::NoError)
                    ++failed;
                // deleteLater may be called from a caller without an event loop, as it only posts
                // the deletion to the reply's own thread.
                reply->deleteLater();
            }
        });
    }
    for (std::thread &caller : callers)
        caller.join();
    failures += failed;
    return double(timer.nsecsElapsed()) / 1e6;
}

// The baseline: this thread's own manager, driven by its own event loop.
double plain(quint16 port, const QByteArray &json, int inFlight, int &failures)
{
    QNetworkAccessManager manager;
    QEventLoop loop;
    int sent = 0;
    int done = 0;
    // A std::function, so that the finished handler can call it again. With eight in flight, eight
    // posts start below, 492 come from handlers, and the last eight replies only count. Everything
    // runs on this thread, so plain ints are enough.
    std::function<void()> send = [&] {
        QNetworkReply *reply = manager.post(request(port), json);
        ++sent;
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            if (!ok(reply))
                ++failures;
            if (++done == Requests)
                loop.quit();
            else if (sent < Requests)
                send();
        });
    };
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < inFlight; ++i)
        send();
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    // The register stands on its own thread, as a real one stands on the network.
    QThread serverThread;
    // Serves only as a target for invokeMethod: calls aimed at it run on the thread it was moved
    // to.
    QObject onServerThread;
    onServerThread.moveToThread(&serverThread);
    serverThread.start();
    QHttpServer *server = nullptr;
    quint16 port = 0;
    // The blocking call returns after the lambda has run, so server and port can be read here
    // without a lock.
    QMetaObject::invokeMethod(
        &onServerThread,
        [&] {
            server = new QHttpServer;
            server->route("/fr/api/v2/", [](const QHttpServerRequest &r) {
                return QHttpServerResponse(QJsonObject{{"status", "ok"}, {"received", r.body().size()}});
            });
            // No port is named, so the system picks a free one; 0 means that listening failed.
            port = server->listen(QHostAddress::LocalHost);
        },
        Qt::BlockingQueuedConnection);
    if (!port) {
        std::fprintf(stderr, "no server\n");
        return 1;
    }

    const QByteArray json = body();
    int failures = 0;
    // Warm both paths (connections, pool threads) before measuring.
    asyncSequential(port, json, failures);
    plain(port, json, 1, failures);

    double seqAsync = 1e300, seqPlain = 1e300, parAsync = 1e300, parPlain = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        seqAsync = std::min(seqAsync, asyncSequential(port, json, failures));
        seqPlain = std::min(seqPlain, plain(port, json, 1, failures));
        parAsync = std::min(parAsync, asyncParallel(port, json, failures));
        parPlain = std::min(parPlain, plain(port, json, Parallel, failures));
    }

    std::printf("bench_asynchttp: %d POSTs of %lld bytes to a local QHttpServer, best of %d rounds\n", Requests,
                static_cast<long long>(json.size()), Rounds);
    std::printf("  one at a time:   AsyncHttpReply %8.1f ms   own QNetworkAccessManager %8.1f ms   ratio %.2fx\n",
                seqAsync, seqPlain, seqAsync / seqPlain);
    std::printf("  eight at a time: AsyncHttpReply %8.1f ms   own QNetworkAccessManager %8.1f ms   ratio %.2fx\n",
                parAsync, parPlain, parAsync / parPlain);
    std::printf("  failed requests: %d\n", failures);

    // The server is deleted on its own thread, and before quit(): with that event loop stopped,
    // the blocking call would never return.
    QMetaObject::invokeMethod(&onServerThread, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return failures == 0 ? 0 : 1;
}
