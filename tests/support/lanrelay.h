#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <list>
#include <memory>
#include <vector>

// The point's network between two terminals that listen on 127.0.0.1: each is reached at a
// loopback address of its own, and hears the other's announcements from that address, so
// every datagram and byte between them passes here. cut() lets nothing through: a dial
// connects here and hears nothing, a link goes silent. Once it heals, the links that lived
// across the cut are reset, as an end that gave up answers the other's next packet.
class LanRelay
{
public:
    LanRelay() = default;
    ~LanRelay();
    LanRelay(const LanRelay &) = delete;
    LanRelay &operator=(const LanRelay &) = delete;

    // Terminal `node` (0 or 1) is reached at `address`, and its beacon announces on `discovery`.
    bool addNode(int node, const QHostAddress &address, quint16 discovery);
    // The server of terminal `node` on 127.0.0.1:`port` is reached at the node's address.
    bool expose(int node, quint16 port);

    // Announcements of terminal `node` that the cut swallowed.
    int lost(int node) const { return m_nodes[node].lost; }

    void cut();
    void heal();

private:
    struct Node
    {
        QHostAddress address;
        quint16 discovery = 0;
        int lost = 0;
        std::unique_ptr<QUdpSocket> hear;
        std::unique_ptr<QUdpSocket> speak;
    };
    struct Link
    {
        QPointer<QTcpSocket> down;
        QPointer<QTcpSocket> up;
        bool acrossCut = false;
    };

    // A connection to terminal `node`'s address comes from the other terminal: it goes on from
    // the other's address, so that the terminal sees (and dials back) that address.
    void carry(QTcpSocket *down, int node, quint16 port);

    Node m_nodes[2];
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    std::list<Link> m_links;
    bool m_cut = false;
};
