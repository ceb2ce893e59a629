#pragma once

#include <QHash>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <memory>
#include <vector>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWebSocket>

class QHttpServerRequest;
class QHttpServerResponder;


// The remote-support server as a terminal sees it, on 127.0.0.1 only: two ports.
//
// HTTP (the port given, printed first):
//   POST /rooms  {"type_connection": "udp"|"websocket"} with "Authorization: Bearer <token>"
//       -> {"code", "ws_events": "ws://127.0.0.1:<port>/events", "ws_video": "ws://127.0.0.1:<port>/video"}
//          401 without the token.
// WebSocket (upgrades on the same port): ".../events/sender" is the event channel,
//   ".../video/sender" the video channel; both need the bearer token and are closed with 1008
//   otherwise. Binary messages of the event channel are kept as JSON, those of the video channel
//   as frames.
// UDP (udp port): "SREG\n<code>\n" registers the sender of a room, "IMG0" chunks are put
//   together into frames, "SFINISH\n<code>\n" ends the room.
//
// Control API (JSON, no token):
//   GET    /__control/state    -> {http_port, udp_port, rooms: [{code, type_connection,
//                                  sender_address, sender_port, finished}], event_channels,
//                                  video_channels, events: [...], frames: [{code, number, chunks,
//                                  payloads, size, time, transport, jpeg_base64}]}
//   GET    /__control/requests -> {"requests": [{path, authorization, body}]} (rooms and sockets)
//   GET    /__control/logs     -> {"logs": ["..."]}
//   POST   /__control/faults   {kind: "refuse" {status} | "redirect" {status, location} | "silent"
//                                  | "answer" {answer}, times} for the room request: "answer"
//                                  overrides keys of the room answer, "silent" holds it back
//                                  until /__control/release
//   POST   /__control/release  sends the answers held back
//   POST   /__control/play     {code}       sends "PLAY\n" to the room's registered sender
//   POST   /__control/send     {message}    sends one binary JSON message on the event channel
//   POST   /__control/reset    forgets rooms, frames, events, requests, logs and faults
class RemoteSupportSimulator : public QObject
{
    Q_OBJECT
public:
    explicit RemoteSupportSimulator(QString token, QObject *parent = nullptr);

    // Listens on 127.0.0.1; port 0 takes a free one. Returns the HTTP port, 0 on failure.
    quint16 listen(quint16 port);

private:
    struct Room
    {
        QString code;
        QString type;
        QHostAddress sender;
        quint16 senderPort = 0;
        bool finished = false;
    };
    struct Fault
    {
        QString kind;
        int status = 500;
        QJsonObject answer;
        QByteArray location;
        int times = -1;
    };
    struct PendingFrame
    {
        quint16 count = 0;
        quint32 time = 0;
        QHash<quint16, QByteArray> chunks;
    };

    struct Reply
    {
        Reply() = default;
        Reply(int status, QJsonObject body, QByteArray location = QByteArray())
            : status(status), body(std::move(body)), location(std::move(location))
        {
        }

        int status = 200;
        QJsonObject body;
        // Sent as "Location" when set.
        QByteArray location;
    };

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    // False when the answer is held back.
    bool rooms(const QHttpServerRequest &request, Reply *reply);
    Reply control(const QHttpServerRequest &request);
    void onWebSocket();
    void onDatagrams();
    void chunk(const QHostAddress &sender, quint16 port, const QByteArray &datagram);
    void addFrame(const QString &code, quint32 number, quint16 count, const QList<int> &payloads, quint32 time,
                  const QByteArray &jpeg, const QString &transport);
    QString roomOf(const QHostAddress &sender, quint16 port) const;
    void log(const QString &line);
    void logRequest(const QString &path, const QByteArray &authorization, const QJsonValue &body);

    QString m_token;
    QHttpServer m_http;
    quint16 m_httpPort = 0;
    QUdpSocket m_udp;
    QList<Room> m_rooms;
    QList<Fault> m_faults;
    QPointer<QWebSocket> m_eventChannel;
    int m_eventChannels = 0;
    int m_videoChannels = 0;
    QJsonArray m_events;
    QJsonArray m_frames;
    QJsonArray m_requests;
    QJsonArray m_logs;
    QHash<QString, PendingFrame> m_pending;
    int m_nextRoom = 1000;
    // Room answers held back by "silent", with what they will answer.
    struct Held
    {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;
        Reply reply;
    };
    std::vector<Held> m_held;
};
