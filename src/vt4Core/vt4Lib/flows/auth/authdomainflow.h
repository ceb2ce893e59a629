#pragma once

#include "flows/iflow.h"

#include <QString>

class IPointService;
class VTAPIException;

// "auth_domain": logs the terminal in to its point's domain in the cloud. The typed domain is
// taken in lower case from here on (AppEnv::pointDomain): asked, stored and held so.
//
// With a domain already held in the environment it asks for a token for the typed domain: on
// an answer, or on none at all (the point then works offline), it stores the typed domain in
// the `config` row "domain" and holds it in place of the one held before (both without a
// support login's "/<terminal uuid>": a support session lasts the run only), locks the terminal
// uuid, host and domain variables (until a removal of the data lets go of the domain and host)
// and answers [false]. A refusal of the cloud answers its [message, description] and stores
// nothing; a failed `config` write answers the fixed pair of a failed connection.
//
// A point that refuses this terminal's own token with HTTP 403 and none of its codes (it does
// not know the terminal, or has not approved it yet) gets the terminal's registration request,
// as a new terminal sends it, and the flow answers as a registration does. The domain stays
// held and stored, so the next dispatch asks for a token again. Should the point answer 1003
// (it knows the terminal), the token's refusal is the answer. A support login ("domain/uuid")
// refused so registers nobody.
//
// With no domain held it sends a registration request and answers
// ["Запрос на регистрацию отправлен"], or [message] of a refusal. A terminal the cloud already
// knows (code 1003) takes the domain (the part before any "/") and logs in within the same
// dispatch, once: a dispatch sends at most one registration request.
//
// point.db holds the data of one point, the one its `config` row "domain" names. A sign-in to
// another point (a support sign-in included) asks nothing of any cloud and answers
// ["Терминал хранит данные точки «<held>»", description], the data and the row left as they
// are, unless the argument "remove_data" is true (the operator confirmed their removal): the
// data are then removed as "remove_db" removes them (its failure is the answer), and the sign-in
// goes on as a first one, by the registration request.
class AuthDomainFlow : public IFlow
{
public:
    AuthDomainFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

    // The point whose data point.db holds when the typed sign-in text names another one; empty
    // when it holds none, holds that one, or the text's form is refused (a malformed domain, a
    // support text without a well-formed terminal uuid: refused later as such, nothing removed).
    // On the calling thread's own connection; throws DBException when the row cannot be read.
    static QString heldPointOtherThan(const QString &typed);

private:
    // mayRegister: a refusal of this terminal may still send its registration request (once a
    // press).
    QFuture<QList<QJSValue>> login(bool mayRegister);
    QList<QJSValue> signedIn();
    QFuture<QList<QJSValue>> registerAfterRefusal(const VTAPIException &tokenRefusal);
    QFuture<QList<QJSValue>> registration();

    QString m_domain;
    bool m_removeHeldData;
    IPointService *m_pointService;
    // The removal of another point's data needs every service.
    AppServices m_services;
};
