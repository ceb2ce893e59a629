/*
 * Maps one letter of a permission text to an outcome and settles a request's future once, by
 * grant() or, failing that, in the destructor.
 */
#include "canflow.h"

CanFlow::CanFlow(const QString &action, int number, QJSValue callback)
    : m_action(action)
    , m_callback(std::move(callback))
    , m_number(number)
{
}

CanFlow::CanFlow(const QString &action, int number, QPromise<void> *promise)
    : m_action(action)
    , m_promise(promise)
    , m_number(number)
{
}

CanFlow::~CanFlow()
{
    // After grant() the future is finished, so nothing happens here. cancel() comes before
    // finish() so that the future ends as cancelled, not as granted.
    if (m_promise && !m_promise->future().isFinished()) {
        m_promise->future().cancel();
        m_promise->finish();
    }
}

CanFlow::Check CanFlow::letter(const QString &access, int number)
{
    if (number < 0 || number >= access.size())
        return Refused;
    const QChar c = access.at(number);
    if (c == QLatin1Char('a'))
        return Granted;
    if (c == QLatin1Char('i'))
        return NeedsPin;
    return Refused;
}

void CanFlow::grant()
{
    if (m_promise && !m_promise->future().isFinished())
        m_promise->finish();
    if (m_callback.isCallable())
        m_callback.call({QJSValue(false)});
}
