/*
 * Sends the terminal's HTTP requests to the cloud and turns each reply into a future of JSON, or
 * of raw bytes for the streamed sync. A constant Endpoint row says which steps a request takes;
 * callFor() builds the request from a snapshot of the settings, and a decoder chosen by the row
 * reads the reply. Requests that need a token go through authorizedAs(), which first waits for one
 * shared refresh when the token has expired. The settings and the lists of waiters are guarded by
 * m_lock, and a count of sign-outs keeps late token replies from reviving an ended session.
 */
#include "vtapi.h"

#include "kktPrintingShared/futurechain.h"
#include "services/syncdb/asynchttpreply.h"
#include "shared/appexception.h"
#include "shared/gzip.h"
#include "shared/logger.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QUrl>

#include <cmath>
#include <limits>

#ifndef VT_CLOUD_HOST
// Used when the build defines no host of its own. A port may follow the name, as splitHost() reads
// it.
#define VT_CLOUD_HOST "cloud.vantaro.example"
#endif

// How a reply is read: Plain parses the body as it came, Gunzip inflates it when its header or
// first bytes say gzip, Strict goes by the header alone and insists on JSON even for an error
// status, and Elapsed ignores the reply and reports the time taken.
enum class Decoding { Plain, Strict, Gunzip, Elapsed };

// One row of the endpoint table: which steps of the pipeline a request takes.
struct VTAPI::Endpoint {
    const char *name;
    QByteArray verb;
    // Only sets the Authorization header; waiting for a refresh is up to the request method,
    // through authorized() or authorizedAs().
    bool auth;
    bool device;
    bool screen;
    bool jsonType;
    bool noHttp2;
    // Asks for a gzip reply. The request body is sent uncompressed whatever this says.
    bool gzip;
    Decoding decoding;
    // The caller reads the value: anything but a JSON object is a failure.
    bool readsContent;
    int timeoutMs;
    // Bounds the reply as received and, in inflated(), once more after decompression, so a small
    // gzip body cannot grow past it.
    qint64 maxBytes;
    // Transport and cloud failures emit errorRequest().
    bool relay;
    // On the wire at most once: a second copy the network manager sent by itself would make
    // a second document.
    bool once;
};

namespace {

using Endpoint = VTAPI::Endpoint;
constexpr int Timeout = VTAPI::RequestTimeoutMs;
constexpr qint64 Limit = VTAPI::ReplyLimit;

// clang-format off
//                                   name            verb      auth   device screen type   noH2   gzip   decoding            reads  time-out               limit                relay  once
const Endpoint kRegistration   {"registration", "POST",   false, true,  true,  true,  true,  false, Decoding::Plain,   false, Timeout,               Limit,               false, false};
// Unlike registration, a token reply must be a JSON object, since the tokens are read from it. No
// token is sent, as this is the request that obtains one.
const Endpoint kToken          {"token",        "POST",   false, true,  true,  true,  true,  false, Decoding::Plain,   true,  VTAPI::TokenTimeoutMs, Limit,               false, false};
const Endpoint kRefresh        {"refresh",      "POST",   false, true,  false, true,  true,  false, Decoding::Plain,   true,  Timeout,               Limit,               false, false};
const Endpoint kPing           {"ping",         "POST",   false, false, false, false, false, false, Decoding::Elapsed, false, Timeout,               Limit,               false, false};
const Endpoint kSyncOff        {"sync-off",     "POST",   true,  false, false, true,  false, false, Decoding::Plain,   false, Timeout,               Limit,               true,  false};
// The one row with strict decoding and the larger sync limit. requestSyncDBBody() shares it but
// replaces the decoder and the time-out.
const Endpoint kSyncDb         {"sync-db",      "POST",   true,  false, false, true,  true,  true,  Decoding::Strict,  true,  Timeout,               VTAPI::SyncReplyLimit, true,  false};
// Not relayed: a failure to send logs reaches the caller without errorRequest() being emitted.
const Endpoint kLogs           {"logs",         "POST",   true,  false, false, true,  true,  true,  Decoding::Gunzip,  false, Timeout,               Limit,               false, false};
const Endpoint kUpload         {"upload",       "POST",   true,  false, false, false, false, false, Decoding::Plain,   false, Timeout,               Limit,               true,  false};
const Endpoint kGet            {"get",          "GET",    true,  false, false, true,  true,  true,  Decoding::Gunzip,  true,  Timeout,               Limit,               true,  false};
// The only row sent at most once; the patch and delete rows may be repeated by the network
// manager.
const Endpoint kCreate         {"create",       "POST",   true,  false, false, true,  true,  true,  Decoding::Gunzip,  false, Timeout,               Limit,               true,  true};
const Endpoint kPatch          {"patch",        "PATCH",  true,  false, false, true,  true,  true,  Decoding::Gunzip,  false, Timeout,               Limit,               true,  false};
const Endpoint kDelete         {"delete",       "DELETE", true,  false, false, true,  true,  true,  Decoding::Gunzip,  false, Timeout,               Limit,               true,  false};
const Endpoint kClientOrders   {"client-orders","GET",    true,  false, false, true,  true,  true,  Decoding::Gunzip,  true,  Timeout,               Limit,               true,  false};
// clang-format on

const QString kClientOrdersExpand = QStringLiteral(
    "table.hall,createdBy.userGeneral,shift,table, table.hall,discount,typePayment,receipts,receipts.receiptItems,"
    "receipts.receiptPayments,receipts.recipeItems,receipts.discount,receipts.receiptPayments.paymentType,"
    "receipts.legalEntity,receipts.receiptItems.menu,receipts.receiptItems.menu.nomenclature.measurementUnit");

TextException domainError()
{
    return TextException(QObject::tr("Некорректный домен"),
                         QObject::tr("Домен может содержать только латинские буквы, цифры и дефис, не длиннее 63 символов"));
}

void logReason(const Endpoint &endpoint, const QString &reason)
{
    LOG_WARNING(QStringLiteral("[VTAPI] op=%1 status=error msg=%2").arg(QLatin1String(endpoint.name), reason));
}

// Brackets are kept in the key, so return_only[] goes out as written, while the value is encoded
// in full: "a b+c" becomes a%20b%2Bc.
QByteArray queryItem(const QString &key, const QString &value)
{
    // "+" is encoded too: many servers read it as a blank.
    return QUrl::toPercentEncoding(key, "[]") + '=' + QUrl::toPercentEncoding(value);
}

// A slash is encoded too, so the text stays one path segment: a/b becomes a%2Fb.
QString percentEncoded(const QString &segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// Host and optional port of the host setting; false when it is not well formed.
bool splitHost(const QString &text, QString *host, int *port)
{
    *port = -1;
    // A name with one colon is split into host and port. An IPv6 address needs brackets to carry a
    // port: [::1]:8080 gives ::1 and 8080, while a bare ::1 has more than one colon and is taken
    // whole, without a port.
    QString name = text;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        name = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        name = text.left(colon);
        portText = text.mid(colon + 1);
    }
    // Null means that no colon introduced a port. "host:" leaves the text empty but not null, so
    // it reaches toInt() and is refused instead of passing as a host without a port.
    if (!portText.isNull()) {
        bool ok = false;
        const int value = portText.toInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return false;
        *port = value;
    }
    *host = name;
    return !name.isEmpty();
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Six significant digits without trailing zeros: 1920.0 is sent as 1920 and 1.5 as 1.5.
QString screenNumber(double value)
{
    return QString::number(value, 'g', 6);
}

// What the decoders need of a reply, copied out so that they can judge error, status and body in
// the order each of them wants.
struct ReplyData {
    QByteArray body;
    QByteArray encoding;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
};

// Reading the body drains the reply, so this is called once per reply. The status is 0 when no
// HTTP answer arrived, because the missing attribute converts to 0.
ReplyData take(QNetworkReply *reply)
{
    ReplyData data;
    data.body = reply->readAll();
    data.encoding = reply->rawHeader("Content-Encoding");
    data.error = reply->error();
    data.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return data;
}

// Both halves are needed: Qt reports no error for a redirect left unfollowed, and its 3xx status
// is not a success here.
bool succeeded(const ReplyData &data)
{
    return data.error == QNetworkReply::NoError && data.status >= 200 && data.status < 300;
}

// The cloud's own JSON goes into the exception along with the status, so the caller can read the
// reason given in it.
[[noreturn]] void throwRefused(const ReplyData &data, const QJsonObject &body)
{
    // A non-2xx status that Qt did not flag (a redirect that was not followed, for one).
    const QNetworkReply::NetworkError error =
        data.error == QNetworkReply::NoError ? QNetworkReply::UnknownContentError : data.error;
    throw VTAPIException(error, body, data.status);
}

// The reason is only logged; the exception itself carries just the parse error code and an empty
// object.
[[noreturn]] void throwUnreadable(const Endpoint &endpoint, const QString &reason)
{
    logReason(endpoint, reason);
    throw NetworkException(NetworkException::ReplyParseError, 1, QJsonObject());
}

// The status is judged before the content: an error page in HTML with status 502 becomes a refusal
// with an empty object, not a parse error. On success an empty or non-object body fails only where
// the endpoint reads the content, and is otherwise returned as an empty object.
QJsonObject parsed(const Endpoint &endpoint, const ReplyData &data, const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    if (!succeeded(data))
        throwRefused(data, object);
    if (endpoint.readsContent && !document.isObject())
        throwUnreadable(endpoint, bytes.isEmpty() ? QStringLiteral("empty reply") : QStringLiteral("the reply is not a JSON object"));
    return object;
}

// Only an oversized result throws here. The other outcomes go back to the caller, as
// decodeGunzip() treats a null result by endpoint and status.
QByteArray inflated(const Endpoint &endpoint, const QByteArray &body)
{
    bool tooLarge = false;
    QByteArray bytes = Gzip::decompress(body, endpoint.maxBytes, &tooLarge);
    if (tooLarge)
        throwUnreadable(endpoint, QStringLiteral("the reply inflates to more than %1 bytes").arg(endpoint.maxBytes));
    return bytes;
}

QJsonObject decodePlain(const Endpoint &endpoint, QNetworkReply *reply)
{
    const ReplyData data = take(reply);
    return parsed(endpoint, data, data.body);
}

QJsonObject decodeGunzip(const Endpoint &endpoint, QNetworkReply *reply)
{
    const ReplyData data = take(reply);
    // The first two bytes are checked as well as the header, so a gzip body is inflated even when
    // the reply does not declare it.
    const bool gzip = data.body.startsWith("\x1f\x8b") || data.encoding.compare("gzip", Qt::CaseInsensitive) == 0;
    if (!gzip)
        return parsed(endpoint, data, data.body);
    const QByteArray bytes = inflated(endpoint, data.body);
    // A body that does not inflate matters only when a successful reply is to be read. For an
    // error status parsed() reports the refusal, and for an unread reply it returns an empty
    // object.
    if (bytes.isNull() && succeeded(data) && endpoint.readsContent)
        throwUnreadable(endpoint, QStringLiteral("the gzip body does not inflate"));
    return parsed(endpoint, data, bytes);
}

// Here the body is parsed before the status is judged, the reverse of parsed(): a 502 with an HTML
// page is reported as an unreadable reply, while a 422 with a JSON object is a refusal carrying
// that object.
QJsonObject decodeStrict(const Endpoint &endpoint, QNetworkReply *reply)
{
    const ReplyData data = take(reply);
    // No HTTP answer at all (refused, reset, unreachable): the connection's reason, not the
    // empty body's.
    if (data.error != QNetworkReply::NoError && data.status == 0)
        throwRefused(data, QJsonObject());
    QByteArray bytes = data.body;
    if (data.encoding == "gzip") {
        bytes = inflated(endpoint, data.body);
    } else if (!data.encoding.isEmpty()) {
        logReason(endpoint, QStringLiteral("unknown Content-Encoding %1").arg(QString::fromLatin1(data.encoding.left(40))));
        throw NetworkException(NetworkException::UnknownDataTypeError, 1, QJsonObject());
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throwUnreadable(endpoint, bytes.isEmpty() ? QStringLiteral("empty reply") : QStringLiteral("the reply is not JSON"));
    // An array gives an empty object here, so an error reply with an array body is still a
    // refusal; only a successful one goes on to the shape check.
    const QJsonObject object = document.object();
    if (!succeeded(data))
        throwRefused(data, object);
    if (!document.isObject())
        throwUnreadable(endpoint, QStringLiteral("the reply is not a JSON object"));
    return object;
}

// The sync-db reply as it came, for a caller that reads it piece by piece: the bytes of a 2xx
// reply (gzip when the reply says so, else JSON text), and the strict decoding's failures.
QByteArray syncBody(const Endpoint &endpoint, QNetworkReply *reply)
{
    // Follows the checks of decodeStrict() but leaves a successful body unparsed and still
    // compressed. SyncReplyRows can then recognise gzip by its first bytes and inflate it in
    // pieces, which keeps the whole answer from being held in memory at once.
    const ReplyData data = take(reply);
    if (data.error != QNetworkReply::NoError && data.status == 0)
        throwRefused(data, QJsonObject());
    const bool gzip = data.encoding == "gzip";
    if (!gzip && !data.encoding.isEmpty()) {
        logReason(endpoint, QStringLiteral("unknown Content-Encoding %1").arg(QString::fromLatin1(data.encoding.left(40))));
        throw NetworkException(NetworkException::UnknownDataTypeError, 1, QJsonObject());
    }
    if (!succeeded(data)) {
        // An error answer is small: read as the strict decoding reads it.
        const QByteArray bytes = gzip ? inflated(endpoint, data.body) : data.body;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError)
            throwUnreadable(endpoint, bytes.isEmpty() ? QStringLiteral("empty reply") : QStringLiteral("the reply is not JSON"));
        throwRefused(data, document.object());
    }
    if (data.body.isEmpty())
        throwUnreadable(endpoint, QStringLiteral("empty reply"));
    // Gzip bytes the reply does not declare are not JSON, as for the strict decoding.
    if (!gzip && data.body.startsWith("\x1f\x8b"))
        throwUnreadable(endpoint, QStringLiteral("the reply is not JSON"));
    return data.body;
}

// For the tables order and receipt and the time 100 the query reads
// return_only[]=order&return_only[]=receipt&updated_after=100. With no tables only updated_after
// is sent.
QString syncDbQuery(qlonglong update_at, const QStringList &tables)
{
    QByteArrayList items;
    for (const QString &table : tables)
        items.append(queryItem(QStringLiteral("return_only[]"), table));
    items.append(queryItem(QStringLiteral("updated_after"), QString::number(update_at)));
    return QString::fromLatin1(items.join('&'));
}

// Reduces a page of orders to the two values callers read. The page count must be a whole number
// within int, tested before the cast: 3.0 gives 3, while 2.5, the text "3" or a missing _meta
// gives 0. Items that are not an array become an empty list.
QJsonObject clientOrders(const QJsonObject &reply)
{
    const QJsonValue items = reply.value(QStringLiteral("items"));
    const QJsonValue pages = reply.value(QStringLiteral("_meta")).toObject().value(QStringLiteral("pageCount"));
    int pagesCount = 0;
    if (pages.isDouble()) {
        const double value = pages.toDouble();
        if (std::floor(value) == value && value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            pagesCount = int(value);
    }
    return QJsonObject{{QStringLiteral("orders"), items.isArray() ? items.toArray() : QJsonArray()},
                       {QStringLiteral("pagesCount"), pagesCount}};
}

// Quotes, backslashes and line breaks would end the header's quoted text early.
QByteArray escapedFileName(const QString &name)
{
    // Working on UTF-8 bytes is sound because no byte of a multi-byte character equals one of
    // these ASCII characters. The name a"b.png becomes a\"b.png.
    QByteArray out;
    for (const char c : name.toUtf8()) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

} // namespace

VTAPI::VTAPI(QObject *parent) : QObject(parent)
{
    m_settings.host = defaultHost();
}

VTAPI::~VTAPI()
{
    // Calls waiting on a refresh or a token must not wait for ever.
    const std::exception_ptr cancelled =
        std::make_exception_ptr(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
    // Both lists of waiters are ended with the same cancellation: first the calls held back by a
    // refresh, then those of accessTokenReady().
    finishRefresh(cancelled);
    QList<std::shared_ptr<QPromise<void>>> waiters;
    {
        QMutexLocker lock(&m_lock);
        waiters.swap(m_tokenWaiters);
    }
    // Finished outside the lock, since finishing a promise may run continuations that call back
    // into methods taking it.
    for (const auto &waiter : waiters) {
        waiter->setException(cancelled);
        waiter->finish();
    }
}

QString VTAPI::defaultHost()
{
    return QStringLiteral(VT_CLOUD_HOST);
}

bool VTAPI::isValidDomain(const QString &domain)
{
    // One label without dots, as it is put in front of the host name: shop-1 passes, shop.one and
    // an empty text do not.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9-]{1,63}$"));
    return label.match(domain).hasMatch();
}

// Only the key is encoded; the collection is used as given and may hold slashes of its own.
QString VTAPI::resourcePath(const QString &collection, const QString &key)
{
    return collection + QLatin1Char('/') + percentEncoded(key);
}

// Like the other setters, this affects requests built later. A request already sent keeps the
// snapshot it was made from.
void VTAPI::useHttps(bool on)
{
    QMutexLocker lock(&m_lock);
    m_settings.scheme = on ? QStringLiteral("https") : QStringLiteral("http");
}

void VTAPI::useIgnoreSslError(bool on)
{
    QMutexLocker lock(&m_lock);
    m_settings.ignoreSsl = on;
}

void VTAPI::setVersion(const QString &versionName, const QString &versionCode)
{
    QMutexLocker lock(&m_lock);
    m_settings.versionName = versionName;
    m_settings.versionCode = versionCode;
}

void VTAPI::setHost(const QString &host)
{
    QMutexLocker lock(&m_lock);
    // Stored unchecked; callFor() judges the host anew for each request and fails that request
    // when it is malformed.
    m_settings.host = host;
}

void VTAPI::setWindowSize(double width, double height, double dpi, int orientation)
{
    QMutexLocker lock(&m_lock);
    m_settings.screenWidth = width;
    m_settings.screenHeight = height;
    m_settings.screenDpi = dpi;
    m_settings.screenOrientation = orientation;
}

void VTAPI::setAppName(const QString &shortName, const QString &longName)
{
    QMutexLocker lock(&m_lock);
    m_settings.shortAppName = shortName;
    m_settings.longAppName = longName;
}

// Stays on until signOut() clears it, and adds the support header to every request built
// meanwhile.
void VTAPI::useSupportMode()
{
    QMutexLocker lock(&m_lock);
    m_settings.supportMode = true;
}

QString VTAPI::scheme() const
{
    return snapshot().scheme;
}

QString VTAPI::host() const
{
    return snapshot().host;
}

QString VTAPI::domain() const
{
    return snapshot().domain;
}

bool VTAPI::isSupportMode() const
{
    return snapshot().supportMode;
}

bool VTAPI::ignoresSslErrors() const
{
    return snapshot().ignoreSsl;
}

std::optional<qint64> VTAPI::expiry() const
{
    return snapshot().expiry;
}

// Tells only that a token is stored; whether it has expired is for tokensExpired() to say.
bool VTAPI::hasAccessToken() const
{
    QMutexLocker lock(&m_lock);
    return !m_settings.accessToken.isEmpty();
}

QFuture<void> VTAPI::accessTokenReady()
{
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    const QFuture<void> future = waiter->future();
    {
        // The check and the append share one hold of the lock. Otherwise storeTokens() could store
        // a token and release the waiters in between, and this waiter would be left without its
        // signal.
        QMutexLocker lock(&m_lock);
        if (m_settings.accessToken.isEmpty()) {
            m_tokenWaiters.append(waiter);
            return future;
        }
    }
    waiter->finish();
    return future;
}

// Calls waiting in accessTokenReady() are not failed here: they go on waiting for the token of the
// next sign-in.
void VTAPI::signOut()
{
    QMutexLocker lock(&m_lock);
    m_settings.accessToken.clear();
    m_settings.refreshToken.clear();
    m_settings.expiry.reset();
    // Nothing sent before the next sign-in reaches the point this one was with.
    m_settings.domain.clear();
    // Support mode belongs to the sign-in that started it.
    m_settings.supportMode = false;
    // Marks every token request still under way as outdated. One asked under count 3 finds 4 when
    // its reply arrives, and storeTokens() drops its tokens.
    ++m_settings.signOuts;
}

quint64 VTAPI::signOuts() const
{
    QMutexLocker lock(&m_lock);
    return m_settings.signOuts;
}

void VTAPI::setClock(Clock clock)
{
    QMutexLocker lock(&m_lock);
    m_clock = std::move(clock);
}

VTAPI::Settings VTAPI::snapshot() const
{
    QMutexLocker lock(&m_lock);
    return m_settings;
}

qint64 VTAPI::now() const
{
    // The clock is copied and then called outside the lock, so a supplied clock may itself use
    // this object.
    Clock clock;
    {
        QMutexLocker lock(&m_lock);
        clock = m_clock;
    }
    return clock ? clock() : QDateTime::currentSecsSinceEpoch();
}

// Without a stored expiry the answer is no, so a call made before any sign-in goes out without
// trying a refresh.
bool VTAPI::tokensExpired() const
{
    const std::optional<qint64> expiry = this->expiry();
    return expiry && now() > *expiry;
}

// A malformed domain leaves the stored one as it was.
bool VTAPI::setDomain(const QString &domain)
{
    if (!isValidDomain(domain))
        return false;
    QMutexLocker lock(&m_lock);
    m_settings.domain = domain;
    return true;
}

void VTAPI::storeTokens(const QJsonObject &reply, quint64 askedUnder, const std::function<void(Settings &)> &alsoSet)
{
    // Read before the lock is taken, because now() takes the same lock.
    const qint64 time = now();
    const QJsonValue refresh = reply.value(QStringLiteral("refresh_token"));
    QList<std::shared_ptr<QPromise<void>>> waiters;
    {
        QMutexLocker lock(&m_lock);
        // Compared under the lock that guards the writes, so a sign-out cannot slip in between the
        // test and the storing.
        if (m_settings.signOuts != askedUnder)
            return;
        m_settings.accessToken = reply.value(QStringLiteral("access_token")).toString();
        // A reply without a refresh token clears the old one instead of keeping it.
        m_settings.refreshToken = refresh.isString() ? refresh.toString() : QString();
        // The token counts as expired a minute early, so that it does not lapse on the way: stored
        // at second 1000 with 3600 to live, it expires at 4540. A missing expires_in reads as 0,
        // which puts the expiry in the past and makes the next authorized call refresh.
        m_settings.expiry = time + reply.value(QStringLiteral("expires_in")).toInt(0) - 60;
        // Runs with the lock held, so that its changes appear together with the tokens. It must
        // work on the settings it is given and not call methods that take the lock.
        if (alsoSet)
            alsoSet(m_settings);
        // An empty token releases no one: the waiters stay listed for a later reply.
        if (!m_settings.accessToken.isEmpty())
            waiters.swap(m_tokenWaiters);
    }
    for (const auto &waiter : waiters)
        waiter->finish();
}

// Only the last host warned about is remembered. Repeated requests to one host log a single line,
// but changing from one host to another and back logs again.
void VTAPI::warnPlainHttp(const QString &host)
{
    {
        QMutexLocker lock(&m_lock);
        if (m_warnedHost == host)
            return;
        m_warnedHost = host;
    }
    LOG_WARNING(QStringLiteral("[VTAPI] op=request status=warning msg=plain http to a remote host, the token travels in clear host=%1")
                    .arg(host));
}

// Adds the signal without swallowing the failure: the same error is raised again for the caller.
// The return after it only satisfies the handler's type.
template <typename T>
QFuture<T> VTAPI::relayed(QFuture<T> future)
{
    QPointer<VTAPI> self(this);
    return gated(future).onFailed([self](const NetworkException &error) -> T {
        // A request this side ended (a stop, a quit) tells nothing of the cloud.
        if (self && error.errorCode() != QNetworkReply::OperationCanceledError)
            Q_EMIT self->errorRequest();
        error.raise();
        return {};
    });
}

// Takes a function rather than a finished request, so that the request is built after the refresh
// and its snapshot holds the new token. A failed refresh fails the future without calling `send`.
template <typename T>
QFuture<T> VTAPI::authorizedAs(std::function<QFuture<T>()> send)
{
    if (!tokensExpired())
        return send();
    const quint64 askedUnder = signOuts();
    QPointer<VTAPI> self(this);
    return unwrapped(gated(sharedRefresh()).then([self, askedUnder, send]() -> QFuture<T> {
        // A sign-out during the refresh cancels the call; without this test it could go out with
        // no token, or under the next sign-in.
        if (!self || self->signOuts() != askedUnder)
            return failedFuture<T>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        return send();
    }));
}

APIFuture VTAPI::send(const Endpoint &endpoint, const QString &path, const QString &query, const QByteArray &body,
                      QHttpMultiPart *multiPart, std::function<QJsonObject(QJsonObject)> reshape)
{
    return sendAs(snapshot(), endpoint, path, query, body, multiPart, std::move(reshape));
}

// Takes the settings as an argument so that the support requests can go out under a domain and
// mode that are not stored yet; send() passes the current ones.
APIFuture VTAPI::sendAs(const Settings &s, const Endpoint &endpoint, const QString &path, const QString &query,
                        const QByteArray &body, QHttpMultiPart *multiPart,
                        std::function<QJsonObject(QJsonObject)> reshape)
{
    std::exception_ptr failure;
    std::optional<AsyncHttpReply::Call> call = callFor(s, endpoint, path, query, body, multiPart, &failure);
    if (!call)
        return failedFuture<QJsonObject>(failure);

    std::function<QJsonObject(QNetworkReply *)> decode;
    switch (endpoint.decoding) {
    case Decoding::Plain:
        // The endpoint is captured by reference and read when the reply arrives, so it must
        // outlive the request. The constant rows above do.
        decode = [&endpoint](QNetworkReply *reply) { return decodePlain(endpoint, reply); };
        break;
    case Decoding::Strict:
        decode = [&endpoint](QNetworkReply *reply) { return decodeStrict(endpoint, reply); };
        break;
    case Decoding::Gunzip:
        decode = [&endpoint](QNetworkReply *reply) { return decodeGunzip(endpoint, reply); };
        break;
    case Decoding::Elapsed: {
        QElapsedTimer timer;
        // Started just before the request is handed over, so the result covers connecting as well
        // as the round trip.
        timer.start();
        decode = [timer](QNetworkReply *) { return QJsonObject{{QStringLiteral("ping"), double(timer.elapsed())}}; };
        break;
    }
    }
    // Runs only on a decoded value: when decoding throws, the reshaping is skipped and the failure
    // passes through.
    if (reshape)
        decode = [decode, reshape](QNetworkReply *reply) { return reshape(decode(reply)); };

    APIFuture future = AsyncHttpReply::send<QJsonObject>(std::move(*call), std::move(decode));
    return endpoint.relay ? relayed(future) : future;
}

// Returns either a call or nothing with `failure` set. It takes over `multiPart` in both cases:
// deleted on failure, otherwise passed on in the call.
std::optional<AsyncHttpReply::Call> VTAPI::callFor(const Settings &s, const Endpoint &endpoint, const QString &path,
                                                   const QString &query, const QByteArray &body,
                                                   QHttpMultiPart *multiPart, std::exception_ptr *failure)
{
    if (!isValidDomain(s.domain)) {
        delete multiPart;
        *failure = std::make_exception_ptr(domainError());
        return std::nullopt;
    }
    QString hostName;
    int port = -1;
    QUrl url;
    url.setScheme(s.scheme);
    const bool hostOk = splitHost(s.host, &hostName, &port);
    // With the domain shop and the host localhost:8080, the connection goes to localhost on port
    // 8080 while the Host header says shop.localhost:8080. For a remote host the domain becomes
    // part of the name that is looked up.
    const bool loopback = hostOk && isLoopbackHost(hostName);
    // Loopback hosts are reached directly; the domain travels in the Host header only.
    url.setHost(loopback ? hostName : s.domain + QLatin1Char('.') + hostName);
    if (port > 0)
        url.setPort(port);
    // Tolerant mode keeps the percent-encoding already present in the path. The default mode would
    // take it as decoded text and turn %2F into %252F.
    url.setPath(QStringLiteral("/terminal") + path, QUrl::TolerantMode);
    if (!query.isEmpty())
        url.setQuery(query, QUrl::TolerantMode);
    // QUrl drops a host it cannot accept, so an empty host is tested besides the validity of the
    // whole URL.
    if (!hostOk || !url.isValid() || url.host().isEmpty()) {
        delete multiPart;
        *failure = std::make_exception_ptr(TextException(tr("Некорректный адрес сервера"), s.host));
        return std::nullopt;
    }
    if (s.scheme == QLatin1String("http") && !loopback)
        warnPlainHttp(s.host);

    QNetworkRequest request(url);
    // A redirect would carry the bearer token to wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (loopback)
        request.setRawHeader("Host", (s.domain + QLatin1Char('.') + s.host).toUtf8());
    if (endpoint.noHttp2)
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (endpoint.jsonType)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Setting Accept-Encoding by hand turns off Qt's own decompression, which is why the decoders
    // inflate the body themselves. Strict and other gzip endpoints send the same value and differ
    // only in where the header is added.
    const bool gzipFirst = endpoint.gzip && endpoint.decoding == Decoding::Strict;
    if (gzipFirst)
        request.setRawHeader("Accept-Encoding", "gzip");
    // The token comes from the snapshot passed in, so domain, host and token of one request belong
    // to the same moment even if a sign-out happens meanwhile.
    if (endpoint.auth)
        request.setRawHeader("Authorization", "Bearer " + s.accessToken.toLocal8Bit());
    request.setRawHeader("X-Version-Name", s.versionName.toLocal8Bit());
    request.setRawHeader("X-Version-Code", s.versionCode.toLocal8Bit());
    if (endpoint.device) {
        request.setRawHeader("X-Os-Version", QSysInfo::kernelVersion().toLocal8Bit());
        request.setRawHeader("X-Os-Model", QSysInfo::productType().toLocal8Bit());
        request.setRawHeader("X-Architecture", QSysInfo::currentCpuArchitecture().toLocal8Bit());
    }
    request.setRawHeader("X-App", s.longAppName.toLocal8Bit());
    if (endpoint.screen) {
        request.setRawHeader("X-Screen-Width", screenNumber(s.screenWidth).toLocal8Bit());
        request.setRawHeader("X-Screen-Height", screenNumber(s.screenHeight).toLocal8Bit());
        request.setRawHeader("X-Screen-Dpi", screenNumber(s.screenDpi).toLocal8Bit());
        request.setRawHeader("X-Screen-Orientation", QByteArray::number(s.screenOrientation));
        request.setRawHeader("X-Thread-Pool", QByteArray::number(QThread::idealThreadCount()));
    }
    if (endpoint.gzip && !gzipFirst)
        request.setRawHeader("Accept-Encoding", "gzip");
    if (s.supportMode)
        request.setRawHeader("X-Support-Mode", "1");

    AsyncHttpReply::Call call;
    call.verb = endpoint.verb;
    call.request = request;
    call.body = body;
    call.multiPart = multiPart;
    call.timeoutMs = endpoint.timeoutMs;
    call.maxReplyBytes = endpoint.maxBytes;
    call.ignoreSslErrors = s.ignoreSsl;
    call.once = endpoint.once;
    return call;
}

APIFuture VTAPI::authorized(std::function<APIFuture()> send)
{
    return authorizedAs<QJsonObject>(std::move(send));
}

// Lets many calls share one refresh. If three calls find the token expired together, the first
// starts the request and all three futures end with its result, which spares the refresh token
// from being used several times at once.
QFuture<void> VTAPI::sharedRefresh()
{
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    const QFuture<void> future = waiter->future();
    bool first = false;
    {
        QMutexLocker lock(&m_lock);
        // Joining the list and claiming the refresh happen under one lock, so exactly one caller
        // sees the flag unset, and no waiter is added to a list already being finished.
        m_refreshWaiters.append(waiter);
        first = !m_refreshRunning;
        m_refreshRunning = true;
    }
    if (first) {
        QPointer<VTAPI> self(this);
        gated(requestRefresh())
            .then([self](const QJsonObject &) {
                if (self)
                    self->finishRefresh(nullptr);
            })
            .onFailed([self] {
                // The failure of the refresh itself is what every waiting call receives.
                if (self)
                    self->finishRefresh(std::current_exception());
            });
    }
    return future;
}

void VTAPI::finishRefresh(std::exception_ptr error)
{
    QList<std::shared_ptr<QPromise<void>>> waiters;
    {
        QMutexLocker lock(&m_lock);
        // The list is emptied and the flag cleared together: a call arriving afterwards starts a
        // refresh of its own. With no one waiting, as in the destructor of an idle object, nothing
        // else happens.
        waiters.swap(m_refreshWaiters);
        m_refreshRunning = false;
    }
    for (const auto &waiter : waiters) {
        if (error)
            waiter->setException(error);
        waiter->finish();
    }
}

APIFuture VTAPI::requestRegistration(QString domain, QString fingerprint)
{
    // The domain is stored before the request is sent and stays stored if the registration fails.
    if (!setDomain(domain))
        return failedFuture<QJsonObject>(domainError());
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("uuid"), fingerprint}}).toJson(QJsonDocument::Compact);
    return send(kRegistration, QStringLiteral("/v1/registration"), {}, body);
}

QByteArray VTAPI::tokenBody(const QString &fingerprint)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("grant_type"), QStringLiteral("uuid")},
                                     {QStringLiteral("uuid"), fingerprint}})
        .toJson(QJsonDocument::Compact);
}

APIFuture VTAPI::requestToken(QString domain, QString fingerprint)
{
    if (!setDomain(domain))
        return failedFuture<QJsonObject>(domainError());
    QPointer<VTAPI> self(this);
    // Taken before sending, so that a sign-out while the request is under way makes its reply
    // outdated.
    const quint64 askedUnder = signOuts();
    return send(kToken, QStringLiteral("/v1/oauth/token"), {}, tokenBody(fingerprint), nullptr,
                [self, askedUnder](QJsonObject reply) {
                    // Checked before anything is stored, so that a reply without a token fails the
                    // call and leaves the current tokens untouched.
                    if (!reply.value(QStringLiteral("access_token")).isString())
                        throwUnreadable(kToken, QStringLiteral("the token reply has no access_token"));
                    if (self)
                        self->storeTokens(reply, askedUnder);
                    return reply;
                });
}

APIFuture VTAPI::requestSupportToken(QString domain, QString fingerprint)
{
    if (!isValidDomain(domain))
        return failedFuture<QJsonObject>(domainError());
    // Works on a copy: the stored domain and mode stay as they are while the support request runs,
    // and also if it fails.
    Settings s = snapshot();
    s.domain = domain;
    s.supportMode = true;
    QPointer<VTAPI> self(this);
    return sendAs(s, kToken, QStringLiteral("/v1/oauth/token"), {}, tokenBody(fingerprint), nullptr,
                  [self, domain, askedUnder = s.signOuts](QJsonObject reply) {
                      if (!reply.value(QStringLiteral("access_token")).isString())
                          throwUnreadable(kToken, QStringLiteral("the token reply has no access_token"));
                      if (self) {
                          // Domain, support mode and tokens change under one lock, so no request
                          // is built with the new token and the old domain.
                          self->storeTokens(reply, askedUnder, [&domain](Settings &settings) {
                              settings.domain = domain;
                              settings.supportMode = true;
                          });
                      }
                      return reply;
                  });
}

// Sends the registration from changed settings and stores nothing, neither the domain nor the
// support mode.
APIFuture VTAPI::requestSupportRegistration(QString domain, QString fingerprint)
{
    if (!isValidDomain(domain))
        return failedFuture<QJsonObject>(domainError());
    Settings s = snapshot();
    s.domain = domain;
    s.supportMode = true;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("uuid"), fingerprint}}).toJson(QJsonDocument::Compact);
    return sendAs(s, kRegistration, QStringLiteral("/v1/registration"), {}, body, nullptr, {});
}

// Sent without authorized(): that would wait for the shared refresh, which is this very request.
APIFuture VTAPI::requestRefresh()
{
    const Settings settings = snapshot();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                                      {QStringLiteral("refresh_token"), settings.refreshToken}})
                                .toJson(QJsonDocument::Compact);
    QPointer<VTAPI> self(this);
    return send(kRefresh, QStringLiteral("/v1/oauth/token"), {}, body, nullptr,
                [self, askedUnder = settings.signOuts](QJsonObject reply) {
                    if (!reply.value(QStringLiteral("access_token")).isString())
                        throwUnreadable(kRefresh, QStringLiteral("the refresh reply has no access_token"));
                    if (self)
                        self->storeTokens(reply, askedUnder);
                    return reply;
                });
}

APIFuture VTAPI::requestSyncDB(QJsonArray body, qlonglong update_at, QStringList tables)
{
    QPointer<VTAPI> self(this);
    // The arguments are captured by value because the function may run later, once a refresh has
    // ended. The pointer is checked for the same reason: the object may be gone by then.
    return authorized([self, body, update_at, tables]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        return self->send(kSyncDb, QStringLiteral("/v2/sync-db"), syncDbQuery(update_at, tables),
                          QJsonDocument(body).toJson(QJsonDocument::Compact));
    });
}

QFuture<QByteArray> VTAPI::requestSyncDBBody(QJsonArray body, qlonglong update_at, QStringList tables, int timeoutMs,
                                             std::shared_ptr<HttpCancel> cancel)
{
    QPointer<VTAPI> self(this);
    return authorizedAs<QByteArray>([self, body, update_at, tables, timeoutMs, cancel]() -> QFuture<QByteArray> {
        const NetworkException cancelled(QNetworkReply::OperationCanceledError, 1, QJsonObject());
        if (!self)
            return failedFuture<QByteArray>(cancelled);
        std::exception_ptr failure;
        // Built through callFor() directly, since send() yields only JSON. The relaying that
        // sendAs() would add is therefore applied by hand below.
        std::optional<AsyncHttpReply::Call> call =
            self->callFor(self->snapshot(), kSyncDb, QStringLiteral("/v2/sync-db"), syncDbQuery(update_at, tables),
                          QJsonDocument(body).toJson(QJsonDocument::Compact), nullptr, &failure);
        if (!call)
            return failedFuture<QByteArray>(failure);
        // Replaces the time-out of the endpoint row. It covers the sync request alone, not a
        // refresh that ran before it.
        call->timeoutMs = timeoutMs;
        call->cancel = cancel;
        return self->relayed(AsyncHttpReply::send<QByteArray>(
            std::move(*call), [](QNetworkReply *reply) { return syncBody(kSyncDb, reply); }));
    });
}

APIFuture VTAPI::requestSendLogs(QJsonArray logs)
{
    QPointer<VTAPI> self(this);
    return authorized([self, logs]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        return self->send(kLogs, QStringLiteral("/v1/logs"), {}, QJsonDocument(logs).toJson(QJsonDocument::Compact));
    });
}

APIFuture VTAPI::requestSyncOff()
{
    QPointer<VTAPI> self(this);
    return authorized([self]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        return self->send(kSyncOff, QStringLiteral("/v1/sync-off"), {}, {});
    });
}

APIFuture VTAPI::requestUpload(QString type, QString filePath)
{
    QPointer<VTAPI> self(this);
    return authorized([self, type, filePath]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        // The file is opened only here, after any refresh, so it is not held open while the call
        // waits.
        return self->uploadNow(type, filePath);
    });
}

APIFuture VTAPI::uploadNow(const QString &type, const QString &filePath)
{
    const QString fileName = QFileInfo(filePath).fileName();
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // The multipart is the file's parent, so deleting it closes and frees the file as well, both
    // on the failure below and in callFor().
    auto *file = new QFile(filePath, multiPart);
    if (!file->open(QIODevice::ReadOnly)) {
        delete multiPart;
        // Shows the name of the file without its directory.
        return failedFuture<QJsonObject>(TextException(tr("Не удалось открыть файл"), fileName));
    }
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" + escapedFileName(fileName) + '"');
    part.setBodyDevice(file);
    multiPart->append(part);
    // The file and the body go with the reply, whatever its outcome.
    return send(kUpload, QStringLiteral("/v1/uploads/") + percentEncoded(type), {}, {}, multiPart);
}

// Needs no token and so never waits for a refresh, but a valid domain must be set, as callFor()
// requires one for every request.
APIFuture VTAPI::requestPing()
{
    return send(kPing, QStringLiteral("/v1/ping"), {}, {});
}

APIFuture VTAPI::resourceNow(const Endpoint &endpoint, const QString &endPoint, const QByteArray &body)
{
    // Split at the first question mark, because setPath() would encode it as part of the path:
    // /orders?page=2 gives the path /v1/orders and the query page=2. The text must begin with a
    // slash and have its values encoded already.
    const qsizetype mark = endPoint.indexOf(QLatin1Char('?'));
    const QString path = mark < 0 ? endPoint : endPoint.left(mark);
    const QString query = mark < 0 ? QString() : endPoint.mid(mark + 1);
    return send(endpoint, QStringLiteral("/v1") + path, query, body);
}

APIFuture VTAPI::requestGet(QString endPoint)
{
    QPointer<VTAPI> self(this);
    return authorized([self, endPoint]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        return self->resourceNow(kGet, endPoint, {});
    });
}

// Sent at most once, as its endpoint row says, so after a lost connection the caller gets the
// failure and decides about a second attempt.
APIFuture VTAPI::requestCreate(QJsonObject body, QString endPoint)
{
    QPointer<VTAPI> self(this);
    return authorized([self, body, endPoint]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        return self->resourceNow(kCreate, endPoint, QJsonDocument(body).toJson(QJsonDocument::Compact));
    });
}

APIFuture VTAPI::requestPatch(QJsonObject body, QString endPoint)
{
    QPointer<VTAPI> self(this);
    return authorized([self, body, endPoint]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        return self->resourceNow(kPatch, endPoint, QJsonDocument(body).toJson(QJsonDocument::Compact));
    });
}

// Names the record in the path alone; the request has no body.
APIFuture VTAPI::requestDelete(QString endPoint)
{
    QPointer<VTAPI> self(this);
    return authorized([self, endPoint]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        return self->resourceNow(kDelete, endPoint, {});
    });
}

// The reply comes back reshaped by clientOrders(), so callers see "orders" and "pagesCount"
// instead of the cloud's own keys.
APIFuture VTAPI::requestClientOrders(int page, QString clientUuid)
{
    QPointer<VTAPI> self(this);
    return authorized([self, page, clientUuid]() -> APIFuture {
        if (!self)
            return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
        // The fixed part goes out as written (the blank in the expand list encoded); the
        // client's uuid is percent-encoded like any value.
        const QString query = QStringLiteral("sort=-created_at&is_deleted=false&expand=")
            + QString(kClientOrdersExpand).replace(QLatin1Char(' '), QLatin1String("%20"))
            + QLatin1Char('&') + QString::fromLatin1(queryItem(QStringLiteral("page"), QString::number(page)))
            + QLatin1Char('&') + QString::fromLatin1(queryItem(QStringLiteral("client_uuid"), clientUuid));
        return self->send(kClientOrders, QStringLiteral("/v1/orders"), query, {}, nullptr, clientOrders);
    });
}

#include "moc_vtapi.cpp"
