#pragma once

#include "services/iservice.h"
#include "services/remotecontrol/eventmanager.h"
#include "services/remotecontrol/fpsrater.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QQuickWindow>
#include <QVariant>
#include <QWebSocket>

class AppEnv;
class IConnectionStrategy;
class QNetworkReply;
class QQmlApplicationEngine;

// A remote-support session: start() asks the server ("host" of "remote-control-config") for a
// room, opens the event channel (a WebSocket at the room's events address + "/sender", on
// which the operator's input arrives and local pointer moves go back) and the video channel
// (UDP or WebSocket, by "type_connection"), through which the pacer streams JPEG pictures of
// the main window. Every step is reported through changeStatus(); the room code travels with
// "wait_connect_receiver".
//
// The room answer's addresses must lie on the configured server's host (wss when it is
// https), so the token goes nowhere else; the room request follows no redirect (one is a
// failed start). Built by the application core and never started in
// this edition: a front end would call setQmlEngine(), start() and stop() and install
// eventFilter() on the window. Main thread only.
class RemoteControlService : public IService
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    explicit RemoteControlService(AppEnv *env, QObject *parent = nullptr);
    ~RemoteControlService() override;

    void setQmlEngine(const QQmlApplicationEngine *engine);
    EventManager *eventFilter() { return &m_eventManager; }
    bool isConnected() const { return m_isConnected; }

    // For a front end showing the session, and for tests.
    QQuickWindow *window() const { return m_window; }
    IConnectionStrategy *transport() const { return m_transport; }
    const FpsRater &rater() const { return m_rater; }
    QString roomCode() const { return m_roomCode; }

public Q_SLOTS:
    void run() override {}
    void start();
    void stop() override;

Q_SIGNALS:
    void isConnectedChanged();
    void remoteMouseMove(QPoint p);
    void changeStatus(QString status, QVariant data = QVariant());

private Q_SLOTS:
    void captureAndSendScreen(int quality);
    void eventRecived(QByteArray message);
    void sendEvent(QEvent *event);
    void serverEvent(EventFactory::EventSource e);
    void onConnectedEvent();
    void onDisconnectedEvent();
    void onEventError(QAbstractSocket::SocketError error);
    void onConnectedVideo();
    void onDisconnectedVideo();
    void onConnectionVideoError(QString error);
    void onReceiverVideoConnected();

private:
    void onRoomAnswer(QNetworkReply *reply);
    void abortRoomRequest();
    void initializeConnection();
    void cleanupConnection();
    void failStart(const QString &error);

    AppEnv *m_env;
    QPointer<QQuickWindow> m_window;
    IConnectionStrategy *m_transport = nullptr;
    QString m_sessionType;
    QWebSocket m_eventChannel;
    bool m_isConnected = false;
    EventManager m_eventManager;
    QNetworkAccessManager m_network;
    FpsRater m_rater;
    QString m_roomCode;
    QString m_videoAddress;
    bool m_receiverAnnounced = false;
    QPointer<QNetworkReply> m_roomReply;
};
