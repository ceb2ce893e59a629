/*
 * Speaks the client side of the WebSocket protocol by hand over a TCP socket. open() comes first:
 * it sends the HTTP upgrade request and spins the event loop until onReadyRead() has seen the
 * answer. From then on onReadyRead() cuts the byte stream into frames, answers pings, records a
 * close and stores complete JSON objects, while the wait methods poll what it has stored. Outgoing
 * messages, pongs and closes all pass through sendFrame(), which masks them.
 */
#include "rawwebsocket.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

RawWebSocket::RawWebSocket(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &RawWebSocket::onReadyRead);
}

bool RawWebSocket::open(const QHostAddress &source, quint16 port, int timeoutMs)
{
    // Port 0 lets the system pick the local port, so only the source address is fixed.
    if (!m_socket.bind(source, 0))
        return false;
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return false;
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), 4);
    const QByteArray key = nonce.toBase64();
    m_socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                   + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
                   + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // A refusal makes onReadyRead() abort the socket, so watching the state as well ends the wait
    // at once instead of at the time-out; the last test then tells the two outcomes apart.
    return QTest::qWaitFor([this] { return m_upgraded || m_socket.state() != QAbstractSocket::ConnectedState; },
                           timeoutMs)
        && m_upgraded;
}

void RawWebSocket::send(const QJsonObject &message)
{
    sendText(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void RawWebSocket::sendText(const QByteArray &utf8)
{
    sendFrame(0x1, utf8);
}

void RawWebSocket::sendClose(int code, const QByteArray &reason)
{
    QByteArray payload;
    // The code goes first, high byte before low: 1000 is 0x03E8 and is sent as 03 E8, with the
    // reason's bytes after it.
    payload.append(char((code >> 8) & 0xFF));
    payload.append(char(code & 0xFF));
    sendFrame(0x8, payload + reason);
}

void RawWebSocket::sendFrame(quint8 opcode, const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const qsizetype size = payload.size();
    // Lengths up to 125 fit in the second byte beside the mask bit 0x80; 126 there announces two
    // length bytes and 127 eight, high byte first. A payload of 300 bytes gives FE 01 2C.
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char((size >> 8) & 0xFF));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(size) >> shift) & 0xFF));
    }
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    frame.append(key, 4);
    QByteArray masked = payload;
    for (qsizetype i = 0; i < masked.size(); ++i)
        masked[i] = char(masked[i] ^ key[i % 4]);
    frame.append(masked);
    m_socket.write(frame);
}

void RawWebSocket::stopReading()
{
    m_reading = false;
    // Without a limit the socket would go on draining the connection into its own buffer although
    // nothing reads it; with one, TCP flow control comes to hold the server back.
    m_socket.setReadBufferSize(4096);
}

void RawWebSocket::onReadyRead()
{
    if (!m_reading)
        return;
    m_buffer.append(m_socket.readAll());
    if (!m_upgraded) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = m_buffer.left(end);
        // Bytes after the blank line already belong to frames, so they stay in the buffer and the
        // loop below handles them in this same call.
        m_buffer.remove(0, end + 4);
        if (!head.startsWith("HTTP/1.1 101")) {
            m_socket.abort();
            return;
        }
        m_upgraded = true;
    }
    // One read may bring several frames or only part of one: the loop takes whole frames and
    // returns, leaving the buffer as it is, when the next is incomplete.
    for (;;) {
        if (m_buffer.size() < 2)
            return;
        const quint8 first = quint8(m_buffer.at(0));
        const quint8 second = quint8(m_buffer.at(1));
        qsizetype offset = 2;
        quint64 length = second & 0x7F;
        if (length == 126) {
            if (m_buffer.size() < 4)
                return;
            length = (quint64(quint8(m_buffer.at(2))) << 8) | quint8(m_buffer.at(3));
            offset = 4;
        } else if (length == 127) {
            if (m_buffer.size() < 10)
                return;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | quint8(m_buffer.at(2 + i));
            offset = 10;
        }
        if (second & 0x80)
            offset += 4; // servers do not mask; skip a key all the same
        if (quint64(m_buffer.size() - offset) < length)
            return;
        QByteArray payload = m_buffer.mid(offset, qsizetype(length));
        if (second & 0x80) {
            const QByteArray key = m_buffer.mid(offset - 4, 4);
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ key[i % 4]);
        }
        m_buffer.remove(0, offset + qsizetype(length));
        const quint8 opcode = first & 0x0F;
        const bool final = first & 0x80;
        // Control frames are handled before the fragment code because they may arrive between the
        // fragments of a message, whose partial text must survive them.
        if (opcode == 0x8) {
            m_closeReceived = true;
            if (payload.size() >= 2)
                m_closeCode = (quint8(payload.at(0)) << 8) | quint8(payload.at(1));
            m_closeReason = QString::fromUtf8(payload.mid(2));
            continue;
        }
        if (opcode == 0x9) {
            sendFrame(0xA, payload);
            continue;
        }
        if (opcode == 0x1 || opcode == 0x2 || opcode == 0x0) {
            m_fragments.append(payload);
            ++m_frames;
            if (!final)
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(m_fragments);
            // The comparison adds 0 or 1: a message in three frames counts once, one in a single
            // frame not at all.
            m_fragmented += m_frames > 1;
            m_frames = 0;
            if (document.isObject()) {
                m_messages.append(document.object());
                m_messageBytes.append(m_fragments.size());
            }
            m_fragments.clear();
        }
    }
}

QJsonObject RawWebSocket::waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs, qsizetype from)
{
    QJsonObject found;
    const bool came = QTest::qWaitFor(
        [&] {
            // Each poll scans again from `from`, so a message that arrived before the call matches
            // too.
            for (qsizetype i = from; i < m_messages.size(); ++i) {
                if (match(m_messages.at(i))) {
                    found = m_messages.at(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return came ? found : QJsonObject();
}

bool RawWebSocket::isClosed() const
{
    // A socket that was never connected is unconnected too, so this also holds before open().
    return m_closeReceived || m_socket.state() == QAbstractSocket::UnconnectedState;
}

bool RawWebSocket::waitForClose(int timeoutMs)
{
    return QTest::qWaitFor([this] { return isClosed(); }, timeoutMs);
}

QJsonObject peerHandshake(const QString &from, int user, quint16 port)
{
    return {{"type", "handshake"}, {"from", from},           {"role", "peer"},        {"terminal_user_id", user},
            {"short_name", "pk"},  {"long_name", "package"}, {"terminal_name", from}, {"domain", "cafe"},
            {"point_id", 7},       {"port", int(port)}};
}

QJsonObject waiterHandshake(const QString &from)
{
    return {{"type", "handshake"}, {"from", from}, {"role", "client"}, {"long_name", "waiter"}, {"terminal_name", from}};
}

QJsonObject heartbeat(const QString &from)
{
    return {{"type", "request"}, {"cmd", "heartbeat"}, {"request_id", "hb"}, {"from", from}};
}
