/*
 * Runs the Kassatka register driver against a simulator process, from single driver commands up
 * through the device, the factory with its database, and the sale service. Tests typically plant a
 * state or a fault in the register, send a task, wait for its future, compare the error code, text
 * and "outcome unknown" flag, then ask the register which requests really arrived. Each test row
 * gets a new simulator and device from init, and cleanup drops the device before the simulator it
 * talks to. One message handler, installed before the first test, gathers log lines in a shared
 * list behind a mutex, and some tests search it for secrets or overlong text.
 */
#include "kassatkasimulatorprocess.h"
#include "kkt/basefactory.h"
#include "kkt/kassatka/kassatkaanswereparser.h"
#include "kkt/kassatka/kassatkakkt.h"
#include "kkt/kassatka/kassatkasettings.h"
#include "kkt/kktexception.h"
#include "kktPrintingShared/asynchttpreply.h"
#include "printing/abstractprintabledocument.h"
#include "printing/primitive.h"
#include "registersale.h"
#include "repokktfactory.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"
#include "tlsstandin.h"

#include <QJsonArray>
#include <QMutex>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QProcess>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using PromiseAnswer = Kkt::IDevice::PromiseAnswer;

namespace {

// Waits up to 60 seconds and turns a future that timed out, or finished without exactly one
// result, into an answer with code 1 and the text "no answer". The caller's comparison then fails
// with a readable value, where calling result() on an unfinished future would block the test for
// good.
PromiseAnswer answered(QFuture<PromiseAnswer> future)
{
    if (!waitForFuture(future, 60000) || future.resultCount() != 1)
        return PromiseAnswer{QString(), QJsonDocument(), 1, QStringLiteral("no answer")};
    return future.result();
}

// Builds a receipt with one line of quantity 1 and one payment. The defaults pay the exact price;
// sale(1000, 999) is one unit short and yields the "payments short" row, while sale(2500, 3000)
// overpays and must still be registered with a total of 2500.
QSharedPointer<Kkt::ITask> sale(int price = 1000, int paid = 1000)
{
    auto *task = new Kkt::BaseSellTask;
    auto *item = new Kkt::ReceiptItem;
    item->name = QStringLiteral("Пицца");
    item->priceAmount = price;
    item->quantity = 1;
    item->vat = QStringLiteral("vat20");
    task->items << item;
    task->payments << Kkt::PaymentItem{0, paid};
    return QSharedPointer<Kkt::ITask>(task);
}

class Document : public Printing::AbstractPrintableDocument
{
public:
    // The list goes straight into the base class's primitives, so a test can print exactly the
    // elements it names.
    explicit Document(QList<Printing::Primitive *> list)
        : AbstractPrintableDocument(Printing::XReport, QStringLiteral("Р"))
    {
        primitives = list;
    }
    // The content is complete once the constructor returns, so the future handed back is already
    // finished and nobody waits on it.
    QFuture<void> init() override { return QtFuture::makeReadyFuture(); }
};

// Every message the process logs while one test runs.
QMutex g_logLock;
QStringList g_log;
// The handler that was active before collect took over; it is set from the return value of
// qInstallMessageHandler, so a message logged in between still finds it null.
QtMessageHandler g_previous = nullptr;
// Stores the message under the lock, then forwards it with the lock released: QMutex is not
// recursive, so a handler that logged something itself would otherwise block here. Messages can
// come from pool threads as well as the test thread. Debug messages are stored for the tests to
// search but not passed on to the test output.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_logLock);
        g_log << message;
    }
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, message);
}

// A CA, certificates it signed for the server (127.0.0.1) and a client, and a server
// certificate of a second CA that nobody trusts; minted per run.
bool mintCertificates(const QTemporaryDir &dir)
{
    const auto path = [&dir](const char *name) { return dir.filePath(QLatin1String(name)); };
    // Clients check the certificate against the host they dialled, and the tests dial an IP
    // address, so the server certificates need this address as a subject alternative name. It is
    // given to the signing step as a file because that step is what writes extensions into the
    // certificate.
    QFile extensions(path("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1\n");
    extensions.close();
    // True only if the command ended by itself within 60 seconds with exit code 0. A crash, a
    // time-out and a command that never started all come out as false.
    const auto openssl = [](const QStringList &arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    // Makes a self-signed authority: name.key and name.pem come from a single command, with no
    // signing request in between.
    const auto authority = [&](const char *name, const char *subject) {
        return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name) + ".key", "-out",
                        path(name) + ".pem", "-days", "1", "-subj", QLatin1String(subject)});
    };
    // Works in two steps: a new key with a signing request, then the certificate signed by the
    // named authority. The second step reads the .csr written by the first, and && keeps it from
    // running if the first failed. Only server certificates get the address extension.
    const auto signedBy = [&](const char *name, const char *ca, const char *subject, bool server) {
        QStringList sign{"x509", "-req", "-in", path(name) + ".csr", "-CA", path(ca) + ".pem", "-CAkey",
                         path(ca) + ".key", "-CAcreateserial", "-out", path(name) + ".pem", "-days", "1"};
        if (server)
            sign << "-extfile" << path("server.ext");
        return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name) + ".key", "-out",
                        path(name) + ".csr", "-subj", QLatin1String(subject)})
               && openssl(sign);
    };
    // The order matters: both authorities must exist before anything is signed with their keys.
    // "server2" carries the same address as "server" but hangs from "ca2", so a client that trusts
    // only "ca" can reject it for its issuer alone.
    return authority("ca", "/CN=Test CA") && authority("ca2", "/CN=Other CA")
           && signedBy("server", "ca", "/CN=127.0.0.1", true) && signedBy("client", "ca", "/CN=client", false)
           && signedBy("server2", "ca2", "/CN=127.0.0.1", true);
}

} // namespace

// QtTest finds the private slots by name: initTestCase runs once, init and cleanup run around
// every data row, and a slot ending in _data supplies the rows for its namesake. A fault planted
// for one row therefore ends with that row's simulator.
class TestKassatkaDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void answerTable_data();
    void answerTable();
    void endlessAnswerIsCutOff();
    void documentDroppedUnansweredIsSentOnce_data();
    void documentDroppedUnansweredIsSentOnce();
    void retiredWithATaskInFlight_data();
    void retiredWithATaskInFlight();
    void transportFailuresBeforeSending();
    void statusScanFillsTheRecord();
    void exchangeStatusKeepsFnAndOfdTrouble();
    void settingsPage();
    void overHttpsWithAClientCertificate();
    void tlsLinkBrokenAroundTheSale_data();
    void tlsLinkBrokenAroundTheSale();
    void soldThroughTheRegisterService();
    void endToEndThroughTheFactory_data();
    void endToEndThroughTheFactory();

private:
    // The minted certificates (see mintCertificates), once per run.
    const QTemporaryDir *certificates();

    // Usually the plain HTTP simulator from init; the https row of endToEndThroughTheFactory
    // replaces it with one that speaks TLS.
    std::unique_ptr<KassatkaSimulatorProcess> m_sim;
    // Untouched by init and cleanup, so the certificates outlive single rows and are shared
    // through certificates().
    std::unique_ptr<QTemporaryDir> m_certificates;
    // Declared after m_sim, so even without cleanup the device would be destroyed before the
    // simulator.
    std::unique_ptr<Kassatka::KktDevice> m_device;
};

// The driver is registered ahead of the tests, because those that store a register of type
// "kassatka" expect a Kassatka::KktDevice back.
void TestKassatkaDevice::initTestCase()
{
    Kassatka::registerDriver();
    g_previous = qInstallMessageHandler(collect);
}

void TestKassatkaDevice::init()
{
    m_sim = std::make_unique<KassatkaSimulatorProcess>();
    QVERIFY(m_sim->isRunning());
    // The address keeps a trailing slash and a space, so tests that go through m_device also show
    // that such an address still reaches the register.
    m_device = std::make_unique<Kassatka::KktDevice>(
        QJsonObject{{"name", "K"}, {"type", "kassatka"}, {"address", m_sim->address() + "/ "}});
    // Keeps the "silent" rows short: they end when this limit of 1.5 seconds runs out. A test that
    // needs a request to stay open must raise it first.
    m_device->setRequestTimeoutMs(1500);
    // The log is emptied as the last step, so messages from starting the simulator and the device
    // do not count against the test. The lock is needed because other threads may be logging
    // already.
    QMutexLocker lock(&g_logLock);
    g_log.clear();
}

void TestKassatkaDevice::cleanup()
{
    // The device goes first so that it never outlives the register it talks to. Waiting for the
    // global thread pool then keeps work started by this row from running on into the next.
    // Resetting an empty pointer does nothing, so a test may have dropped either object itself.
    m_device.reset();
    m_sim.reset();
    QThreadPool::globalInstance()->waitForDone();
}

void TestKassatkaDevice::answerTable_data()
{
    QTest::addColumn<QString>("task"); // "sale", "short" (underpaid), "report", "open" or "close" (the shift)
    QTest::addColumn<QJsonObject>("fault");
    // Positive codes are either the register's own numbers or QNetworkReply errors. In this table
    // -6 always goes with one of the two texts below, and -1 stands for an "Error" value that
    // cannot be taken as a register number.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text"); // "*": any non-empty text
    // True where a fiscal document may have been registered although no usable answer came back.
    // Reports stay false whatever happens to the answer, since repeating one sells nothing.
    QTest::addColumn<bool>("unknown");

    const QString incomplete = QStringLiteral("Неполный ответ ККТ");
    const QString noAnswer = QStringLiteral("Нет ответа от ККТ");
    // A body cut midway reads as a failed exchange or as a short answer, as the bytes arrive.
    const QString cut = noAnswer + QLatin1Char('|') + incomplete;
    QTest::newRow("Error 0") << "report" << QJsonObject() << 0 << "" << false;
    QTest::newRow("sale") << "sale" << QJsonObject() << 0 << "" << false;
    // Read with the next row: the same code 3 takes its text from the register when
    // "ErrorMessages" is a string, and from the driver's own table when it is an array.
    QTest::newRow("Error 3, a string")
        << "report" << QJsonObject{{"command", "StateReport"}, {"kind", "error"}, {"code", 3}, {"messages", "x"}} << 3
        << "x" << false;
    QTest::newRow("Error 3, an array: the table's text")
        << "report"
        << QJsonObject{{"command", "StateReport"}, {"kind", "error"}, {"code", 3}, {"messages", QJsonArray{"x"}}} << 3
        << "Ошибка ФН" << false;
    // A code outside "Response" is not picked up: the row plants 5 and still expects -6, the same
    // as for an answer with no "Response" at all.
    QTest::newRow("Error at the top level")
        << "report" << QJsonObject{{"command", "StateReport"}, {"kind", "top_error"}, {"code", 5}} << -6 << incomplete
        << false;
    QTest::newRow("no Response") << "report" << QJsonObject{{"command", "StateReport"}, {"kind", "no_response"}}
                                 << -6 << incomplete << false;
    // Status 200 does not make a sale certain. The register accepted the request, but "ok" cannot
    // be parsed, so the receipt may exist and the outcome stays unknown.
    QTest::newRow("not JSON") << "sale" << QJsonObject{{"command", "Complex"}, {"kind", "raw"}, {"status", 200},
                                                      {"body", "ok"}}
                              << -6 << incomplete << true;
    // "Error" 0 alone does not prove a sale either; without the document number the answer counts
    // as incomplete.
    QTest::newRow("sale without FiscalDocNumber")
        << "sale" << QJsonObject{{"command", "Complex"}, {"kind", "error"}, {"code", 0}} << -6 << incomplete << true;
    // The code is Qt's error number and not the HTTP status: 404 arrives as ContentNotFoundError,
    // which is 203. The text comes from the network layer, so only its presence is checked.
    QTest::newRow("404") << "report" << QJsonObject{{"command", "StateReport"}, {"kind", "raw"}, {"status", 404}}
                         << int(QNetworkReply::ContentNotFoundError) << "*" << false;
    // The same empty 500 is judged by the task. On a sale it becomes -6 with the outcome unknown,
    // as the register may have printed before failing; on the report in the next row it stays the
    // plain network error, InternalServerError.
    QTest::newRow("500 on a sale") << "sale" << QJsonObject{{"command", "Complex"}, {"kind", "empty500"}} << -6
                                   << noAnswer << true;
    QTest::newRow("500 on a report") << "report" << QJsonObject{{"command", "StateReport"}, {"kind", "empty500"}}
                                     << int(QNetworkReply::InternalServerError) << "*" << false;
    QTest::newRow("sale cut midway") << "sale" << QJsonObject{{"command", "Complex"}, {"kind", "cut"}} << -6
                                     << cut << true;
    // Silence gives -6 and the same text for a sale and for a report; only the flag tells a
    // receipt that may exist from a report that can simply be asked for again.
    QTest::newRow("silent on a sale") << "sale" << QJsonObject{{"command", "Complex"}, {"kind", "silent"}} << -6
                                      << noAnswer << true;
    QTest::newRow("silent on a report") << "report" << QJsonObject{{"command", "StateReport"}, {"kind", "silent"}}
                                        << -6 << noAnswer << false;
    QTest::newRow("payments short") << "short" << QJsonObject() << 69 << "Сумма всех оплат меньше итога чека" << false;

    // Shift documents are fiscal: an answer lost on the way may hide an opened or closed shift.
    QTest::newRow("shift opening cut midway") << "open" << QJsonObject{{"command", "OpenTurn"}, {"kind", "cut"}} << -6
                                              << cut << true;
    QTest::newRow("shift opening, 500") << "open" << QJsonObject{{"command", "OpenTurn"}, {"kind", "empty500"}} << -6
                                        << noAnswer << true;
    QTest::newRow("shift closing cut midway") << "close" << QJsonObject{{"command", "CloseTurn"}, {"kind", "cut"}} << -6
                                              << cut << true;
    QTest::newRow("shift closing, 500") << "close" << QJsonObject{{"command", "CloseTurn"}, {"kind", "empty500"}}
                                        << -6 << noAnswer << true;

    // "Error" as the register may spell it.
    const auto answer = [](const char *command, const QByteArray &response) {
        // Wraps a hand-written "Response" value into a complete reply with status 200. For
        // example, answer("OpenTurn", {"Error":"60"}) makes the body {"Response":{"Error":"60"}}.
        // The raw kind lets a row use spellings that the "error" fault with its numeric code would
        // not give.
        return QJsonObject{{"command", command}, {"kind", "raw"}, {"status", 200},
                           {"body", QString::fromUtf8("{\"Response\":" + response + "}")}};
    };
    // The text "60" is read as the number 60 and gets its message from the driver's table. Opening
    // a shift is a fiscal task, yet the flag is false here and in the rows below, because the
    // register did answer.
    QTest::newRow("Error as a number text") << "open" << answer("OpenTurn", R"({"Error":"60"})") << 60
                                            << "Смена открыта" << false;
    // The text "0" and null both count as success, just like the number 0.
    QTest::newRow("Error \"0\"") << "open" << answer("OpenTurn", R"({"Error":"0"})") << 0 << "" << false;
    QTest::newRow("Error null") << "open" << answer("OpenTurn", R"({"Error":null})") << 0 << "" << false;
    // Text that is no number becomes -1 with a general message. When the register sends
    // "ErrorMessages" as well, as in the next row, that text is used instead.
    QTest::newRow("Error as other text") << "open" << answer("OpenTurn", R"({"Error":"сбой"})") << -1
                                         << "Неизвестная ошибка ККТ" << false;
    QTest::newRow("Error true") << "open" << answer("OpenTurn", R"({"Error":true,"ErrorMessages":"нет"})") << -1
                                << "нет" << false;
    // A fraction is not cut down to 2, which would pass for a different register error.
    QTest::newRow("Error 2.5") << "open" << answer("OpenTurn", R"({"Error":2.5})") << -1 << "Неизвестная ошибка ККТ"
                               << false;
    // A register's number is never one of the core's own codes: -6 would read "may have sold".
    QTest::newRow("Error -6 on a sale") << "sale" << answer("Complex", R"({"Error":-6,"ErrorMessages":"x"})") << -1
                                        << "x" << false;

    // Texts from outside are kept to the log-line limit; an answer past the size limit is
    // cut off unread.
    QTest::newRow("ErrorMessages of 300 000 characters")
        << "report"
        << QJsonObject{{"command", "StateReport"}, {"kind", "error"}, {"code", 3}, {"messages", QString(300000, 'x')}}
        << 3 << QString(256, 'x') + QChar(0x2026) << false;
    // Unlike the 300 000 characters above, which are read and then shortened to 256 plus an
    // ellipsis, this answer is over the size limit. Its "Error" 3 is never parsed, and the row
    // expects -6 with the text for an incomplete answer.
    QTest::newRow("ErrorMessages of 4 000 000 characters")
        << "report"
        << answer("StateReport", "{\"Error\":3,\"ErrorMessages\":\"" + QByteArray(4000000, 'x') + "\"}") << -6
        << incomplete << false;
    // 2 MiB of padding plus the JSON around it already exceeds the limit, although "Error" 0
    // stands at the very front: a cut answer is not searched for a usable beginning.
    QTest::newRow("answer over the size limit")
        << "report" << answer("StateReport", "{\"Error\":0,\"Pad\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}")
        << -6 << incomplete << false;
}

void TestKassatkaDevice::answerTable()
{
    QFETCH(QString, task);
    QFETCH(QJsonObject, fault);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(bool, unknown);

    // The shift must be closed for a row that opens it and open for the others, or the register
    // would refuse the task for a reason the row is not about.
    m_sim->setState({{"shift_open", task != QLatin1String("open")}});
    // Rows with an empty fault leave the register to answer as it normally does.
    if (!fault.isEmpty())
        m_sim->addFault(fault);
    // Each branch is wrapped in the same pointer type because a conditional expression needs one
    // common type, and pointers to different task classes have none.
    const QSharedPointer<Kkt::ITask> request = task == QLatin1String("report") ? QSharedPointer<Kkt::ITask>(new Kkt::XReportTask)
                                               : task == QLatin1String("open")   ? QSharedPointer<Kkt::ITask>(new Kkt::OpenShiftTask)
                                               : task == QLatin1String("close")  ? QSharedPointer<Kkt::ITask>(new Kkt::CloseShiftTask)
                                               : task == QLatin1String("short")  ? sale(1000, 999)
                                                                                 : sale();
    const PromiseAnswer answer = answered(m_device->addTask(request));
    QCOMPARE(answer.errorCode, code);
    // The expected text has three forms: "*" takes any non-empty text, a text with "|" takes any
    // one of its parts, and anything else must match exactly. The cut rows need the second form,
    // since either of two texts may come.
    if (text == QLatin1String("*"))
        QVERIFY(!answer.error.isEmpty());
    else if (text.contains(QLatin1Char('|')))
        QVERIFY2(text.split(QLatin1Char('|')).contains(answer.error), qPrintable(answer.error));
    else
        QCOMPARE(answer.error, text);
    QCOMPARE(answer.outcomeUnknown, unknown);
    // The first receipt on a new simulator has number 1, and its sign must stay text to keep the
    // leading zeros. The total equals the price with no scaling. The shift number is 0 because the
    // shift was set open directly and not through an OpenTurn command.
    if (code == 0 && task == QLatin1String("sale")) {
        const KktSellResult fiscal = KassatkaAnswereParser().sellAnswereParser(answer.answer.object());
        QCOMPARE(fiscal.documentNumber, 1);
        QCOMPARE(fiscal.documentSign, QStringLiteral("0000007919"));
        QCOMPARE(fiscal.total, 1000.0);
        QCOMPARE(fiscal.shiftNumber, 0);
    }
    // No log line carries a register's text at length.
    QMutexLocker lock(&g_logLock);
    // Matters most in the rows with answers of 300 000 to 4 000 000 characters. On failure only
    // the first 200 characters of the line are printed, so the test output stays readable too.
    for (const QString &line : std::as_const(g_log))
        QVERIFY2(line.size() < 2000, qPrintable(line.left(200)));
}

// A register that keeps answering: the reply is cut off at the size limit, long before the
// time-out, and the connection is closed.
void TestKassatkaDevice::endlessAnswerIsCutOff()
{
    // This server lives in the test's own thread, so it accepts and writes only while the waits
    // below run the event loop.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int closed = 0;
    qint64 written = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        // Held by a shared pointer because the lambda that uses it is const and keeps its captures
        // by value; the flag behind the pointer can still change.
        auto started = std::make_shared<bool>(false);
        // Tops the send queue up to 256 KiB in steps of 64 KiB and returns; bytesWritten calls it
        // again as the queue drains. The count is kept across calls, and the stream ends for good
        // at 64 MiB.
        const auto more = [socket, &written] {
            // A bounded stream still: a test that fails must not fill the machine.
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024
                   && written < qint64(64) * 1024 * 1024)
                written += socket->write(QByteArray(64 * 1024, 'x'));
        };
        // A request may arrive in several pieces, each raising readyRead. exchange returns the old
        // flag and sets it, so only the first piece starts the reply and later ones are just
        // drained.
        connect(socket, &QTcpSocket::readyRead, socket, [socket, started, more] {
            socket->readAll();
            if (std::exchange(*started, true))
                return;
            // There is no Content-Length, and with "Connection: close" the body lasts until the
            // connection ends, so the client cannot tell the size in advance. The JSON string in
            // "Pad" is never closed.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                          "{\"Response\":{\"Error\":0},\"Pad\":\"");
            more();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        connect(socket, &QTcpSocket::disconnected, socket, [&closed, socket] {
            ++closed;
            socket->deleteLater();
        });
    });

    KassatkaKkt_driver driver;
    driver.setConnectionParams(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), {}, {}, {}, {});
    // 20 seconds is far more than a local stream needs to pass the size limit. The texts tell the
    // two endings apart: a cut at the limit reads as an incomplete answer, while a time-out would
    // read as no answer.
    driver.setTimeoutMs(20000);
    QFuture<KassatkaKkt_driver::KassatkaAnswer> future = driver.execTask("Complex", {});
    QVERIFY(waitForFuture(future, 60000));
    QCOMPARE(future.resultCount(), 1);
    QCOMPARE(future.result().errorCode, int(Kkt::KktException::KktTaskFailed));
    QCOMPARE(future.result().error, QStringLiteral("Неполный ответ ККТ"));
    QVERIFY(future.result().answer.isEmpty());
    // The socket's disconnected signal can come after the future has finished, so it is awaited
    // separately. Exactly one closed connection also shows that the driver did not fetch the
    // endless answer a second time.
    QTRY_COMPARE_WITH_TIMEOUT(closed, 1, 30000);
}

// A register (or whatever stands in front of it) that reads a document and closes the
// connection without a word: the document was put on the wire once, and the caller hears
// "outcome unknown". The connection check went first over the kept-alive connection, so a
// document sent the way a status request is would go out on that connection.
void TestKassatkaDevice::documentDroppedUnansweredIsSentOnce_data()
{
    // Pairs each fiscal task with the command name under which the simulator records it, so the
    // fault and the final count refer to the same request.
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("command");
    QTest::newRow("sale") << "sale" << "Complex";
    QTest::newRow("shift opening") << "open" << "OpenTurn";
    QTest::newRow("shift closing") << "close" << "CloseTurn";
}

void TestKassatkaDevice::documentDroppedUnansweredIsSentOnce()
{
    QFETCH(QString, task);
    QFETCH(QString, command);
    // One pool thread: every request of the kept-alive kind shares its manager's connection.
    using KktPrintingShared::AsyncHttpReply;
    // The thread count is a process-wide setting. The guard puts the default back on every way
    // out, including the early return of a failed QCOMPARE, so later tests are not left with one
    // thread.
    AsyncHttpReply::setMaxThreads(1);
    const auto restore = qScopeGuard([] { AsyncHttpReply::setMaxThreads(AsyncHttpReply::defaultThreads); });
    m_sim->setState({{"shift_open", task != QLatin1String("open")}});
    m_sim->addFault({{"command", command}, {"kind", "drop"}});

    const QSharedPointer<Kkt::ITask> request = task == QLatin1String("open")    ? QSharedPointer<Kkt::ITask>(new Kkt::OpenShiftTask)
                                               : task == QLatin1String("close") ? QSharedPointer<Kkt::ITask>(new Kkt::CloseShiftTask)
                                                                                : sale();
    const PromiseAnswer answer = answered(m_device->addTask(request));
    QCOMPARE(answer.errorCode, int(Kkt::KktException::KktTaskFailed));
    QCOMPARE(answer.error, QStringLiteral("Нет ответа от ККТ"));
    QVERIFY(answer.outcomeUnknown);
    // Proves that the connection check did go out before the document; without it there would be
    // no kept-alive connection for the document to be sent on by mistake.
    QVERIFY(!m_sim->requests("NoOperation").isEmpty());
    // A copy sent again by the network layer comes before the failure is reported.
    QCOMPARE(m_sim->requests(command).size(), 1);
}

// A register retired with a document in the driver's hands: the document may be on the
// register, so the caller hears "outcome unknown", never "not sent".
void TestKassatkaDevice::retiredWithATaskInFlight_data()
{
    QTest::addColumn<bool>("fiscal");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The sale keeps -6 and an unknown outcome, while the report ends as a plain connection
    // failure with -3: only the receipt could have left something behind on the register.
    QTest::newRow("sale") << true << -6 << "Нет ответа от ККТ";
    QTest::newRow("X-report") << false << -3 << "Невозможно установить соединение с ККТ K";
}

void TestKassatkaDevice::retiredWithATaskInFlight()
{
    QFETCH(bool, fiscal);
    QFETCH(int, code);
    QFETCH(QString, text);
    // The text expected for the report ends with the device's name, so the name is set on the
    // device itself.
    m_device->name = QStringLiteral("K");
    m_sim->setState({{"shift_open", true}});
    const QString command = fiscal ? QStringLiteral("Complex") : QStringLiteral("StateReport");
    m_sim->addFault({{"command", command}, {"kind", "silent"}});
    // The 1.5 seconds from init could end the held request before retire is called, and the test
    // would then see a time-out in place of a retirement.
    m_device->setRequestTimeoutMs(60000);
    QFuture<PromiseAnswer> future =
        m_device->addTask(fiscal ? sale() : QSharedPointer<Kkt::ITask>(new Kkt::XReportTask));
    // Waits until the register has recorded the command. Retiring any sooner could catch the task
    // before it was sent, which is a different case with a different answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_sim->requests(command).size(), 1, 30000);
    QVERIFY(m_device->hasTaskInFlight());

    m_device->retire();
    // retire must settle the pending future before it returns: there is no wait here, and result()
    // below would block on an unfinished one.
    QVERIFY(future.isFinished());
    const PromiseAnswer answer = future.result();
    QCOMPARE(answer.errorCode, code);
    QCOMPARE(answer.error, text);
    QCOMPARE(answer.outcomeUnknown, fiscal);
    m_device.reset();
    m_sim.reset(); // the held request ends with the register
}

void TestKassatkaDevice::transportFailuresBeforeSending()
{
    // A port nobody listens on.
    QTcpServer closed;
    // Port 0 lets the system choose a free port; closing the server again leaves a number that was
    // valid a moment ago and now refuses connections.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    KassatkaKkt_driver driver;
    driver.setConnectionParams(QStringLiteral("http://127.0.0.1:%1").arg(port), {}, {}, {}, {});
    QFuture<KassatkaKkt_driver::KassatkaAnswer> refused = driver.execTask("NoOperation", {});
    QVERIFY(waitForFuture(refused));
    QCOMPARE(refused.result().errorCode, int(QNetworkReply::ConnectionRefusedError));
    QVERIFY(refused.result().answer.isEmpty());

    // An address without a scheme fails at transport level.
    KassatkaKkt_driver bare;
    bare.setConnectionParams(QStringLiteral("127.0.0.1:%1").arg(m_sim->port()), {}, {}, {}, {});
    QFuture<KassatkaKkt_driver::KassatkaAnswer> unknown = bare.execTask("NoOperation", {});
    QVERIFY(waitForFuture(unknown));
    QVERIFY(unknown.result().errorCode > 0);

    // A silent register: the check says no, it never throws.
    KassatkaKkt_driver silent;
    silent.setConnectionParams(m_sim->address(), {}, {}, {}, {});
    silent.setTimeoutMs(500);
    // The fault hits the connection check itself, and the driver's limit of half a second ends it.
    // The faults are cleared afterwards because the same driver must succeed further down.
    m_sim->addFault({{"command", "NoOperation"}, {"kind", "silent"}});
    QFuture<bool> check = silent.checkConnection();
    QVERIFY(waitForFuture(check));
    QCOMPARE(check.result(), false);
    m_sim->clearFaults();

    // Hostile names never reach the wire; the plain envelope has no cloud keys.
    m_sim->clearRequests();
    // A command name becomes part of the request's address, so empty names and names with path or
    // query characters are refused with -9. The future is finished at once, without a trip to the
    // network.
    for (const QString &name : {QString(), QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("x?y")}) {
        QFuture<KassatkaKkt_driver::KassatkaAnswer> refusedName = silent.execTask(name, {});
        QVERIFY(refusedName.isFinished());
        QCOMPARE(refusedName.result().errorCode, -9);
    }
    QFuture<bool> ok = silent.checkConnection();
    QVERIFY(waitForFuture(ok));
    QVERIFY(ok.result());
    const QJsonArray log = m_sim->requests();
    // One request in the log, the successful check, proves that none of the four names above was
    // sent.
    QCOMPARE(log.size(), 1);
    const QJsonObject body = log.at(0)["body"].toObject();
    QCOMPARE(body.value("Password").toInt(), KassatkaKkt_driver::ShiftPassword);
    // 36 characters is the length of a UUID written without braces: 32 digits and 4 hyphens.
    QCOMPARE(body.value("RequestId").toString().size(), 36);
    QVERIFY(!body.contains("ClientId") && !body.contains("Device"));

    // An empty address: refused at once, nothing sent.
    Kassatka::KktDevice empty(QJsonObject{{"name", "E"}, {"address", " / "}});
    QSignalSpy errors(&empty, &Kkt::IDevice::error);
    QFuture<bool> connect = empty.kktConnect();
    QVERIFY(connect.isFinished());
    QCOMPARE(connect.result(), false);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("ККТ не готов, возможно не заданы настройки"));
}

void TestKassatkaDevice::statusScanFillsTheRecord()
{
    // Sets up the conflicts checked below: the status reports one storage serial and table entry
    // 16 another, and the clock runs an hour ahead. Entries 2 and 6 supply the serial number and
    // the organization name.
    m_sim->setState({{"shift_open", true},
                     {"fn_status", 128},
                     {"fn_serial", "7380440700123456"},
                     {"clock", QDateTime::currentDateTime().addSecs(3600).toString(Qt::ISODate)},
                     {"table", QJsonObject{{"2", "SN-1"}, {"4", 9}, {"6", "ООО Тест"}, {"16", "field16"}}}});
    // Created before the scan, because the signal is raised while the scan runs and a later spy
    // would not see it.
    QSignalSpy clock(m_device.get(), &Kkt::IDevice::dateTimeIsError);
    QFuture<bool> scan = m_device->scanKktSettings();
    QVERIFY(waitForFuture(scan, 60000));
    QVERIFY(scan.result());
    QCOMPARE(m_device->shiftStateName(), QStringLiteral("opened"));
    QCOMPARE(m_device->configuration_version, QStringLiteral("1.7"));
    QCOMPARE(m_device->ffd_version, QStringLiteral("1.2"));
    QCOMPARE(m_device->receiptLineLength(), 80);
    // Status 128 must set the critical flag without the replacement flag, and the phase text has
    // to agree with the flag.
    QVERIFY(m_device->fnCriticalError());
    QVERIFY(!m_device->fnNeedReplacement());
    QCOMPARE(m_device->fnLivePhase(), QStringLiteral("Критическая ошибка ФН"));
    QCOMPARE(m_device->serial_number, QStringLiteral("SN-1"));
    QCOMPARE(m_device->taxation_types, QJsonArray{"osn"});
    QCOMPARE(m_device->organization_name, QStringLiteral("ООО Тест"));
    QCOMPARE(m_device->fn_number, QStringLiteral("field16")); // the table read comes last
    QCOMPARE(m_device->fn_validity_date, 0);                 // never the device clock
    QVERIFY(!clock.isEmpty());

    // A status answer without the serial keeps the one on record.
    m_sim->setState({{"fn_serial", ""}});
    // The record may be updated after the task's answer has been delivered, so the test waits for
    // this signal before reading it. An empty serial in the status must not wipe "field16".
    QSignalSpy changed(m_device.get(), &Kkt::IDevice::changed);
    QCOMPARE(answered(m_device->addTask(m_device->statusCommand(), true)).errorCode, 0);
    QVERIFY(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 30000));
    QCOMPARE(m_device->fn_number, QStringLiteral("field16"));
}

void TestKassatkaDevice::exchangeStatusKeepsFnAndOfdTrouble()
{
    // Relies on the exchange status being the second entry of statusInfoCommands; a change in that
    // list's order would make this test send another command.
    const QSharedPointer<Kkt::ITask> exchange = m_device->statusInfoCommands().at(1);
    // Sets the exchange state, sends the request and waits until the device reports a change, so
    // the record can be read right after the call. If no change comes, -100 is returned and the
    // comparison with 0 fails.
    const auto run = [&](const QJsonObject &fdo) {
        m_sim->setState({{"fdo", fdo}});
        QSignalSpy changed(m_device.get(), &Kkt::IDevice::changed);
        const PromiseAnswer answer = answered(m_device->addTask(exchange, true));
        return QTest::qWaitFor([&] { return !changed.isEmpty(); }, 30000) ? answer.errorCode : -100;
    };
    // Error 17 describes the link to the fiscal data operator, not the request: the task itself
    // succeeds, and the trouble goes into the record along with the queue length 4 and first
    // unsent document 12.
    QCOMPARE(run({{"error", 17}, {"send_queue_len", 4}, {"document_number", 12}}), 0);
    QCOMPARE(m_device->ofd_error, QStringLiteral("Нет транспортного соединения с ОФД"));
    QCOMPARE(m_device->not_sent_count, 4);
    QCOMPARE(m_device->not_sent_first_doc_number, 12);
    // 196 concerns the fiscal storage, so it fills fn_error and leaves the operator error from the
    // run before in place. Only the following run, with error 0, clears both.
    QCOMPARE(run({{"error", 196}}), 0);
    QCOMPARE(m_device->fn_error, QStringLiteral("Номер смены в ФН не соответствует номеру смены в устройстве"));
    QCOMPARE(m_device->ofd_error, QStringLiteral("Нет транспортного соединения с ОФД"));
    QCOMPARE(run({{"error", 0}, {"no_status", true}}), 0);
    QVERIFY(m_device->fn_error.isEmpty() && m_device->ofd_error.isEmpty());
    QCOMPARE(m_device->network_error, QStringLiteral("Отсутствует канал связи"));

    // Other register codes fail the request.
    m_sim->setState({{"fdo", QJsonObject{{"error", 8}, {"no_status", false}}}});
    QCOMPARE(answered(m_device->addTask(exchange, true)).errorCode, 8);

    // The diagnostics hand the register's code on inside the result, so 20 appears as "ErrorCode"
    // and the queue length of 3 as "notSentCount".
    m_sim->setState({{"fdo", QJsonObject{{"error", 20}, {"send_queue_len", 3}}}});
    QFuture<QJsonObject> diagnostics = m_device->ofdDiagnostics();
    QVERIFY(waitForFuture(diagnostics, 60000));
    QCOMPARE(diagnostics.result(), (QJsonObject{{"ErrorCode", 20}, {"ErrorMessages", QJsonArray()}, {"notSentCount", 3}}));
}

void TestKassatkaDevice::settingsPage()
{
    // Declared before the page that works on it, so it is destroyed after the page.
    KktPrintingShared::AMenu menu;
    KassatkaSettings page;
    page.setVariant(&menu);
    // add creates the entries and reset fills in their defaults; the byName calls below depend on
    // the entries being there.
    page.add();
    page.reset();
    QCOMPARE(menu.byName("address")->value().toString(), QStringLiteral("http://192.168.1.10"));
    QCOMPARE(menu.byName("cloud_kkt")->value().toBool(), false);
    QCOMPARE(menu.byName("certificate")->usefulLevel(), SettingsMenu::Additional);
    QVERIFY(page.validate());
    menu.byName("address")->setValue(QStringLiteral("192.168.1.10")); // no scheme: passes
    QVERIFY(page.validate());

    menu.byName("address")->setValue(QString());
    // Switching the cloud mode on makes the user id and device name compulsory, and the address
    // has just been emptied. All three must carry an error at once, while the certificate stays
    // optional.
    menu.byName("cloud_kkt")->setValue(true);
    QVERIFY(!page.validate());
    for (const char *key : {"address", "user_id", "name_device"})
        QVERIFY2(!menu.byName(key)->errorText().isEmpty(), key);
    QVERIFY(menu.byName("certificate")->errorText().isEmpty());

    // A second, untouched menu: the same cloud mode validates as soon as the three compulsory
    // values are given.
    KktPrintingShared::AMenu filled;
    KassatkaSettings cloud(&filled);
    cloud.add();
    filled.byName("address")->setValue(QStringLiteral("https://kkt"));
    filled.byName("cloud_kkt")->setValue(true);
    filled.byName("user_id")->setValue(QStringLiteral("u"));
    filled.byName("name_device")->setValue(QStringLiteral("d"));
    QVERIFY(cloud.validate());
}

// A paid receipt sold through the register service on a stored register: the parsed fiscal
// details, sign and all, are stored and the sale is journalled.
void TestKassatkaDevice::soldThroughTheRegisterService()
{
    m_sim->setState({{"shift_open", true}});
    RegisterSale point(QStringLiteral("kassatka"), QJsonObject{{"address", m_sim->address()}});
    QVERIFY(point.start());
    // An empty string means the sale went through; on failure the comparison prints the returned
    // text.
    QCOMPARE(point.sell(), QString());

    const QJsonArray sales = m_sim->requests("Complex");
    QCOMPARE(sales.size(), 1);
    QCOMPARE(point.scalar("SELECT kkt_total FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toInt(), 1000);
    QCOMPARE(point.scalar("SELECT kkt_doc_number FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toInt(), 1);
    QCOMPARE(point.scalar("SELECT kkt_doc_sign FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toString(),
             QStringLiteral("0000007919")); // leading zeros kept
    // The second line of the receipt is the marked item, and its code must survive the way through
    // the service to the register.
    QVERIFY(!sales.at(0)["body"]["Lines"][1]["MarkingCode"].toString().isEmpty());
    // Polled because the journal row may be completed after sell has returned. IFNULL lets a row
    // without an error code count as a success.
    QTRY_COMPARE_WITH_TIMEOUT(
        point.scalar("SELECT COUNT(*) FROM kkt_task WHERE name = 'Sell' AND is_completed = 1 AND IFNULL(error_code, 0) = 0").toInt(),
        1, 30000);
    // The stored request body must carry asterisks in place of the password that was sent.
    QVERIFY(point.scalar("SELECT body FROM kkt_task WHERE name = 'Sell'").toString().contains(QLatin1String("\"Password\":\"***\"")));
}

void TestKassatkaDevice::endToEndThroughTheFactory_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("http") << false;
    QTest::newRow("https, client certificate") << true;
}

void TestKassatkaDevice::endToEndThroughTheFactory()
{
    QFETCH(bool, secure);
    QTemporaryDir certificates;
    const auto path = [&certificates](const char *name) { return certificates.filePath(QLatin1String(name)); };
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    // The default TLS configuration belongs to the whole process, so it is put back even when a
    // check fails halfway and returns early.
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });
    if (secure) {
        QVERIFY(mintCertificates(certificates));
        // The test CA is trusted by this process only.
        QSslConfiguration trusting = previous;
        trusting.setCaCertificates(QSslCertificate::fromPath(path("ca.pem")));
        QSslConfiguration::setDefaultConfiguration(trusting);
        // Replaces the plain simulator from init. m_device still points at the old address and is
        // not used in this test; the factory creates its own device below.
        m_sim = std::make_unique<KassatkaSimulatorProcess>(KassatkaSimulatorProcess::Tls{
            path("server.pem"), path("server.key"), path("ca.pem"), path("ca.pem"), path("client.pem"), path("client.key")});
        QVERIFY(m_sim->isRunning());
        QVERIFY(m_sim->address().startsWith("https://"));
    }

    TempDatabase db;
    // Spares SQLite the waits for the disk; the database is temporary, so nothing is lost if the
    // process dies.
    QVERIFY(db.execAll({QStringLiteral("PRAGMA synchronous = OFF")}));
    // The tables must exist before the factory stores a register in them.
    QVERIFY(CumulativeMigration().up(db.db()));
    RepoKktFactory factory;
    factory.setTerminalUserId(12);
    // The spies are attached before the register is stored, so they also see the requests of its
    // first scan.
    QSignalSpy journal(&factory, &Kkt::IFactory::deviceStartExecute);
    QSignalSpy journalEnd(&factory, &Kkt::IFactory::deviceEndExecute);

    // The page's JSON, its default address pointed at the simulator.
    KktPrintingShared::AMenu menu;
    KassatkaSettings page(&menu);
    page.add();
    page.reset();
    menu.byName("address")->setValue(m_sim->address());
    if (secure) {
        menu.byName("cloud_kkt")->setValue(true);
        menu.byName("user_id")->setValue(QStringLiteral("u1"));
        menu.byName("name_device")->setValue(QStringLiteral("d1"));
        menu.byName("certificate")->setValue(path("client.pem"));
        menu.byName("private_key")->setValue(path("client.key"));
    }
    QVERIFY(page.validate());
    // Goes through the settings page on purpose, so its JSON keys have to match those the device
    // reads. Name, type and the two ids are not on the page and are added by hand.
    QJsonObject json = QJsonObject::fromVariantMap(menu.currRealSettings());
    json.insert("name", "Кассатка");
    json.insert("type", "kassatka");
    json.insert("legal_entity_id", 1);
    json.insert("fiscal_user_id", 7);
    QFuture<Kkt::IDevice *> stored = factory.upsert(json);
    QVERIFY(waitForFuture(stored, 60000));
    Kkt::IDevice *device = stored.result();
    QVERIFY(qobject_cast<Kassatka::KktDevice *>(device));
    // Storing the register starts a scan of its own. The test waits until that has ended and the
    // device is connected, so the scan's requests do not mix with the tasks below.
    QVERIFY(QTest::qWaitFor([&] { return !device->isScanning() && device->kktConnected(); }, 60000));
    QCOMPARE(device->organization_inn, QStringLiteral("7700000000"));
    // The tax number is checked on the device first and then polled in the database, as the row
    // may be written a little later.
    QTRY_COMPARE_WITH_TIMEOUT(db.scalar("SELECT organization_inn FROM kkt").toString(), QStringLiteral("7700000000"), 30000);

    // Takes ownership of the raw task pointer; the shared pointer frees it when the last user lets
    // go.
    const auto run = [&](Kkt::ITask *task) {
        const PromiseAnswer answer = answered(device->addTask(QSharedPointer<Kkt::ITask>(task)));
        return answer;
    };
    // The order of tasks matters from here on: the shift is opened before the receipts and closed
    // after them, and the refund needs the sign of the sale before it.
    QCOMPARE(run(new Kkt::OpenShiftTask).errorCode, 0);
    QCOMPARE(run(new Kkt::XReportTask).errorCode, 0);
    QSharedPointer<Kkt::ITask> sell = sale(2500, 3000);
    const PromiseAnswer saleAnswer = answered(device->addTask(sell));
    QVERIFY2(saleAnswer.errorCode == 0, qPrintable(saleAnswer.error));
    const KktSellResult fiscal = KassatkaAnswereParser().sellAnswereParser(saleAnswer.answer.object());
    QCOMPARE(fiscal.documentNumber, 1);
    QCOMPARE(fiscal.total, 2500.0);
    // The shift was opened by command this time, so the receipt carries shift 1 and not the 0 seen
    // in answerTable.
    QCOMPARE(fiscal.shiftNumber, 1);
    QVERIFY(fiscal.documentSign.startsWith('0'));

    auto *refund = new Kkt::BaseSellTask;
    refund->operationType = Kkt::BaseSellTask::TYPE_RETURN;
    auto *reference = new Kkt::AttributeItem;
    reference->value = fiscal.documentSign;
    auto *returned = new Kkt::ReceiptItem;
    returned->name = QStringLiteral("Пицца");
    returned->priceAmount = 2500;
    returned->quantity = 1;
    refund->items << reference << returned;
    refund->payments << Kkt::PaymentItem{1, 2500};
    QCOMPARE(run(refund).errorCode, 0);
    {
        QSharedPointer<Kkt::ITask> c = sale(1000, 1000);
        // sale returns the base type but always builds a BaseSellTask, which is what makes this
        // static_cast valid.
        auto *correction = static_cast<Kkt::BaseSellTask *>(c.data());
        correction->correction = true;
        correction->correctionType = QStringLiteral("instruction");
        QCOMPARE(answered(device->addTask(c)).errorCode, 0);
    }
    QCOMPARE(run(new Kkt::OpenCashDrawTask).errorCode, 0);
    QCOMPARE(run(new Kkt::SyncDataTimeTask).errorCode, 0);
    QCOMPARE(run(new Kkt::PrintTask(QSharedPointer<Document>::create(QList<Printing::Primitive *>{
                                        new Printing::Text(QStringLiteral("Спасибо"), Qt::AlignCenter)}),
                                    576, 1))
                 .errorCode,
             0);
    QCOMPARE(run(new Kkt::CustomTask(QStringLiteral("GetTableData"), QJsonObject{{"Table", 100}, {"Row", 1}}, true))
                 .errorCode,
             0);
    // A receipt cannot be sent as a custom command: "Complex" is refused with -9, the code also
    // used for malformed names. Otherwise it would get past the handling that sales receive.
    QCOMPARE(run(new Kkt::CustomTask(QStringLiteral("Complex"), QJsonObject(), true)).errorCode, -9);
    QCOMPARE(run(new Kkt::CloseShiftTask).errorCode, 0);

    // The register saw every request in the envelope, with the built-in passwords.
    const QJsonArray complexes = m_sim->requests("Complex");
    // Sale, refund and correction, in that order, and nothing from the refused custom task. The
    // indexes below rely on this order.
    QCOMPARE(complexes.size(), 3);
    QCOMPARE(complexes.at(1)["body"]["DocumentType"].toInt(), 2);
    QCOMPARE(complexes.at(1)["body"]["Lines"][0]["AdditionalRequisite"].toString(), fiscal.documentSign);
    QCOMPARE(complexes.at(2)["body"]["CorrectionType"].toInt(), 1);
    // Batch requests are left out of the checks for the cloud keys and the password, but they too
    // must carry a request id.
    for (const QJsonValue &request : m_sim->requests()) {
        const QJsonObject body = request["body"].toObject();
        QCOMPARE(body.value("RequestId").toString().size(), 36);
        if (secure && request["command"].toString() != QLatin1String("Batch")) {
            QCOMPARE(body.value("ClientId").toString(), QStringLiteral("u1"));
            QCOMPARE(body.value("Device").toString(), QStringLiteral("d1"));
        }
        if (request["command"].toString() != QLatin1String("Batch"))
            QVERIFY(body.value("Password").isDouble());
    }
    // Trimmed because the text is printed centred and may arrive padded with spaces.
    QCOMPARE(m_sim->printed().first().toString().trimmed(), QStringLiteral("Спасибо"));
    QCOMPARE(m_sim->requests("Batch").size(), 2);
    // The table read uses the service password, while transportFailuresBeforeSending expects the
    // shift password on a connection check: the driver chooses by command.
    QCOMPARE(m_sim->requests("GetTableData").last()["body"]["Password"].toInt(), KassatkaKkt_driver::ServicePassword);

    // The journal and the log lines never show a password.
    QVERIFY(journal.size() >= 10);
    // Each journalled start must have its end, including tasks that fail.
    QCOMPARE(journal.size(), journalEnd.size());
    // Guards the loop below against passing for nothing: if no journalled body had a password key,
    // the masking would not have been tested at all.
    bool sawPassword = false;
    for (const QList<QVariant> &row : journal) {
        const QJsonObject body = row.at(3).toJsonDocument().object();
        if (body.contains("Password")) {
            sawPassword = true;
            QCOMPARE(body.value("Password").toString(), QStringLiteral("***"));
        }
    }
    QVERIFY(sawPassword);
    QMutexLocker lock(&g_logLock);
    for (const QString &line : g_log) {
        QVERIFY2(!line.contains(QLatin1String("\"Password\":3")) && !line.contains(QLatin1String("\"Password\":30")),
                 qPrintable(line));
    }
}

void TestKassatkaDevice::overHttpsWithAClientCertificate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(mintCertificates(dir));
    const auto path = [&dir](const char *name) { return dir.filePath(QLatin1String(name)); };

    // The test CA is trusted by this process only, never through the system store.
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = previous;
    trusting.setCaCertificates(QSslCertificate::fromPath(path("ca.pem")));
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });

    KassatkaSimulatorProcess secure({path("server.pem"), path("server.key"), path("ca.pem"), path("ca.pem"),
                                     path("client.pem"), path("client.key")});
    QVERIFY(secure.isRunning());
    QVERIFY(secure.address().startsWith("https://"));
    // The simulator is told that its shift is open, so the sale needs no opening command first.
    secure.setState({{"shift_open", true}});

    Kassatka::KktDevice device(QJsonObject{{"name", "S"},
                                           {"address", secure.address()},
                                           {"certificate", path("client.pem")},
                                           {"private_key", path("client.key")},
                                           {"user_id", "u1"},
                                           {"name_device", "d1"}});
    device.setRequestTimeoutMs(10000);
    const PromiseAnswer sold = answered(device.addTask(sale()));
    QCOMPARE(sold.errorCode, 0);
    QCOMPARE(KassatkaAnswereParser().sellAnswereParser(sold.answer.object()).documentNumber, 1);
    // The settings user_id and name_device must appear in the request body as "ClientId" and
    // "Device".
    const QJsonObject body = secure.requests("Complex").first()["body"].toObject();
    QCOMPARE(body.value("ClientId").toString(), QStringLiteral("u1"));
    QCOMPARE(body.value("Device").toString(), QStringLiteral("d1"));

    // Sends a harmless command and returns -100 when no single result arrives, a value that fails
    // each of the checks below.
    const auto exchange = [](KassatkaKkt_driver &driver) {
        QFuture<KassatkaKkt_driver::KassatkaAnswer> future = driver.execTask("NoOperation", {});
        return waitForFuture(future, 60000) && future.resultCount() == 1 ? future.result()
                                                                         : KassatkaKkt_driver::KassatkaAnswer{{}, -100, {}};
    };
    // Without a client certificate the register refuses the handshake (a register of its own:
    // a network manager may reuse the link the device opened).
    KassatkaSimulatorProcess strict({path("server.pem"), path("server.key"), path("ca.pem"), path("ca.pem"),
                                     path("client.pem"), path("client.key")});
    QVERIFY(strict.isRunning());
    KassatkaKkt_driver anonymous;
    anonymous.setConnectionParams(strict.address(), {}, {}, "u", "d");
    const KassatkaKkt_driver::KassatkaAnswer refused = exchange(anonymous);
    // Only the sign is compared: under TLS 1.3 a refusal can arrive during the handshake or after
    // it, and the network error may differ accordingly.
    QVERIFY(refused.errorCode > 0);
    QVERIFY(refused.answer.isEmpty());
    // A sale, sent once on a connection of its own: written before the register's "certificate
    // required" came (TLS 1.3), and still known not to have been read.
    QFuture<KassatkaKkt_driver::KassatkaAnswer> unsold = anonymous.execTask("Complex", {});
    QVERIFY(waitForFuture(unsold, 60000));
    QVERIFY(unsold.result().errorCode > 0);
    QVERIFY(!unsold.result().outcomeUnknown);
    // The register recorded neither the connection check nor the sale, which is why the driver may
    // call the sale failed and not unknown.
    QCOMPARE(strict.requests().size(), 0);

    // A register whose certificate nobody here trusts is never accepted.
    KassatkaSimulatorProcess untrusted({path("server2.pem"), path("server2.key"), {}, {}, {}, {}});
    QVERIFY(untrusted.isRunning());
    KassatkaKkt_driver wary;
    wary.setConnectionParams(untrusted.address(), path("client.pem"), path("client.key"), "u", "d");
    QCOMPARE(exchange(wary).errorCode, int(QNetworkReply::SslHandshakeFailedError));
    // A sale to it never gets past the connection check: nothing sent, nothing registered.
    Kassatka::KktDevice waryDevice(QJsonObject{{"name", "U"},
                                               {"address", untrusted.address()},
                                               {"certificate", path("client.pem")},
                                               {"private_key", path("client.key")},
                                               {"user_id", "u"},
                                               {"name_device", "d"}});
    waryDevice.name = QStringLiteral("U");
    waryDevice.setRequestTimeoutMs(10000);
    const PromiseAnswer unsent = answered(waryDevice.addTask(sale()));
    // At device level the failed check becomes "not connected" with the device's name in the text.
    // The outcome is known, because the receipt was never handed over.
    QCOMPARE(unsent.errorCode, int(Kkt::KktException::KktNotConnected));
    QCOMPARE(unsent.error, QStringLiteral("Невозможно установить соединение с ККТ U"));
    QVERIFY(unsent.answer.isNull());
    QVERIFY(!unsent.outcomeUnknown);

    // A key file others may read is named in a warning; its content never is.
    QVERIFY(QFile::setPermissions(path("client.key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    {
        // The lock lives in a block of its own. setConnectionParams below logs its warning through
        // collect, which takes the same mutex, so a lock still held here would leave the test
        // hanging.
        QMutexLocker lock(&g_logLock);
        g_log.clear();
    }
    KassatkaKkt_driver exposed;
    // Setting the parameters is enough to raise the warning; no request is made.
    exposed.setConnectionParams(secure.address(), path("client.pem"), path("client.key"), "u", "d");
    QMutexLocker lock(&g_logLock);
    QVERIFY(g_log.join('\n').contains(path("client.key")));
    QVERIFY(!g_log.join('\n').contains("PRIVATE KEY"));
}

// Mints on the first call and keeps the directory for later rows, because a full set takes eight
// openssl runs and five new RSA keys. The directory still belongs to this class, and callers must
// check the pointer for null.
const QTemporaryDir *TestKassatkaDevice::certificates()
{
    if (!m_certificates) {
        m_certificates = std::make_unique<QTemporaryDir>();
        if (!m_certificates->isValid() || !mintCertificates(*m_certificates))
            m_certificates->remove();
    }
    return m_certificates->isValid() ? m_certificates.get() : nullptr;
}

// A sale over a TLS link that breaks once the register has read it: whatever broke it, the
// register may have sold, and the sale went out once. A register that turned down the client
// certificate (after the request was written: TLS 1.3) read nothing: a known failure.
void TestKassatkaDevice::tlsLinkBrokenAroundTheSale_data()
{
    QTest::addColumn<QString>("how"); // "garbage" or "alert" after the sale; "refused": its connection
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<int>("read"); // sales the register read

    QTest::newRow("bytes that are no record") << "garbage" << -6 << true << 1;
    QTest::newRow("a fatal alert") << "alert" << -6 << true << 1;
    // The connection fails after the sale was written but before the register read it, so the row
    // expects a plain network error, a known outcome and 0 sales read.
    QTest::newRow("client certificate refused") << "refused" << int(QNetworkReply::UnknownNetworkError) << false << 0;
}

void TestKassatkaDevice::tlsLinkBrokenAroundTheSale()
{
    QFETCH(QString, how);
    QFETCH(int, code);
    QFETCH(bool, unknown);
    QFETCH(int, read);
    const QTemporaryDir *dir = certificates();
    QVERIFY(dir);
    const auto path = [dir](const char *name) { return dir->filePath(QLatin1String(name)); };

    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = previous;
    // Replaces the trusted authorities with the test one for as long as the guard below lives; the
    // default configuration is what later connections start from.
    trusting.setCaCertificates(QSslCertificate::fromPath(path("ca.pem")));
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(previous); });

    QFile certificate(path("server.pem")), key(path("server.key"));
    QVERIFY(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    // The refusing register trusts another CA than the one that signed the client certificate.
    TlsStandIn standIn(QSslCertificate(&certificate, QSsl::Pem), QSslKey(&key, QSsl::Rsa, QSsl::Pem),
                       QSslCertificate::fromPath(path("ca2.pem")));
    // The check and the sale use separate connections, which is why a count of 1 lets the first
    // through and turns away the second.
    if (how == QLatin1String("refused"))
        standIn.refuseAfter(1); // the connection check goes through, the sale's own connection does not
    else
        standIn.breakAfter(QStringLiteral("Complex"),
                           how == QLatin1String("garbage") ? TlsStandIn::Break::Garbage : TlsStandIn::Break::Alert);

    Kassatka::KktDevice device(QJsonObject{{"name", "T"},
                                           {"address", QStringLiteral("https://127.0.0.1:%1").arg(standIn.port())},
                                           {"certificate", path("client.pem")},
                                           {"private_key", path("client.key")},
                                           {"user_id", "u"},
                                           {"name_device", "d"}});
    device.setRequestTimeoutMs(20000);
    const PromiseAnswer answer = answered(device.addTask(sale()));
    QCOMPARE(answer.errorCode, code);
    // The text is fixed only for an unknown outcome. For a refusal it comes from the network
    // layer, so just the code and the flag are compared.
    if (unknown)
        QCOMPARE(answer.error, QStringLiteral("Нет ответа от ККТ"));
    QCOMPARE(answer.outcomeUnknown, unknown);
    // One check and at most one sale in each row: a second "Complex" would mean that the receipt
    // was sent again after the link broke, and might be registered twice.
    QCOMPARE(standIn.requests.count(QStringLiteral("NoOperation")), 1);
    QCOMPARE(standIn.requests.count(QStringLiteral("Complex")), read);
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc file included after
// it is required because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestKassatkaDevice)
#include "tst_kassatkadevice.moc"
