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

// A chunk size: hexadecimal digits, blanks around them allowed; -1 when it is none or too large.
qint64 chunkSize(QByteArrayView text)
{
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 15)
        return -1;
    qint64 size = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        size = size * 16 + digit;
    }
    return size;
}

#if QT_CONFIG(ssl)
// A fatal alert by which a TLS peer turns down the connection itself: the client's certificate
// or the trust in it, or the handshake as a whole. A TLS stack sends these only while it
// negotiates (or renegotiates), never about application data it has read.
bool refusesPeer(QSsl::AlertType type)
{
    switch (type) {
    case QSsl::AlertType::HandshakeFailure:
    case QSsl::AlertType::NoCertificate:
    case QSsl::AlertType::BadCertificate:
    case QSsl::AlertType::UnsupportedCertificate:
    case QSsl::AlertType::CertificateRevoked:
    case QSsl::AlertType::CertificateExpired:
    case QSsl::AlertType::CertificateUnknown:
    case QSsl::AlertType::UnknownCa:
    case QSsl::AlertType::AccessDenied:
    case QSsl::AlertType::DecryptError: // a certificate signature that does not verify
    case QSsl::AlertType::CertificateRequired:
        return true;
    default:
        return false;
    }
}
#endif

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
        connect(socket, &QSslSocket::alertReceived, this, [this](QSsl::AlertLevel level, QSsl::AlertType type) {
            // Emitted before the read error it causes. Bytes of an answer before it would have
            // been read already: readyRead() comes as each record is decrypted.
            if (level == QSsl::AlertLevel::Fatal && refusesPeer(type) && !m_answered)
                m_refused = true;
        });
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
    // The peer waits while a slice is parsed, instead of the memory filling up.
    m_socket->setReadBufferSize(WindowBytes);
    connect(m_socket, &QAbstractSocket::bytesWritten, this, &OnceHttpReply::onBytesWritten);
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

void OnceHttpReply::onBytesWritten()
{
    // Over TLS this is when the last bytes were encrypted, a little before they leave: a
    // failure in between counts as one after sending, the safe side.
    if (m_stage != Stage::Connecting && m_socket->bytesToWrite() == 0)
        m_written = true;
}

void OnceHttpReply::receive()
{
    m_receiveQueued = false;
    if (isFinished() || !m_socket)
        return;
    if (m_pos > 0) {
        m_in.remove(0, m_pos); // what is left of one slice at most
        m_scanned -= m_pos;
        m_pos = 0;
    }
    const qint64 take = qMin<qint64>(WindowBytes - m_in.size(), m_socket->bytesAvailable());
    if (take > 0) {
        const qsizetype had = m_in.size();
        m_in.resize(had + take);
        const qint64 got = m_socket->read(m_in.data() + had, take);
        m_in.resize(had + qMax<qint64>(got, 0));
        m_answered = m_answered || got > 0;
    }
    const bool more = parse();
    if (isFinished())
        return;
    announceBody();
    if (isFinished())
        return;
    if (more || (m_socket->bytesAvailable() > 0 && m_in.size() - m_pos < WindowBytes))
        scheduleReceive();
    else if (m_ended)
        endOfStream();
}

void OnceHttpReply::scheduleReceive()
{
    if (std::exchange(m_receiveQueued, true))
        return;
    QMetaObject::invokeMethod(this, [this] { receive(); }, Qt::QueuedConnection);
}

// True when it stopped with a slice parsed and bytes left over.
bool OnceHttpReply::parse()
{
    const qsizetype stop = m_pos + SliceBytes;
    while (!isFinished() && m_pos < stop) {
        if (step() != Step::Progress)
            return false;
    }
    return !isFinished() && m_pos < m_in.size();
}

OnceHttpReply::Step OnceHttpReply::step()
{
    switch (m_stage) {
    case Stage::Status:
    case Stage::Headers:
        return headLine();
    case Stage::Body:
        break;
    case Stage::Connecting:
    case Stage::Done:
        return Step::Stop;
    }
    if (m_framing == Framing::Chunked)
        return chunkStep();
    qsizetype take = m_in.size() - m_pos;
    if (m_framing == Framing::Length)
        take = qsizetype(qMin<qint64>(m_length - m_received, take));
    if (take == 0)
        return Step::NeedMore;
    appendBody(m_in.constData() + m_pos, take);
    m_pos += take;
    if (m_framing == Framing::Length && m_received == m_length)
        complete();
    return Step::Progress;
}

// The next line from m_pos, without its line end; false while it has not ended. Each byte is
// looked at once however the line arrives.
bool OnceHttpReply::takeLine(QByteArrayView *line)
{
    const qsizetype from = qMax(m_pos, m_scanned);
    const char *begin = m_in.constData();
    const void *found = from < m_in.size() ? std::memchr(begin + from, '\n', size_t(m_in.size() - from)) : nullptr;
    if (!found) {
        m_scanned = m_in.size();
        return false;
    }
    const qsizetype end = static_cast<const char *>(found) - begin;
    *line = QByteArrayView(begin + m_pos, end - m_pos);
    if (line->endsWith('\r'))
        line->chop(1);
    m_pos = end + 1;
    m_scanned = m_pos;
    return true;
}

OnceHttpReply::Step OnceHttpReply::headLine()
{
    const qsizetype at = m_pos;
    QByteArrayView line;
    const bool whole = takeLine(&line);
    if (m_headBytes + (whole ? m_pos - at : m_in.size() - at) > MaxHeadBytes) {
        fail(RemoteHostClosedError, closedText());
        return Step::Stop;
    }
    if (!whole)
        return Step::NeedMore;
    m_headBytes += m_pos - at;
    if (m_stage == Stage::Status) {
        if (line.isEmpty())
            return Step::Progress;
        // An answer that is not HTTP: the network manager reads it as a connection closed.
        if (!parseStatus(line)) {
            fail(RemoteHostClosedError, closedText());
            return Step::Stop;
        }
        m_stage = Stage::Headers;
    } else if (line.isEmpty()) {
        if (!endOfHeaders())
            return Step::Stop;
    } else if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headers.isEmpty()) {
        m_headers.last().second += ' ' + line.trimmed().toByteArray();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        m_headers.append({line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return Step::Progress;
}

bool OnceHttpReply::parseStatus(QByteArrayView line)
{
    // "HTTP/1.1 200 OK"; the reason may be empty or missing.
    if (!line.startsWith("HTTP/"))
        return false;
    const qsizetype space = line.indexOf(' ');
    if (space < 0)
        return false;
    const QByteArrayView rest = line.sliced(space + 1);
    const qsizetype after = rest.indexOf(' ');
    const QByteArrayView code = after < 0 ? rest : rest.first(after);
    bool ok = false;
    const int status = code.toInt(&ok);
    if (!ok || code.size() != 3 || status < 100)
        return false;
    m_status = status;
    m_reason = after < 0 ? QByteArray() : rest.sliced(after + 1).trimmed().toByteArray();
    return true;
}

bool OnceHttpReply::endOfHeaders()
{
    // "100 Continue": the real answer follows on the same connection.
    if (m_status == 100) {
        m_status = 0;
        m_reason.clear();
        m_headers.clear();
        m_stage = Stage::Status;
        return true;
    }
    // Nothing here asks for another interim answer or for a switch of protocols: whatever
    // follows one is no answer to this request.
    if (m_status < 200) {
        fail(RemoteHostClosedError, closedText());
        return false;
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

OnceHttpReply::Step OnceHttpReply::chunkStep()
{
    // m_chunkLeft: -1 before a size line, > 0 inside a chunk, 0 before the line end after it.
    if (m_trailers || m_chunkLeft < 0) {
        const qsizetype at = m_pos;
        QByteArrayView line;
        if (!takeLine(&line)) {
            if (m_in.size() - at > MaxHeadBytes) {
                fail(RemoteHostClosedError, closedText());
                return Step::Stop;
            }
            return Step::NeedMore;
        }
        if (m_trailers) {
            m_trailerBytes += m_pos - at;
            if (m_trailerBytes > MaxHeadBytes) {
                fail(RemoteHostClosedError, closedText());
                return Step::Stop;
            }
            if (line.trimmed().isEmpty()) {
                complete();
                return Step::Stop;
            }
            return Step::Progress;
        }
        const qsizetype extension = line.indexOf(';');
        const qint64 size = chunkSize(extension < 0 ? line : line.first(extension));
        if (size < 0) {
            fail(RemoteHostClosedError, closedText());
            return Step::Stop;
        }
        m_trailers = size == 0;
        m_chunkLeft = size;
        return Step::Progress;
    }
    const qsizetype left = m_in.size() - m_pos;
    if (m_chunkLeft > 0) {
        const qsizetype take = qsizetype(qMin<qint64>(m_chunkLeft, left));
        if (take == 0)
            return Step::NeedMore;
        appendBody(m_in.constData() + m_pos, take);
        m_pos += take;
        m_chunkLeft -= take;
        return Step::Progress;
    }
    const char *at = m_in.constData() + m_pos;
    if (left >= 1 && at[0] == '\n') {
        m_pos += 1;
    } else if (left >= 2 && at[0] == '\r' && at[1] == '\n') {
        m_pos += 2;
    } else if (left == 0 || (left == 1 && at[0] == '\r')) {
        return Step::NeedMore;
    } else {
        fail(RemoteHostClosedError, closedText());
        return Step::Stop;
    }
    m_chunkLeft = -1;
    return Step::Progress;
}

void OnceHttpReply::appendBody(const char *data, qsizetype size)
{
    m_received += size;
    m_unread += size;
    while (size > 0) {
        if (m_body.isEmpty() || m_body.constLast().size() == BodyBlockBytes) {
            m_body.append(QByteArray());
            // A short answer keeps a small block; past the first block the answer is long, and
            // each next block is taken whole at once.
            if (m_received > BodyBlockBytes)
                m_body.last().reserve(BodyBlockBytes);
        }
        QByteArray &block = m_body.last();
        const qsizetype take = qMin(size, BodyBlockBytes - block.size());
        block.append(data, take);
        data += take;
        size -= take;
    }
}

// Once for all the body a slice brought.
void OnceHttpReply::announceBody()
{
    if (m_received == m_announced)
        return;
    m_announced = m_received;
    Q_EMIT readyRead();
    if (!isFinished())
        Q_EMIT downloadProgress(m_received, m_framing == Framing::Length ? m_length : -1);
}

void OnceHttpReply::onSocketError()
{
    if (isFinished() || !m_socket || m_ended)
        return;
    const QAbstractSocket::SocketError socketError = m_socket->error();
    NetworkError code = UnknownNetworkError;
    QString text;
    switch (socketError) {
    case QAbstractSocket::RemoteHostClosedError:
        onClosed();
        return;
    case QAbstractSocket::ConnectionRefusedError:
        code = ConnectionRefusedError;
        text = QCoreApplication::translate("QHttp", "Connection refused");
        break;
    case QAbstractSocket::HostNotFoundError:
        code = HostNotFoundError;
        text = QCoreApplication::translate("QHttp", "Host %1 not found").arg(url().host());
        break;
    case QAbstractSocket::SocketTimeoutError:
        code = TimeoutError;
        text = QCoreApplication::translate("QAbstractSocket", "Socket operation timed out");
        break;
    case QAbstractSocket::SslHandshakeFailedError:
        code = SslHandshakeFailedError;
        text = QCoreApplication::translate("QHttp", "SSL handshake failed") + QLatin1String(": ") + m_socket->errorString();
        break;
    default:
        text = m_socket->errorString();
        break;
    }
    m_ended = true;
    m_endError = code;
    m_endText = text;
    receive(); // what came before the failure is read first
}

void OnceHttpReply::onClosed()
{
    if (isFinished() || !m_socket || m_ended)
        return;
    m_ended = true;
    m_endError = RemoteHostClosedError;
    m_endText = closedText();
    receive();
}

// The connection is over and everything it brought is parsed.
void OnceHttpReply::endOfStream()
{
    if (m_endError == RemoteHostClosedError && m_stage == Stage::Body && m_framing == Framing::UntilClose) {
        complete();
        return;
    }
    // Closed before the answer was whole: never sent again, reported as the manager does.
    fail(m_endError, m_endText);
}

void OnceHttpReply::complete()
{
    if (isFinished())
        return;
    announceBody();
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
    m_outcomeUnknown = m_written && !m_refused;
    setError(code, text);
    finish();
}

void OnceHttpReply::abort()
{
    if (isFinished())
        return;
    m_stage = Stage::Done;
    m_outcomeUnknown = m_written && !m_refused;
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
    return m_unread + QNetworkReply::bytesAvailable();
}

qint64 OnceHttpReply::readData(char *data, qint64 maxSize)
{
    if (m_unread == 0)
        return isFinished() ? -1 : 0;
    qint64 count = 0;
    while (count < maxSize && !m_body.isEmpty()) {
        const QByteArray &block = m_body.first();
        const qsizetype take = qsizetype(qMin<qint64>(maxSize - count, block.size() - m_readPos));
        memcpy(data + count, block.constData() + m_readPos, size_t(take));
        count += take;
        m_readPos += take;
        if (m_readPos == block.size()) {
            m_body.removeFirst();
            m_readPos = 0;
        }
    }
    m_unread -= count;
    return count;
}

} // namespace KktPrintingShared

#include "moc_oncehttpreply.cpp"
