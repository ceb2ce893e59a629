#pragma once

#include "services/syncdb/ipointservice.h"
#include "shared/appexception.h"

#include <QJSValue>
#include <QStringList>
#include <QTimer>

#include <optional>

class AppEnv;
class VTAPI;

// Logs the point in to the cloud and keeps AppEnv's isOnline current. A login whose token
// request gets no answer (time-out, refused or failed connection, TLS failure, an unreadable
// reply) is an offline login: logged() is emitted all the same and a token request is sent
// every "check_online_timeout" (at least 1000 ms) until the cloud answers. A refusal of the
// cloud (an HTTP error status or a cloud code) fails the login's future with the cloud's
// message and changes nothing.
//
// A domain text "domain/uuid" is a support login acting as terminal uuid: support mode starts
// once the cloud accepts it and lasts until the removal of the data (stop() and AppEnv::reset()),
// and a refused or unanswered one changes nothing (no offline login).
// The domain must be one DNS label and the uuid must have a terminal uuid's shape (32 hex digits,
// bare or as 8-4-4-4-12 groups); anything else fails at once and sends nothing. The domain goes
// to the cloud in lower case, the uuid as typed. Lives on the main thread.
//
// Signed in from a login (a logged(), whoever emits it) to stop(). stop() signs the point out:
// the online check ends, failed requests are no longer counted and the cloud client forgets its
// tokens, the point's domain and support mode, so nothing goes to the cloud in this terminal's
// name until the next login. The online check asks for a token for the environment's domain.
// A point that refuses it as a terminal it does not know (an offline login of a terminal new to
// its point, after a support session there) gets the terminal's registration request, once a
// login (again after one that got no answer), outside support mode: once the point approves it,
// a check gets the token and the point is online.
class VTApiService : public IPointService
{
    Q_OBJECT
public:
    VTApiService(AppEnv *env, VTAPI *api, QObject *parent = nullptr);

    QFuture<QJsonObject> requestToken(const QString &domain) override;
    QFuture<QJsonObject> requestRegistration(const QString &domain) override;
    QFuture<QJsonObject> requestSyncOff() override;
    // Uploads a consistent copy of point.db (VACUUM INTO a temporary file, removed afterwards).
    QFuture<QJsonObject> requestSendDb() override;
    QFuture<QJsonObject> requestPing() override;
    bool isLogged() const override { return m_logged; }

    // A token of the point `domain` for this terminal itself (its own uuid, no support header),
    // asked on a client that holds no other sign-in, as a start asks: the sign-in page's upload
    // of the held journal (RemoveDbFlow::sendJournalSignedOut) sends the point its unsent
    // changes under it. No login follows (no logged(), no online state, no online check, no
    // registration); stop() forgets it. Fails at once, asking nothing, while a login holds the
    // client or for a malformed domain.
    QFuture<QJsonObject> requestOwnToken(const QString &domain);

    // Why a typed sign-in text is refused before anything is asked (a malformed domain, a
    // support text without a well-formed terminal uuid); nothing when its form is fine.
    static std::optional<TextException> formRefusal(const QString &text);

    void useHttps(bool on) override;
    void ignoreSslErrors(bool on) override;

    // Enters support mode from the parts of "domain/uuid[/...]"; returns the domain part.
    // Called once the cloud has accepted the support login.
    QString useSupportMode(const QStringList &parts);
    // The cloud's warehouse document lists: "writeoff", "invoice" or "inventory".
    QFuture<QJsonObject> requestGet(const QString &kind);
    QFuture<QJsonObject> reqequestClientOrders(int page, const QString &clientUuid);
    static QString warehouseEndpoint(const QString &kind);

    int apiErrorCount() const { return m_apiErrors; }
    bool isCheckingOnline() const { return m_timer.isActive(); }
    int onlineCheckInterval() const { return m_timer.interval(); }

public Q_SLOTS:
    void run() override;
    // Signs out (above); isOnline stays as it is.
    void stop() override;
    void sendDb(QJSValue cb);
    void pingCluster(QJSValue cb);

private Q_SLOTS:
    void checkOnline();
    void increaseApiError();

private:
    struct LoginText {
        QString domain;
        bool support = false;
        QStringList parts;   // of a support text
        QString fingerprint; // of a support text: the terminal to act as
    };
    // Reads a typed text without changing anything; false with the refusal in `refused`.
    bool readLoginText(const QString &text, LoginText *login, QFuture<QJsonObject> *refused) const;
    void startOnlineCheck();
    // The registration request that follows the online check's refusal of an unknown terminal.
    void registerAfterRefusal();

    AppEnv *m_env;
    VTAPI *m_api;
    bool m_logged = false;
    QTimer m_timer;
    int m_apiErrors = 0;
    bool m_checkWaiting = false;
    // Sent (or on its way) for this login.
    bool m_registrationAsked = false;
};
