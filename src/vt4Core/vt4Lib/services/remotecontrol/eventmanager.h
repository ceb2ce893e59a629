#pragma once

#include "services/remotecontrol/eventfactory.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickWindow>

// Posts the operator's input into the main window as if it were local, relays the operator's
// pointer and the server's notices, and, installed as the window's event filter, reports local
// events of the watched types without consuming them. Main thread only.
class EventManager : public QObject
{
    Q_OBJECT
public:
    explicit EventManager(QList<QEvent::Type> watched, QObject *parent = nullptr);

    void setQQuickWindow(QQuickWindow *window);
    QQuickWindow *window() const { return m_window; }

    // Ignored until a window is set, and for messages with a position outside the window's
    // normalised range.
    void handleRemoteEvent(const QJsonObject &json);

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // The receiver reads the event during the emission only.
    void newEvent(QEvent *event);
    void remoteMouseMove(QPoint p);
    void serverEvent(EventFactory::EventSource e);

private:
    QList<QEvent::Type> m_watched;
    EventFactory m_factory;
    QPointer<QQuickWindow> m_window;
};
