#pragma once

#include "services/syncdb/asynchttpreply.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QHttpMultiPart;
class QNetworkReply;
class QUrl;

// The result of every cloud request: one JSON object, or an AppException (usually
// VTAPIException or NetworkException).
using APIFuture = QFuture<QJsonObject>;

// The HTTP client of the cloud back office. Every request slot returns at once and may be
// called from any thread; requests leave from, and replies are decoded on, the main thread
// (AsyncHttpReply). Settings and tokens are read and written under one lock.
//
// Authorized requests refresh the tokens first when their expiry has passed. One refresh
// runs at a time and is shared by every call that finds the tokens expired meanwhile; a call
// refreshes at most once and then goes out with the token it has.
//
// Success is an HTTP 2xx. Replies the caller reads (token, refresh, sync-db, get, client
// orders) must be JSON objects, otherwise NetworkException 5002; replies that only acknowledge
// succeed on any 2xx. Secrets (tokens, the Authorization header, the terminal uuid) are never
// logged.
class VTAPI : public QObject
{
    Q_OBJECT
public:
    static constexpr int TokenTimeoutMs = 10000;
    static constexpr int RequestTimeoutMs = 30000;
    static constexpr qint64 SyncReplyLimit = qint64(256) << 20;
    static constexpr qint64 ReplyLimit = qint64(32) << 20;

    explicit VTAPI(QObject *parent = nullptr);
    ~VTAPI() override;

    void useHttps(bool on);
    void useIgnoreSslError(bool on);
    void setVersion(const QString &versionName, const QString &versionCode);
    // Host name or address, with an optional port ("127.0.0.1:8080").
    void setHost(const QString &host);
    void setWindowSize(double width, double height, double dpi, int orientation);
    void setAppName(const QString &shortName, const QString &longName);
    void useSupportMode();

    QString scheme() const;
    QString host() const;
    QString domain() const;
    bool isSupportMode() const;
    bool ignoresSslErrors() const;
    // Unix seconds after which authorized requests refresh first; none before the first token.
    std::optional<qint64> expiry() const;
    // A token or refresh reply has given an access token.
    bool hasAccessToken() const;
    // Finishes once an access token is held (at once when one is); fails with
    // OperationCanceledError when the client goes first. Callable from any thread.
    QFuture<void> accessTokenReady();
    // Forgets the sign-in: the tokens, the point's domain and support mode go, a token or refresh
    // reply to a request sent before is not kept, and an authorized request that waits for a
    // refresh fails instead of going out (OperationCanceledError). Until a registration or token
    // request names a domain again, a request fails at once ("Некорректный домен") and sends
    // nothing. The next token request signs in again, without the support header unless it is a
    // support one.
    void signOut();

    // Unix seconds; the system clock unless a test sets another.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    // One DNS label: [A-Za-z0-9-]{1,63}.
    static bool isValidDomain(const QString &domain);
    // The build's cloud host, used until setHost.
    static QString defaultHost();
    // collection + "/" + the key percent-encoded, for REST paths ("/orders", "a/b" -> "/orders/a%2Fb").
    static QString resourcePath(const QString &collection, const QString &key);

public Q_SLOTS:
    APIFuture requestRegistration(QString domain, QString fingerprint);
    APIFuture requestToken(QString domain, QString fingerprint);
    APIFuture requestRefresh();
    APIFuture requestSyncDB(QJsonArray body, qlonglong update_at, QStringList tables = QStringList());
    APIFuture requestSendLogs(QJsonArray logs);
    APIFuture requestSyncOff();
    APIFuture requestUpload(QString type, QString filePath);
    APIFuture requestPing();
    APIFuture requestGet(QString endPoint);
    APIFuture requestCreate(QJsonObject body, QString endPoint);
    APIFuture requestPatch(QJsonObject body, QString endPoint);
    APIFuture requestDelete(QString endPoint);
    APIFuture requestClientOrders(int page, QString clientUuid);

public:
    // The token request of a support login, acting as the terminal `fingerprint`, with the
    // support header. The client changes only when the cloud accepts: then it takes the
    // domain, the tokens and support mode together.
    APIFuture requestSupportToken(QString domain, QString fingerprint);
    // A registration request with the support header; changes nothing of the client.
    APIFuture requestSupportRegistration(QString domain, QString fingerprint);
    // The sync-db request of requestSyncDB with a time-out of its own, for an answer too large to
    // be held decoded: the value is the answer's body as it came (gzip when the answer says so,
    // else JSON text), which the caller reads piece by piece; its failures are requestSyncDB's.
    // `cancel` ends the request (HttpCancel), also while it waits for a refresh.
    QFuture<QByteArray> requestSyncDBBody(QJsonArray body, qlonglong update_at, QStringList tables, int timeoutMs,
                                          std::shared_ptr<HttpCancel> cancel = {});

Q_SIGNALS:
    // One failed authorized request (transport or cloud failure); log uploads and requests this
    // side cancelled never emit it.
    void errorRequest();

public:
    struct Endpoint;

private:
    struct Settings {
        bool ignoreSsl = false;
        QString scheme = QStringLiteral("https");
        QString host;
        QString domain;
        QString accessToken;
        QString refreshToken;
        std::optional<qint64> expiry;
        QString versionName = QStringLiteral("0.0.1");
        QString versionCode = QStringLiteral("1");
        QString shortAppName = QStringLiteral("tr");
        QString longAppName = QStringLiteral("terminal");
        double screenWidth = 0;
        double screenHeight = 0;
        double screenDpi = 0;
        int screenOrientation = 0;
        bool supportMode = false;
        // Counts sign-outs: tokens asked for before one are not kept after it.
        quint64 signOuts = 0;
    };

    Settings snapshot() const;
    qint64 now() const;
    bool tokensExpired() const;
    bool setDomain(const QString &domain);
    quint64 signOuts() const;
    // Kept only when no sign-out came after `askedUnder`. `alsoSet` changes more settings under
    // the same lock, so no request sees half of it.
    void storeTokens(const QJsonObject &reply, quint64 askedUnder, const std::function<void(Settings &)> &alsoSet = {});

    APIFuture authorized(std::function<APIFuture()> send);
    template <typename T>
    QFuture<T> authorizedAs(std::function<QFuture<T>()> send);
    QFuture<void> sharedRefresh();
    void finishRefresh(std::exception_ptr error);

    APIFuture send(const Endpoint &endpoint, const QString &path, const QString &query, const QByteArray &body,
                   QHttpMultiPart *multiPart = nullptr, std::function<QJsonObject(QJsonObject)> reshape = {});
    // The same with the given settings in place of the current ones.
    APIFuture sendAs(const Settings &s, const Endpoint &endpoint, const QString &path, const QString &query,
                     const QByteArray &body, QHttpMultiPart *multiPart, std::function<QJsonObject(QJsonObject)> reshape);
    // The call of one request with the given settings, or nullopt with the failure that keeps
    // it from going out (a multipart body is then deleted).
    std::optional<AsyncHttpReply::Call> callFor(const Settings &s, const Endpoint &endpoint, const QString &path,
                                                const QString &query, const QByteArray &body,
                                                QHttpMultiPart *multiPart, std::exception_ptr *failure);
    // The future, with errorRequest() emitted once on a transport or cloud failure.
    template <typename T>
    QFuture<T> relayed(QFuture<T> future);
    static QByteArray tokenBody(const QString &fingerprint);
    APIFuture uploadNow(const QString &type, const QString &filePath);
    APIFuture resourceNow(const Endpoint &endpoint, const QString &endPoint, const QByteArray &body);
    void warnPlainHttp(const QString &host);

    mutable QMutex m_lock;
    Settings m_settings;
    Clock m_clock;
    bool m_refreshRunning = false;
    QList<std::shared_ptr<QPromise<void>>> m_refreshWaiters;
    QList<std::shared_ptr<QPromise<void>>> m_tokenWaiters;
    QString m_warnedHost;
};
