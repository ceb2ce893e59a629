#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QUdpSocket;

// Lets the terminals of a point find each other's WebSocket servers: listens on the UDP
// discovery port (shared with other programs of the machine) and announces "VTPEER:<port>" to
// every IPv4 broadcast address of the running interfaces, to 127.0.0.1 and to 127.255.255.255
// (the loopback broadcast reaches every program of this machine bound to the port; a unicast
// reaches only one of them): at start, and again whenever the owner calls announce(). Main
// thread.
class WebSocketBeacon : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultDiscoveryPort = 45678;

    WebSocketBeacon(quint16 discoveryPort, quint16 wsPort, QObject *parent = nullptr);

    // Extra addresses announced to, and whether the interfaces' broadcast addresses are
    // (tests switch them off so nothing leaves the machine). Set before start().
    void setAnnounceTargets(const QList<QHostAddress> &targets) { m_targets = targets; }
    void setInterfaceBroadcasts(bool enabled) { m_interfaceBroadcasts = enabled; }

    void start();
    void stop();
    // Announces this terminal again (nothing without a bound socket).
    void announce() { sendBeacon(); }
    bool isListening() const { return m_socket != nullptr; }

    // The datagram announcing `wsPort`, and the port a datagram announces (0 when not one).
    static QByteArray datagram(quint16 wsPort);
    static quint16 announcedPort(const QByteArray &datagram);

Q_SIGNALS:
    void peerDiscovered(QString host, ushort wsPort);

public Q_SLOTS:
    void onDatagramReceived();

private:
    void buildLocalIps();
    void sendBeacon();

    quint16 m_discoveryPort;
    quint16 m_wsPort;
    QUdpSocket *m_socket = nullptr;
    QStringList m_localIps;
    QList<QHostAddress> m_targets;
    bool m_interfaceBroadcasts = true;
};
