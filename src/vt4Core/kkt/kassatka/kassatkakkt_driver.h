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
        int errorCode = 0; // network error number, the register's "Error", or -9
        QString error;
    };

    // The built-in passwords of the register's operator modes, not settings.
    static constexpr int ShiftPassword = 3;
    static constexpr int ServicePassword = 30;
    static constexpr int DefaultTimeoutMs = 30000;

    explicit KassatkaKkt_driver(QObject *parent = nullptr);
    ~KassatkaKkt_driver() override;

    void setConnectionParams(const QString &address, const QString &certificate, const QString &privateKey,
                             const QString &userId, const QString &deviceName);
    // A command name that may go into the URL path.
    static bool isValidCommand(const QString &command);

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
