/*
 * Turns decoded JSON messages into Qt events queued for one window, and passes selected local
 * events out as signals. Each incoming message is classified by the factory first; input is built
 * and posted, while server notices leave as serverEvent. The window must be set beforehand, since
 * without it even notices are dropped.
 */
#include "eventmanager.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickWindow>

EventManager::EventManager(QList<QEvent::Type> watched, QObject *parent)
    : QObject(parent), m_watched(std::move(watched))
{
}

void EventManager::setQQuickWindow(QQuickWindow *window)
{
    m_window = window;
}

void EventManager::handleRemoteEvent(const QJsonObject &json)
{
    QQuickWindow *window = m_window;
    if (!window)
        return;
    const EventFactory::EventSource source = m_factory.sourceEvent(json);
    switch (source) {
    case EventFactory::Mouse: {
        if (!m_factory.hasValidPosition(json))
            return;
        QMouseEvent *event = m_factory.deserializeMouseEvent(json, window);
        // postEvent takes ownership, so the event is read and its position announced before it is
        // handed over.
        if (event->type() == QEvent::MouseMove)
            Q_EMIT remoteMouseMove(event->position().toPoint());
        QCoreApplication::postEvent(window, event);
        return;
    }
    case EventFactory::Keyboard:
        QCoreApplication::postEvent(window, m_factory.deserializeKeyboardEvent(json));
        return;
    case EventFactory::Wheel:
        if (m_factory.hasValidPosition(json))
            QCoreApplication::postEvent(window, m_factory.deserializeWheelEvent(json, window));
        return;
    case EventFactory::MouseClick: {
        if (!m_factory.hasValidPosition(json))
            return;
        // Both events are queued with the same priority, so the window gets first before second.
        const auto events = m_factory.deserializeMouseClick(json, window);
        QCoreApplication::postEvent(window, events.first);
        QCoreApplication::postEvent(window, events.second);
        return;
    }
    case EventFactory::KeyboardClick: {
        const auto events = m_factory.deserializeKeyboardClick(json);
        QCoreApplication::postEvent(window, events.first);
        QCoreApplication::postEvent(window, events.second);
        return;
    }
    case EventFactory::VideoReceiverConnected:
    case EventFactory::VideoReceiverDisconnected:
    case EventFactory::VideoReceiverLost:
    case EventFactory::EventReceiverConnected:
    case EventFactory::EventReceiverDisconnected:
        Q_EMIT serverEvent(source);
        return;
    // Unknown and unlisted types above 1000 end here.
    default:
        return;
    }
}

bool EventManager::eventFilter(QObject *watched, QEvent *event)
{
    if (m_watched.contains(event->type()))
        Q_EMIT newEvent(event);
    // The base filter returns false, so the event goes on to its target whether or not it was
    // reported.
    return QObject::eventFilter(watched, event);
}

#include "moc_eventmanager.cpp"
