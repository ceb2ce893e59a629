#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>

// Names the kind of a network device from the TCP port it answered on.
class DeviceTyped
{
public:
    static const QList<int> kktPorts;
    static const QList<int> printerPorts;
    static const QList<int> scalesPorts;
    static const QList<int> acquiringPorts;

    // {"ip", "port", "macAddress", "type"} of a device found at the address and port.
    static QJsonObject getInfoDevice(const QHostAddress &address, int port);
};
