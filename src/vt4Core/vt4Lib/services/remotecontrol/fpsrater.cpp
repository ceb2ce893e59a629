/*
 * Adapts the rate and quality of requested frames to how fast they are acknowledged. A repeating
 * timer drives trySendFrame, which either asks for a frame or counts a waiting tick; m_inFlight
 * keeps it to one outstanding frame at a time. Each request needs an acknowledgement or a drop in
 * answer, otherwise the following ticks only count as waiting.
 */
#include "fpsrater.h"

#include "services/remotecontrol/iconnectionstrategy.h"
#include "shared/logger.h"

#include <QTextStream>

namespace {

QString fps(int interval)
{
    QString text;
    QTextStream(&text) << 1000.0 / interval;
    return text;
}

} // namespace

FpsRater::FpsRater(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(m_interval);
    connect(&m_timer, &QTimer::timeout, this, &FpsRater::trySendFrame);
}

void FpsRater::setSocket(IConnectionStrategy *socket)
{
    connect(socket, &IConnectionStrategy::imageSent, this, &FpsRater::onBytesWritten);
    connect(socket, &IConnectionStrategy::imageDropped, this, &FpsRater::onFrameDropped);
}

void FpsRater::start()
{
    m_inFlight = false;
    m_interval = MinInterval;
    m_quality = MaxQuality;
    m_timer.start(m_interval);
}

void FpsRater::stop()
{
    m_inFlight = false;
    m_timer.stop();
}

void FpsRater::onFrameDropped()
{
    m_inFlight = false;
}

void FpsRater::trySendFrame()
{
    if (!m_inFlight) {
        // Set before the emission: a directly connected receiver may report a drop while it runs,
        // and setting the flag afterwards would undo that.
        m_inFlight = true;
        Q_EMIT sendFrame(m_quality);
        return;
    }
    if (++m_busyTicks < 3)
        return;
    // Steps of 50 from 33 reach 983, which is still below the limit, so the last step ends at
    // 1033.
    if (m_interval < MaxInterval) {
        m_interval += 50;
        m_timer.setInterval(m_interval);
        LOG_DEBUG(QStringLiteral("[REMOTECONTROL] op=adjustFps status=slowdown fps=") + fps(m_interval));
    }
    if (m_quality > MinQuality) {
        m_quality = qMax(m_quality - 10, MinQuality);
        LOG_DEBUG(QStringLiteral("[REMOTECONTROL] op=adjustQuality status=reduce quality=") + QString::number(m_quality));
    }
    m_busyTicks = 0;
}

void FpsRater::onBytesWritten()
{
    m_inFlight = false;
    if (m_interval > MinInterval) {
        // Five acknowledgements undo one slowdown step: 83 goes to 73, 63, 53, 43 and 33.
        m_interval = qMax(m_interval - 10, MinInterval);
        m_timer.setInterval(m_interval);
        LOG_DEBUG(QStringLiteral("[REMOTECONTROL] op=adjustFps status=speedup fps=") + fps(m_interval));
    }
    if (m_quality < MaxQuality) {
        m_quality = qMin(m_quality + 5, MaxQuality);
        LOG_DEBUG(QStringLiteral("[REMOTECONTROL] op=adjustQuality status=improve quality=") + QString::number(m_quality));
    }
}

#include "moc_fpsrater.cpp"
