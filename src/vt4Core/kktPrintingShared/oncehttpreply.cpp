#include "oncehttpreply.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <cstring>
#include <utility>

namespace KktPrintingShared {

namespace {

// The texts below are the network manager's own, under its translation contexts, so a
// caller sees the same words for the same failure whichever way the request went.
QString closedText()
{
    return QCoreApplication::translate("QHttp", "Connection closed");
}

QNetworkAccessManager::Operation operationOf(const QByteArray &verb)
{
    if (verb == "GET")
        return QNetworkAccessManager::GetOperation;
    if (verb == "HEAD")
        return QNetworkAccessManager::HeadOperation;
    if (verb == "POST")
        return QNetworkAccessManager::PostOperation;
    if (verb == "PUT")
        return QNetworkAccessManager::PutOperation;
    if (verb == "DELETE")
        return QNetworkAccessManager::DeleteOperation;
    return QNetworkAccessManager::CustomOperation;
}

// The error the network manager reports for an HTTP status of 400 or more.
QNetworkReply::NetworkError statusError(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

QByteArray hostHeader(const QUrl &url, int defaultPort)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

QByteArray acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return "en,*";
    if (locale.startsWith(QLatin1String("en-")))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

QByteArray requestHead(const QNetworkRequest &request, const QByteArray &verb, qsizetype bodySize, int defaultPort)
{
    const QUrl url = request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();

    QByteArray head = verb + ' ' + target + " HTTP/1.1\r\n";
    head += "Host: " + (request.hasRawHeader("Host") ? request.rawHeader("Host") : hostHeader(url, defaultPort)) + "\r\n";
    bool agent = false;
    bool language = false;
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
            continue;
        agent = agent || lower == "user-agent";
        language = language || lower == "accept-language";
        head += name + ": " + request.rawHeader(name) + "\r\n";
    }
    if (bodySize > 0 || (verb != "GET" && verb != "HEAD" && verb != "DELETE"))
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    head += "Connection: close\r\n";
    // Both as the network manager adds them: a server may turn away a request without an
    // agent, and may choose the language of its error texts by the other.
    if (!language)
        head += "Accept-Language: " + acceptLanguage() + "\r\n";
    if (!agent)
        head += "User-Agent: Mozilla/5.0\r\n";
    return head + "\r\n";
}

} // namespace

OnceHttpReply::OnceHttpReply(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                             QObject *parent)
    : QNetworkReply(parent)
    , m_verb(verb)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operationOf(verb));
    QIODevice::open(QIODevice::ReadOnly);
    const int defaultPort = request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    m_out = requestHead(request, verb, body.size(), defaultPort) + body;
    QMetaObject::invokeMethod(this, [this] { start(); }, Qt::QueuedConnection);
}

OnceHttpReply::~OnceHttpReply()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void OnceHttpReply::start()
{
    if (isFinished())
        return; // aborted before it began
    const QUrl target = url();
    const QString scheme = target.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if (!secure && scheme != QLatin1String("http")) {
        fail(ProtocolUnknownError,
             QCoreApplication::translate("QNetworkReply", "Protocol \"%1\" is unknown").arg(target.scheme()));
        return;
    }
    const QString host = target.host();
    if (host.isEmpty()) {
        fail(HostNotFoundError, QCoreApplication::translate("QHttp", "Host %1 not found").arg(host));
        return;
    }
    const quint16 port = quint16(target.port(secure ? 443 : 80));
    if (secure) {
#if QT_CONFIG(ssl)
        auto *socket = new QSslSocket(this);
        QSslConfiguration config = request().sslConfiguration();
        config.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        socket->setSslConfiguration(config);
        connect(socket, &QSslSocket::encrypted, this, &OnceHttpReply::send);
        m_socket = socket;
#else
        fail(ProtocolUnknownError,
             QCoreApplication::translate("QNetworkReply", "Protocol \"%1\" is unknown").arg(target.scheme()));
        return;
#endif
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &OnceHttpReply::send);
    }
    connect(m_socket, &QAbstractSocket::readyRead, this, &OnceHttpReply::receive);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &OnceHttpReply::onSocketError);
    connect(m_socket, &QAbstractSocket::disconnected, this, &OnceHttpReply::onClosed);
#if QT_CONFIG(ssl)
    if (secure) {
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(host, port);
        return;
    }
#endif
    m_socket->connectToHost(host, port);
}

void OnceHttpReply::send()
{
    if (m_stage != Stage::Connecting || isFinished())
        return;
    m_stage = Stage::Status;
    // The one write of this request: nothing below ever sends it again.
    m_socket->write(m_out);
    m_out.clear();
}

void OnceHttpReply::receive()
{
    if (isFinished())
        return;
    m_in += m_socket->readAll();
    parse();
}

void OnceHttpReply::parse()
{
    while (!isFinished()) {
        if (m_stage == Stage::Status || m_stage == Stage::Headers) {
            const qsizetype end = m_in.indexOf('\n');
            if (m_headBytes + (end < 0 ? m_in.size() : end + 1) > MaxHeadBytes) {
                fail(RemoteHostClosedError, closedText());
                return;
            }
            if (end < 0)
                return;
            QByteArray line = m_in.left(end);
            m_in.remove(0, end + 1);
            m_headBytes += end + 1;
            if (line.endsWith('\r'))
                line.chop(1);
            if (m_stage == Stage::Status) {
                if (line.isEmpty())
                    continue;
                // An answer that is not HTTP: the network manager reads it as a connection closed.
                if (!parseStatus(line)) {
                    fail(RemoteHostClosedError, closedText());
                    return;
                }
                m_stage = Stage::Headers;
            } else if (line.isEmpty()) {
                if (!endOfHeaders())
                    return;
            } else if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headers.isEmpty()) {
                m_headers.last().second += ' ' + line.trimmed();
            } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
                m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            continue;
        }
        if (m_stage != Stage::Body)
            return;
        if (m_framing == Framing::Chunked) {
            readChunked();
            return;
        }
        if (m_framing == Framing::UntilClose) {
            appendBody(std::exchange(m_in, QByteArray()));
            return;
        }
        const qint64 take = qMin<qint64>(m_length - m_received, m_in.size());
        appendBody(m_in.left(take));
        m_in.remove(0, take);
        if (!isFinished() && m_received == m_length)
            complete();
        return;
    }
}

bool OnceHttpReply::parseStatus(const QByteArray &line)
{
    // "HTTP/1.1 200 OK"; the reason may be empty or missing.
    if (!line.startsWith("HTTP/"))
        return false;
    const qsizetype space = line.indexOf(' ');
    if (space < 0)
        return false;
    const QByteArray rest = line.mid(space + 1);
    const qsizetype after = rest.indexOf(' ');
    const QByteArray code = after < 0 ? rest : rest.left(after);
    bool ok = false;
    const int status = code.toInt(&ok);
    if (!ok || code.size() != 3 || status < 100)
        return false;
    m_status = status;
    m_reason = after < 0 ? QByteArray() : rest.mid(after + 1).trimmed();
    return true;
}

bool OnceHttpReply::endOfHeaders()
{
    // An interim answer ("100 Continue"): the real one follows on the same connection.
    if (m_status < 200 && m_status != 101) {
        m_status = 0;
        m_reason.clear();
        m_headers.clear();
        m_stage = Stage::Status;
        return true;
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reason));

    // Repeated headers read as one, their values joined, as the network manager keeps them.
    QList<QByteArray> names;
    QHash<QByteArray, QByteArray> values;
    bool chunked = false;
    for (const auto &[name, value] : std::as_const(m_headers)) {
        const QByteArray key = name.toLower();
        if (!values.contains(key)) {
            names << name;
            values.insert(key, value);
        } else {
            values[key] += (key == "set-cookie" ? "\n" : ", ") + value;
        }
        chunked = chunked || (key == "transfer-encoding" && value.toLower().contains("chunked"));
    }
    for (const QByteArray &name : std::as_const(names))
        setRawHeader(name, values.value(name.toLower()));
    if (values.contains("content-length")) {
        bool ok = false;
        const qint64 length = values.value("content-length").toLongLong(&ok);
        if (!ok || length < 0) {
            fail(RemoteHostClosedError, closedText());
            return false;
        }
        m_length = length;
        setHeader(QNetworkRequest::ContentLengthHeader, length);
    }

    if (m_verb == "HEAD" || m_status == 204 || m_status == 304)
        m_framing = Framing::None;
    else if (chunked)
        m_framing = Framing::Chunked;
    else if (m_length >= 0)
        m_framing = m_length == 0 ? Framing::None : Framing::Length;
    else
        m_framing = Framing::UntilClose;

    Q_EMIT metaDataChanged();
    if (isFinished())
        return false; // the receiver gave up on what the head announced
    if (m_framing == Framing::None) {
        complete();
        return false;
    }
    m_stage = Stage::Body;
    return true;
}

bool OnceHttpReply::readChunked()
{
    // m_chunkLeft: -1 before a size line, > 0 inside a chunk, 0 before the line end after it.
    while (!isFinished()) {
        if (m_trailers || m_chunkLeft < 0) {
            const qsizetype end = m_in.indexOf('\n');
            if (end < 0) {
                if (m_in.size() > MaxHeadBytes)
                    fail(RemoteHostClosedError, closedText());
                return false;
            }
            QByteArray line = m_in.left(end).trimmed();
            m_in.remove(0, end + 1);
            if (m_trailers) {
                if (line.isEmpty()) {
                    complete();
                    return true;
                }
                continue;
            }
            const qsizetype extension = line.indexOf(';');
            bool ok = false;
            const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(RemoteHostClosedError, closedText());
                return false;
            }
            m_trailers = size == 0;
            m_chunkLeft = size;
            continue;
        }
        if (m_chunkLeft > 0) {
            const qint64 take = qMin<qint64>(m_chunkLeft, m_in.size());
            if (take == 0)
                return false;
            appendBody(m_in.left(take));
            m_in.remove(0, take);
            m_chunkLeft -= take;
            continue;
        }
        if (m_in.startsWith("\r\n")) {
            m_in.remove(0, 2);
        } else if (m_in.startsWith('\n')) {
            m_in.remove(0, 1);
        } else if (m_in.size() < 2) {
            return false;
        } else {
            fail(RemoteHostClosedError, closedText());
            return false;
        }
        m_chunkLeft = -1;
    }
    return false;
}

void OnceHttpReply::appendBody(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_buffer += bytes;
    m_received += bytes.size();
    Q_EMIT readyRead();
    if (!isFinished())
        Q_EMIT downloadProgress(m_received, m_framing == Framing::Length ? m_length : -1);
}

void OnceHttpReply::onSocketError()
{
    if (isFinished() || !m_socket)
        return;
    const QAbstractSocket::SocketError socketError = m_socket->error();
    switch (socketError) {
    case QAbstractSocket::RemoteHostClosedError:
        onClosed();
        return;
    case QAbstractSocket::ConnectionRefusedError:
        fail(ConnectionRefusedError, QCoreApplication::translate("QHttp", "Connection refused"));
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(HostNotFoundError, QCoreApplication::translate("QHttp", "Host %1 not found").arg(url().host()));
        return;
    case QAbstractSocket::SocketTimeoutError:
        fail(TimeoutError, QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
        return;
    case QAbstractSocket::SslHandshakeFailedError:
        fail(SslHandshakeFailedError,
             QCoreApplication::translate("QHttp", "SSL handshake failed") + QLatin1String(": ") + m_socket->errorString());
        return;
    default:
        fail(UnknownNetworkError, m_socket->errorString());
        return;
    }
}

void OnceHttpReply::onClosed()
{
    if (isFinished() || !m_socket)
        return;
    if (m_socket->bytesAvailable() > 0)
        receive();
    if (isFinished())
        return;
    if (m_stage == Stage::Body && m_framing == Framing::UntilClose) {
        complete();
        return;
    }
    // Closed before the answer was whole: never sent again, reported as the manager does.
    fail(RemoteHostClosedError, closedText());
}

void OnceHttpReply::complete()
{
    if (isFinished())
        return;
    m_stage = Stage::Done;
    // Nothing here answers a challenge: the manager's words for one left unanswered.
    if (m_status == 401) {
        setError(AuthenticationRequiredError, QCoreApplication::translate("QHttp", "Host requires authentication"));
    } else if (m_status == 407) {
        setError(ProxyAuthenticationRequiredError,
                 QCoreApplication::translate("QHttp", "Proxy requires authentication"));
    } else if (m_status >= 400) {
        setError(statusError(m_status),
                 QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                     .arg(url().toString(), QString::fromLatin1(m_reason)));
    }
    finish();
}

void OnceHttpReply::fail(NetworkError code, const QString &text)
{
    if (isFinished())
        return;
    m_stage = Stage::Done;
    setError(code, text);
    finish();
}

void OnceHttpReply::abort()
{
    if (isFinished())
        return;
    m_stage = Stage::Done;
    setError(OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
    finish();
}

void OnceHttpReply::finish()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    setFinished(true);
    if (error() != NoError)
        Q_EMIT errorOccurred(error());
    Q_EMIT readChannelFinished();
    Q_EMIT finished();
}

qint64 OnceHttpReply::bytesAvailable() const
{
    return m_buffer.size() + QNetworkReply::bytesAvailable();
}

qint64 OnceHttpReply::readData(char *data, qint64 maxSize)
{
    if (m_buffer.isEmpty())
        return isFinished() ? -1 : 0;
    const qint64 count = qMin<qint64>(maxSize, m_buffer.size());
    memcpy(data, m_buffer.constData(), size_t(count));
    m_buffer.remove(0, count);
    return count;
}

} // namespace KktPrintingShared

#include "moc_oncehttpreply.cpp"
