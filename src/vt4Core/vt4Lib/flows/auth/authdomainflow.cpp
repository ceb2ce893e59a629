#include "flows/auth/authdomainflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "kktPrintingShared/futurechain.h"
#include "repos/envrepo.h"
#include "services/syncdb/vtapiservice.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"

#include <QObject>
#include <QPromise>

#include <memory>

VT_REGISTER_FLOW("auth_domain", AuthDomainFlow)

namespace {

// The cloud's own code for a terminal uuid it has registered already.
constexpr int kAlreadyRegistered = 1003;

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

} // namespace

AuthDomainFlow::AuthDomainFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("auth_domain_flow"))
    , m_domain(AppEnv::pointDomain(this->args.value(QStringLiteral("domain")).toString()))
    , m_pointService(services.pointService)
{
}

QFuture<QList<QJSValue>> AuthDomainFlow::run()
{
    if (!m_pointService)
        return FlowBody::ready(connectionFailure());
    return env->domain.get().isEmpty() ? registration() : login();
}

QFuture<QList<QJSValue>> AuthDomainFlow::login()
{
    // The continuations run where the point service finishes its answer (the main thread).
    return gated(m_pointService->requestToken(m_domain))
        .then(QtFuture::Launch::Sync,
              [this](const QJsonObject &) {
                  try {
                      // The point alone: a support session acts as another terminal for this
                      // run only, and the next start signs in as this terminal again.
                      ENVRepo::insertENV(QStringLiteral("domain"), AppEnv::domainOf(m_domain));
                  } catch (const AppException &) {
                      return connectionFailure();
                  }
                  // The point signed in to, not one held from before: the broker's topics and
                  // the other terminals' handshake name it.
                  if (!env->domain.isLocked())
                      env->domain.set(AppEnv::domainOf(m_domain));
                  env->terminalUuid.lock();
                  env->host.lock();
                  env->domain.lock();
                  return QList<QJSValue>{QJSValue(false)};
              })
        .onFailed([](const AppException &e) {
            // The cloud refused (or the domain text was refused before asking it).
            return failure(true).answer(e);
        })
        .onFailed([] { return connectionFailure(); });
}

QFuture<QList<QJSValue>> AuthDomainFlow::registration()
{
    auto promise = std::make_shared<QPromise<QList<QJSValue>>>();
    promise->start();
    QFuture<QList<QJSValue>> answer = promise->future();
    gated(m_pointService->requestRegistration(m_domain))
        .then(QtFuture::Launch::Sync,
              [promise](const QJsonObject &) {
                  settle(promise, FlowResult::failure(QObject::tr("Запрос на регистрацию отправлен")));
              })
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
            gated(login()).then(QtFuture::Launch::Sync, [promise](const QList<QJSValue> &result) { settle(promise, result); });
        })
        .onFailed([promise](const AppException &e) { settle(promise, failure(false).answer(e)); })
        .onFailed([promise] {
            promise->setException(std::current_exception());
            promise->finish();
        });
    return answer;
}
