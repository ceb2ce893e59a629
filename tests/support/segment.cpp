/*
 * Relays broadcasts between local discovery ports. add() opens one listening socket per port; what
 * it hears is sent as a unicast to the other ports not kept apart, and since those sockets do not
 * hear unicasts, nothing is relayed twice.
 */
#include "segment.h"

#include <QNetworkDatagram>

bool Segment::add(quint16 discovery)
{
    if (!m_speak.isValid() && !m_speak.bind(QHostAddress::LocalHost, 0))
        return false;
    // Bound to the broadcast address: it hears the terminal's broadcasts, not the unicasts
    // meant for the terminal.
    auto hear = std::make_unique<QUdpSocket>();
    if (!hear->bind(QHostAddress(QStringLiteral("127.255.255.255")), discovery,
                    QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        return false;
    QUdpSocket *raw = hear.get();
    QObject::connect(raw, &QUdpSocket::readyRead, raw, [this, raw, discovery] {
        while (raw->hasPendingDatagrams()) {
            const QByteArray data = raw->receiveDatagram().data();
            // The ports are read on arrival, so later joins count too. With 5001, 5002 and 5003
            // and the first two kept apart, a broadcast on 5001 reaches only 5003.
            for (const quint16 other : std::as_const(m_ports)) {
                if (other != discovery && !apart(discovery, other))
                    m_speak.writeDatagram(data, QHostAddress::LocalHost, other);
            }
        }
    });
    m_ports.append(discovery);
    m_hear.push_back(std::move(hear));
    return true;
}

void Segment::keepApart(quint16 a, quint16 b)
{
    // The smaller port goes first, so (9, 4) and (4, 9) are one entry.
    m_apart.insert(qMakePair(qMin(a, b), qMax(a, b)));
}

void Segment::join(quint16 a, quint16 b)
{
    m_apart.remove(qMakePair(qMin(a, b), qMax(a, b)));
}

bool Segment::apart(quint16 a, quint16 b) const
{
    return m_apart.contains(qMakePair(qMin(a, b), qMax(a, b)));
}
