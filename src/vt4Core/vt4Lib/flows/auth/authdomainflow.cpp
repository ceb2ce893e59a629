#include "flows/auth/authdomainflow.h"

#include "appenv.h"
#include "flows/auth/removedbflow.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "kktPrintingShared/futurechain.h"
#include "repos/envrepo.h"
#include "services/syncdb/vtapi.h"
#include "services/syncdb/vtapiservice.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "shared/logger.h"

#include <QObject>
#include <QPromise>

#include <memory>

VT_REGISTER_FLOW("auth_domain", AuthDomainFlow)

namespace {

// The cloud's own codes for a terminal uuid it has registered already.
constexpr int kAlreadyRegistered = 1003;
constexpr int kAlsoRegistered = 1008;

QList<QJSValue> connectionFailure()
{
    return FlowResult::failure(QObject::tr("Не удалось подключиться к серверу."),
                               QObject::tr("Работа в режиме онлайн невозможна."));
}

// "[FLOW][AUTHDOMAIN] status=error msg=..." without the description.
FlowFailure failure(bool answerDescription)
{
    FlowFailure f = VT_FLOW_FAILURE("AUTHDOMAIN", 3);
    f.logDescription = false;
    f.answerDescription = answerDescription;
    return f;
}

using Promise = std::shared_ptr<QPromise<QList<QJSValue>>>;

void settle(const Promise &promise, const QList<QJSValue> &answer)
{
    promise->addResult(answer);
    promise->finish();
}

QList<QJSValue> registrationSent()
{
    return FlowResult::failure(QObject::tr("Запрос на регистрацию отправлен"));
}

// The point answered a token request of this terminal as one it does not know (or has not
// approved yet).
const VTAPIException *terminalRefusal(const AppException &e)
{
    const auto *cloud = dynamic_cast<const VTAPIException *>(&e);
    return cloud && cloud->isUnknownTerminal() ? cloud : nullptr;
}

TextException otherPointHeld(const QString &held, const QString &typed)
{
    return TextException(QObject::tr("Терминал хранит данные точки «%1»").arg(held),
                         QObject::tr("Вход в «%1» возможен только после их удаления").arg(typed));
}

} // namespace

AuthDomainFlow::AuthDomainFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("auth_domain_flow"))
    , m_domain(AppEnv::pointDomain(this->args.value(QStringLiteral("domain")).toString()))
    , m_removeHeldData(this->args.value(QStringLiteral("remove_data")).toBool(false))
    , m_pointService(services.pointService)
    , m_services(services)
{
}

QString AuthDomainFlow::heldPointOtherThan(const QString &typed)
{
    // A text refused for its form is refused as such, before any removal is offered.
    if (VTApiService::formRefusal(typed))
        return QString();
    const QString point = AppEnv::domainOf(typed);
    // Stored by every sign-in, support ones included, and gone only with the data.
    const QString held = AppEnv::domainOf(ENVRepo::selectENV(QStringLiteral("domain")));
    return held.isEmpty() || held == point ? QString() : held;
}

QFuture<QList<QJSValue>> AuthDomainFlow::run()
{
    if (!m_pointService)
        return FlowBody::ready(connectionFailure());
    // Another point's sign-in on these data would show them under that point and send their
    // changes to its cloud, whatever came before (a support session, a refused sign-in).
    QString held;
    try {
        held = heldPointOtherThan(m_domain);
    } catch (const AppException &e) {
        return FlowBody::ready(failure(true).answer(e));
    }
    if (held.isEmpty())
        return env->domain.get().isEmpty() ? registration() : login(true);
    if (!m_removeHeldData)
        return FlowBody::ready(failure(true).answer(otherPointHeld(held, AppEnv::domainOf(m_domain))));

    Logger::debugInfo(QStringLiteral("[FLOW][AUTHDOMAIN] op=remove-held-data held=") + FlowLog::quoted(held)
                          + QStringLiteral(" domain=") + FlowLog::quoted(AppEnv::domainOf(m_domain)),
                      extractFileName(__FILE__), "run", __LINE__, 1);
    RemoveDbFlow removal(env, m_services, QJsonObject());
    const FlowResult removed = removal.run().result();
    if (removed.isFailure())
        return FlowBody::ready(removed);
    // A first sign-in from here, whatever the environment still holds: its reset may wait for
    // its own thread.
    return registration();
}

QFuture<QList<QJSValue>> AuthDomainFlow::login(bool mayRegister)
{
    auto promise = std::make_shared<QPromise<QList<QJSValue>>>();
    promise->start();
    QFuture<QList<QJSValue>> answer = promise->future();
    // The continuations run where the point service finishes its answer (the main thread).
    gated(m_pointService->requestToken(m_domain))
        .then(QtFuture::Launch::Sync, [this, promise](const QJsonObject &) { settle(promise, signedIn()); })
        .onFailed([this, promise, mayRegister](const AppException &e) {
            // A point that does not know this terminal takes it as any new terminal: by its
            // registration request. A support sign-in acts as a terminal the point must know
            // already, so it registers nobody from here.
            const VTAPIException *refusal = terminalRefusal(e);
            if (mayRegister && refusal && !m_domain.contains(QLatin1Char('/'))) {
                gated(registerAfterRefusal(*refusal))
                    .then(QtFuture::Launch::Sync, [promise](const QList<QJSValue> &result) { settle(promise, result); });
                return;
            }
            // The cloud refused (or the domain text was refused before asking it).
            settle(promise, failure(true).answer(e));
        })
        .onFailed([promise] { settle(promise, connectionFailure()); });
    return answer;
}

QList<QJSValue> AuthDomainFlow::signedIn()
{
    try {
        // The point alone: a support session acts as another terminal for this run only, and
        // the next start signs in as this terminal again.
        ENVRepo::insertENV(QStringLiteral("domain"), AppEnv::domainOf(m_domain));
    } catch (const AppException &) {
        return connectionFailure();
    }
    // The point signed in to, not one held from before: the broker's topics and the other
    // terminals' handshake name it.
    if (!env->domain.isLocked())
        env->domain.set(AppEnv::domainOf(m_domain));
    env->terminalUuid.lock();
    env->host.lock();
    env->domain.lock();
    return QList<QJSValue>{QJSValue(false)};
}

QFuture<QList<QJSValue>> AuthDomainFlow::registerAfterRefusal(const VTAPIException &tokenRefusal)
{
    auto promise = std::make_shared<QPromise<QList<QJSValue>>>();
    promise->start();
    QFuture<QList<QJSValue>> answer = promise->future();
    gated(m_pointService->requestRegistration(m_domain))
        .then(QtFuture::Launch::Sync, [promise](const QJsonObject &) { settle(promise, registrationSent()); })
        .onFailed([promise, tokenRefusal](const VTAPIException &e) {
            // The point says it knows the terminal after all: its refusal of the token stands,
            // and this press asks nothing more.
            if (e.code() == kAlreadyRegistered || e.code() == kAlsoRegistered)
                settle(promise, failure(true).answer(tokenRefusal));
            else
                settle(promise, failure(false).answer(e));
        })
        .onFailed([promise](const AppException &e) { settle(promise, failure(false).answer(e)); })
        .onFailed([promise] { settle(promise, connectionFailure()); });
    return answer;
}

QFuture<QList<QJSValue>> AuthDomainFlow::registration()
{
    auto promise = std::make_shared<QPromise<QList<QJSValue>>>();
    promise->start();
    QFuture<QList<QJSValue>> answer = promise->future();
    gated(m_pointService->requestRegistration(m_domain))
        .then(QtFuture::Launch::Sync, [promise](const QJsonObject &) { settle(promise, registrationSent()); })
        .onFailed([this, promise](const VTAPIException &e) {
            // Already registered: log in at once, once, and never with an empty domain (the
            // login would store nothing usable).
            if (e.code() != kAlreadyRegistered || m_domain.isEmpty()) {
                settle(promise, failure(false).answer(e));
                return;
            }
            // The point's domain without a support login's terminal: the online check, the
            // broker's topics and the other terminals take it as the point's name.
            if (!env->domain.isLocked())
                env->domain.set(AppEnv::domainOf(m_domain));
            // This press has registered already: a refused token ends it.
            gated(login(false)).then(QtFuture::Launch::Sync, [promise](const QList<QJSValue> &result) { settle(promise, result); });
        })
        .onFailed([promise](const AppException &e) { settle(promise, failure(false).answer(e)); })
        .onFailed([promise] {
            promise->setException(std::current_exception());
            promise->finish();
        });
    return answer;
}
