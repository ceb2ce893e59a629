#include "bluetoothdevicescanner.h"

#include <QBluetoothAddress>

QtBluetoothDiscoveryAgent::QtBluetoothDiscoveryAgent()
{
    connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            &BluetoothDiscoveryAgent::deviceDiscovered, Qt::DirectConnection);
    connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this, &BluetoothDiscoveryAgent::finished,
            Qt::DirectConnection);
}

QBluetoothDeviceDiscoveryAgent::DiscoveryMethods QtBluetoothDiscoveryAgent::supportedDiscoveryMethods() const
{
    return QBluetoothDeviceDiscoveryAgent::supportedDiscoveryMethods();
}

void QtBluetoothDiscoveryAgent::start(QBluetoothDeviceDiscoveryAgent::DiscoveryMethods methods)
{
    m_agent.start(methods);
}

void QtBluetoothDiscoveryAgent::stop()
{
    m_agent.stop();
}

BluetoothDeviceScanner::BluetoothDeviceScanner(QObject *parent, BluetoothDiscoveryAgent *agent)
    : QObject(parent)
    , m_agent(agent ? agent : new QtBluetoothDiscoveryAgent)
{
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
    Q_EMIT newDevice(QJsonObject{
        {QStringLiteral("ip"), QString()},
        {QStringLiteral("port"), QString()},
        {QStringLiteral("macAddress"), deviceInfo.address().toString()},
        {QStringLiteral("connectionType"), QStringLiteral("bluetooth")},
        {QStringLiteral("type"), QStringLiteral("undefined")},
    });
}
