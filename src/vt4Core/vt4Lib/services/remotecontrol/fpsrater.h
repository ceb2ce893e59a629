#pragma once

#include <QObject>
#include <QTimer>

class IConnectionStrategy;

// Paces the screen frames of a session: on every tick it asks for a frame once the previous
// one was acknowledged, and it adapts the tick (33 to about 1000 ms) and the JPEG quality
// (90 down to 30) to how quickly the transport acknowledges: every third tick spent waiting
// slows down and lowers the quality, every acknowledgement speeds up and raises it.
class FpsRater : public QObject
{
    Q_OBJECT
public:
    static constexpr int MinInterval = 33;
    static constexpr int MaxInterval = 1000;
    static constexpr int MinQuality = 30;
    static constexpr int MaxQuality = 90;

    explicit FpsRater(QObject *parent = nullptr);

    // Acknowledgements and drops of this transport reach the pacer.
    void setSocket(IConnectionStrategy *socket);

    int interval() const { return m_interval; }
    int quality() const { return m_quality; }
    bool isFrameInFlight() const { return m_inFlight; }
    bool isActive() const { return m_timer.isActive(); }

public Q_SLOTS:
    void start();
    void stop();
    // The frame asked for was not produced or not taken: ask again on the next tick, without
    // counting it as acknowledged.
    void onFrameDropped();

Q_SIGNALS:
    void sendFrame(int quality);

private Q_SLOTS:
    void trySendFrame();
    void onBytesWritten();

private:
    QTimer m_timer;
    bool m_inFlight = false;
    int m_busyTicks = 0;
    int m_interval = 100;
    int m_quality = 75;
};
