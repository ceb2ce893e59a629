#pragma once

#include "services/remotecontrol/iconnectionstrategy.h"

#include <QHostAddress>
#include <QThread>

class QUdpSocket;

// The socket side of the UDP video transport. It lives on the transport's own thread, which
// writes the datagrams and reads the server's notices; the strategy talks to it by queued
// calls only.
class UdpVideoSocket : public QObject
{
    Q_OBJECT
public:
    explicit UdpVideoSocket(QObject *parent = nullptr);

    // Binds an ephemeral port and sends the registration datagram; true when already open.
    bool open(const QHostAddress &server, quint16 port, const QByteArray &roomCode);
    // Sends one frame as chunk datagrams, then emits frameSent().
    void sendFrame(const QByteArray &image);
    // The farewell (when there is a room code) and the socket closed.
    void close(const QByteArray &roomCode);
    bool isOpen() const;

Q_SIGNALS:
    void frameSent();
    void playReceived();

private:
    void readNotices();

    QUdpSocket *m_socket;
    QHostAddress m_server;
    quint16 m_port = 0;
    quint32 m_frameNumber = 1;
};

// Video over UDP: "SREG\n<code>\n" registers with the server's UDP port, every JPEG frame goes
// out as chunk datagrams of a 16-byte header ("IMG0", frame number, chunk index, chunk count,
// frame time; big-endian) and at most 1200 payload bytes, and "SFINISH\n<code>\n" says
// farewell. Each "PLAY\n" notice from the server's address and port announces a receiver.
// A frame handed over while the previous one is still being sent is dropped.
class UdpConnectionStrategy : public IConnectionStrategy
{
    Q_OBJECT
public:
    static constexpr int ChunkSize = 1200;
    static constexpr int HeaderSize = 16;

    explicit UdpConnectionStrategy(QObject *parent = nullptr);
    ~UdpConnectionStrategy() override;

    void configure(const QString &server, unsigned short port, const QString &token, const QString &videoAddress,
                   const QString &roomCode) override;
    void initialize() override;
    void sendImage(const QByteArray &image) override;
    // Waits for a frame being sent, then says farewell and closes the socket.
    void cleanup() override;
    bool isConnected() const override { return m_connected; }

private:
    QThread m_thread;
    UdpVideoSocket *m_socket;
    QString m_host;
    quint16 m_port = 0;
    QString m_roomCode;
    bool m_open = false;
    bool m_sending = false;
    bool m_connected = false;
};
