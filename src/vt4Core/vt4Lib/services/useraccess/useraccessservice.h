#pragma once

#include "entities/user.h"
#include "services/iservice.h"
#include "services/useraccess/canflow.h"

#include <QFuture>
#include <QHash>
#include <QJSValue>
#include <QString>

#include <functional>
#include <memory>

class AppEnv;

// The signed-in user's permissions: one letter of User::access per permission number.
// accessTo() allows any letter but "d" (or none); viewTo() only "a". can() asks for an action:
// "a" grants at once, "i" waits until another user grants it by PIN (requestAccess() is emitted),
// any other letter refuses at once. At most one request waits; a new one replaces it.
//
// Main thread only. The current user is read as a copy on every call.
class UserAccessService : public IService
{
    Q_OBJECT
public:
    // Finds a user by PIN: an active, live user, or the empty User.
    using PinLookup = std::function<User(const QString &pin)>;

    explicit UserAccessService(AppEnv *env, QObject *parent = nullptr);
    // A waiting future is cancelled and finished.
    ~UserAccessService() override;

    void setPinLookup(PinLookup lookup);

    bool accessTo(int number) const;
    bool accessTo(const QString &name) const;
    bool viewTo(int number) const;
    bool viewTo(const QString &name) const;

public Q_SLOTS:
    void run() override {}
    void stop() override {}

    // cb gets false when granted (at once, or later by PIN), true for an unknown action, or
    // "Доступ не определен" when the user has no access text; a refused or rejected request
    // is never called back.
    void can(QString action, QJSValue cb);
    // Finished when granted; failed with an empty TextException when unknown or refused;
    // cancelled when rejected or replaced.
    QFuture<void> can(const QString &action);
    // Grants the waiting request with the rights of the PIN's owner ("a" at its number).
    bool pinCodeAccess(const QString &pin);
    // Gives up the waiting request: a future is cancelled, a callback dropped.
    void reject();

Q_SIGNALS:
    // A request waits for another user's PIN.
    void requestAccess();

private:
    QString currentAccess() const;

    AppEnv *m_env;
    PinLookup m_findByPin;
    QHash<QString, int> m_views;
    QHash<QString, int> m_actions;
    std::unique_ptr<CanFlow> m_pending;
};
