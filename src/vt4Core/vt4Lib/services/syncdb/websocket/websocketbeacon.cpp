/*
 * Announces this terminal's WebSocket port over UDP and reports the ports others announce. start()
 * binds the socket, listens and sends the first announcement; onDatagramReceived() parses what
 * arrives, drops this terminal's own echo and emits peerDiscovered() for the rest. The same peer
 * is reported again with each of its datagrams, since nothing here remembers peers.
 */
#include "services/syncdb/websocket/websocketbeacon.h"

#include "shared/logger.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

namespace {
const QByteArray kPrefix = QByteArrayLiteral("VTPEER:");
}

WebSocketBeacon::WebSocketBeacon(quint16 discoveryPort, quint16 wsPort, QObject *parent)
    : QObject(parent), m_discoveryPort(discoveryPort), m_wsPort(wsPort)
{
}

QByteArray WebSocketBeacon::datagram(quint16 wsPort)
{
    return kPrefix + QByteArray::number(wsPort);
}

quint16 WebSocketBeacon::announcedPort(const QByteArray &datagram)
{
    if (!datagram.startsWith(kPrefix))
        return 0;
    const QByteArray digits = datagram.mid(kPrefix.size());
    // Checked by hand because toUShort() would also accept a sign or surrounding spaces.
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
    }
    bool ok = false;
    // "VTPEER:8080" gives 8080; "VTPEER:70000" overflows and "VTPEER:" has no digits, so both give
    // 0.
    const quint16 port = digits.toUShort(&ok, 10);
    return ok ? port : 0;
}

void WebSocketBeacon::buildLocalIps()
{
    // Rebuilt at each start(), so a restart picks up changed interface addresses; changes while
    // listening are not noticed.
    m_localIps.clear();
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                m_localIps.append(entry.ip().toString());
        }
    }
    m_localIps.append(QStringLiteral("127.0.0.1"));
}

void WebSocketBeacon::start()
{
    if (m_socket)
        return;
    buildLocalIps();
    m_socket = new QUdpSocket(this);
    // Both flags are needed to share the port with other programs that listen on it.
    if (!m_socket->bind(QHostAddress::AnyIPv4, m_discoveryPort,
                        QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        Logger::debugInfo(QStringLiteral("[SYNCDB] op=start status=error reason=udp-bind-failed port=%1").arg(m_discoveryPort),
                          "websocketbeacon.cpp", "start", __LINE__, 2);
        // With the pointer back at null, isListening() tells the truth and a later start() can try
        // again.
        m_socket->deleteLater();
        m_socket = nullptr;
        return;
    }
    connect(m_socket, &QUdpSocket::readyRead, this, &WebSocketBeacon::onDatagramReceived);
    Logger::debugInfo(QStringLiteral("[SYNCDB] op=start status=ok discovery-port=%1 ws-port=%2").arg(m_discoveryPort).arg(m_wsPort),
                      "websocketbeacon.cpp", "start", __LINE__, 0);
    sendBeacon();
}

void WebSocketBeacon::stop()
{
    if (!m_socket)
        return;
    m_socket->close();
    // Deleted later, because a slot of peerDiscovered() may call stop() while onDatagramReceived()
    // is still working on this socket.
    m_socket->deleteLater();
    m_socket = nullptr;
}

void WebSocketBeacon::sendBeacon()
{
    if (!m_socket)
        return;
    const QByteArray data = datagram(m_wsPort);
    if (m_interfaceBroadcasts) {
        for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
            const auto flags = iface.flags();
            if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
                || (flags & QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
                // Some interfaces, such as point-to-point links, have no broadcast address.
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.broadcast().isNull())
                    m_socket->writeDatagram(data, entry.broadcast(), m_discoveryPort);
            }
        }
    }
    m_socket->writeDatagram(data, QHostAddress::LocalHost, m_discoveryPort);
    m_socket->writeDatagram(data, QHostAddress(QStringLiteral("127.255.255.255")), m_discoveryPort);
    for (const QHostAddress &target : std::as_const(m_targets))
        m_socket->writeDatagram(data, target, m_discoveryPort);
}

void WebSocketBeacon::onDatagramReceived()
{
    // m_socket is tested on each round, since a slot of peerDiscovered() may have stopped the
    // beacon.
    while (m_socket && m_socket->hasPendingDatagrams()) {
        // An announcement made by datagram() has at most 7 + 5 = 12 bytes; anything past 64 is cut
        // off unread.
        const QNetworkDatagram received = m_socket->receiveDatagram(64);
        const quint16 port = announcedPort(received.data());
        if (port == 0)
            continue;
        QHostAddress sender = received.senderAddress();
        bool isV4 = false;
        // An IPv4 address wrapped in IPv6 form is unwrapped, so that it compares equal to the
        // plain texts in m_localIps.
        const quint32 v4 = sender.toIPv4Address(&isV4);
        if (isV4)
            sender = QHostAddress(v4);
        const QString host = sender.toString();
        // Both must match: another program on this machine with a different WebSocket port is a
        // real peer.
        if (port == m_wsPort && m_localIps.contains(host))
            continue; // our own announcement coming back
        Q_EMIT peerDiscovered(host, port);
    }
}

#include "moc_websocketbeacon.cpp"
