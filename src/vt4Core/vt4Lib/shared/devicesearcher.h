#pragma once

#include "bluetoothdevicescanner.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <functional>

class NetworkDeviceScanner;

// Equipment search for the settings screen: the subnets of the usable interfaces are split
// over several LAN scanners running side by side, with a Bluetooth discovery beside them.
class DeviceSearcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isStart READ isStart NOTIFY isStartChanged)
public:
    // A range wider than this many addresses (a mask shorter than /16) is not scanned.
    static constexpr quint32 maxRangeSize = 65536;

    explicit DeviceSearcher(QObject *parent = nullptr);
    // Takes ownership of the Bluetooth agent.
    DeviceSearcher(BluetoothDiscoveryAgent *bluetoothAgent, QObject *parent);
    ~DeviceSearcher() override;

    bool isStart() const { return m_isStart; }

    // Where the interface list ({"name", "ip", "mask"} objects) and the local addresses
    // come from; NetworkUtils::selectNetworkParams and QNetworkInterface by default.
    void setNetworkParamsSource(std::function<QJsonArray()> source);
    void setLocalAddressesSource(std::function<QList<QHostAddress>()> source);
    void setPorts(const QList<int> &ports);

    QList<QHostAddress> addresses() const { return m_addresses; }

Q_SIGNALS:
    void started();
    void finished();
    void deviceSearched(QJsonObject device);
    void isStartChanged();
    void stopped();

public Q_SLOTS:
    void start();
    void stop();
    void setRangeIP();
    QString rangeLocal();

private:
    QHostAddress filterLocal(const QList<QHostAddress> &addresses) const;
    QList<QHostAddress> sliceAddresses(int from, int to) const;
    void dropScanners();

    QList<QHostAddress> m_addresses;
    QList<int> m_ports;
    int m_scannerCount;
    bool m_isStart = false;
    BluetoothDeviceScanner m_bluetooth;
    QList<NetworkDeviceScanner *> m_scanners;
    int m_finishedCount = 0;

    std::function<QJsonArray()> m_networkParams;
    std::function<QList<QHostAddress>()> m_localAddresses;
    // Depth of scanner notifications being delivered: scanners cannot be deleted inside them.
    int m_delivering = 0;
};
