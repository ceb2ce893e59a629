// VTAPI driven from a pool thread (token check, header set, transport hop to the main thread,
// decoding, failure relay) against the same authorized requests sent by a bare
// QNetworkAccessManager on the main thread, to the same cloud simulator in the same run.
#include "benchcloud.h"
#include "services/syncdb/vtapi.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QtConcurrent>
#include <cstdio>
#include <ctime>

namespace {

// Starts the simulator, logs in once and then sends the same number of requests by two routes,
// alternating them and keeping the fastest round of each. Both routes have a single request in
// flight at a time, so the figures compare the cost per call and not parallelism. The login made
// through the client also yields the token for the bare route. In both routes the main thread must
// run an event loop, since the network traffic is handled there.
constexpr int Requests = 2000;
constexpr int Rounds = 3;

// Covers all threads of this process, so the pool thread's share is included. The simulator is a
// separate process and does not count.
double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    int failures = 0;
};

// The same request the client sends: POST sync-off with its headers and the bearer token.
Run bare(const QString &host, const QByteArray &token)
{
    QNetworkAccessManager *nam = ThreadStorage::instance()->qnam();
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/terminal/v1/sync-off").arg(host)));
    // The connection goes to the simulator's address while this header names the demo domain, so
    // the subdomain never has to be resolved.
    request.setRawHeader("Host", ("demo." + host).toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + token);
    request.setRawHeader("X-Version-Name", "1.0.0");
    request.setRawHeader("X-Version-Code", "72");
    request.setRawHeader("X-App", "package");
    Run run;
    const double cpu = cpuMs();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    int left = Requests;
    // Held in a std::function because the lambda has to call itself. The calls do not nest: post()
    // returns at once and `finished` comes later from the event loop. The locals it refers to stay
    // alive until loop.exec() returns.
    std::function<void()> next = [&] {
        QNetworkReply *reply = nam->post(request, QByteArray());
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            // Parsing the body is part of the measured work, as the client decodes its replies
            // too. A reply that arrives without error but is not a JSON object counts as failed.
            if (reply->error() != QNetworkReply::NoError
                || !QJsonDocument::fromJson(reply->readAll()).isObject())
                ++run.failures;
            reply->deleteLater();
            // Counts down from 2000, so the loop ends only after the last reply has been handled.
            if (--left == 0)
                loop.quit();
            else
                next();
        });
    };
    next();
    loop.exec();
    run.wallMs = double(timer.nsecsElapsed()) / 1e6;
    run.cpuMs = cpuMs() - cpu;
    return run;
}

// The calls and the waiting happen on a pool thread, while the main thread runs a loop to serve
// the transport. Blocking the main thread on `worker` instead would leave those requests with
// nobody to carry them out.
Run throughClient(VTAPI *api)
{
    Run run;
    const double cpu = cpuMs();
    QElapsedTimer timer;
    timer.start();
    QFuture<int> worker = QtConcurrent::run([api] {
        int failures = 0;
        for (int i = 0; i < Requests; ++i) {
            QFuture<QJsonObject> call = api->requestSyncOff();
            call.waitForFinished();
            // result() rethrows an exception stored in the future, so a failed call is counted and
            // the remaining ones still run.
            try {
                call.result();
            } catch (...) {
                ++failures;
            }
        }
        return failures;
    });
    QEventLoop loop;
    // Passing the loop as context makes the continuation run on the main thread.
    worker.then(&loop, [&loop](int) { loop.quit(); });
    loop.exec();
    run.failures = worker.result();
    run.wallMs = double(timer.nsecsElapsed()) / 1e6;
    run.cpuMs = cpuMs() - cpu;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QProcess simulator;
    const QString host = BenchCloud::startSimulator(simulator);
    // An empty host means the simulator did not start.
    if (host.isEmpty())
        return 1;

    VTAPI api;
    api.useHttps(false);
    api.setHost(host);
    api.setVersion(QStringLiteral("1.0.0"), QStringLiteral("72"));
    api.setAppName(QStringLiteral("pk"), QStringLiteral("package"));
    QFuture<QJsonObject> login = api.requestToken(QStringLiteral("demo"), QStringLiteral("bench-terminal"));
    QEventLoop wait;
    // Both outcomes must end the wait; without onFailed() a refused login would leave the loop
    // running forever.
    login.then(&wait, [&wait](QJsonObject) { wait.quit(); }).onFailed(&wait, [&wait] { wait.quit(); });
    wait.exec();
    QByteArray token;
    try {
        // Throws if the login failed, which is how the error reaches the catch below.
        token = login.result().value(QStringLiteral("access_token")).toString().toLatin1();
    } catch (...) {
        std::printf("login failed\n");
        return 1;
    }

    // Warm both paths (connections, the simulator's caches), then take the best of a few rounds.
    bare(host, token);
    throughClient(&api);
    Run best[2];
    // Alternating the routes spreads a slow moment of the machine over both. The best round is
    // picked by wall time alone and brings its own CPU time and failures along: with 900, 850 and
    // 870 ms the second round is reported whole.
    for (int round = 0; round < Rounds; ++round) {
        const Run b = bare(host, token);
        const Run c = throughClient(&api);
        if (round == 0 || b.wallMs < best[0].wallMs)
            best[0] = b;
        if (round == 0 || c.wallMs < best[1].wallMs)
            best[1] = c;
    }
    std::printf("%d authorized POSTs to the cloud simulator on 127.0.0.1, best of %d rounds\n", Requests, Rounds);
    std::printf("  bare QNetworkAccessManager, main thread: %8.1f ms wall %8.1f ms cpu (%d failed)\n", best[0].wallMs,
                best[0].cpuMs, best[0].failures);
    std::printf("  VTAPI from a pool thread:                %8.1f ms wall %8.1f ms cpu (%d failed)\n", best[1].wallMs,
                best[1].cpuMs, best[1].failures);
    std::printf("  ratio (wall): %.2fx   ratio (cpu): %.2fx\n", best[1].wallMs / best[0].wallMs,
                best[1].cpuMs / best[0].cpuMs);
    // The process is ended and waited for before its QProcess object is destroyed.
    simulator.kill();
    simulator.waitForFinished();
    return best[0].failures + best[1].failures ? 1 : 0;
}
