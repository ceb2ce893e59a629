/*
 * Walks a list of address and port pairs with one TCP socket at a time. start() opens the socket
 * for the current target, and the socket's state changes end the probe, advance the index and
 * queue the next start() until finished() goes out. A timeout takes the same path as a refused
 * connection. The run counter lets steps that outlive a stop() recognise that they are stale.
 */
#include "networkdevicescanner.h"

#include "logger.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

NetworkDeviceScanner::NetworkDeviceScanner(const QList<QHostAddress> &addresses, const QList<int> &ports,
                                           QObject *parent)
    : QObject(parent)
{
    m_targets.reserve(addresses.size() * ports.size());
    for (const QHostAddress &address : addresses) {
        // Ports vary fastest: addresses A and B with ports 80 and 443 give A:80, A:443, B:80,
        // B:443.
        for (int port : ports)
            m_targets.append({address, quint16(port)});
    }
}

void NetworkDeviceScanner::start()
{
    if (m_targets.isEmpty()) {
        LOG_WARNING(QStringLiteral("[NETWORK] op=scan status=error reason=addresses-empty"));
        Q_EMIT finished();
        return;
    }
    // A probe in flight makes a second call harmless. After the last target the index stays at the
    // end, so only stop() makes a new scan possible.
    if (m_socket || m_index >= m_targets.size())
        return;

    const auto &[address, port] = m_targets.at(m_index);

    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::stateChanged, this, &NetworkDeviceScanner::onTcpSocketStateChanged);

    auto *timer = new QTimer(socket);
    // Aborting a pending connection moves the socket to UnconnectedState, which the state handler
    // counts as a failed target.
    connect(timer, &QTimer::timeout, socket, &QTcpSocket::abort);
    timer->setInterval(m_timeoutMs);
    timer->setSingleShot(true);

    socket->setProperty("Host", address.toString());
    socket->setProperty("Port", port);

    // The timer runs first: a connection attempt may end before connectToHost returns.
    timer->start();
    socket->connectToHost(address, port, QIODevice::ReadWrite);
}

void NetworkDeviceScanner::stop()
{
    if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
        // Disconnected before the abort, whose state change would otherwise count as a finished
        // probe.
        disconnect(socket, &QTcpSocket::stateChanged, this, &NetworkDeviceScanner::onTcpSocketStateChanged);
        socket->abort();
        socket->deleteLater();
    }
    m_index = 0;
    ++m_run;
}

void NetworkDeviceScanner::releaseSocket(QTcpSocket *socket)
{
    if (QTimer *timer = socket->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        timer->stop();
    disconnect(socket, &QTcpSocket::stateChanged, this, &NetworkDeviceScanner::onTcpSocketStateChanged);
    // Deletion is deferred because the socket is still emitting the signal that led here.
    socket->deleteLater();
}

void NetworkDeviceScanner::onTcpSocketStateChanged(QAbstractSocket::SocketState socketState)
{
    QTcpSocket *socket = m_socket;
    if (!socket)
        return;
    // Lookup and connecting are passing states; only success or failure ends a probe.
    if (socketState != QAbstractSocket::ConnectedState && socketState != QAbstractSocket::UnconnectedState)
        return;

    ++m_index;
    m_socket = nullptr;
    releaseSocket(socket);

    const quint64 run = m_run;
    if (socketState == QAbstractSocket::ConnectedState) {
        QJsonObject device = m_deviceTyped.getInfoDevice(QHostAddress(socket->property("Host").toString()),
                                                         socket->property("Port").toInt());
        device.insert(QStringLiteral("connectionType"), QStringLiteral("ip"));
        QPointer<NetworkDeviceScanner> self(this);
        Q_EMIT newDevice(device);
        // A receiver may have stopped, restarted or deleted the scanner.
        if (!self || run != m_run)
            return;
    }

    if (m_index < m_targets.size()) {
        // Queued, so that attempts failing inside connectToHost cannot nest without bound.
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (run == m_run)
                    start();
            },
            Qt::QueuedConnection);
    } else {
        Q_EMIT finished();
    }
}

#include "moc_networkdevicescanner.cpp"
