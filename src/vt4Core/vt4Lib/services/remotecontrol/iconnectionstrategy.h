#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The video channel of a remote-support session: JPEG frames go out one at a time, and the
// transport acknowledges each one it sent with imageSent() or says with imageDropped() that it
// could not take it (the pacer then asks again without waiting for an acknowledgement).
// Created, configured, initialized, cleaned up and destroyed by the session on the main thread.
class IConnectionStrategy : public QObject
{
    Q_OBJECT
public:
    explicit IConnectionStrategy(QObject *parent = nullptr) : QObject(parent) {}

    // The server's base URL, the UDP port, the access token, the room's video address and code.
    virtual void configure(const QString &server, unsigned short port, const QString &token,
                           const QString &videoAddress, const QString &roomCode) = 0;
    virtual void initialize() = 0;
    // Hands over one frame and returns without waiting for the network.
    virtual void sendImage(const QByteArray &image) = 0;
    virtual void cleanup() = 0;
    virtual bool isConnected() const = 0;

Q_SIGNALS:
    void connected();
    void disconnected();
    void errorOccurred(QString error);
    void imageSent();
    void firstReceiverConnected();
    void imageDropped();
};
