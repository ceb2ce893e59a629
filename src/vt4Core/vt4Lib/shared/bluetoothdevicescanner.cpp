/*
 * Passes the agent's signals on as its own: each discovered device becomes a JSON description, and
 * the end of discovery is repeated as finished().
 */
#include "bluetoothdevicescanner.h"

#include <QBluetoothAddress>

BluetoothDeviceScanner::BluetoothDeviceScanner(QObject *parent, BluetoothDiscoveryAgent *agent)
    : QObject(parent)
    , m_agent(agent ? agent : new QtBluetoothDiscoveryAgent)
{
    // The unique_ptr is the sole owner; a QObject parent left in place would delete the agent a
    // second time.
    m_agent->setParent(nullptr);
    connect(m_agent.get(), &BluetoothDiscoveryAgent::deviceDiscovered, this, &BluetoothDeviceScanner::deviceDiscovered);
    connect(m_agent.get(), &BluetoothDiscoveryAgent::finished, this, &BluetoothDeviceScanner::finished,
            Qt::DirectConnection);
}

BluetoothDeviceScanner::~BluetoothDeviceScanner() = default;

void BluetoothDeviceScanner::start()
{
    m_agent->start(m_agent->supportedDiscoveryMethods());
}

void BluetoothDeviceScanner::stop()
{
    m_agent->stop();
}

void BluetoothDeviceScanner::deviceDiscovered(QBluetoothDeviceInfo deviceInfo)
{
    // A Bluetooth device is known by its MAC address alone, so "ip" and "port" stay present but
    // empty; here "port" is text, while DeviceTyped gives a number.
    Q_EMIT newDevice(QJsonObject{
        {QStringLiteral("ip"), QString()},
        {QStringLiteral("port"), QString()},
        {QStringLiteral("macAddress"), deviceInfo.address().toString()},
        {QStringLiteral("connectionType"), QStringLiteral("bluetooth")},
        {QStringLiteral("type"), QStringLiteral("undefined")},
    });
}

#include "moc_bluetoothdevicescanner.cpp"
