/*
 * Answers permission questions about the signed-in user by turning a name into a position and
 * reading the letter there in the user's access text. The plain checks answer on the spot. Both
 * forms of can() test the name, then the text, then the letter, and park a request that needs a
 * PIN in m_pending, the one slot they share. It leaves that slot by a grant in pinCodeAccess(), by
 * reject(), by a later can() or with the service.
 */
#include "useraccessservice.h"

#include "appenv.h"
#include "kktPrintingShared/futurechain.h"
#include "models/usermodel.h"
#include "shared/appexception.h"
#include "shared/logger.h"

#include <QDebug>
#include <QPromise>

namespace {

const char *const kFile = extractFileName(__FILE__);

// "fixed" followed directly by the value: a text in double quotes (QDebug's escaping), a
// number in decimal.
template <typename... Values>
void logLine(int level, const char *function, int line, const char *fixed, const Values &...values)
{
    QString text;
    {
        QDebug stream(&text);
        // nospace() keeps QDebug from putting a blank after the fixed part, so an unknown action
        // foo is logged as action="foo".
        stream.nospace() << fixed;
        (stream << ... << values);
    }
    Logger::debugInfo(text, kFile, function, line, level);
}

bool hasNumber(const QHash<QString, int> &table, int number)
{
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value() == number)
            return true;
    }
    return false;
}

} // namespace

UserAccessService::UserAccessService(AppEnv *env, QObject *parent)
    : IService(parent)
    , m_env(env)
    , m_users(&env->userModel)
{
    // The values are positions in the access text; the two tables together use each position from
    // 0 to 22 once. A changed value makes the name read another letter. A number of one table is
    // unknown to the other's check: accessTo(3) is false whatever the letter.
    m_views.insert(QStringLiteral("view_stats_shifts"), 3);
    m_views.insert(QStringLiteral("view_other_personal_shift"), 4);
    m_views.insert(QStringLiteral("view_other_receipt"), 5);
    m_views.insert(QStringLiteral("view_transaction"), 14);
    m_views.insert(QStringLiteral("view_warehouse_reports"), 22);

    m_actions.insert(QStringLiteral("open_shift"), 0);
    m_actions.insert(QStringLiteral("close_shift"), 1);
    m_actions.insert(QStringLiteral("open_personal_shift"), 2);
    m_actions.insert(QStringLiteral("remove_db"), 6);
    m_actions.insert(QStringLiteral("exit_from_app"), 7);
    m_actions.insert(QStringLiteral("create_order"), 8);
    m_actions.insert(QStringLiteral("edit_order"), 9);
    m_actions.insert(QStringLiteral("remove_order"), 10);
    m_actions.insert(QStringLiteral("payment_order"), 11);
    m_actions.insert(QStringLiteral("interaction_with_devices"), 12);
    m_actions.insert(QStringLiteral("order_dangerous_operation"), 15);
    m_actions.insert(QStringLiteral("create_transaction"), 13);
    m_actions.insert(QStringLiteral("return_order"), 16);
    m_actions.insert(QStringLiteral("edit_openned_keg"), 17);
    m_actions.insert(QStringLiteral("edit_menu"), 18);
    m_actions.insert(QStringLiteral("crud_invoice"), 19);
    m_actions.insert(QStringLiteral("crud_writeoff"), 20);
    m_actions.insert(QStringLiteral("crud_inventory"), 21);
}

UserAccessService::~UserAccessService() = default;

QString UserAccessService::currentAccess() const
{
    return m_env->user.get().access;
}

// --- Plain checks ---------------------------------------------------------------------------

bool UserAccessService::accessTo(const QString &name) const
{
    const auto found = m_actions.constFind(name);
    if (found == m_actions.constEnd()) {
        logLine(3, "accessTo", __LINE__, "[USERACCESS] op=check status=unknown action=", name);
        return false;
    }
    return accessTo(found.value());
}

bool UserAccessService::accessTo(int number) const
{
    // Registered numbers alone pass, which also keeps a negative number away from access.at(): the
    // size test below checks just the upper end.
    if (!hasNumber(m_actions, number)) {
        logLine(3, "accessTo", __LINE__, "[USERACCESS] op=check status=unknown action=", number);
        return false;
    }
    const QString access = currentAccess();
    // "i" counts as allowed here, although can() would still ask for a PIN. With the text "aid",
    // close_shift (1) is true, open_personal_shift (2) is false, and remove_db (6) is false
    // because the text ends before it.
    return number < access.size() && access.at(number) != QLatin1Char('d');
}

bool UserAccessService::viewTo(const QString &name) const
{
    const auto found = m_views.constFind(name);
    if (found == m_views.constEnd()) {
        logLine(3, "viewTo", __LINE__, "[USERACCESS] op=viewCheck status=unknown view=", name);
        return false;
    }
    return viewTo(found.value());
}

bool UserAccessService::viewTo(int number) const
{
    if (!hasNumber(m_views, number)) {
        logLine(3, "viewTo", __LINE__, "[USERACCESS] op=viewCheck status=unknown view=", number);
        return false;
    }
    const QString access = currentAccess();
    // Unlike in accessTo(), "i" is a no: can() looks names up among the actions only, so a view
    // has no PIN request to wait for.
    return number < access.size() && access.at(number) == QLatin1Char('a');
}

// --- Requests -------------------------------------------------------------------------------

QFuture<void> UserAccessService::can(const QString &action)
{
    const auto found = m_actions.constFind(action);
    if (found == m_actions.constEnd()) {
        logLine(3, "can", __LINE__, "[USERACCESS] op=check status=unknown action=", action);
        return failedFuture(TextException(QString(), QString()));
    }
    const QString access = currentAccess();
    // This exit and the one above come before the reset below, so they leave a request that is
    // already waiting undisturbed.
    if (access.isEmpty()) {
        logLine(3, "can", __LINE__, "[USERACCESS] op=check status=unknown access=", action);
        return failedFuture(TextException(QString(), QString()));
    }

    // A request that passes its checks always replaces the waiting one.
    m_pending.reset();
    const int number = found.value();
    switch (CanFlow::letter(access, number)) {
    case CanFlow::Granted: {
        QPromise<void> promise;
        promise.start();
        promise.finish();
        return promise.future();
    }
    case CanFlow::NeedsPin: {
        auto *promise = new QPromise<void>;
        promise->start();
        // The future is taken and the request stored before the signal goes out: a directly
        // connected slot may call pinCodeAccess() or reject() at once, which needs m_pending set
        // and may destroy the promise before the emit returns.
        const QFuture<void> future = promise->future();
        m_pending = std::make_unique<CanFlow>(action, number, promise);
        Q_EMIT requestAccess();
        return future;
    }
    case CanFlow::Refused:
        break;
    }
    // Nobody is asked for a PIN: waiting here could never end.
    return failedFuture(TextException(QString(), QString()));
}

void UserAccessService::can(QString action, QJSValue cb)
{
    const auto found = m_actions.constFind(action);
    if (found == m_actions.constEnd()) {
        if (cb.isCallable())
            cb.call({QJSValue(true)});
        logLine(3, "can", __LINE__, "[USERACCESS] op=check status=unknown action=", action);
        return;
    }
    const QString access = currentAccess();
    if (access.isEmpty()) {
        logLine(3, "can", __LINE__, "[USERACCESS] op=check status=unknown access=", action);
        if (cb.isCallable())
            cb.call({QJSValue(tr("Доступ не определен"))});
        return;
    }

    // The slot is shared with the future form, so this may cancel a waiting future as well as drop
    // a callback, even if the new request is then refused.
    m_pending.reset();
    const int number = found.value();
    switch (CanFlow::letter(access, number)) {
    case CanFlow::Granted:
        if (cb.isCallable())
            cb.call({QJSValue(false)});
        return;
    case CanFlow::NeedsPin:
        m_pending = std::make_unique<CanFlow>(action, number, std::move(cb));
        Q_EMIT requestAccess();
        return;
    case CanFlow::Refused:
        return;
    }
}

bool UserAccessService::pinCodeAccess(const QString &pin)
{
    if (!m_pending)
        return false;

    // An empty PIN is never looked up; the model finds only active, live users. The PIN itself
    // is never logged.
    const User owner = pin.isEmpty() ? User() : m_users->byPinCode(pin);
    if (owner.isValid()) {
        logLine(0, "pinCodeAccess", __LINE__, "[USERACCESS] op=impersonate user=", owner.firstname, " ",
                owner.lastname);
        // The letter is read at the request's own number. For edit_order (9) an owner with "i"
        // there is denied too, since only "a" grants.
        if (m_pending->check(owner.access) == CanFlow::Granted) {
            logLine(0, "pinCodeAccess", __LINE__, "[USERACCESS] op=impersonate result=grant action=",
                    m_pending->getAction());
            // Single use: the request leaves before its caller hears of the grant.
            const std::unique_ptr<CanFlow> request = std::move(m_pending);
            // m_pending is empty by now, so a callback that calls can() again may store a new
            // request and it survives this call.
            request->grant();
            return true;
        }
    }
    // A denied PIN leaves the request waiting, so another PIN can be tried. m_pending is still set
    // here, as the branch that moves it out returns.
    logLine(2, "pinCodeAccess", __LINE__, "[USERACCESS] op=impersonate result=deny action=",
            m_pending->getAction());
    return false;
}

// Does nothing when no request waits. The move empties m_pending before the request is destroyed,
// so a continuation run by the cancellation can already place a new one.
void UserAccessService::reject()
{
    // The destructor cancels and finishes a waiting future; a callback is dropped.
    const std::unique_ptr<CanFlow> request = std::move(m_pending);
}

#include "moc_useraccessservice.cpp"
