#pragma once

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QJsonObject>
#include <QObject>

#include <memory>

// The discovery the Bluetooth scanner drives; QtBluetoothDiscoveryAgent is the real one.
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
};

class QtBluetoothDiscoveryAgent : public BluetoothDiscoveryAgent
{
    Q_OBJECT
public:
    QtBluetoothDiscoveryAgent();

    QBluetoothDeviceDiscoveryAgent::DiscoveryMethods supportedDiscoveryMethods() const override;
    void start(QBluetoothDeviceDiscoveryAgent::DiscoveryMethods methods) override;
    void stop() override;

private:
    QBluetoothDeviceDiscoveryAgent m_agent;
};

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
