/*
 * Plays the server side of a remote-support session on one HTTP server and one UDP socket, and
 * keeps what it receives for a test to read. A client posts to /rooms for a room code and
 * addresses, then sends events over a WebSocket, and frames over a second WebSocket or as UDP
 * chunks; both kinds of frame end in addFrame. The /__control/ paths are the test's side: they
 * read the records, queue faults for coming room requests, release held answers, send messages to
 * the client and reset the state.
 */
#include "remotesupportsimulator.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QtEndian>

namespace {

constexpr int kKeptFrames = 50;
constexpr int kKeptLogs = 2000;

// Compares without regard to case, as HTTP header names require, and returns the first match. A
// missing header gives an empty array, which then fails the token and upgrade comparisons.
QByteArray header(const QHttpServerRequest &request, const char *name)
{
    for (const auto &pair : request.headers()) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

} // namespace

RemoteSupportSimulator::RemoteSupportSimulator(QString token, QObject *parent)
    : QObject(parent), m_token(std::move(token))
{
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
    // The server takes an upgrade only on a route that accepts it; the channel itself is
    // refused or kept in onWebSocket.
    for (const char *channel : {"/events/sender", "/video/sender"}) {
        // A plain request to a channel path gets a 404 here, because a routed path no longer
        // reaches the missing handler. For an upgrade the handler writes nothing and leaves the
        // socket to the server.
        m_http.route(QString::fromLatin1(channel), [](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            if (header(request, "Upgrade").compare("websocket", Qt::CaseInsensitive) != 0)
                responder.write(QHttpServerResponder::StatusCode::NotFound);
        });
    }
    connect(&m_http, &QAbstractHttpServer::newWebSocketConnection, this, &RemoteSupportSimulator::onWebSocket);
    connect(&m_udp, &QUdpSocket::readyRead, this, &RemoteSupportSimulator::onDatagrams);
}

// Returns 0 when either socket cannot be opened. The UDP port is picked by the system whatever
// port is asked for, and is reported by /__control/state. m_httpPort must be set before the first
// room request, which builds its addresses from it.
quint16 RemoteSupportSimulator::listen(quint16 port)
{
    if (!m_udp.bind(QHostAddress::LocalHost, 0))
        return 0;
    m_httpPort = m_http.listen(QHostAddress::LocalHost, port);
    return m_httpPort;
}

void RemoteSupportSimulator::log(const QString &line)
{
    // Dropping the oldest line first keeps the list at kKeptLogs lines at most: at 2000 lines, one
    // goes and one comes.
    if (m_logs.size() >= kKeptLogs)
        m_logs.removeFirst();
    m_logs.append(line);
}

// Called before the token is checked, so refused requests and sockets are recorded too. Unlike the
// log, this list has no limit and grows until a reset.
void RemoteSupportSimulator::logRequest(const QString &path, const QByteArray &authorization, const QJsonValue &body)
{
    m_requests.append(QJsonObject{{QStringLiteral("path"), path},
                                  {QStringLiteral("authorization"), QString::fromUtf8(authorization)},
                                  {QStringLiteral("body"), body}});
}

void RemoteSupportSimulator::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    Reply reply;
    if (request.url().path().startsWith(QLatin1String("/__control/"))) {
        reply = control(request);
    } else if (request.url().path() == QLatin1String("/rooms") && request.method() == QHttpServerRequest::Method::Post) {
        if (!rooms(request, &reply)) {
            // The socket is taken before the responder is moved away. The QPointer becomes null if
            // the socket is deleted meanwhile, which the release command checks before it writes.
            QPointer<QTcpSocket> socket = responder.socket();
            m_held.push_back({std::make_unique<QHttpServerResponder>(std::move(responder)), socket, reply});
            return;
        }
    } else {
        reply = Reply{404, QJsonObject{{QStringLiteral("message"), QStringLiteral("Not found")}}};
    }
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    if (!reply.location.isEmpty())
        responder.write(QJsonDocument(reply.body), {{"Location", reply.location}}, status);
    else
        responder.write(QJsonDocument(reply.body), status);
}

// Fills in the reply and returns true when it is to be sent now, or false when the caller must
// hold it for /__control/release. The checks run in a fixed order: fault, token, connection type.
// A refusal or redirect fault therefore wins even over a bad token.
bool RemoteSupportSimulator::rooms(const QHttpServerRequest &request, Reply *reply)
{
    const QByteArray authorization = header(request, "Authorization");
    const QJsonDocument body = QJsonDocument::fromJson(request.body());
    logRequest(request.url().path(), authorization, body.isObject() ? QJsonValue(body.object()) : QJsonValue());
    log(QStringLiteral("room request"));

    Fault fault;
    if (!m_faults.isEmpty()) {
        // Only the first fault in the queue applies, and it is copied before it may be removed.
        // With times 2, the first request leaves 1, the second uses it up, and the third meets the
        // next fault. A count of 0 or less is never lowered, so that fault stays until a reset. A
        // request that is later refused for its token still uses up a turn.
        fault = m_faults.constFirst();
        if (m_faults[0].times > 0 && --m_faults[0].times == 0)
            m_faults.removeFirst();
    }
    if (fault.kind == QLatin1String("refuse")) {
        *reply = Reply{fault.status, QJsonObject{{QStringLiteral("message"), QStringLiteral("Refused")}}};
        return true;
    }
    // The status comes from the fault as well, so a test that wants a real redirect has to set one
    // such as 302; left out, it is 500.
    if (fault.kind == QLatin1String("redirect")) {
        *reply = Reply{fault.status, QJsonObject{{QStringLiteral("message"), QStringLiteral("Moved")}}, fault.location};
        return true;
    }
    if (authorization != "Bearer " + m_token.toUtf8()) {
        log(QStringLiteral("room request refused: bad token"));
        *reply = Reply{401, QJsonObject{{QStringLiteral("message"), QStringLiteral("Unauthorized")}}};
        return true;
    }
    const QString type = body.object().value(QStringLiteral("type_connection")).toString();
    if (type != QLatin1String("udp") && type != QLatin1String("websocket")) {
        *reply = Reply{400, QJsonObject{{QStringLiteral("message"), QStringLiteral("type_connection must be udp or websocket")}}};
        return true;
    }
    Room room;
    // The counter is not touched by a reset, so a code from before the reset cannot match a room
    // opened after it.
    room.code = QString::number(m_nextRoom++);
    room.type = type;
    m_rooms.append(room);
    log(QStringLiteral("room %1 opened for %2").arg(room.code, type));
    // The channels themselves are accepted one level deeper, at /events/sender and /video/sender.
    const QString base = QStringLiteral("ws://127.0.0.1:%1").arg(m_httpPort);
    reply->body = QJsonObject{{QStringLiteral("code"), room.code},
                              {QStringLiteral("ws_events"), base + QStringLiteral("/events")},
                              {QStringLiteral("ws_video"), base + QStringLiteral("/video")}};
    // Replaces or adds single fields of the normal answer. With an answer of {"code": "x"} the
    // client sees x, while the room in m_rooms keeps its real code and both addresses stay as they
    // were.
    if (fault.kind == QLatin1String("answer")) {
        for (auto it = fault.answer.begin(); it != fault.answer.end(); ++it)
            reply->body.insert(it.key(), it.value());
    }
    // The room is already open at this point and shows in the state, although the client has not
    // had its answer.
    if (fault.kind == QLatin1String("silent")) {
        log(QStringLiteral("room answer held back"));
        return false;
    }
    return true;
}

// Path and method must both match, otherwise the call falls through to the 404 at the end. A body
// that is not a JSON object is read as an empty one, so the fields take their defaults.
RemoteSupportSimulator::Reply RemoteSupportSimulator::control(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();

    if (path == QLatin1String("/__control/state") && get) {
        QJsonArray rooms;
        for (const Room &room : std::as_const(m_rooms)) {
            rooms.append(QJsonObject{{QStringLiteral("code"), room.code},
                                     {QStringLiteral("type_connection"), room.type},
                                     {QStringLiteral("sender_address"), room.sender.toString()},
                                     {QStringLiteral("sender_port"), room.senderPort},
                                     {QStringLiteral("finished"), room.finished}});
        }
        // The channel counts are of channels opened since the last reset; a disconnect does not
        // lower them.
        return Reply{200, QJsonObject{{QStringLiteral("http_port"), m_httpPort},
                                      {QStringLiteral("udp_port"), m_udp.localPort()},
                                      {QStringLiteral("rooms"), rooms},
                                      {QStringLiteral("event_channels"), m_eventChannels},
                                      {QStringLiteral("video_channels"), m_videoChannels},
                                      {QStringLiteral("events"), m_events},
                                      {QStringLiteral("frames"), m_frames}}};
    }
    if (path == QLatin1String("/__control/requests") && get)
        return Reply{200, QJsonObject{{QStringLiteral("requests"), m_requests}}};
    if (path == QLatin1String("/__control/logs") && get)
        return Reply{200, QJsonObject{{QStringLiteral("logs"), m_logs}}};
    if (path == QLatin1String("/__control/faults") && post) {
        Fault fault;
        fault.kind = body.value(QStringLiteral("kind")).toString();
        fault.status = body.value(QStringLiteral("status")).toInt(500);
        fault.answer = body.value(QStringLiteral("answer")).toObject();
        fault.location = body.value(QStringLiteral("location")).toString().toUtf8();
        // Left out, this is -1: the fault applies to every room request until a reset, and faults
        // queued after it are not reached.
        fault.times = body.value(QStringLiteral("times")).toInt(-1);
        m_faults.append(fault);
        return Reply{};
    }
    if (path == QLatin1String("/__control/release") && post) {
        // Counts all held answers, including those whose client has gone. Held answers come only
        // from the silent fault, past the redirect branch, so there is no Location header to send.
        const int released = int(m_held.size());
        for (Held &held : m_held) {
            // A client that gave up has closed its connection: nothing to write to.
            if (held.socket && held.socket->state() == QAbstractSocket::ConnectedState)
                held.responder->write(QJsonDocument(held.reply.body), static_cast<QHttpServerResponder::StatusCode>(held.reply.status));
        }
        m_held.clear();
        return Reply{200, QJsonObject{{QStringLiteral("released"), released}}};
    }
    if (path == QLatin1String("/__control/play") && post) {
        const QString code = body.value(QStringLiteral("code")).toString();
        for (const Room &room : std::as_const(m_rooms)) {
            // A sender port of 0 means that no SREG has arrived for the room, so there is no
            // address to send to. The code must be a JSON string: "7" can match, the number 7
            // reads as empty and cannot.
            if (room.code == code && room.senderPort != 0) {
                m_udp.writeDatagram(QByteArrayLiteral("PLAY\n"), room.sender, room.senderPort);
                log(QStringLiteral("PLAY sent for room ") + code);
                return Reply{200, QJsonObject{{QStringLiteral("sent"), true}}};
            }
        }
        return Reply{404, QJsonObject{{QStringLiteral("sent"), false}}};
    }
    if (path == QLatin1String("/__control/send") && post) {
        if (!m_eventChannel)
            return Reply{404, QJsonObject{{QStringLiteral("sent"), false}}};
        // Goes to the event channel opened last. A message that is missing or not an object is
        // sent as {}.
        m_eventChannel->sendBinaryMessage(
            QJsonDocument(body.value(QStringLiteral("message")).toObject()).toJson(QJsonDocument::Compact));
        return Reply{200, QJsonObject{{QStringLiteral("sent"), true}}};
    }
    // Clears records, faults and held answers, but closes no socket: an event channel that is open
    // stays usable for /__control/send even though the count is back at 0. Held requests are
    // dropped without a reply being written.
    if (path == QLatin1String("/__control/reset") && post) {
        m_rooms.clear();
        m_faults.clear();
        m_events = QJsonArray();
        m_frames = QJsonArray();
        m_requests = QJsonArray();
        m_logs = QJsonArray();
        m_pending.clear();
        m_held.clear();
        m_eventChannels = 0;
        m_videoChannels = 0;
        return Reply{};
    }
    return Reply{404, QJsonObject{{QStringLiteral("message"), QStringLiteral("Unknown control path")}}};
}

void RemoteSupportSimulator::onWebSocket()
{
    while (m_http.hasPendingWebSocketConnections()) {
        // release() gives up the unique_ptr's ownership, so the simulator becomes the parent, and
        // deleteLater on disconnect frees the socket earlier.
        QWebSocket *socket = m_http.nextPendingWebSocketConnection().release();
        socket->setParent(this);
        const QNetworkRequest request = socket->request();
        const QString path = request.url().path();
        const QByteArray authorization = request.rawHeader("Authorization");
        logRequest(path, authorization, QJsonValue());
        const bool events = path.endsWith(QLatin1String("/events/sender"));
        const bool video = path.endsWith(QLatin1String("/video/sender"));
        if ((!events && !video) || authorization != "Bearer " + m_token.toUtf8()) {
            log(QStringLiteral("socket refused: ") + path);
            // The upgrade is already complete here, so a refusal can no longer be an HTTP status;
            // the client sees a connection that opens and is then closed with a policy-violation
            // code.
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        if (events) {
            ++m_eventChannels;
            // A newer event channel replaces this one as the target for sending, but messages from
            // earlier channels that are still open go on being recorded.
            m_eventChannel = socket;
            log(QStringLiteral("event channel open"));
            // Only binary messages are listened for. One that is not a JSON object is recorded as
            // an empty object, so the number of events still equals the number of messages.
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) {
                m_events.append(QJsonDocument::fromJson(message).object());
            });
        } else {
            ++m_videoChannels;
            log(QStringLiteral("video channel open"));
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) {
                // Each message is taken as a whole frame: one chunk, no room code and time 0,
                // since nothing in it is parsed. The number comes from the list, so after three
                // kept frames it is 4.
                addFrame(QString(), quint32(m_frames.size() + 1), 1, {int(message.size())}, 0, message,
                         QStringLiteral("websocket"));
            });
        }
    }
}

QString RemoteSupportSimulator::roomOf(const QHostAddress &sender, quint16 port) const
{
    for (const Room &room : m_rooms) {
        if (room.senderPort == port && room.sender.isEqual(sender, QHostAddress::TolerantConversion) && !room.finished)
            return room.code;
    }
    return QString();
}

void RemoteSupportSimulator::onDatagrams()
{
    // Reads until the queue is empty, since one readyRead can stand for several datagrams.
    while (m_udp.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp.receiveDatagram();
        const QByteArray data = datagram.data();
        const QHostAddress sender = datagram.senderAddress();
        const quint16 port = quint16(datagram.senderPort());
        if (data.startsWith("SREG\n") || data.startsWith("SFINISH\n")) {
            const bool registration = data.startsWith("SREG\n");
            // Skips the keyword with its line feed, 5 bytes for SREG and 8 for SFINISH. One
            // closing line feed is optional: "SREG\n7\n" and "SREG\n7" both give code 7.
            const QByteArray rest = data.mid(registration ? 5 : 8);
            const QString code = QString::fromUtf8(rest.endsWith('\n') ? rest.chopped(1) : rest);
            // A repeated SREG overwrites the address, so the room follows its sender to a new
            // port. An unknown code changes no room but is logged all the same.
            for (Room &room : m_rooms) {
                if (room.code != code)
                    continue;
                if (registration) {
                    room.sender = sender;
                    room.senderPort = port;
                } else {
                    room.finished = true;
                }
            }
            log(QStringLiteral("%1 room %2 from %3:%4")
                    .arg(registration ? QStringLiteral("registered") : QStringLiteral("finished"), code,
                         sender.toString())
                    .arg(port));
        } else if (data.startsWith("IMG0") && data.size() >= 16) {
            // chunk reads header fields up to byte 15 without a check of its own and relies on the
            // size test above.
            chunk(sender, port, data);
        } else {
            log(QStringLiteral("unknown datagram of %1 bytes").arg(data.size()));
        }
    }
}

// Collects the chunks of one frame in any order and passes the joined frame on when the last one
// is in. The 16-byte header holds the IMG0 mark, then big-endian frame number, chunk index, chunk
// count and time; the rest is payload.
void RemoteSupportSimulator::chunk(const QHostAddress &sender, quint16 port, const QByteArray &datagram)
{
    const auto *bytes = reinterpret_cast<const uchar *>(datagram.constData());
    const quint32 number = qFromBigEndian<quint32>(bytes + 4);
    const quint16 index = qFromBigEndian<quint16>(bytes + 8);
    const quint16 count = qFromBigEndian<quint16>(bytes + 10);
    const quint32 time = qFromBigEndian<quint32>(bytes + 12);
    // Address and port are part of the key, so two senders that use the same frame number do not
    // mix their chunks.
    const QString key = QStringLiteral("%1:%2:%3").arg(sender.toString()).arg(port).arg(number);
    PendingFrame &frame = m_pending[key];
    // Whichever chunk comes first, not necessarily index 0, sets the count and time that the
    // others must repeat.
    if (frame.chunks.isEmpty()) {
        frame.count = count;
        frame.time = time;
    }
    // One mismatch discards the whole frame, including the chunks already collected. A count of 0
    // also ends here, because no index is below it.
    if (count != frame.count || time != frame.time || index >= count) {
        log(QStringLiteral("inconsistent chunk %1 of frame %2").arg(index).arg(number));
        m_pending.remove(key);
        return;
    }
    // Stored by index, so a duplicate replaces its earlier copy and does not raise the size. With
    // a count of 3, chunks 2, 0, 0 give a size of 2 and the frame still waits for chunk 1.
    frame.chunks.insert(index, datagram.mid(16));
    if (frame.chunks.size() < frame.count)
        return;
    QByteArray jpeg;
    QList<int> payloads;
    // Joins by index, not by arrival. Payloads of 1000, 1000 and 500 bytes give a frame of 2500
    // bytes and the list [1000, 1000, 500].
    for (quint16 i = 0; i < frame.count; ++i) {
        jpeg += frame.chunks.value(i);
        payloads << int(frame.chunks.value(i).size());
    }
    addFrame(roomOf(sender, port), number, frame.count, payloads, frame.time, jpeg, QStringLiteral("udp"));
    // Removed only now, because frame is a reference into m_pending and is still read by the call
    // above.
    m_pending.remove(key);
}

// Records one complete frame from either transport. The bytes are not checked to be an image; the
// hash and the Base64 copy let a test compare them with what was sent. At 50 frames the oldest is
// dropped.
void RemoteSupportSimulator::addFrame(const QString &code, quint32 number, quint16 count, const QList<int> &payloads,
                                      quint32 time, const QByteArray &jpeg, const QString &transport)
{
    QJsonArray sizes;
    for (int size : payloads)
        sizes.append(size);
    if (m_frames.size() >= kKeptFrames)
        m_frames.removeFirst();
    // The unsigned 32-bit number and time are stored as double, which holds them exactly; as int,
    // values above 2147483647 would turn negative.
    m_frames.append(QJsonObject{{QStringLiteral("code"), code},
                                {QStringLiteral("number"), double(number)},
                                {QStringLiteral("chunks"), count},
                                {QStringLiteral("payloads"), sizes},
                                {QStringLiteral("size"), int(jpeg.size())},
                                {QStringLiteral("time"), double(time)},
                                {QStringLiteral("transport"), transport},
                                {QStringLiteral("sha1"), QString::fromLatin1(QCryptographicHash::hash(jpeg, QCryptographicHash::Sha1).toHex())},
                                {QStringLiteral("jpeg_base64"), QString::fromLatin1(jpeg.toBase64())}});
}

#include "moc_remotesupportsimulator.cpp"
