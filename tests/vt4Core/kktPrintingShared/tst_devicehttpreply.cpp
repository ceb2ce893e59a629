/*
 * Sends requests through AsyncHttpReply and OnceHttpReply to servers on the local host and checks
 * how each one ends. Most paths run alike: a test starts a request, hands its future to
 * outcomeOf(), which keeps the event loop running until the future finishes, and compares the
 * plain Outcome that comes back. The two servers set up in initTestCase() are shared by the tests,
 * while ScriptedHttpServer is created afresh where the exact bytes of an answer or the number of
 * requests matters. For requests sent once, the network manager's own result for the same answer
 * often serves as the expected value.
 */
#include "kktPrintingShared/appexception.h"
#include "kktPrintingShared/asynchttpreply.h"
#include "kktPrintingShared/oncehttpreply.h"
#include "scriptedhttpserver.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

using KktPrintingShared::AsyncHttpReply;
using KktPrintingShared::OnceHttpReply;

namespace {

// What a finished future held: a reply's status and error, or the exception's text.
struct Outcome {
    // False means that the wait in outcomeOf() ran out; the other fields then still hold their
    // defaults.
    bool finished = false;
    // 0 when no HTTP status came back, as with a refused port or a time-out.
    int httpStatus = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QString errorText;
    // Empty when the future held a reply. When it is set, the status and the error keep their
    // defaults, so NoError alone does not prove success.
    QString exception;
    bool unknown = false; // sent once, and the peer may have acted on it
};

// Turns a future into plain values and disposes of its reply, so a future may be passed here only
// once.
Outcome outcomeOf(QFuture<QNetworkReply *> future)
{
    Outcome outcome;
    // Waits by processing events, not by blocking: m_http and m_silent live in this thread and
    // could not accept or answer anything while it is blocked.
    outcome.finished = QTest::qWaitFor([&] { return future.isFinished(); }, 20000);
    if (!outcome.finished)
        return outcome;
    try {
        // result() throws an exception stored in the future, which is why it stands inside the try
        // block.
        QNetworkReply *reply = future.result();
        outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.error = reply->error();
        outcome.body = reply->readAll();
        outcome.errorText = reply->errorString();
        // The cast gives null for a reply of the network manager, so `unknown` stays false for
        // those.
        if (const auto *once = qobject_cast<const OnceHttpReply *>(reply))
            outcome.unknown = once->outcomeUnknown();
        // The reply is released here, after everything needed has been copied out.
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

// Lets the system pick a free port and closes it again, so that a connection to it is refused and
// not left waiting.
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
    void onceAnswersAsTheManagerDoes_data();
    void onceAnswersAsTheManagerDoes();
    void onceRequestOnTheWire();
    void onceOutcomeAfterSending_data();
    void onceOutcomeAfterSending();
    void onceBodyReadAcrossBlocks_data();
    void onceBodyReadAcrossBlocks();
    void tlsTrustComesFromTheRequest();
    void globalPoolStaysFreeWhileDevicesHang();

private:
    // Its routes are set once in initTestCase() and are not changed by the tests.
    QHttpServer m_http;
    quint16 m_httpPort = 0;
    QTcpServer m_silent; // accepts and never answers
    // Accepted connections, kept open and unanswered, so that a request to m_silent ends by its
    // time-out and not by a closed connection.
    QList<QTcpSocket *> m_silentPeers;
};

// Qt Test runs this once before the other tests, which rely on both ports being open.
void TestAsyncHttpReply::initTestCase()
{
    // Sends the request body back behind "got:", which lets a test see that the body arrived
    // whole.
    m_http.route("/ok", [](const QHttpServerRequest &request) {
        return QHttpServerResponse(QByteArray("got:") + request.body());
    });
    m_http.route("/missing", [] { return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound); });
    m_http.route("/fail", [] { return QHttpServerResponse(QHttpServerResponder::StatusCode::InternalServerError); });
    m_httpPort = m_http.listen(QHostAddress::LocalHost);
    QVERIFY(m_httpPort != 0);
    QVERIFY(m_silent.listen(QHostAddress::LocalHost));
    connect(&m_silent, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied until null
        // comes back.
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
    // An HTTP error status is still a reply, with both its status and a Qt error number. Of these
    // rows, only the time-out ends in an exception.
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
    // The 7 bytes that the "/ok" route is expected to send back.
    const QByteArray body = R"({"a":1})";
    // Only the silent server should run into the time-out; answered requests get room for a loaded machine.
    const int timeoutMs = target == QLatin1String("silent") ? 500 : 10000;

    QFuture<QNetworkReply *> future;
    // Any method name other than the three tested here ends up as a GET, which is called without a
    // time-out.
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
    // A GET carries no body, so the echo is compared only for POST and PUT.
    if (httpStatus == 200 && method != QLatin1String("get"))
        QCOMPARE(outcome.body, QByteArray("got:") + body);
}

// A request sent once on a connection of its own ends as the network manager's would: the same
// error number and text, status, body, time-out and size cut-off; only a connection closed
// before the answer is never followed by a second copy of the request.
void TestAsyncHttpReply::onceAnswersAsTheManagerDoes_data()
{
    QTest::addColumn<QByteArray>("answer"); // as written on the wire; "silent", "refused", "no scheme"
    // The largest body accepted, in bytes; -1 in the rows that are not about size.
    QTest::addColumn<qint64>("limit");

    // The body {"e":"x"} is 9 bytes long, which matches the Content-Length. Changing one means
    // changing the other.
    const auto status = [](const char *line) {
        return QByteArray("HTTP/1.1 ") + line + "\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"e\":\"x\"}";
    };
    QTest::newRow("200 with a length") << status("200 OK") << qint64(-1);
    // The chunks give "abcde". The extension ";x=y" after the second size and the trailer after
    // the last chunk must not end up in the body.
    QTest::newRow("200 chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nTrailer: 1\r\n\r\n")
                                 << qint64(-1);
    // With neither a length nor chunks, only the closing of the connection marks the end of the
    // body, so here a close is not an error.
    QTest::newRow("200 until closed") << QByteArray("HTTP/1.1 200 OK\r\n\r\nto the end") << qint64(-1);
    QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << qint64(-1);
    QTest::newRow("no reason") << QByteArray("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok") << qint64(-1);
    // The interim 100 has to be skipped and the 200 after it taken as the answer.
    QTest::newRow("100 first") << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
                               << qint64(-1);
    QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << qint64(-1);
    // Error answers carry a body too, so each row compares the mapping from status to error as
    // well as the text and the body delivered with it.
    for (const char *line : {"400 Bad Request", "401 Unauthorized", "403 Forbidden", "404 Not Found",
                             "405 Method Not Allowed", "407 Proxy Authentication Required", "409 Conflict", "410 Gone", "418 Teapot", "422 Unprocessable",
                             "500 Internal Server Error", "501 Not Implemented", "502 Bad Gateway",
                             "503 Service Unavailable"})
        QTest::newRow(line) << status(line) << qint64(-1);
    QTest::newRow("not HTTP") << QByteArray("garbage\r\n\r\n") << qint64(-1);
    // Announces 10 bytes and delivers 3 before the connection closes.
    QTest::newRow("body cut midway") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << qint64(-1);
    QTest::newRow("closed unanswered") << QByteArray() << qint64(-1);
    QTest::newRow("silent: time-out") << QByteArray("silent") << qint64(-1);
    QTest::newRow("refused") << QByteArray("refused") << qint64(-1);
    QTest::newRow("no scheme") << QByteArray("no scheme") << qint64(-1);
    // Five times the limit of 1000 used below. The chunked row states the same size in
    // hexadecimal: 0x1388 = 5000.
    const QByteArray big(5000, 'x');
    QTest::newRow("announced over the limit")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + big) << qint64(1000);
    // Here no total is announced in a header; the size shows only from the chunks themselves.
    QTest::newRow("chunked over the limit")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + big + "\r\n0\r\n\r\n")
        << qint64(1000);
    QTest::newRow("until closed over the limit") << QByteArray("HTTP/1.1 200 OK\r\n\r\n" + big) << qint64(1000);
    // Exactly 1000 bytes against a limit of 1000 tests the border itself, where an off-by-one
    // would show.
    QTest::newRow("at the limit") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + big.left(1000))
                                  << qint64(1000);
}

void TestAsyncHttpReply::onceAnswersAsTheManagerDoes()
{
    QFETCH(QByteArray, answer);
    QFETCH(qint64, limit);
    ScriptedHttpServer server;
    server.setAnswer(answer);
    const quint16 port = answer == "refused" ? refusedPort() : server.port();
    const QUrl url = answer == "no scheme" ? QUrl(QStringLiteral("127.0.0.1:%1/fr/api/v2/Complex").arg(port), QUrl::TolerantMode)
                                           : QUrl(QStringLiteral("http://127.0.0.1:%1/fr/api/v2/Complex").arg(port));
    const QByteArray body = R"({"a":1})";
    // The silent row has to run into its time-out, so it gets a short one; the others get room to
    // finish.
    const int timeoutMs = answer == "silent" ? 500 : 10000;

    // The manager goes first and its outcome is the expected value. The rows name no error numbers
    // or texts, so both ways are held to the same Qt behaviour.
    const Outcome manager = outcomeOf(AsyncHttpReply::post(jsonRequest(url), body, false, timeoutMs, limit));
    // Forgets the manager's requests, so that the count at the end covers postOnce() alone.
    server.requests.clear();
    const Outcome once = outcomeOf(AsyncHttpReply::postOnce(jsonRequest(url), body, timeoutMs, limit));
    QVERIFY(manager.finished && once.finished);
    QCOMPARE(once.exception, manager.exception);
    QCOMPARE(int(once.error), int(manager.error));
    QCOMPARE(once.errorText, manager.errorText);
    QCOMPARE(once.httpStatus, manager.httpStatus);
    QCOMPARE(once.body, manager.body);
    const bool served = answer != "refused" && answer != "no scheme";
    // One request also where the connection was closed without an answer: a second copy would make
    // the device act twice. Without a scheme or with a refused port, nothing may arrive.
    QCOMPARE(server.requests.size(), served ? 1 : 0);
}

// What the once-only request puts on the wire: what the manager sends for the same request,
// but for the connection it asks for and the encoding it offers (it inflates nothing). And
// what it does with what the manager would have read as a success: a chunk that is not one.
void TestAsyncHttpReply::onceRequestOnTheWire()
{
    ScriptedHttpServer server;
    server.setAnswer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QNetworkRequest request = jsonRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/fr/api/v2/Complex?x=1").arg(server.port())));
    // A header of the caller's own, to check that it is passed on.
    request.setRawHeader("X-Extra", "1");
    const QByteArray body = R"({"a":1})";
    // The order matters: the recorded requests are read by index below, 0 for the manager and 1
    // for the request sent once.
    QCOMPARE(outcomeOf(AsyncHttpReply::post(request, body, false, 10000)).body, QByteArray("ok"));
    QCOMPARE(outcomeOf(AsyncHttpReply::postOnce(request, body, 10000)).body, QByteArray("ok"));
    QCOMPARE(server.requests.size(), 2);

    // Request line and header fields, names in lower case.
    const auto fields = [](const QByteArray &head) {
        QList<QByteArray> lines = head.split('\n');
        // The request line is stored under the empty key. A blank line in `head` would get that
        // key as well and replace it, so the head must come without its closing blank line.
        QMap<QByteArray, QByteArray> map{{"", lines.takeFirst().trimmed()}};
        for (const QByteArray &line : std::as_const(lines)) {
            const qsizetype colon = line.indexOf(':');
            map.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        return map;
    };
    QMap<QByteArray, QByteArray> manager = fields(server.requests.at(0).head);
    QMap<QByteArray, QByteArray> once = fields(server.requests.at(1).head);
    QCOMPARE(once.value(""), QByteArray("POST /fr/api/v2/Complex?x=1 HTTP/1.1"));
    // take() also removes the field, so that the two maps can be compared as a whole once the
    // permitted differences are gone.
    QCOMPARE(once.take("connection"), QByteArray("close"));
    QVERIFY(!once.contains("accept-encoding"));
    manager.remove("connection");
    manager.remove("accept-encoding");
    // The rest has to match field by field, including the content type and X-Extra. A header added
    // or lost on one side fails here.
    QCOMPARE(once, manager);
    QCOMPARE(server.requests.at(1).body, body);

    // The manager reads a broken chunk as the end of a whole answer; here the answer is lost.
    server.requests.clear();
    // "zz" is not a hexadecimal number, so the size of the chunk cannot be known.
    server.setAnswer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
    const Outcome broken = outcomeOf(AsyncHttpReply::postOnce(request, "{}", 10000));
    // The broken answer counts as a connection lost before the answer was complete, and it must
    // not lead to a second attempt.
    QCOMPARE(broken.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(server.requests.size(), 1);
}

// Whether the peer may have acted on a request sent once: only when it went out whole and no
// complete answer came back. An interim answer nobody asked for is no answer: what follows it
// is not taken for the answer to the request.
void TestAsyncHttpReply::onceOutcomeAfterSending_data()
{
    QTest::addColumn<QByteArray>("answer"); // as written on the wire; "refused": nobody listens
    QTest::addColumn<int>("error");
    // Separate from `error`: a whole 404 is an error with a known outcome, while a cut-off 200
    // leaves it unknown.
    QTest::addColumn<bool>("unknown");

    const int closed = int(QNetworkReply::RemoteHostClosedError);
    const QByteArray json = R"({"Response":{"Error":0}})";
    // The JSON behind the 101 looks like a successful result, yet it must not be reported as one.
    QTest::newRow("101 unasked, then JSON")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" + json)
        << closed << true;
    QTest::newRow("103 unasked, then 200")
        << QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << closed << true;
    // The one interim status that is passed over: the 200 after it counts, and the outcome is
    // known.
    QTest::newRow("100, then 200")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << int(QNetworkReply::NoError) << false;
    QTest::newRow("closed unanswered") << QByteArray() << closed << true;
    QTest::newRow("body cut midway") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << closed
                                     << true;
    QTest::newRow("not HTTP") << QByteArray("garbage\r\n\r\n") << closed << true;
    // A length of 0 makes this a complete answer without a body, so the peer's decision is known.
    QTest::newRow("404, whole") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                << int(QNetworkReply::ContentNotFoundError) << false;
    // No connection was made, so the request cannot have been acted on and may count as not sent.
    QTest::newRow("refused") << QByteArray("refused") << int(QNetworkReply::ConnectionRefusedError) << false;
}

void TestAsyncHttpReply::onceOutcomeAfterSending()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, error);
    QFETCH(bool, unknown);
    ScriptedHttpServer server;
    server.setAnswer(answer);
    const quint16 port = answer == "refused" ? refusedPort() : server.port();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/fr/api/v2/Complex").arg(port));
    const Outcome once = outcomeOf(AsyncHttpReply::postOnce(jsonRequest(url), R"({"a":1})", 10000));
    QVERIFY(once.finished);
    QCOMPARE(int(once.error), error);
    QCOMPARE(once.unknown, unknown);
    // The request arrives exactly once, also in the rows where its outcome is unknown.
    QCOMPARE(server.requests.size(), answer == "refused" ? 0 : 1);
    if (answer.startsWith("HTTP/1.1 101"))
        QCOMPARE(once.httpStatus, 0); // its JSON is never taken for the answer
}

// The body read while more of it comes and at the end: every byte once and in order across the
// blocks it is held in, and bytesAvailable() telling exactly what is left to read.
void TestAsyncHttpReply::onceBodyReadAcrossBlocks_data()
{
    QTest::addColumn<QByteArray>("framing"); // "length", "chunked" or "close"
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qint64>("piece"); // read at each readyRead(): 0 nothing, -1 all, else at most this

    // The sizes are derived from the block size, so the rows keep falling just below, on and just
    // above a block's edge if that constant changes.
    const qsizetype block = OnceHttpReply::BodyBlockBytes;
    QTest::newRow("a block less a byte, read at the end") << QByteArray("length") << block - 1 << qint64(0);
    QTest::newRow("one block, read at the end") << QByteArray("length") << block << qint64(0);
    QTest::newRow("a block and a byte, read at the end") << QByteArray("length") << block + 1 << qint64(0);
    QTest::newRow("many blocks, read in pieces as they come") << QByteArray("length") << 5 * block + 123 << qint64(7000);
    QTest::newRow("chunked, read in pieces as they come") << QByteArray("chunked") << 5 * block + 123 << qint64(7000);
    // Each signal takes one byte, so the reading falls far behind and much of the body is left for
    // the final readAll().
    QTest::newRow("chunked, read a byte at a time") << QByteArray("chunked") << 2 * block + 5 << qint64(1);
    QTest::newRow("until closed, read whole as it comes") << QByteArray("close") << 5 * block + 123 << qint64(-1);
    QTest::newRow("small, read whole as it comes") << QByteArray("length") << qsizetype(10) << qint64(-1);
}

void TestAsyncHttpReply::onceBodyReadAcrossBlocks()
{
    QFETCH(QByteArray, framing);
    QFETCH(qsizetype, size);
    QFETCH(qint64, piece);

    QByteArray body(size, Qt::Uninitialized);
    // Seeded with the size, so a row gets the same bytes on every run and a failure can be
    // repeated. Varied bytes make a lost, doubled or swapped piece visible.
    QRandomGenerator random(size);
    for (char &c : body)
        c = char(random.bounded(256));
    QByteArray answer = "HTTP/1.1 200 OK\r\n";
    if (framing == "length") {
        answer += "Content-Length: " + QByteArray::number(size) + "\r\n\r\n" + body;
    } else if (framing == "chunked") {
        answer += "Transfer-Encoding: chunked\r\n\r\n";
        // Chunks of changing sizes, so their ends fall anywhere in a block.
        for (qsizetype at = 0, n = 1; at < size; at += n, n = n * 3 % 9973 + 1) {
            // The sizes run 1, 4, 13, 40, 121 and so on up to at most 9973. The added 1 keeps them
            // above 0, since a chunk of size 0 would end the body early. mid() shortens the last
            // chunk, so its size is taken from the chunk and not from `n`.
            const QByteArray chunk = body.mid(at, n);
            answer += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        answer += "0\r\n\r\n";
    } else {
        // Only the blank line ends the headers, so the body runs until the server closes.
        answer += "\r\n" + body;
    }
    ScriptedHttpServer server;
    server.setAnswer(answer);

    // Built directly and not through postOnce(), because the test has to read while the body is
    // still coming, and a future hands over its reply only at the end.
    OnceHttpReply reply(jsonRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()))), "POST", "{}");
    QByteArray read;
    QList<qint64> wrongCounts; // bytesAvailable() where it was not what came less what was read
    connect(&reply, &QNetworkReply::readyRead, this, [&] {
        if (piece < 0)
            read += reply.readAll();
        else if (piece > 0)
            read += reply.read(piece);
    });
    connect(&reply, &QNetworkReply::downloadProgress, this, [&](qint64 received, qint64) {
        // `received` counts all bytes that have come so far. With 7000 received and 3000 read,
        // bytesAvailable() must say 4000. Mismatches are collected and compared after the
        // transfer.
        if (reply.bytesAvailable() != received - read.size())
            wrongCounts << reply.bytesAvailable();
    });
    QTRY_VERIFY_WITH_TIMEOUT(reply.isFinished(), 20000);
    QCOMPARE(reply.error(), QNetworkReply::NoError);
    QCOMPARE(wrongCounts, QList<qint64>());
    // Checked before the final read: what is left must be exactly what the signals did not fetch,
    // down to 0 when everything was read on the way.
    QCOMPARE(reply.bytesAvailable(), size - read.size());
    read += reply.readAll();
    QCOMPARE(read.size(), size);
    QVERIFY(read == body);
    QCOMPARE(reply.bytesAvailable(), 0);
}

void TestAsyncHttpReply::tlsTrustComesFromTheRequest()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    // Makes a self-signed certificate valid for one day. The URLs use an address and not a host
    // name, so the address must stand in subjectAltName for the host check to pass. "-nodes"
    // leaves the key without a passphrase, so it can be loaded below without one.
    const int made = QProcess::execute(QStringLiteral("openssl"),
                                       {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath, "-out",
                                        certPath, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                        "subjectAltName=IP:127.0.0.1"});
    // Also true when the program cannot be started, since execute() then returns a negative
    // number. The test is skipped then, not failed.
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
    // In the order of the loop: index 0 is the untrusted server, index 1 the trusted one.
    QList<quint16> ports;
    for (QHttpServer *server : {&untrustedServer, &trustedServer}) {
        server->sslSetup(certificate, key);
        server->route("/ok", [] { return QHttpServerResponse(QByteArray("secure")); });
        ports << server->listen(QHostAddress::LocalHost);
        QVERIFY(ports.last() != 0);
    }

    // An untrusted certificate fails the handshake, whatever the flag says.
    const QUrl untrustedUrl(QStringLiteral("https://127.0.0.1:%1/ok").arg(ports.at(0)));
    // Keeps the manager's error text beyond the loop, as the expected text for the request sent
    // once.
    QString handshakeText;
    for (bool ignore : {false, true}) {
        const Outcome untrusted = outcomeOf(AsyncHttpReply::post(jsonRequest(untrustedUrl), "{}", ignore, 5000));
        QVERIFY(untrusted.finished);
        QVERIFY(untrusted.exception.isEmpty());
        QCOMPARE(untrusted.error, QNetworkReply::SslHandshakeFailedError);
        handshakeText = untrusted.errorText;
    }
    // So does a request sent once, in the same words.
    const Outcome untrustedOnce = outcomeOf(AsyncHttpReply::postOnce(jsonRequest(untrustedUrl), "{}", 5000));
    QCOMPARE(untrustedOnce.error, QNetworkReply::SslHandshakeFailedError);
    QCOMPARE(untrustedOnce.errorText, handshakeText);

    // Trusting it is the request's business.
    QNetworkRequest trusting = jsonRequest(QUrl(QStringLiteral("https://127.0.0.1:%1/ok").arg(ports.at(1))));
    // Works on a copy of the default configuration, so the added certificate is trusted for this
    // request only and the process-wide default stays as it was.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(certificate);
    trusting.setSslConfiguration(config);
    const Outcome trusted = outcomeOf(AsyncHttpReply::post(trusting, "{}", false, 5000));
    QVERIFY2(trusted.error == QNetworkReply::NoError, qPrintable(trusted.errorText));
    QCOMPARE(trusted.body, QByteArray("secure"));
    // The same request object is used again, so the trust it carries must reach the separate
    // connection too.
    const Outcome trustedOnce = outcomeOf(AsyncHttpReply::postOnce(trusting, "{}", 5000));
    QVERIFY2(trustedOnce.error == QNetworkReply::NoError, qPrintable(trustedOnce.errorText));
    QCOMPARE(trustedOnce.body, QByteArray("secure"));
}

void TestAsyncHttpReply::globalPoolStaysFreeWhileDevicesHang()
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(m_silent.serverPort()));
    QList<QFuture<QNetworkReply *>> hanging;
    // The hang is long enough that a busy machine still runs the work below inside it.
    for (int i = 0; i < 6; ++i)
        hanging << AsyncHttpReply::post(jsonRequest(url), "{}", false, 3000);
    // Four of the six requests are running and two wait in the queue; the pool must not grow
    // beyond four threads.
    QVERIFY(QTest::qWaitFor([] { return AsyncHttpReply::pool()->activeThreadCount() == 4; }, 30000));

    // Flows and SQL still get the global pool while the devices hang.
    QFuture<int> work = QtConcurrent::run([] { return 42; });
    QVERIFY(QTest::qWaitFor([&] { return work.isFinished(); }, 30000));
    QCOMPARE(work.result(), 42);
    QCOMPARE(AsyncHttpReply::pool()->activeThreadCount(), 4);
    // Proves that the work finished while the first request was still hanging, and not after it
    // had given up.
    QVERIFY(!hanging.first().isFinished());

    // The two queued requests have to time out as well. Even if their 3000 ms start only after the
    // first four end, about 6 seconds pass, well within the 20 that outcomeOf() waits.
    for (const auto &future : hanging)
        QCOMPARE(outcomeOf(future).exception, QStringLiteral("Время ожидания подключения к серверу истекло"));
}

// Provides the QCoreApplication whose event loop the servers and the waiting in outcomeOf() depend
// on.
QTEST_GUILESS_MAIN(TestAsyncHttpReply)
#include "tst_devicehttpreply.moc"
