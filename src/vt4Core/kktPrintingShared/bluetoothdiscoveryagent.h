#pragma once

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QObject>

// The Bluetooth discovery that device searches drive; QtBluetoothDiscoveryAgent is the real
// one. Tests stand in their own to report devices, the end of a search or a failure.
class BluetoothDiscoveryAgent : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QBluetoothDeviceDiscoveryAgent::DiscoveryMethods supportedDiscoveryMethods() const = 0;
    virtual void start(QBluetoothDeviceDiscoveryAgent::DiscoveryMethods methods) = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void deviceDiscovered(const QBluetoothDeviceInfo &info);
    void finished();
    // The search failed (no adapter, adapter off, ...); no finished() follows.
    void errorOccurred(QBluetoothDeviceDiscoveryAgent::Error error);
};

class QtBluetoothDiscoveryAgent : public BluetoothDiscoveryAgent
{
    Q_OBJECT
public:
    explicit QtBluetoothDiscoveryAgent(QObject *parent = nullptr);

    QBluetoothDeviceDiscoveryAgent::DiscoveryMethods supportedDiscoveryMethods() const override;
    void start(QBluetoothDeviceDiscoveryAgent::DiscoveryMethods methods) override;
    void stop() override;

private:
    QBluetoothDeviceDiscoveryAgent m_agent;
};

namespace KktPrintingShared {
using BluetoothDiscoveryAgent = ::BluetoothDiscoveryAgent;
using QtBluetoothDiscoveryAgent = ::QtBluetoothDiscoveryAgent;
} // namespace KktPrintingShared
