#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>

// The road from an ATOL device to its register: one JSON task at a time.
class AbstractAtolKktDriver : public QObject
{
    Q_OBJECT
public:
    // One task's outcome as the driver library gives it; errorCode 0 is success.
    struct AtolAnswer {
        QString answer; // empty when the library refused the task
        int errorCode = 0;
        QString error;
    };

    using QObject::QObject;

    // Start opening or closing the link; connectStateChanged tells the outcome. False when
    // refused because another operation runs (a second request for the same change joins the
    // pending one and is true).
    virtual bool atolConnect() = 0;
    virtual bool atolDisconnect() = 0;
    // Fails with KktException -8 while another operation runs.
    virtual QFuture<AtolAnswer> execTask(const QString &task) = 0;
    virtual bool connected() = 0;
    virtual bool isBusy() { return m_busy.load(); }

Q_SIGNALS:
    void connectStateChanged(bool connected);
    void busyChanged(bool busy);
    void error(QString error);

protected:
    // Test and set in one step: true when this caller now owns the driver.
    bool tryTakeBusy();
    void releaseBusy();

    std::atomic<bool> m_busy{false};
};

Q_DECLARE_METATYPE(AbstractAtolKktDriver::AtolAnswer)
