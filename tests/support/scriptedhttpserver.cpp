/*
 * Collects each connection's bytes until a whole request is in, records it and then plays the
 * scripted answer. setAnswer() and setFlood() share the stored answer, and a non-empty unit
 * decides whether the connection is closed or flooded after it.
 */
#include "scriptedhttpserver.h"

#include <QTcpSocket>

#include <memory>

ScriptedHttpServer::ScriptedHttpServer()
    : m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    m_server->listen(QHostAddress::LocalHost, 0);
}

void ScriptedHttpServer::setFlood(const QByteArray &head, const QByteArray &unit, qint64 maxBytes)
{
    m_answer = head;
    m_floodUnit = unit;
    m_floodMax = maxBytes;
}

void ScriptedHttpServer::serve(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // One buffer per connection, since a request may arrive in several pieces.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buffer->left(end).split('\n')) {
            // The name with its colon is 15 characters; trimmed() also removes the '\r' that
            // splitting at '\n' leaves.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // A head of 40 bytes with a body of 10 is complete at 54, the blank line counting 4.
        if (buffer->size() < end + 4 + length)
            return;
        requests.append({buffer->left(end), buffer->mid(end + 4, length)});
        buffer->clear();
        if (m_answer == "silent")
            return;
        socket->write(m_answer);
        if (m_floodUnit.isEmpty()) {
            socket->disconnectFromHost();
            return;
        }
        flood(socket);
    });
}

void ScriptedHttpServer::flood(QTcpSocket *socket)
{
    // Units a write at a time; the next batch when the client has taken most of the last.
    const QByteArray batch = m_floodUnit.repeated(qMax<qsizetype>(1, 64 * 1024 / m_floodUnit.size()));
    auto written = std::make_shared<qint64>(0);
    const auto more = [socket, batch, written, max = m_floodMax] {
        // The bound is checked before a write, so the last batch may pass it: batches of 65000
        // with a bound of 100000 send 130000.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024
               && *written < max)
            *written += socket->write(batch);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}
