#pragma once

#include "kktPrintingShared/bluetoothdiscoveryagent.h"

#include <QBluetoothDeviceInfo>
#include <QJsonObject>
#include <QObject>

#include <memory>

// Runs a Bluetooth discovery and reports every device found as a device description.
class BluetoothDeviceScanner : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of the agent; the real discovery when none is given.
    explicit BluetoothDeviceScanner(QObject *parent = nullptr, BluetoothDiscoveryAgent *agent = nullptr);
    ~BluetoothDeviceScanner() override;

Q_SIGNALS:
    void newDevice(QJsonObject device);
    void finished();

public Q_SLOTS:
    void start();
    void stop();

private Q_SLOTS:
    void deviceDiscovered(QBluetoothDeviceInfo deviceInfo);

private:
    std::unique_ptr<BluetoothDiscoveryAgent> m_agent;
};
