#include "cloudsimulatorprocess.h"
#include "services/syncdb/asynchttpreply.h"
#include "shared/appexception.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

namespace {

// Requests to the simulator's demo point; the transport itself checks nothing of the cloud.
QNetworkRequest requestTo(const CloudSimulatorProcess &cloud, const QString &path)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://%1%2").arg(cloud.host(), path)));
    request.setRawHeader("Host", ("demo." + cloud.host()).toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("X-App", "package");
    request.setRawHeader("X-Version-Name", "1.0.0");
    request.setRawHeader("X-Version-Code", "72");
    return request;
}

// The exception a failed future carries, or null.
std::unique_ptr<NetworkException> failureOf(QFuture<QNetworkReply *> future)
{
    try {
        future.waitForFinished();
        QNetworkReply *reply = future.resultCount() ? future.result() : nullptr;
        if (reply)
            reply->deleteLater();
    } catch (const NetworkException &e) {
        return std::unique_ptr<NetworkException>(e.clone());
    }
    return nullptr;
}

// The simulator's stream of the one answer slowed for `path`, or an empty object.
QJsonObject streamOf(CloudSimulatorProcess &cloud, const QString &path)
{
    for (const QJsonValue &stream : cloud.streams()) {
        if (stream[QStringLiteral("path")].toString() == path)
            return stream.toObject();
    }
    return QJsonObject();
}

int liveReplies()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return int(ThreadStorage::instance()->qnam()->findChildren<QNetworkReply *>().size());
}

// Whether this process still holds the file open.
bool fileIsOpen(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QFileInfoList links = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files);
    for (const QFileInfo &link : links) {
        if (link.symLinkTarget() == target)
            return true;
    }
    return false;
}

} // namespace

class TestAsyncHttpReply : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void errorStatusIsAReply();
    void verbs_data();
    void verbs();
    void sentOnlyWhenTheEventLoopRuns();
    void timeoutFailsAndDeletesTheReply();
    void uploadTimeoutFreesFileAndBody();
    void cancelledFutureTakesNoResult();
    void oversizedReplyFails_data();
    void oversizedReplyFails();
    void failPendingFailsQueuedAndSent();
    void cancelEndsTheRequest_data();
    void cancelEndsTheRequest();
    void poolThreadRequestsLeaveFromMainThread();

private:
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
};

void TestAsyncHttpReply::initTestCase()
{
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
}

void TestAsyncHttpReply::init()
{
    m_cloud->reset();
}

void TestAsyncHttpReply::cleanup()
{
    AsyncHttpReply::setTimeoutOverride(0);
    AsyncHttpReply::failPending();
    QTRY_COMPARE(liveReplies(), 0);
}

void TestAsyncHttpReply::errorStatusIsAReply()
{
    m_cloud->addFault({{"path", "/terminal/v1/ping"}, {"kind", "empty500"}});
    QFuture<QNetworkReply *> future = AsyncHttpReply::post(requestTo(*m_cloud, "/terminal/v1/ping"), {}, false, 30000);
    QVERIFY(waitForFuture(future));
    QVERIFY(failureOf(future) == nullptr);
    QCOMPARE(future.resultCount(), 1);
}

void TestAsyncHttpReply::verbs_data()
{
    QTest::addColumn<QString>("verb");
    QTest::newRow("get") << "GET";
    QTest::newRow("post") << "POST";
    QTest::newRow("put") << "PUT";
    QTest::newRow("patch through the custom path") << "PATCH";
    QTest::newRow("delete") << "DELETE";
}

void TestAsyncHttpReply::verbs()
{
    QFETCH(QString, verb);
    const QNetworkRequest request = requestTo(*m_cloud, "/terminal/v1/orders");
    QFuture<QNetworkReply *> future;
    if (verb == "GET")
        future = AsyncHttpReply::get(request, false);
    else if (verb == "POST")
        future = AsyncHttpReply::post(request, "{}", false, 30000);
    else if (verb == "PUT")
        future = AsyncHttpReply::put(request, "{}", false, 30000);
    else if (verb == "PATCH")
        future = AsyncHttpReply::patch(request, "{\"a\":1}", false, 30000);
    else
        future = AsyncHttpReply::deleteResource(request, false, 30000);
    QVERIFY(waitForFuture(future));
    QVERIFY(failureOf(future) == nullptr);
    const QJsonArray seen = m_cloud->requests("/orders");
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0]["method"].toString(), verb);
}

void TestAsyncHttpReply::sentOnlyWhenTheEventLoopRuns()
{
    QFuture<QNetworkReply *> future = AsyncHttpReply::post(requestTo(*m_cloud, "/terminal/v1/ping"), {}, false, 30000);
    QVERIFY(!future.isStarted());
    QCOMPARE(m_cloud->requests().size(), 0);
    QVERIFY(waitForFuture(future));
    QCOMPARE(m_cloud->requests("/ping").size(), 1);
    failureOf(future);
}

void TestAsyncHttpReply::timeoutFailsAndDeletesTheReply()
{
    AsyncHttpReply::setTimeoutOverride(300);
    m_cloud->addFault({{"path", "/terminal/v1/ping"}, {"kind", "silent"}});
    QFuture<QNetworkReply *> future = AsyncHttpReply::post(requestTo(*m_cloud, "/terminal/v1/ping"), {}, false, 30000);
    QVERIFY(waitForFuture(future));
    const auto failure = failureOf(future);
    QVERIFY(failure);
    QCOMPARE(failure->errorCode(), int(QNetworkReply::TimeoutError));
    QCOMPARE(failure->message(), QStringLiteral("Время ожидания подключения к серверу истекло"));
    QCOMPARE(AsyncHttpReply::pendingCount(), 0);
    QTRY_COMPARE(liveReplies(), 0);
}

void TestAsyncHttpReply::uploadTimeoutFreesFileAndBody()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("point.db");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(64 * 1024, 'x'));
    out.close();

    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    auto *file = new QFile(path, multiPart);
    QVERIFY(file->open(QIODevice::ReadOnly));
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"point.db\"");
    part.setBodyDevice(file);
    multiPart->append(part);
    QPointer<QHttpMultiPart> body(multiPart);
    QVERIFY(fileIsOpen(path));

    AsyncHttpReply::setTimeoutOverride(300);
    m_cloud->addFault({{"path", "/terminal/v1/uploads/db"}, {"kind", "silent"}});
    QFuture<QNetworkReply *> future =
        AsyncHttpReply::post(requestTo(*m_cloud, "/terminal/v1/uploads/db"), multiPart, false, 30000);
    QVERIFY(waitForFuture(future));
    QVERIFY(failureOf(future));
    QTRY_VERIFY(body.isNull());
    QVERIFY(!fileIsOpen(path));
}

void TestAsyncHttpReply::cancelledFutureTakesNoResult()
{
    m_cloud->addFault({{"path", "/terminal/v1/ping"}, {"kind", "delay"}, {"ms", 300}});
    QFuture<QNetworkReply *> future = AsyncHttpReply::post(requestTo(*m_cloud, "/terminal/v1/ping"), {}, false, 30000);
    QTRY_VERIFY(future.isStarted());
    future.cancel();
    QTRY_VERIFY(future.isFinished());
    QTRY_COMPARE(AsyncHttpReply::pendingCount(), 0);
    QCOMPARE(future.resultCount(), 0);
    // Nobody takes a cancelled future's reply: the transport deletes it.
    QTRY_COMPARE(liveReplies(), 0);
}

void TestAsyncHttpReply::oversizedReplyFails_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::newRow("by Content-Length") << QJsonObject{{"kind", "oversized"}, {"bytes", 5000}};
    // Qt inflates the body it negotiated itself: the limit holds for what it inflates.
    QTest::newRow("small gzip, large once inflated")
        << QJsonObject{{"kind", "oversized"}, {"bytes", 300000}, {"gzip", true}};
}

void TestAsyncHttpReply::oversizedReplyFails()
{
    QFETCH(QJsonObject, fault);
    fault.insert("path", "/terminal/v1/ping");
    m_cloud->addFault(fault);
    AsyncHttpReply::Call call;
    call.verb = "POST";
    call.request = requestTo(*m_cloud, "/terminal/v1/ping");
    call.maxReplyBytes = 4000;
    bool decoded = false;
    QFuture<int> future = AsyncHttpReply::send<int>(call, [&decoded](QNetworkReply *) {
        decoded = true;
        return 1;
    });
    QVERIFY(waitForFuture(future));
    try {
        future.result();
        QFAIL("an oversized reply must fail");
    } catch (const NetworkException &e) {
        QCOMPARE(e.errorCode(), int(NetworkException::ReplyParseError));
    }
    QVERIFY(!decoded);
    QTRY_COMPARE(liveReplies(), 0);
}

void TestAsyncHttpReply::failPendingFailsQueuedAndSent()
{
    m_cloud->addFault({{"path", "/terminal/v1/ping"}, {"kind", "silent"}});
    QFuture<QNetworkReply *> sent = AsyncHttpReply::post(requestTo(*m_cloud, "/terminal/v1/ping"), {}, false, 30000);
    QTRY_VERIFY(sent.isStarted());
    // Out once the cloud has it: a busy machine may take a while to put it on the wire.
    QTRY_COMPARE(m_cloud->requests("/ping").size(), 1);
    QFuture<QNetworkReply *> queued = AsyncHttpReply::post(requestTo(*m_cloud, "/terminal/v1/ping"), {}, false, 30000);
    QCOMPARE(AsyncHttpReply::pendingCount(), 2);
    AsyncHttpReply::failPending();
    QVERIFY(sent.isFinished() && queued.isFinished());
    for (const auto &future : {sent, queued}) {
        const auto failure = failureOf(future);
        QVERIFY(failure);
        QCOMPARE(failure->errorCode(), int(QNetworkReply::OperationCanceledError));
    }
    QTest::qWait(50); // the queued one would have gone out by now
    QCOMPARE(m_cloud->requests("/ping").size(), 1);
}

void TestAsyncHttpReply::cancelEndsTheRequest_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("while the answer comes, from the main thread") << "answer-main";
    QTest::newRow("while the answer comes, from a pool thread") << "answer-pool";
    QTest::newRow("before it goes out") << "queued";
    QTest::newRow("before it is made") << "before";
}

// A cancelled request fails at once, whichever thread cancels it; its answer is never read,
// the connection it came on closes, and one not sent yet never goes out.
void TestAsyncHttpReply::cancelEndsTheRequest()
{
    QFETCH(QString, when);
    const QString path = QStringLiteral("/terminal/v1/ping");
    // A megabyte at a kilobyte a second: long past any bound of this test.
    m_cloud->settings({{"link_bytes_per_second", 1000}});
    m_cloud->addFault({{"path", path}, {"kind", "oversized"}, {"bytes", 1 << 20}});

    const auto cancel = std::make_shared<HttpCancel>();
    if (when == "before")
        cancel->cancel();
    AsyncHttpReply::Call call;
    call.verb = "POST";
    call.request = requestTo(*m_cloud, path);
    call.cancel = cancel;
    bool decoded = false;
    QFuture<int> future = AsyncHttpReply::send<int>(std::move(call), [&decoded](QNetworkReply *reply) {
        decoded = true;
        return int(reply->readAll().size());
    });
    const bool onTheWay = when.startsWith(QLatin1String("answer"));
    if (onTheWay) {
        QVERIFY(QTest::qWaitFor([&] { return streamOf(*m_cloud, path)["sent"].toDouble() > 0; }, 60000));
        if (when == "answer-pool")
            QVERIFY(waitForFuture(QtConcurrent::run([cancel] { cancel->cancel(); })));
        else
            cancel->cancel();
    } else if (when == "queued") {
        cancel->cancel();
    }
    QVERIFY(future.isFinished());
    try {
        future.waitForFinished();
        QFAIL("a cancelled request has no value");
    } catch (const NetworkException &e) {
        QCOMPARE(e.errorCode(), int(QNetworkReply::OperationCanceledError));
    }
    QCOMPARE(AsyncHttpReply::pendingCount(), 0);

    if (onTheWay) {
        QVERIFY(QTest::qWaitFor([&] { return streamOf(*m_cloud, path)["state"].toString() == "closed"; }, 60000));
        QVERIFY(streamOf(*m_cloud, path)["sent"].toDouble() < double(1 << 20));
    } else {
        // A request made after it leaves after it: once that one is answered, this one would
        // have been seen.
        m_cloud->settings({{"link_bytes_per_second", 0}});
        const QFuture<QNetworkReply *> later =
            AsyncHttpReply::get(requestTo(*m_cloud, QStringLiteral("/terminal/v1/orders")), false);
        QVERIFY(waitForFuture(later));
        QVERIFY(failureOf(later) == nullptr);
        QCOMPARE(m_cloud->requests("/ping").size(), 0);
    }
    QVERIFY(!decoded);
    QTRY_COMPARE(liveReplies(), 0);
}

void TestAsyncHttpReply::poolThreadRequestsLeaveFromMainThread()
{
    const QNetworkRequest request = requestTo(*m_cloud, "/terminal/v1/ping");
    QFuture<int> worker = QtConcurrent::run([request] {
        QFuture<QNetworkReply *> reply = AsyncHttpReply::post(request, {}, false, 30000);
        reply.waitForFinished(); // a pool thread may block; the main loop serves the request
        QNetworkReply *r = reply.result();
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool onMain = r->thread() == QCoreApplication::instance()->thread();
        r->deleteLater();
        return onMain ? status : -1;
    });
    QVERIFY(waitForFuture(worker));
    QCOMPARE(worker.result(), 200);
    QCOMPARE(ThreadStorage::instance()->qnam()->thread(), QCoreApplication::instance()->thread());
}

QTEST_GUILESS_MAIN(TestAsyncHttpReply)
#include "tst_asynchttpreply.moc"
