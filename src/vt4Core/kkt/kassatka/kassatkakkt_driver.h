#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The HTTP(S) transport of a Kassatka register: wraps a request body into the API's
// envelope, posts it under "/fr/api/v2/" and reduces the reply to a KassatkaAnswer.
// Configured once, before the first request; requests may overlap.
class KassatkaKkt_driver : public QObject
{
    Q_OBJECT
public:
    struct KassatkaAnswer {
        QString answer;    // the reply body; empty on a transport failure
        // The network error number, the register's "Error", -1 for a refusal without a number
        // of its own, -6 for a reply over MaxAnswerBytes, or -9 for a command never sent.
        int errorCode = 0;
        QString error;     // at most the log-line limit of characters
        // A command sent at most once went out whole and no complete answer came back (the
        // link broke, a broken or interim-only answer): the register may have acted on it. Never
        // set when the register refused the connection before reading (a TLS certificate or
        // trust alert).
        bool outcomeUnknown = false;
    };

    // The built-in passwords of the register's operator modes, not settings.
    static constexpr int ShiftPassword = 3;
    static constexpr int ServicePassword = 30;
    static constexpr int DefaultTimeoutMs = 30000;
    // The register's answers are a few kilobytes; an endless one is cut off here.
    static constexpr qint64 MaxAnswerBytes = 1024 * 1024;
    static constexpr int RefusedWithoutNumber = -1;

    // The code a "Response" "Error" value stands for: 0 when missing or null; a non-negative
    // integer, as a JSON number or a decimal text, is itself; anything else is a refusal
    // without a number of its own (RefusedWithoutNumber): never a success, never a code of
    // the register core.
    static int errorOf(const QJsonValue &error);

    explicit KassatkaKkt_driver(QObject *parent = nullptr);
    ~KassatkaKkt_driver() override;

    void setConnectionParams(const QString &address, const QString &certificate, const QString &privateKey,
                             const QString &userId, const QString &deviceName);
    // A command name that may go into the URL path.
    static bool isValidCommand(const QString &command);
    // A command that only reads the register's state. Only these keep the kept-alive
    // connection, on which the network manager may send a request twice; every other command
    // (a document, a report, the drawer, marking codes, anything unknown) goes out at most once
    // on a connection of its own.
    static bool isReadOnly(const QString &command);

    // Ends with the answer, or with the HTTP client's time-out exception.
    QFuture<KassatkaAnswer> execTask(const QString &command, const QJsonObject &body);
    // Any answer without a register error counts; a time-out yields false.
    QFuture<bool> checkConnection();
    QString generateRequestId() const;

    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    int timeoutMs() const { return m_timeoutMs; }
    QString baseAddress() const { return m_baseAddress; }
    bool isSecure() const { return m_secure; }

private:
    QString m_baseAddress;
    QString m_clientId;
    QString m_deviceName;
    bool m_secure = false;
    const QString m_basePath = QStringLiteral("/fr/api/v2/");
    QSslCertificate m_clientCertificate;
    QSslKey m_clientKey;
    int m_timeoutMs = DefaultTimeoutMs;
};
