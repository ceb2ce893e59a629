#include "kktPrintingShared/appexception.h"
#include "kktPrintingShared/asynchttpreply.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

using KktPrintingShared::AsyncHttpReply;

namespace {

// What a finished future held: a reply's status and error, or the exception's text.
struct Outcome {
    bool finished = false;
    int httpStatus = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QString errorText;
    QString exception;
};

Outcome outcomeOf(QFuture<QNetworkReply *> future)
{
    Outcome outcome;
    outcome.finished = QTest::qWaitFor([&] { return future.isFinished(); }, 20000);
    if (!outcome.finished)
        return outcome;
    try {
        QNetworkReply *reply = future.result();
        outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.error = reply->error();
        outcome.body = reply->readAll();
        outcome.errorText = reply->errorString();
        reply->deleteLater();
    } catch (const KktPrintingShared::NetworkException &e) {
        outcome.exception = e.message();
    }
    return outcome;
}

QNetworkRequest jsonRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

quint16 refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class TestAsyncHttpReply : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void serverBehaviours_data();
    void serverBehaviours();
    void tlsTrustComesFromTheRequest();
    void globalPoolStaysFreeWhileDevicesHang();

private:
    QHttpServer m_http;
    quint16 m_httpPort = 0;
    QTcpServer m_silent; // accepts and never answers
    QList<QTcpSocket *> m_silentPeers;
};

void TestAsyncHttpReply::initTestCase()
{
    m_http.route("/ok", [](const QHttpServerRequest &request) {
        return QHttpServerResponse(QByteArray("got:") + request.body());
    });
    m_http.route("/missing", [] { return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound); });
    m_http.route("/fail", [] { return QHttpServerResponse(QHttpServerResponder::StatusCode::InternalServerError); });
    m_httpPort = m_http.listen(QHostAddress::LocalHost);
    QVERIFY(m_httpPort != 0);
    QVERIFY(m_silent.listen(QHostAddress::LocalHost));
    connect(&m_silent, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *peer = m_silent.nextPendingConnection())
            m_silentPeers << peer;
    });
}

void TestAsyncHttpReply::serverBehaviours_data()
{
    QTest::addColumn<QString>("target"); // path on the HTTP server, or "silent" / "refused"
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("exception");

    QTest::newRow("post answered") << "/ok" << "post" << 200 << int(QNetworkReply::NoError) << "";
    QTest::newRow("put answered") << "/ok" << "put" << 200 << int(QNetworkReply::NoError) << "";
    QTest::newRow("get answered") << "/ok" << "get" << 200 << int(QNetworkReply::NoError) << "";
    QTest::newRow("404 is a reply") << "/missing" << "post" << 404 << int(QNetworkReply::ContentNotFoundError) << "";
    QTest::newRow("500 is a reply") << "/fail" << "delete" << 500 << int(QNetworkReply::InternalServerError) << "";
    QTest::newRow("refused port is a reply") << "refused" << "post" << 0 << int(QNetworkReply::ConnectionRefusedError) << "";
    QTest::newRow("silent server times out") << "silent" << "post" << 0 << 0
                                             << "Время ожидания подключения к серверу истекло";
}

void TestAsyncHttpReply::serverBehaviours()
{
    QFETCH(QString, target);
    QFETCH(QString, method);
    QFETCH(int, httpStatus);
    QFETCH(int, error);
    QFETCH(QString, exception);

    QUrl url;
    if (target == QLatin1String("silent"))
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_silent.serverPort()));
    else if (target == QLatin1String("refused"))
        url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(refusedPort()));
    else
        url = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(target));
    const QNetworkRequest request = jsonRequest(url);
    const QByteArray body = R"({"a":1})";
    // Only the silent server should run into the time-out; answered requests get room for a loaded machine.
    const int timeoutMs = target == QLatin1String("silent") ? 500 : 10000;

    QFuture<QNetworkReply *> future;
    if (method == QLatin1String("post"))
        future = AsyncHttpReply::post(request, body, true, timeoutMs);
    else if (method == QLatin1String("put"))
        future = AsyncHttpReply::put(request, body, false, timeoutMs);
    else if (method == QLatin1String("delete"))
        future = AsyncHttpReply::deleteResource(request, false, timeoutMs);
    else
        future = AsyncHttpReply::get(request, false);

    const Outcome outcome = outcomeOf(future);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.exception, exception);
    QCOMPARE(outcome.httpStatus, httpStatus);
    QCOMPARE(int(outcome.error), error);
    if (httpStatus == 200 && method != QLatin1String("get"))
        QCOMPARE(outcome.body, QByteArray("got:") + body);
}

void TestAsyncHttpReply::tlsTrustComesFromTheRequest()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    const int made = QProcess::execute(QStringLiteral("openssl"),
                                       {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath, "-out",
                                        certPath, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                        "subjectAltName=IP:127.0.0.1"});
    if (made != 0)
        QSKIP("openssl could not make a certificate");
    QFile certFile(certPath), keyFile(keyPath);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    QVERIFY(!certificate.isNull() && !key.isNull());

    // Two servers with the same certificate: a network manager keeps one connection setup
    // per host and port, so each trust setting gets its own.
    QHttpServer untrustedServer, trustedServer;
    QList<quint16> ports;
    for (QHttpServer *server : {&untrustedServer, &trustedServer}) {
        server->sslSetup(certificate, key);
        server->route("/ok", [] { return QHttpServerResponse(QByteArray("secure")); });
        ports << server->listen(QHostAddress::LocalHost);
        QVERIFY(ports.last() != 0);
    }

    // An untrusted certificate fails the handshake, whatever the flag says.
    const QUrl untrustedUrl(QStringLiteral("https://127.0.0.1:%1/ok").arg(ports.at(0)));
    for (bool ignore : {false, true}) {
        const Outcome untrusted = outcomeOf(AsyncHttpReply::post(jsonRequest(untrustedUrl), "{}", ignore, 5000));
        QVERIFY(untrusted.finished);
        QVERIFY(untrusted.exception.isEmpty());
        QCOMPARE(untrusted.error, QNetworkReply::SslHandshakeFailedError);
    }

    // Trusting it is the request's business.
    QNetworkRequest trusting = jsonRequest(QUrl(QStringLiteral("https://127.0.0.1:%1/ok").arg(ports.at(1))));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(certificate);
    trusting.setSslConfiguration(config);
    const Outcome trusted = outcomeOf(AsyncHttpReply::post(trusting, "{}", false, 5000));
    QVERIFY2(trusted.error == QNetworkReply::NoError, qPrintable(trusted.errorText));
    QCOMPARE(trusted.body, QByteArray("secure"));
}

void TestAsyncHttpReply::globalPoolStaysFreeWhileDevicesHang()
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(m_silent.serverPort()));
    QList<QFuture<QNetworkReply *>> hanging;
    // The hang is long enough that a busy machine still runs the work below inside it.
    for (int i = 0; i < 6; ++i)
        hanging << AsyncHttpReply::post(jsonRequest(url), "{}", false, 3000);
    QVERIFY(QTest::qWaitFor([] { return AsyncHttpReply::pool()->activeThreadCount() == 4; }, 30000));

    // Flows and SQL still get the global pool while the devices hang.
    QFuture<int> work = QtConcurrent::run([] { return 42; });
    QVERIFY(QTest::qWaitFor([&] { return work.isFinished(); }, 30000));
    QCOMPARE(work.result(), 42);
    QCOMPARE(AsyncHttpReply::pool()->activeThreadCount(), 4);
    QVERIFY(!hanging.first().isFinished());

    for (const auto &future : hanging)
        QCOMPARE(outcomeOf(future).exception, QStringLiteral("Время ожидания подключения к серверу истекло"));
}

QTEST_GUILESS_MAIN(TestAsyncHttpReply)
#include "tst_devicehttpreply.moc"
