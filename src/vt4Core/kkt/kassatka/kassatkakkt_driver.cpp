/*
 * Turns a command name and a JSON body into one POST to the register and reduces the reply to a
 * KassatkaAnswer. setConnectionParams has to run first, since execTask reads the address, identity
 * and key material it leaves in the members. execTask lets isReadOnly choose between a repeatable
 * and an at-most-once send, and errorOf turns the register's error value into a number. Refusals
 * and network errors come back as values, while a time-out stays an exception, which
 * checkConnection turns into false.
 */
#include "kassatkakkt_driver.h"

#include "kkt/kktexception.h"
#include "kktPrintingShared/appexception.h"
#include "kktPrintingShared/asynchttpreply.h"
#include "kktPrintingShared/futurechain.h"
#include "kktPrintingShared/oncehttpreply.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <limits>

namespace {

// Gives empty bytes both for an empty path, which is silent, and for a file that cannot be opened,
// which is logged here. Callers test for emptiness so that one bad file is not reported twice.
QByteArray readFile(const QString &path, const char *what)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("[KKT][KASSATKA] op=config status=error %1 unreadable file=%2")
                                    .arg(QLatin1String(what), path);
        return {};
    }
    return file.readAll();
}

} // namespace

KassatkaKkt_driver::KassatkaKkt_driver(QObject *parent)
    : QObject(parent)
{
}

KassatkaKkt_driver::~KassatkaKkt_driver() = default;

// The scheme, matched without regard to case, selects the mode: https loads the client identity
// and turns on m_secure, http turns it off.
void KassatkaKkt_driver::setConnectionParams(const QString &address, const QString &certificate,
                                             const QString &privateKey, const QString &userId,
                                             const QString &deviceName)
{
    QString trimmed = address.trimmed();
    if (trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        m_secure = true;
        m_clientId = userId;
        m_deviceName = deviceName;
        const QByteArray certificateData = readFile(certificate, "certificate");
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(certificateData, QSsl::Pem);
        // Only the first certificate in the file is used; first() must not be called on an empty
        // list, hence the null certificate instead.
        m_clientCertificate = certificates.isEmpty() ? QSslCertificate() : certificates.first();
        if (!certificate.isEmpty() && m_clientCertificate.isNull() && !certificateData.isEmpty())
            qWarning().noquote()
                << QStringLiteral("[KKT][KASSATKA] op=config status=error certificate unreadable file=%1").arg(certificate);
        const QByteArray keyData = readFile(privateKey, "private key");
        // Expects an RSA key in PEM form and passes no passphrase, so an encrypted key ends up
        // null and is reported below.
        m_clientKey = QSslKey(keyData, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
        if (!privateKey.isEmpty() && m_clientKey.isNull() && !keyData.isEmpty())
            qWarning().noquote()
                << QStringLiteral("[KKT][KASSATKA] op=config status=error private key unreadable file=%1").arg(privateKey);
        // A key others can read is no longer the register's secret alone.
        if (!keyData.isEmpty()
            && (QFileInfo(privateKey).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
            qWarning().noquote()
                << QStringLiteral("[KKT][KASSATKA] op=config status=warning private key readable by group or others file=%1")
                       .arg(privateKey);
    } else if (trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        m_secure = false;
        const QHostAddress host(QUrl(trimmed, QUrl::TolerantMode).host());
        // QHostAddress does not resolve names, so "localhost" gives a null address that is not
        // loopback and has to be compared as text.
        if (!host.isLoopback() && QUrl(trimmed, QUrl::TolerantMode).host() != QLatin1String("localhost"))
            qWarning().noquote()
                << QStringLiteral("[KKT][KASSATKA] op=config status=warning plain HTTP to a register on the network host=%1")
                       .arg(QUrl(trimmed, QUrl::TolerantMode).host());
    }
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    m_baseAddress = trimmed;
}

bool KassatkaKkt_driver::isValidCommand(const QString &command)
{
    // One letter and then at most 63 letters or digits: "GetTableData" passes, while "a/b", ".."
    // and an empty name fail.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9]{0,63}$"));
    return pattern.match(command).hasMatch();
}

bool KassatkaKkt_driver::isReadOnly(const QString &command)
{
    // The comparison is exact, and a name not listed here is sent at most once. Add a command only
    // if the register may receive it twice without harm.
    return command == QLatin1String("NoOperation") || command == QLatin1String("LongDeviceStatus")
           || command == QLatin1String("GetFDOExchangeStatus") || command == QLatin1String("GetTableData");
}

QString KassatkaKkt_driver::generateRequestId() const
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QFuture<KassatkaKkt_driver::KassatkaAnswer> KassatkaKkt_driver::execTask(const QString &command,
                                                                         const QJsonObject &body)
{
    // The name becomes a path segment: nothing else may reach the URL.
    if (!isValidCommand(command))
        return QtFuture::makeReadyFuture(KassatkaAnswer{QString(), -9, QString()});

    // The fields are inserted into a copy of the body, so a caller's own values under these keys
    // are overwritten.
    QJsonObject envelope = body;
    envelope.insert(QStringLiteral("RequestId"), generateRequestId());
    if (m_secure) {
        envelope.insert(QStringLiteral("ClientId"), m_clientId);
        envelope.insert(QStringLiteral("Device"), m_deviceName);
    }

    QUrl url(m_baseAddress, QUrl::TolerantMode);
    url.setPath(url.path() + m_basePath + command);
    QNetworkRequest request(url);
    if (m_secure) {
        // Starting from the default configuration keeps its other TLS settings, and the client
        // certificate applies to this request alone.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(m_clientCertificate);
        config.setPrivateKey(m_clientKey);
        request.setSslConfiguration(config);
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray bytes = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    QFuture<QNetworkReply *> posted =
        isReadOnly(command) ? KktPrintingShared::AsyncHttpReply::post(request, bytes, false, m_timeoutMs, MaxAnswerBytes)
                            : KktPrintingShared::AsyncHttpReply::postOnce(request, bytes, m_timeoutMs, MaxAnswerBytes);

    // The handlers capture nothing, not even this, so they do not need the driver to be alive when
    // the reply comes. Launch::Sync starts no thread of its own for them.
    return gated(posted)
        .then(QtFuture::Launch::Sync,
              [](QNetworkReply *reply) {
                  KassatkaAnswer result;
                  if (reply->error() != QNetworkReply::NoError) {
                      result.errorCode = int(reply->error());
                      result.error = Kkt::deviceText(reply->errorString());
                      // The cast yields null for a reply of any other class, which leaves
                      // outcomeUnknown false.
                      const auto *once = qobject_cast<const KktPrintingShared::OnceHttpReply *>(reply);
                      result.outcomeUnknown = once && once->outcomeUnknown();
                  } else {
                      const QByteArray data = reply->readAll();
                      // Stored before the error check, so the caller gets the raw body even when
                      // the register refused the command.
                      result.answer = QString::fromUtf8(data);
                      const QJsonObject response =
                          QJsonDocument::fromJson(data).object().value(QLatin1String("Response")).toObject();
                      const int code = errorOf(response.value(QLatin1String("Error")));
                      if (code != 0) {
                          result.errorCode = code;
                          result.error = Kkt::deviceText(response.value(QLatin1String("ErrorMessages")).toString());
                          if (code == RefusedWithoutNumber && result.error.isEmpty())
                              result.error = tr("Неизвестная ошибка ККТ");
                      }
                  }
                  // The reply is released here on both paths; result holds only copies, so nothing
                  // in it points into the reply.
                  reply->deleteLater();
                  return result;
              })
        .onFailed([](const KktPrintingShared::NetworkException &failure) -> KassatkaAnswer {
            // Cut off past the size limit: whatever the register did, its answer is lost.
            if (failure.errorCode() == KktPrintingShared::NetworkException::ReplyParseError)
                return KassatkaAnswer{QString(), Kkt::KktException::KktTaskFailed, tr("Неполный ответ ККТ")};
            // Rethrows the failure, such as a time-out, into the returned future; the return after
            // it only satisfies the lambda's type.
            failure.raise();
            return KassatkaAnswer();
        });
}

int KassatkaKkt_driver::errorOf(const QJsonValue &error)
{
    if (error.isUndefined() || error.isNull())
        return 0;
    bool ok = false;
    int number = 0;
    if (error.isDouble()) {
        const double value = error.toDouble();
        // The range is tested before the cast because converting a double that does not fit an int
        // is undefined. 12 passes; 12.5, -1 and 2147483648 do not.
        ok = value >= 0 && value <= double(std::numeric_limits<int>::max()) && value == std::floor(value);
        number = ok ? int(value) : 0;
    } else if (error.isString()) {
        // Text is read as decimal only: " 17 " gives 17, while "0x11", an empty string or an
        // overflowing number clears ok. "-3" parses but is rejected by the next line.
        number = error.toString().trimmed().toInt(&ok, 10);
        ok = ok && number >= 0;
    }
    // Booleans, arrays and objects match neither branch, leave ok false and so count as a refusal.
    return ok ? number : RefusedWithoutNumber;
}

QFuture<bool> KassatkaKkt_driver::checkConnection()
{
    // A network error arrives as an answer with a nonzero code and fails the comparison; a thrown
    // time-out skips it and ends in onFailed.
    return gated(execTask(QStringLiteral("NoOperation"), QJsonObject{{QStringLiteral("Password"), ShiftPassword}}))
        .then(QtFuture::Launch::Sync, [](const KassatkaAnswer &answer) { return answer.errorCode == 0; })
        .onFailed([] { return false; });
}

#include "moc_kassatkakkt_driver.cpp"
