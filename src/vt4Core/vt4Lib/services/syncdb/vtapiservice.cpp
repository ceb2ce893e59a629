#include "vtapiservice.h"

#include "appenv.h"
#include "kktPrintingShared/futurechain.h"
#include "models/syncmodel.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/vtapi.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

constexpr int MinimumCheckIntervalMs = 1000;

TextException domainError()
{
    return TextException(QObject::tr("Некорректный домен"),
                         QObject::tr("Домен может содержать только латинские буквы, цифры и дефис, не длиннее 63 символов"));
}

TextException supportTerminalError()
{
    return TextException(QObject::tr("Не указан терминал"),
                         QObject::tr("После «/» укажите uuid терминала, от имени которого работает поддержка"));
}

TextException supportTerminalShapeError()
{
    return TextException(QObject::tr("Некорректный uuid терминала"),
                         QObject::tr("После «/» укажите uuid терминала, от имени которого работает поддержка"));
}

// A terminal's uuid as terminals have it: 32 hexadecimal digits (a machine id), bare or in the
// 8-4-4-4-12 groups of a GUID.
bool hasTerminalUuidShape(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral(
        "^(?:[0-9A-Fa-f]{32}|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})$"));
    return shape.match(text).hasMatch();
}

} // namespace

VTApiService::VTApiService(AppEnv *env, VTAPI *api, QObject *parent)
    : IPointService(parent), m_env(env), m_api(api)
{
    connect(&m_timer, &QTimer::timeout, this, &VTApiService::checkOnline);
    // A login of another kind (the QR login) announces itself through this signal as well.
    connect(this, &IPointService::logged, this, [this] { m_logged = true; });
    m_api->setVersion(m_env->version.get(), m_env->versionCode.get());
    m_api->setAppName(m_env->shortAppName.get(), m_env->longAppName.get());
    connect(m_api, &VTAPI::errorRequest, this, &VTApiService::increaseApiError);
    connect(&m_env->host, &PrivateEnvVariable::changed, &m_env->host,
            [this] { m_api->setHost(m_env->host.get()); }, Qt::DirectConnection);
    connect(&m_env->useHttps, &PrivateEnvVariable::changed, &m_env->useHttps,
            [this] { m_api->useHttps(m_env->useHttps.get()); }, Qt::DirectConnection);
    connect(&m_env->ignoreSslError, &PrivateEnvVariable::changed, &m_env->ignoreSslError,
            [this] { m_api->useIgnoreSslError(m_env->ignoreSslError.get()); }, Qt::DirectConnection);
}

void VTApiService::run() {}

void VTApiService::stop()
{
    m_logged = false;
    m_registrationAsked = false;
    m_timer.stop();
    m_apiErrors = 0;
    m_api->signOut();
}

void VTApiService::useHttps(bool on)
{
    m_api->useHttps(on);
}

void VTApiService::ignoreSslErrors(bool on)
{
    m_api->useIgnoreSslError(on);
}

QString VTApiService::useSupportMode(const QStringList &parts)
{
    const QString domain = parts.value(0);
    m_env->isSupportMode.set(true);
    m_api->useSupportMode();
    if (!m_env->terminalUuid.isLocked())
        m_env->terminalUuid.set(parts.value(1));
    m_env->syncModel->setReadOnly(true);
    return domain;
}

std::optional<TextException> VTApiService::formRefusal(const QString &text)
{
    if (!text.contains(QLatin1Char('/'))) {
        if (!VTAPI::isValidDomain(text))
            return domainError();
        return std::nullopt;
    }
    const QStringList parts = text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (!VTAPI::isValidDomain(AppEnv::pointDomain(parts.value(0))))
        return domainError();
    // Checked here, before anything changes: an empty uuid would leave the journal read-only
    // for the rest of the run with nothing gained.
    if (parts.value(1).isEmpty())
        return supportTerminalError();
    // A typo the cloud's support login happens to accept would act as no terminal at all, with
    // the journal off for the rest of the run.
    if (!hasTerminalUuidShape(parts.value(1)))
        return supportTerminalShapeError();
    return std::nullopt;
}

bool VTApiService::readLoginText(const QString &text, LoginText *login, QFuture<QJsonObject> *refused) const
{
    if (const std::optional<TextException> refusal = formRefusal(text)) {
        *refused = failedFuture<QJsonObject>(*refusal);
        return false;
    }
    if (!text.contains(QLatin1Char('/'))) {
        login->domain = AppEnv::pointDomain(text);
        return true;
    }
    login->parts = text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    login->domain = AppEnv::pointDomain(login->parts.value(0));
    login->support = true;
    // A locked uuid stays what it is, support mode or not.
    login->fingerprint = m_env->terminalUuid.isLocked() ? m_env->terminalUuid.get() : login->parts.value(1);
    return true;
}

QFuture<QJsonObject> VTApiService::requestToken(const QString &text)
{
    LoginText login;
    QFuture<QJsonObject> refused;
    if (!readLoginText(text, &login, &refused))
        return refused;
    QPointer<VTApiService> self(this);
    auto accepted = [self](const QJsonObject &reply) {
        if (!self)
            return reply;
        if (reply.value(QStringLiteral("is_outdated")) == QJsonValue(true)) {
            Q_EMIT self->error(tr("У вас устаревшая версия программы"),
                               tr("Ваша версия устарела и скоро перестанет работать. Обновите программу"));
        }
        self->m_env->isOnline.set(true);
        self->m_logged = true;
        Q_EMIT self->logged();
        return reply;
    };
    if (login.support) {
        // Support mode starts only once the cloud has let support in; a refused or unanswered
        // support login leaves this terminal as it was, journal included.
        return gated(m_api->requestSupportToken(login.domain, login.fingerprint))
            .then(qApp, [self, accepted, parts = login.parts](const QJsonObject &reply) {
                if (self)
                    self->useSupportMode(parts);
                return accepted(reply);
            });
    }
    return gated(m_api->requestToken(login.domain, m_env->terminalUuid.get()))
        .then(qApp, accepted)
        .onFailed(qApp, [self](const AppException &error) -> QJsonObject {
            // The cloud answered and said no: the operator sees its reason, nothing else moves.
            const auto *cloud = dynamic_cast<const VTAPIException *>(&error);
            if (cloud && cloud->isRefusal())
                error.raise();
            if (self) {
                self->m_env->isOnline.set(false);
                self->m_logged = true;
                Q_EMIT self->logged();
                Q_EMIT self->error(tr("Не удалось подключиться к серверу"), tr("Работа в режиме онлайн невозможна"));
                self->startOnlineCheck();
            }
            return QJsonObject();
        });
}

QFuture<QJsonObject> VTApiService::requestOwnToken(const QString &domain)
{
    // A login's client names its own point; a token of another one would send there what the
    // login's services send. Never shown: only the upload of the held journal asks, and only
    // without a login.
    if (m_logged)
        return failedFuture<QJsonObject>(TextException(QStringLiteral("a login holds the client"), QString()));
    if (!VTAPI::isValidDomain(domain))
        return failedFuture<QJsonObject>(domainError());
    // Nothing of an earlier sign-in goes with it: no support mode, no token of another point,
    // no late reply to a request sent before.
    m_api->signOut();
    const QString own = m_env->ownTerminalUuid();
    return m_api->requestToken(domain, own.isEmpty() ? m_env->terminalUuid.get() : own);
}

QFuture<QJsonObject> VTApiService::requestRegistration(const QString &text)
{
    LoginText login;
    QFuture<QJsonObject> refused;
    if (!readLoginText(text, &login, &refused))
        return refused;
    if (login.support)
        return m_api->requestSupportRegistration(login.domain, login.fingerprint);
    return m_api->requestRegistration(login.domain, m_env->terminalUuid.get());
}

void VTApiService::startOnlineCheck()
{
    m_timer.start(qMax(MinimumCheckIntervalMs, m_env->terminalConfig.get().check_online_timeout));
}

void VTApiService::checkOnline()
{
    // One check at a time: a slow cloud must not collect a queue of token requests.
    if (m_checkWaiting)
        return;
    m_checkWaiting = true;
    QPointer<VTApiService> self(this);
    gated(m_api->requestToken(m_env->domain.get(), m_env->terminalUuid.get()))
        .then(qApp,
              [self](const QJsonObject &) {
                  if (!self)
                      return;
                  self->m_checkWaiting = false;
                  // Signed out while the check was on its way: the answer belongs to no login.
                  if (!self->m_logged)
                      return;
                  self->m_apiErrors = 0;
                  self->m_timer.stop();
                  self->m_env->isOnline.set(true);
              })
        .onFailed(qApp, [self](const AppException &error) {
            if (!self)
                return;
            self->m_checkWaiting = false;
            const auto *cloud = dynamic_cast<const VTAPIException *>(&error);
            if (cloud && cloud->isUnknownTerminal())
                self->registerAfterRefusal();
        })
        .onFailed(qApp, [self] {
            if (self)
                self->m_checkWaiting = false;
        });
}

void VTApiService::registerAfterRefusal()
{
    // A support session acts as a terminal the point must know already: it registers nobody.
    const QString domain = m_env->domain.get();
    if (!m_logged || m_registrationAsked || m_env->isSupportMode.get() || domain.isEmpty())
        return;
    m_registrationAsked = true;
    QPointer<VTApiService> self(this);
    gated(m_api->requestRegistration(domain, m_env->terminalUuid.get()))
        .then(qApp,
              [](const QJsonObject &) {
                  LOG_INFO(QStringLiteral("[VTAPI] op=registration status=sent msg=the point does not know this terminal"));
              })
        .onFailed(qApp, [self](const AppException &error) {
            // The point's answer (asked before, say) stands; none at all is asked again at the
            // next refusal.
            const auto *cloud = dynamic_cast<const VTAPIException *>(&error);
            if (self && !(cloud && cloud->isRefusal()))
                self->m_registrationAsked = false;
        });
}

void VTApiService::increaseApiError()
{
    // What fails after a sign-out (the removal's sync-off, say) counts toward no login.
    if (!m_logged)
        return;
    ++m_apiErrors;
    if (m_apiErrors >= m_env->terminalConfig.get().max_api_error) {
        m_env->isOnline.set(false);
        startOnlineCheck();
    }
}

QFuture<QJsonObject> VTApiService::requestSendDb()
{
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid())
        return failedFuture<QJsonObject>(TextException(tr("Не удалось открыть файл"), QStringLiteral("point.db")));
    const QString copy = folder->filePath(QStringLiteral("point.db"));
    QPointer<VTAPI> api(m_api);
    // A consistent copy, taken on a pool thread's own connection while the program goes on.
    const QFuture<void> copied = QtConcurrent::run([copy] {
        QSqlQuery query(ThreadStorage::instance()->database());
        if (!query.prepare(QStringLiteral("VACUUM INTO ?")))
            throw DBException(query.lastError());
        query.addBindValue(copy);
        if (!query.exec())
            throw DBException(query.lastError());
    });
    return unwrapped(gated(copied).then([api, copy]() -> QFuture<QJsonObject> {
               if (!api)
                   return failedFuture<QJsonObject>(NetworkException(QNetworkReply::OperationCanceledError, 1, QJsonObject()));
               return api->requestUpload(QStringLiteral("db"), copy);
           }))
        .then([folder](QFuture<QJsonObject> upload) {
            // The copy goes with the last holder of the folder, whatever the outcome.
            return upload.result();
        });
}

QFuture<QJsonObject> VTApiService::requestPing()
{
    return m_api->requestPing();
}

QFuture<QJsonObject> VTApiService::requestSyncOff()
{
    return m_api->requestSyncOff();
}

QString VTApiService::warehouseEndpoint(const QString &kind)
{
    if (kind == QLatin1String("writeoff"))
        return QStringLiteral("/warehouse/writeoffs?expand=createdBy,warehouseWriteoffItems&is_deleted=false&per_page=100");
    if (kind == QLatin1String("invoice"))
        return QStringLiteral("/warehouse/invoices?expand=createdBy,warehouseInvoiceItems&is_deleted=false&per_page=100");
    if (kind == QLatin1String("inventory"))
        return QStringLiteral("/warehouse/inventories?expand=createdBy,warehouseInventoryItems&is_deleted=false&per_page=100");
    return QString();
}

QFuture<QJsonObject> VTApiService::requestGet(const QString &kind)
{
    return m_api->requestGet(warehouseEndpoint(kind));
}

QFuture<QJsonObject> VTApiService::reqequestClientOrders(int page, const QString &clientUuid)
{
    return m_api->requestClientOrders(page, clientUuid);
}

void VTApiService::sendDb(QJSValue cb)
{
    gated(requestSendDb())
        .then(qApp, [cb](const QJsonObject &) mutable { cb.call(); })
        .onFailed(qApp, [cb](const AppException &error) mutable { cb.call({error.message(), error.description()}); });
}

void VTApiService::pingCluster(QJSValue cb)
{
    gated(requestPing())
        .then(qApp,
              [cb](const QJsonObject &reply) mutable {
                  cb.call({false, reply.value(QStringLiteral("ping")).toInt(0)});
              })
        .onFailed(qApp, [cb](const AppException &error) mutable { cb.call({error.message(), error.description()}); });
}

#include "moc_vtapiservice.cpp"
