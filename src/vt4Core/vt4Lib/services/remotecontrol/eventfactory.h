#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QSize>

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QQuickWindow;
class QWheelEvent;

// The vocabulary of the remote-control event channel: the operator's JSON input messages
// become Qt input events for the main window, server notices are classified, and local input
// events become JSON for the way back. Positions travel normalised: 0 is the window's left
// (top) edge, 65535 its logical width (height).
//
// Every event returned is new and meant for QCoreApplication::postEvent, which owns it.
class EventFactory
{
    Q_GADGET
public:
    enum EventSource : qint32 {
        Mouse = 0,
        Keyboard = 1,
        Wheel = 2,
        MouseClick = 1001,
        KeyboardClick = 1002,
        VideoReceiverConnected = 1501,
        VideoReceiverDisconnected = 1502,
        VideoReceiverLost = 1503,
        EventReceiverConnected = 1504,
        EventReceiverDisconnected = 1505,
        Unknown = 65535,
    };
    Q_ENUM(EventSource)

    static constexpr double MaxCoordinate = 65535.0;

    // The kind of a message from its "type"; a type above 1000 comes back as it is.
    EventSource sourceEvent(const QJsonObject &json) const;
    // False when "x" or "y" is a number that is not finite or lies outside 0 to 65535: such a
    // message is dropped. A missing or non-numeric coordinate reads as 0.
    bool hasValidPosition(const QJsonObject &json) const;

    QMouseEvent *deserializeMouseEvent(const QJsonObject &json, QQuickWindow *window) const;
    QKeyEvent *deserializeKeyboardEvent(const QJsonObject &json) const;
    QWheelEvent *deserializeWheelEvent(const QJsonObject &json, QQuickWindow *window) const;
    QPair<QMouseEvent *, QMouseEvent *> deserializeMouseClick(const QJsonObject &json, QQuickWindow *window) const;
    QPair<QKeyEvent *, QKeyEvent *> deserializeKeyboardClick(const QJsonObject &json) const;

    // Mouse presses, releases and moves and key presses and releases; the empty object for any
    // other event and for a window without area.
    QJsonObject serialize(QEvent *event, QSize size) const;
};
