#pragma once

#include <QFuture>
#include <QJSValue>
#include <QPromise>
#include <QString>

#include <memory>

// One access request of UserAccessService: the action, the permission number that decides it,
// and how the caller is answered (a callback from QML, or the promise behind a future).
class CanFlow
{
public:
    // What a permission letter says about the request.
    enum Check {
        Granted = 0, // "a"
        Refused = 1, // "d", any other letter, or none
        NeedsPin = 2, // "i": another user may grant it by PIN
    };

    // A callback-form request.
    CanFlow(const QString &action, int number, QJSValue callback);
    // A future-form request; takes ownership of the (started) promise.
    CanFlow(const QString &action, int number, QPromise<void> *promise);
    // A future still waiting is cancelled and finished, so its continuations run; a callback
    // is dropped without a call.
    ~CanFlow();

    CanFlow(const CanFlow &) = delete;
    CanFlow &operator=(const CanFlow &) = delete;

    // The letter of `access` at this request's number.
    int check(const QString &access) const { return letter(access, m_number); }
    static Check letter(const QString &access, int number);

    QString getAction() const { return m_action; }
    int getIndex() const { return m_number; }
    bool hasPromise() const { return m_promise != nullptr; }

    // Finishes the future (continuations run), then calls a callable callback with false.
    void grant();

private:
    QString m_action;
    QJSValue m_callback;
    std::unique_ptr<QPromise<void>> m_promise;
    int m_number;
};
