#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QHttpServerRequest;
class QSslServer;
class QHttpServerResponder;

// A Kassatka register as its HTTP(S) JSON API shows it, on 127.0.0.1 only.
//
// Register API: POST /fr/api/v2/<Command> with a JSON object body. Every request needs a
// "RequestId" (243); shift commands, receipts and NoOperation need the shift password, all
// other commands the service password (79); OpenTurn on an open shift gives 60, CloseTurn
// and Complex on a closed one 61, payments short of the receipt total 69, an unknown command
// 94. Answers are {"Response": {"Error", "ErrorMessages"}, ...}; a receipt answer adds
// "FiscalDocNumber", "FiscalSign" (a text of ten digits), "GrandTotal" (kopecks, from the
// lines), "TurnNumber" and "Date". "Batch" runs its "Requests" in order; a bare string there
// is a printed line.
//
// Control API for tests, all JSON:
//   GET    /__control/requests   -> {"requests": [{command, body}]}    DELETE clears the log
//   GET    /__control/printed    -> {"lines": [...]}
//   POST   /__control/faults {command, kind, ...}   "*" for every command; "times" limits it
//       kinds: silent   drop (read, then closed unanswered)   delay {ms}   cut   empty500   raw {status, body}
//              error {code, messages (a string or an array)}   top_error {code}   no_response
//   DELETE /__control/faults
//   POST   /__control/state {clock (ISO local), fn_status, fn_serial, shift_open,
//                            table {"<field>": value}, fdo {document_number, send_queue_len,
//                            error, no_status}}
class KassatkaSimulator : public QObject
{
    Q_OBJECT
public:
    static constexpr int ShiftPassword = 3;
    static constexpr int ServicePassword = 30;

    explicit KassatkaSimulator(QObject *parent = nullptr);

    // HTTPS only, with the given PEM files; with a CA file, a client certificate signed by
    // it is required, and a connection without one ends in the handshake with a fatal alert
    // (certificate required, unknown CA). Call before listen().
    bool useTls(const QString &certificatePath, const QString &keyPath, const QString &clientCaPath);
    quint16 listen(quint16 port);

    struct Fault {
        QString command;
        QString kind;
        int status = 500;
        int code = 0;
        int delayMs = 0;
        QJsonValue messages;
        QByteArray body;
        int times = -1;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
    };

private:
    using Responder = std::shared_ptr<QHttpServerResponder>;

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Reply control(const QHttpServerRequest &request);
    QJsonObject execute(const QString &command, const QJsonObject &body, bool inBatch);
    QJsonObject complex(const QJsonObject &body);
    bool takeFault(const QString &command, Fault *fault);
    void write(const Responder &responder, const Reply &reply, bool cut);
    QDateTime clock() const;

    QHttpServer m_server;
    QSslServer *m_tlsServer = nullptr;
    QList<Fault> m_faults;
    QJsonArray m_requests;
    QJsonArray m_printed;
    QList<Responder> m_held;

    qint64 m_clockOffsetSecs = 0;
    bool m_shiftOpen = false;
    int m_turnNumber = 0;
    int m_documentNumber = 0;
    int m_fnStatus = 0;
    QString m_fnSerial = QStringLiteral("9999078900001234");
    QMap<int, QJsonValue> m_table;
    qint64 m_fdoDocumentNumber = 0;
    qint64 m_fdoQueue = 0;
    int m_fdoError = 0;
    bool m_fdoNoStatus = false;
    QDate m_pendingDate;
    QTime m_pendingTime;
};
