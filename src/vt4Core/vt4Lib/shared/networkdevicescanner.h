#pragma once

#include "devicetyped.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>

class QTcpSocket;

// Probes addresses × ports with TCP connection attempts, one at a time, and reports every
// target that accepts the connection as a device description.
class NetworkDeviceScanner : public QObject
{
    Q_OBJECT
public:
    NetworkDeviceScanner(const QList<QHostAddress> &addresses, const QList<int> &ports, QObject *parent = nullptr);

Q_SIGNALS:
    void newDevice(QJsonObject device);
    void finished();

public Q_SLOTS:
    void start();
    // Abandons the probe in flight; the next start() begins at the first target.
    void stop();
    void onTcpSocketStateChanged(QAbstractSocket::SocketState socketState);

private:
    void releaseSocket(QTcpSocket *socket);

    const int m_timeoutMs = 300;
    DeviceTyped m_deviceTyped;
    QList<QPair<QHostAddress, quint16>> m_targets;
    int m_index = 0;
    QTcpSocket *m_socket = nullptr;
    // Bumped by stop(): a pending step of an abandoned run is dropped.
    quint64 m_run = 0;
};
