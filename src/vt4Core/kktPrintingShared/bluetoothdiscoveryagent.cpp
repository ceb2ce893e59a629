/*
 * Forwards a discovery interface to the Qt agent held as a member: calls go straight down to it,
 * and its signals come back out as the interface's own.
 */
#include "bluetoothdiscoveryagent.h"

QtBluetoothDiscoveryAgent::QtBluetoothDiscoveryAgent(QObject *parent)
    : BluetoothDiscoveryAgent(parent)
{
    // Signal to signal and direct: listeners run inside the agent's emission, on the emitting
    // thread, with no event-loop turn in between.
    connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            &BluetoothDiscoveryAgent::deviceDiscovered, Qt::DirectConnection);
    connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this, &BluetoothDiscoveryAgent::finished,
            Qt::DirectConnection);
    connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            &BluetoothDiscoveryAgent::errorOccurred, Qt::DirectConnection);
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

#include "moc_bluetoothdiscoveryagent.cpp"
