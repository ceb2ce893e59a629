/*
 * Pairs callbacks with request ids in one hash: expect() stores an entry and starts its timer, and
 * whichever of deliver() and the timer comes first removes the entry and makes its own call.
 */
#include "remoteanswers.h"

#include <QTimer>

RemoteAnswers::RemoteAnswers(QString idKey, int timeoutMs, QObject *parent)
    : QObject(parent), m_idKey(std::move(idKey)), m_timeoutMs(timeoutMs)
{
}

void RemoteAnswers::expect(const QString &id, Answer answer, TimedOut timedOut)
{
    m_waiting.insert(id, {std::move(answer), std::move(timedOut)});
    QTimer::singleShot(m_timeoutMs, this, [this, id] {
        const auto it = m_waiting.find(id);
        if (it == m_waiting.end())
            return;
        const TimedOut timedOut = it->timedOut;
        m_waiting.erase(it);
        if (timedOut)
            timedOut();
    });
}

bool RemoteAnswers::deliver(const QJsonObject &response)
{
    const QString id = response.value(m_idKey).toString();
    const auto it = m_waiting.find(id);
    if (id.isEmpty() || it == m_waiting.end())
        return false;
    // Copied and erased before the call, so a callback that changes the hash through expect() or
    // deliver() cannot disturb this lookup.
    const Answer answer = it->answer;
    m_waiting.erase(it);
    if (answer)
        answer(response.value(QStringLiteral("error_message")).toString(),
               response.value(QStringLiteral("error_description")).toString());
    return true;
}

#include "moc_remoteanswers.cpp"
