/*
 * Answers as a cash register over HTTP or TLS on the loopback address. Requests reach handle(),
 * which serves the test controls apart; a command is logged, matched against the armed faults and,
 * unless a fault takes its place, run by execute(). That method changes the shift, the counters
 * and the clock offset from which later answers are built, and calls itself for the parts of a
 * batch. control() sets the same state directly and arms the faults. useTls(), where wanted, has
 * to come before listen().
 */
#include "kassatkasimulator.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>

namespace {

const QString kApiPrefix = QStringLiteral("/fr/api/v2/");

// The error sits under Response, and execute() reads it back from there for the parts of a batch.
// 0 means success.
QJsonObject answerWith(int error, const QJsonValue &messages = QString())
{
    return {{QStringLiteral("Response"),
             QJsonObject{{QStringLiteral("Error"), error}, {QStringLiteral("ErrorMessages"), messages}}}};
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool isShiftCommand(const QString &command)
{
    return command == QLatin1String("OpenTurn") || command == QLatin1String("CloseTurn")
           || command == QLatin1String("Complex") || command == QLatin1String("NoOperation");
}

// The year goes out as two digits: 2031 becomes 31.
QJsonObject dateOf(const QDate &date)
{
    return {{QStringLiteral("Year"), date.year() % 100}, {QStringLiteral("Month"), date.month()},
            {QStringLiteral("Day"), date.day()}};
}

QJsonObject timeOf(const QTime &time)
{
    return {{QStringLiteral("Hour"), time.hour()}, {QStringLiteral("Minute"), time.minute()},
            {QStringLiteral("Second"), time.second()}};
}

} // namespace

KassatkaSimulator::KassatkaSimulator(QObject *parent)
    : QObject(parent)
{
    m_table = {{1, QStringLiteral("7700000000")},   {2, QStringLiteral("00000000381001234")},
               {3, QStringLiteral("0000000001012345")}, {4, 1},
               {6, QStringLiteral("ООО Ромашка")},   {7, QStringLiteral("Москва, ул. Примерная, 1")},
               {13, QStringLiteral("ОФД Тест")},     {16, QStringLiteral("9999078900001234")}};
    // No routes are added here, so requests fall to the missing handler and handle() sorts them by
    // path itself.
    m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
}

// listen() chooses the server by m_tlsServer, which is set only once everything has loaded. After
// false, listen() would therefore still serve plain HTTP, so the caller has to stop there.
bool KassatkaSimulator::useTls(const QString &certificatePath, const QString &keyPath, const QString &clientCaPath)
{
    QFile certFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    // With a path given, only these authorities count and a client must show a certificate. An
    // empty path leaves Qt's default mode, which lets a client without one connect.
    if (!clientCaPath.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(clientCaPath);
        if (authorities.isEmpty())
            return false;
        config.setCaCertificates(authorities);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // A missing or untrusted client certificate ends the handshake with a fatal alert, as
        // a register's TLS server does, rather than with a bare close.
        config.setMissingCertificateIsFatal(true);
        config.setHandshakeMustInterruptOnError(true);
    }
    // The TLS server does the handshake, the client certificate check included, before the
    // HTTP server sees a connection.
    auto *server = new QSslServer(this);
    server->setSslConfiguration(config);
    m_tlsServer = server;
    return true;
}

// Returns the port taken, which matters when 0 asked for a free one, or 0 on failure. The TLS
// server must be listening before bind() hands its connections to the HTTP server.
quint16 KassatkaSimulator::listen(quint16 port)
{
    if (!m_tlsServer)
        return m_server.listen(QHostAddress::LocalHost, port);
    if (!m_tlsServer->listen(QHostAddress::LocalHost, port))
        return 0;
    m_server.bind(m_tlsServer);
    return m_tlsServer->serverPort();
}

// Keeping an offset rather than a fixed time lets the simulated clock run on after it is set.
QDateTime KassatkaSimulator::clock() const
{
    return QDateTime::currentDateTime().addSecs(m_clockOffsetSecs);
}

// The first match in the order of arming wins, and "*" matches any command. With times at 2, the
// first match leaves 1 and the second removes the entry; 0 or less keeps it until the faults are
// cleared. The fault is copied out first because f refers into the list and dies with the entry.
bool KassatkaSimulator::takeFault(const QString &command, Fault *fault)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &f = m_faults[i];
        if (f.command != QLatin1String("*") && f.command != command)
            continue;
        *fault = f;
        if (f.times > 0 && --f.times == 0)
            m_faults.removeAt(i);
        return true;
    }
    return false;
}

// A cut reply still announces the full length: for a body of 100 bytes the header says 100, 50 are
// sent and the connection closes, so the client can tell that the rest is missing.
void KassatkaSimulator::write(const Responder &responder, const Reply &reply, bool cut)
{
    responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    if (!reply.body.isEmpty())
        responder->writeHeader("Content-Type", "application/json");
    responder->writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    if (cut) {
        responder->writeBody(reply.body.left(reply.body.size() / 2));
        if (QTcpSocket *socket = responder->socket()) {
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    responder->writeBody(reply.body);
}

// The responder moves into a shared pointer because it may have to outlive this call, kept in
// m_held for a silent fault or by the timer for a delayed one. Control requests are answered
// before the log and the faults, so they show up in neither.
void KassatkaSimulator::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    auto shared = std::make_shared<QHttpServerResponder>(std::move(responder));
    const QString path = request.url().path();
    if (path.startsWith(QLatin1String("/__control/"))) {
        write(shared, control(request), false);
        return;
    }
    if (!path.startsWith(kApiPrefix) || request.method() != QHttpServerRequest::Method::Post) {
        write(shared, Reply{404, QByteArray()}, false);
        return;
    }
    const QString command = path.mid(kApiPrefix.size());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
    // Logged before the faults, so a request that gets no answer can still be seen through the
    // control path.
    m_requests.append(QJsonObject{{QStringLiteral("command"), command},
                                  {QStringLiteral("body"), document.isObject() ? QJsonValue(document.object())
                                                                               : QJsonValue(QString::fromUtf8(request.body()))}});

    Fault fault;
    const bool faulty = takeFault(command, &fault);
    if (faulty && fault.kind == QLatin1String("silent")) {
        m_held.append(shared); // the connection stays open and nothing ever comes
        return;
    }
    if (faulty && fault.kind == QLatin1String("drop")) {
        // Read and done with: the connection closes before any byte of an answer.
        if (QTcpSocket *socket = shared->socket())
            socket->disconnectFromHost();
        return;
    }
    // The faults from empty500 to no_response replace the command, which is then not run. With
    // delay and cut it does run, so a receipt may be registered though its answer comes late or
    // broken. A kind not known here also runs the command normally, yet uses up one of its times.
    Reply reply;
    if (faulty && fault.kind == QLatin1String("empty500")) {
        reply.status = 500;
    } else if (faulty && fault.kind == QLatin1String("raw")) {
        reply.status = fault.status;
        reply.body = fault.body;
    } else if (faulty && fault.kind == QLatin1String("error")) {
        reply.body = json(answerWith(fault.code, fault.messages));
    } else if (faulty && fault.kind == QLatin1String("top_error")) {
        reply.body = json({{QStringLiteral("Error"), fault.code}});
    } else if (faulty && fault.kind == QLatin1String("no_response")) {
        reply.body = json({{QStringLiteral("Result"), QStringLiteral("ok")}});
    } else if (!document.isObject()) {
        reply.body = json(answerWith(246, QStringLiteral("Ошибка при конвертации из JSON")));
    } else {
        reply.body = json(execute(command, document.object(), false));
    }
    // Only the answer waits; the command has already taken effect. The client may hang up
    // meanwhile, so the socket is watched through a QPointer and nothing is written once it is
    // gone.
    if (faulty && fault.kind == QLatin1String("delay")) {
        QPointer<QTcpSocket> socket = shared->socket();
        QTimer::singleShot(fault.delayMs, this, [this, shared, socket, reply] {
            if (socket)
                write(shared, reply, false);
        });
        return;
    }
    write(shared, reply, faulty && fault.kind == QLatin1String("cut"));
}

// Checks run in a fixed order: request id, known command, password, then the command's own state.
// The parts of a batch are excused from the id, which the batch itself must carry.
QJsonObject KassatkaSimulator::execute(const QString &command, const QJsonObject &body, bool inBatch)
{
    if (!inBatch && body.value(QLatin1String("RequestId")).toString().isEmpty())
        return answerWith(243, QStringLiteral("Отсутствует идентификатор запроса RequestId"));
    static const QStringList known{
        QStringLiteral("NoOperation"),     QStringLiteral("OpenTurn"),          QStringLiteral("CloseTurn"),
        QStringLiteral("StateReport"),     QStringLiteral("CashDrawer"),        QStringLiteral("PrepareMarkingCodes"),
        QStringLiteral("ClearMarkingCodes"), QStringLiteral("Batch"),           QStringLiteral("Complex"),
        QStringLiteral("LongDeviceStatus"), QStringLiteral("GetFDOExchangeStatus"), QStringLiteral("GetTableData"),
        QStringLiteral("PrepareDate"),     QStringLiteral("PrepareTime"),       QStringLiteral("ConfirmDate")};
    if (!known.contains(command))
        return answerWith(94, QStringLiteral("Неверная команда"));

    // A batch needs no password of its own, since each part is checked by its own. The first
    // failing part ends it with that part's error and no Responses; whatever ran before stays in
    // effect, and later elements are not looked at.
    if (command == QLatin1String("Batch")) {
        QJsonArray responses;
        for (const QJsonValue &element : body.value(QLatin1String("Requests")).toArray()) {
            // A bare string is a line to print. It adds nothing to Responses, so two strings and
            // one command give a single response.
            if (element.isString()) {
                m_printed.append(element);
                continue;
            }
            const QJsonObject inner = element.toObject();
            const QString innerPath = inner.value(QLatin1String("Path")).toString();
            if (!innerPath.startsWith(kApiPrefix))
                return answerWith(241, QStringLiteral("Неизвестная команда в пакете"));
            const QJsonObject result =
                execute(innerPath.mid(kApiPrefix.size()), inner.value(QLatin1String("Request")).toObject(), true);
            responses.append(result);
            const int error = result.value(QLatin1String("Response")).toObject().value(QLatin1String("Error")).toInt();
            if (error != 0)
                return answerWith(error, result.value(QLatin1String("Response")).toObject().value(QLatin1String("ErrorMessages")));
        }
        QJsonObject answer = answerWith(0);
        answer.insert(QStringLiteral("Responses"), responses);
        return answer;
    }

    const int password = body.value(QLatin1String("Password")).toInt(-1);
    if (password != (isShiftCommand(command) ? ShiftPassword : ServicePassword))
        return answerWith(79, QStringLiteral("Неверный пароль для данной команды"));

    if (command == QLatin1String("OpenTurn")) {
        if (m_shiftOpen)
            return answerWith(60, QStringLiteral("Смена открыта"));
        m_shiftOpen = true;
        ++m_turnNumber;
    } else if (command == QLatin1String("CloseTurn")) {
        if (!m_shiftOpen)
            return answerWith(61, QStringLiteral("Смена не открыта"));
        m_shiftOpen = false;
    } else if (command == QLatin1String("Complex")) {
        return complex(body);
    } else if (command == QLatin1String("PrepareDate")) {
        m_pendingDate = QDate(body[QLatin1String("Date")][QLatin1String("Year")].toInt(),
                              body[QLatin1String("Date")][QLatin1String("Month")].toInt(),
                              body[QLatin1String("Date")][QLatin1String("Day")].toInt());
    } else if (command == QLatin1String("PrepareTime")) {
        m_pendingTime = QTime(body[QLatin1String("Time")][QLatin1String("Hour")].toInt(),
                              body[QLatin1String("Time")][QLatin1String("Minute")].toInt(),
                              body[QLatin1String("Time")][QLatin1String("Second")].toInt());
    } else if (command == QLatin1String("ConfirmDate")) {
        // An impossible date such as 31 February is refused here, not in PrepareDate. An invalid
        // time counts as midnight. The pending values are kept, so confirming again applies them
        // again.
        const QDateTime wanted(m_pendingDate, m_pendingTime);
        if (!wanted.isValid())
            return answerWith(125, QStringLiteral("Неверно сформированная дата"));
        m_clockOffsetSecs = QDateTime::currentDateTime().secsTo(wanted);
    } else if (command == QLatin1String("LongDeviceStatus")) {
        const QDateTime now = clock();
        QJsonArray serial;
        // The serial goes out as character codes: "99" becomes [57, 57].
        for (const QChar c : m_fnSerial)
            serial.append(int(c.unicode()));
        QJsonObject answer = answerWith(0);
        // toObject() gives a copy, so the extended object has to be inserted back into the answer
        // below.
        QJsonObject response = answer.value(QLatin1String("Response")).toObject();
        QJsonObject status{{QStringLiteral("Mode"), m_shiftOpen ? 2 : 0},
                           {QStringLiteral("CurrentDate"), dateOf(now.date())},
                           {QStringLiteral("CurrentTime"), timeOf(now.time())},
                           {QStringLiteral("Version"),
                            QJsonArray{QStringLiteral("1"), QStringLiteral("."), QStringLiteral("7")}},
                           {QStringLiteral("FNStatus"), m_fnStatus}};
        // A register without an FN reports no serial at all.
        if (!serial.isEmpty())
            status.insert(QStringLiteral("FNSerialNumber"), serial);
        response.insert(QStringLiteral("Status"), status);
        answer.insert(QStringLiteral("Response"), response);
        return answer;
    } else if (command == QLatin1String("GetFDOExchangeStatus")) {
        // The error and the status are independent: a nonzero error may come with a status, and a
        // missing status with error 0.
        QJsonObject response{{QStringLiteral("Error"), m_fdoError}, {QStringLiteral("ErrorMessages"), QJsonArray()}};
        if (!m_fdoNoStatus)
            response.insert(QStringLiteral("Status"),
                            QJsonObject{{QStringLiteral("DocumentNumber"), double(m_fdoDocumentNumber)},
                                        {QStringLiteral("SendQueueLen"), double(m_fdoQueue)}});
        return {{QStringLiteral("Response"), response}};
    } else if (command == QLatin1String("GetTableData")) {
        // The request body plays no part in the choice: the whole table is returned.
        QJsonArray values;
        for (auto it = m_table.cbegin(); it != m_table.cend(); ++it)
            values.append(QJsonObject{{QStringLiteral("Field"), it.key()}, {QStringLiteral("Value"), it.value()}});
        QJsonObject answer = answerWith(0);
        QJsonObject response = answer.value(QLatin1String("Response")).toObject();
        response.insert(QStringLiteral("Values"), values);
        answer.insert(QStringLiteral("Response"), response);
        return answer;
    }
    // The opening and closing of a shift and the date commands end here on success, as do known
    // commands without a branch above, such as CashDrawer, which change nothing.
    return answerWith(0);
}

// All refusals come before the counters move, so a refused receipt takes no document number and
// does not lengthen the queue.
QJsonObject KassatkaSimulator::complex(const QJsonObject &body)
{
    if (!m_shiftOpen)
        return answerWith(61, QStringLiteral("Смена не открыта"));
    const QJsonArray lines = body.value(QLatin1String("Lines")).toArray();
    if (lines.isEmpty())
        return answerWith(208, QStringLiteral("Документ не содержит товарных позиций"));
    qint64 total = 0;
    for (const QJsonValue &line : lines) {
        const QJsonObject item = line.toObject();
        // Qty is in thousandths, and each line is rounded by itself: Price 333 with Qty 1500 is
        // 499.5, which becomes 500, so two such lines make 1000, not 999.
        total += qint64(std::llround(item.value(QLatin1String("Price")).toDouble()
                                     * item.value(QLatin1String("Qty")).toDouble() / 1000.0));
    }
    // The payments are in the units of Price, and a missing one counts as 0. For a total of 15000,
    // Cash 10000 with NonCash [5000] passes, while one unit less gives error 69. Paying more than
    // the total is accepted.
    double paid = body.value(QLatin1String("Cash")).toDouble() + body.value(QLatin1String("AdvancePayment")).toDouble()
                  + body.value(QLatin1String("Credit")).toDouble();
    for (const QJsonValue &amount : body.value(QLatin1String("NonCash")).toArray())
        paid += amount.toDouble();
    if (paid < double(total))
        return answerWith(69, QStringLiteral("Сумма всех оплат меньше итога чека"));

    // Document 123 gets the sign 123 * 7919 = 974037, written as 0000974037. The queue length
    // grows with each receipt and comes down only through the control path.
    ++m_documentNumber;
    ++m_fdoQueue;
    const QDateTime now = clock();
    // Ten digits: small signs keep their leading zeros, as the register prints them.
    const QString sign = QStringLiteral("%1").arg(quint64(m_documentNumber) * 7919u, 10, 10, QLatin1Char('0'));
    QJsonObject answer = answerWith(0);
    // These fields stand beside Response, not inside it as Status and Values do.
    answer.insert(QStringLiteral("FiscalDocNumber"), m_documentNumber);
    answer.insert(QStringLiteral("FiscalSign"), sign);
    answer.insert(QStringLiteral("GrandTotal"), double(total));
    answer.insert(QStringLiteral("TurnNumber"), m_turnNumber);
    answer.insert(QStringLiteral("Date"),
                  QJsonObject{{QStringLiteral("Date"), dateOf(now.date())}, {QStringLiteral("Time"), timeOf(now.time())}});
    return answer;
}

KassatkaSimulator::Reply KassatkaSimulator::control(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    const auto method = request.method();
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const auto ok = [](const QJsonObject &object = QJsonObject()) { return Reply{200, json(object)}; };

    if (path == QLatin1String("/__control/requests")) {
        if (method == QHttpServerRequest::Method::Delete) {
            m_requests = QJsonArray();
            return ok();
        }
        return ok({{QStringLiteral("requests"), m_requests}});
    }
    if (path == QLatin1String("/__control/printed"))
        return ok({{QStringLiteral("lines"), m_printed}});
    if (path == QLatin1String("/__control/faults")) {
        if (method == QHttpServerRequest::Method::Delete) {
            m_faults.clear();
            return ok();
        }
        // Left out, times becomes -1, which keeps the fault until a DELETE, and status becomes
        // 500, which only the raw kind uses. Thus {"command":"*","kind":"silent","times":1}
        // swallows just the next command.
        Fault fault;
        fault.command = body.value(QLatin1String("command")).toString();
        fault.kind = body.value(QLatin1String("kind")).toString();
        fault.status = body.value(QLatin1String("status")).toInt(500);
        fault.code = body.value(QLatin1String("code")).toInt();
        fault.delayMs = body.value(QLatin1String("ms")).toInt();
        // Kept as a JSON value, so it may be a string or a list; when absent, the error answer has
        // no ErrorMessages at all.
        fault.messages = body.value(QLatin1String("messages"));
        fault.body = body.value(QLatin1String("body")).toString().toUtf8();
        fault.times = body.value(QLatin1String("times")).toInt(-1);
        if (fault.command.isEmpty() || fault.kind.isEmpty())
            return Reply{400, json({{QStringLiteral("error"), QStringLiteral("command and kind required")}})};
        m_faults.append(fault);
        return ok();
    }
    if (path == QLatin1String("/__control/state")) {
        // Only the keys present are changed. A clock text that does not parse makes secsTo()
        // return 0, which puts the clock back to the host's time.
        if (body.contains(QLatin1String("clock"))) {
            const QDateTime wanted = QDateTime::fromString(body.value(QLatin1String("clock")).toString(), Qt::ISODate);
            m_clockOffsetSecs = QDateTime::currentDateTime().secsTo(wanted);
        }
        if (body.contains(QLatin1String("fn_status")))
            m_fnStatus = body.value(QLatin1String("fn_status")).toInt();
        if (body.contains(QLatin1String("fn_serial")))
            m_fnSerial = body.value(QLatin1String("fn_serial")).toString();
        // Sets the flag alone; the turn number does not move as it does with OpenTurn.
        if (body.contains(QLatin1String("shift_open")))
            m_shiftOpen = body.value(QLatin1String("shift_open")).toBool();
        // Merged field by field: {"table":{"4":2}} changes field 4 and keeps the others. The keys
        // are field numbers written as text.
        const QJsonObject table = body.value(QLatin1String("table")).toObject();
        for (auto it = table.begin(); it != table.end(); ++it)
            m_table.insert(it.key().toInt(), it.value());
        const QJsonObject fdo = body.value(QLatin1String("fdo")).toObject();
        if (fdo.contains(QLatin1String("document_number")))
            m_fdoDocumentNumber = qint64(fdo.value(QLatin1String("document_number")).toDouble());
        if (fdo.contains(QLatin1String("send_queue_len")))
            m_fdoQueue = qint64(fdo.value(QLatin1String("send_queue_len")).toDouble());
        if (fdo.contains(QLatin1String("error")))
            m_fdoError = fdo.value(QLatin1String("error")).toInt();
        if (fdo.contains(QLatin1String("no_status")))
            m_fdoNoStatus = fdo.value(QLatin1String("no_status")).toBool();
        return ok();
    }
    return Reply{404, json({{QStringLiteral("error"), QStringLiteral("unknown control path")}})};
}
