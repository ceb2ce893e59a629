/*
 * Decides whether a notice repeats too soon, from one map of text hashes to last-seen times that
 * isDecimation() reads and then rewrites.
 */
#include "pushdecimator.h"

#include <QHash>
#include <QStringView>

PushDecimator::PushDecimator(int seconds) : m_period(seconds) {}

QDateTime PushDecimator::now() const
{
    return (m_clock ? m_clock() : QDateTime::currentDateTimeUtc()).toUTC();
}

quint64 PushDecimator::hashText(const QString &text) const
{
    return quint64(qHash(QStringView(text), 0));
}

bool PushDecimator::isDecimation(const QString &text)
{
    const quint64 hash = hashText(text);
    const QDateTime current = now();
    const auto it = m_lastSeen.constFind(hash);
    const bool muted = it != m_lastSeen.cend() && it->secsTo(current) < m_period;
    // Written after `muted` is worked out, since it overwrites the time compared. With a period of
    // 10, a gap of 9 seconds mutes and 10 shows.
    m_lastSeen.insert(hash, current);
    if (muted)
        return true;
    cleanup();
    return false;
}

void PushDecimator::cleanup()
{
    const QDateTime current = now();
    for (auto it = m_lastSeen.begin(); it != m_lastSeen.end();) {
        if (it->secsTo(current) > 2 * qint64(m_period))
            it = m_lastSeen.erase(it);
        else
            ++it;
    }
}
