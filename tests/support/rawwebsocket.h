#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <functional>

// A WebSocket client written on a plain TCP socket, so a test can choose the source address
// (any of 127.0.0.0/8 on Linux), stay silent after the upgrade, or stop reading. It speaks
// just enough of RFC 6455 for the terminals' JSON text messages: masked text frames out,
// text, close and ping frames in (answering pings with pongs).
class RawWebSocket : public QObject
{
    Q_OBJECT
public:
    explicit RawWebSocket(QObject *parent = nullptr);

    // Connects from `source` to 127.0.0.1:`port` and completes the upgrade; false when the
    // server refused or did not answer within `timeoutMs`.
    bool open(const QHostAddress &source, quint16 port, int timeoutMs = 10000);

    void send(const QJsonObject &message);
    void sendText(const QByteArray &utf8);
    // Starts the closing handshake with this code and reason.
    void sendClose(int code, const QByteArray &reason);

    // Stops taking data from the socket: what the server sends stays in its own buffers.
    void stopReading();

    // Text messages received that are JSON objects, in order, with the bytes of each, and how
    // many messages came in more than one frame.
    const QList<QJsonObject> &messages() const { return m_messages; }
    const QList<qsizetype> &messageBytes() const { return m_messageBytes; }
    int fragmented() const { return m_fragmented; }
    // Waits (spinning the event loop) for a received message that `match` accepts, counting
    // from message `from`; returns it, or an empty object after `timeoutMs`.
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 30000,
                        qsizetype from = 0);
    // Waits until the server closed the link (close frame or end of the connection).
    bool waitForClose(int timeoutMs = 30000);

    bool isClosed() const;
    // The code of the server's close frame; 0 when none came.
    int closeCode() const { return m_closeCode; }
    QString closeReason() const { return m_closeReason; }

private:
    void onReadyRead();
    void sendFrame(quint8 opcode, const QByteArray &payload);

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QByteArray m_fragments;
    int m_frames = 0;
    int m_fragmented = 0;
    bool m_upgraded = false;
    bool m_reading = true;
    bool m_closeReceived = false;
    int m_closeCode = 0;
    QString m_closeReason;
    QList<QJsonObject> m_messages;
    QList<qsizetype> m_messageBytes;
};

// Messages a host on the LAN sends a terminal: the handshake of a peer of the test point
// ("cafe", point 7) that gives `port` to be dialled back on (1: a dial is refused at once), a
// waiter's handshake, and a waiter's heartbeat.
QJsonObject peerHandshake(const QString &from, int user, quint16 port = 1);
QJsonObject waiterHandshake(const QString &from);
QJsonObject heartbeat(const QString &from);
