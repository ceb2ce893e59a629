#pragma once

#include "services/syncdb/websocket/websocketpeer.h"

#include <QHostAddress>

// Mesh options that keep a test terminal off the machine's network: it listens on loopback and
// announces only to the loopback discovery port given, never on the interfaces.
inline WebSocketPeer::Options loopbackPeerOptions(quint16 port, quint16 discoveryPort)
{
    WebSocketPeer::Options options;
    options.listenAddress = QHostAddress::LocalHost;
    options.port = port;
    options.discoveryPort = discoveryPort;
    options.interfaceBroadcasts = false;
    return options;
}
