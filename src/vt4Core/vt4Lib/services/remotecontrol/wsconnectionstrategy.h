#pragma once

#include "services/remotecontrol/iconnectionstrategy.h"

#include <QWebSocket>

// Video over a WebSocket at the room's video address + "/sender", with the bearer token;
// every frame is one binary message. A frame handed over while the socket is not connected
// is dropped.
class WsConnectionStrategy : public IConnectionStrategy
{
    Q_OBJECT
public:
    explicit WsConnectionStrategy(QObject *parent = nullptr);

    void configure(const QString &server, unsigned short port, const QString &token, const QString &videoAddress,
                   const QString &roomCode) override;
    void initialize() override;
    void sendImage(const QByteArray &image) override;
    void cleanup() override;
    bool isConnected() const override { return m_connected; }

private Q_SLOTS:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);

private:
    QWebSocket m_socket;
    QString m_server;
    QString m_token;
    QString m_videoAddress;
    bool m_connected = false;
};
