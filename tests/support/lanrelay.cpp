/*
 * Relays UDP announcements and TCP connections between two terminals, giving each a loopback
 * address of its own. Both nodes must be added before traffic flows, since whatever arrives for
 * one node is sent on using the other's entry, m_nodes[1 - node]. The flag m_cut is read by the
 * handlers at the moment an event comes, so cut() takes effect on open links at once. heal() then
 * drops every link marked as having met the cut.
 */
#include "lanrelay.h"

#include <QNetworkDatagram>

LanRelay::~LanRelay()
{
    // The servers delete the sockets they accepted, and with them the sockets carrying them
    // on: neither may hear the other go while it is being destroyed.
    for (const Link &link : m_links) {
        for (QTcpSocket *socket : {link.down.data(), link.up.data()}) {
            if (socket)
                socket->disconnect();
        }
    }
}

bool LanRelay::addNode(int node, const QHostAddress &address, quint16 discovery)
{
    Node &n = m_nodes[node];
    n.address = address;
    // Bound to the broadcast address, this socket hears the terminal's broadcasts and none
    // of the unicasts meant for the terminal itself.
    n.hear = std::make_unique<QUdpSocket>();
    n.speak = std::make_unique<QUdpSocket>();
    // Address sharing lets this socket and others listen on the same discovery port.
    if (!n.hear->bind(QHostAddress(QStringLiteral("127.255.255.255")), discovery,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)
        || !n.speak->bind(address, 0))
        return false;
    n.discovery = discovery;
    QObject::connect(n.hear.get(), &QUdpSocket::readyRead, n.hear.get(), [this, node] {
        Node &from = m_nodes[node];
        while (from.hear->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = from.hear->receiveDatagram();
            // A datagram heard for node 0 leaves from node 0's address to the discovery port of
            // node 1, so the receiver sees the sender's relay address.
            if (m_cut)
                ++from.lost;
            else
                from.speak->writeDatagram(datagram.data(), QHostAddress::LocalHost, m_nodes[1 - node].discovery);
        }
    });
    return true;
}

bool LanRelay::expose(int node, quint16 port)
{
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(m_nodes[node].address, port))
        return false;
    QTcpServer *raw = server.get();
    QObject::connect(raw, &QTcpServer::newConnection, raw, [this, raw, node, port] {
        while (QTcpSocket *down = raw->nextPendingConnection())
            carry(down, node, port);
    });
    m_servers.push_back(std::move(server));
    return true;
}

void LanRelay::cut()
{
    m_cut = true;
    // Links made during the cut are marked in carry() instead.
    for (Link &link : m_links)
        link.acrossCut = true;
}

void LanRelay::heal()
{
    m_cut = false;
    for (auto it = m_links.begin(); it != m_links.end();) {
        if (!it->acrossCut) {
            ++it;
            continue;
        }
        for (QTcpSocket *socket : {it->down.data(), it->up.data()}) {
            if (socket) {
                // Signals are disconnected first, so that abort() does not run the close handler
                // of the pair.
                socket->disconnect();
                socket->abort();
                socket->deleteLater();
            }
        }
        it = m_links.erase(it);
    }
}

void LanRelay::carry(QTcpSocket *down, int node, quint16 port)
{
    // The outgoing socket is a child of the incoming one and dies with it. During a cut it is
    // never connected, and the link waits for heal() to reset it.
    m_links.push_back({down, new QTcpSocket(down), m_cut});
    if (m_cut)
        return;
    QTcpSocket *up = m_links.back().up;
    const auto pass = [this, down, up] {
        // Bytes that arrive before the outgoing side is connected stay in the socket's buffer; the
        // connected signal runs this again and moves them.
        if (m_cut || up->state() != QAbstractSocket::ConnectedState)
            return;
        up->write(down->readAll());
        down->write(up->readAll());
    };
    const auto close = [this, down, up] {
        if (m_cut)
            return;
        // disconnectFromHost() still sends what is waiting to be written, so the last bytes are
        // not dropped.
        down->disconnectFromHost();
        up->disconnectFromHost();
    };
    QObject::connect(down, &QTcpSocket::readyRead, up, pass);
    QObject::connect(up, &QTcpSocket::readyRead, up, pass);
    QObject::connect(up, &QTcpSocket::connected, up, pass);
    QObject::connect(down, &QTcpSocket::disconnected, up, close);
    QObject::connect(up, &QTcpSocket::disconnected, up, close);
    QObject::connect(up, &QTcpSocket::errorOccurred, up, close);
    if (!up->bind(m_nodes[1 - node].address, 0))
        down->abort();
    else
        up->connectToHost(QHostAddress::LocalHost, port);
}
