/*
 * Keeps named serial ports open and turns their notifications into signals that carry the port
 * name. A call from a foreign thread is posted to the owner thread and blocks until the matching
 * Internal function has run there. Arriving bytes replace the stored chunk for that name before
 * newReadData goes out, so a receiver already finds them through readLast(). The port map and the
 * notifying mark have no lock because only the owner thread uses them; the mutex guards the stored
 * chunks alone.
 */
#include "desktopserialport.h"

#include <QMutexLocker>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

DesktopSerialPort::DesktopSerialPort(QObject *parent)
    : ISerialPort(parent)
{
}

QStringList DesktopSerialPort::availablePorts() const
{
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        names << info.portName();
    return names;
}

bool DesktopSerialPort::onOwnerThread() const
{
    return QThread::currentThread() == thread();
}

bool DesktopSerialPort::open(const QString &name, int baudRate)
{
    // The direct call is required here: a blocking queued call to the current thread would
    // deadlock.
    if (onOwnerThread())
        return openInternal(name, baudRate);
    bool result = false;
    // Capturing by reference works because this frame stays blocked until the lambda has run. The
    // caller must not hold a lock that the owner thread may be waiting for.
    QMetaObject::invokeMethod(
        this, [&] { return openInternal(name, baudRate); }, Qt::BlockingQueuedConnection, &result);
    return result;
}

void DesktopSerialPort::close(const QString &name)
{
    if (onOwnerThread())
        return closeInternal(name);
    QMetaObject::invokeMethod(this, [&] { closeInternal(name); }, Qt::BlockingQueuedConnection);
}

bool DesktopSerialPort::isOpen(const QString &name) const
{
    if (onOwnerThread())
        return isOpenInternal(name);
    bool result = false;
    QMetaObject::invokeMethod(
        const_cast<DesktopSerialPort *>(this), [&] { return isOpenInternal(name); },
        Qt::BlockingQueuedConnection, &result);
    return result;
}

void DesktopSerialPort::write(const QString &name, const QByteArray &data)
{
    if (onOwnerThread())
        return writeInternal(name, data);
    QMetaObject::invokeMethod(this, [&] { writeInternal(name, data); }, Qt::BlockingQueuedConnection);
}

QByteArray DesktopSerialPort::readLast(const QString &name) const
{
    // Read in the calling thread under the mutex, without waiting for the owner thread.
    QMutexLocker lock(&m_mutex);
    return m_lastRead.value(name);
}

bool DesktopSerialPort::openInternal(const QString &name, int baudRate)
{
    // An open name counts as success and keeps its settings; the new baudRate is not applied.
    if (m_ports.contains(name))
        return true;

    auto *port = new QSerialPort(this);
    port->setPortName(name);
    port->setBaudRate(baudRate, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    if (!port->open(QIODevice::ReadWrite)) {
        delete port;
        return false;
    }

    // Connected only after a successful open, so a failed one is reported by the return value and
    // not by error().
    connect(port, &QSerialPort::readyRead, this, [this, name, port] { onReadyRead(name, port); });
    connect(port, &QSerialPort::errorOccurred, this,
            [this, name, port](QSerialPort::SerialPortError code) { onErrorOccurred(name, port, code); });
    m_ports.insert(name, port);
    return true;
}

void DesktopSerialPort::closeInternal(const QString &name)
{
    QSerialPort *port = m_ports.value(name);
    if (!port)
        return;

    {
        // The mutex is not recursive, so it is released before close(): a handler reached from
        // there may call readLast().
        QMutexLocker lock(&m_mutex);
        m_lastRead.remove(name);
    }
    port->close();
    // A port left for deferred deletion must not deliver anything more under this name.
    port->disconnect();
    m_ports.remove(name);
    // The port may be inside its own notification: it must outlive it.
    if (port == m_notifying)
        port->deleteLater();
    else
        delete port;
}

bool DesktopSerialPort::isOpenInternal(const QString &name) const
{
    const QSerialPort *port = m_ports.value(name);
    return port && port->isOpen();
}

void DesktopSerialPort::writeInternal(const QString &name, const QByteArray &data)
{
    // Data for a name that is not open is dropped without a report.
    if (QSerialPort *port = m_ports.value(name))
        port->write(data);
}

void DesktopSerialPort::onReadyRead(const QString &name, QSerialPort *port)
{
    const QByteArray bytes = port->readAll();
    {
        // Released before the signal, since a directly connected receiver may call readLast(),
        // which takes the same mutex.
        QMutexLocker lock(&m_mutex);
        m_lastRead.insert(name, bytes);
    }
    // The previous mark is saved and put back because a receiver may run a nested event loop in
    // which another notification arrives.
    QSerialPort *outer = std::exchange(m_notifying, port);
    Q_EMIT newReadData(name, bytes);
    m_notifying = outer;
}

void DesktopSerialPort::onErrorOccurred(const QString &name, QSerialPort *port, int code)
{
    QSerialPort *outer = std::exchange(m_notifying, port);
    Q_EMIT error(name, errorToText(code));
    m_notifying = outer;
}

QString DesktopSerialPort::errorToText(int code)
{
    switch (code) {
    case QSerialPort::NoError:
        return tr("Нет ошибок");
    case QSerialPort::DeviceNotFoundError:
        return tr("Устройство не найдено");
    case QSerialPort::PermissionError:
        return tr("Нет прав");
    case QSerialPort::OpenError:
        return tr("Ошибка при открытии порта");
    case QSerialPort::WriteError:
        return tr("Ошибка записи");
    case QSerialPort::ReadError:
        return tr("Ошибка чтения");
    case QSerialPort::ResourceError:
        return tr("Ресурс не найден");
    case QSerialPort::UnsupportedOperationError:
        return tr("Неподдерживаемая операция");
    case QSerialPort::TimeoutError:
        return tr("Время вышло");
    case QSerialPort::NotOpenError:
        return tr("Неудалось открыть порт");
    case QSerialPort::UnknownError:
    default:
        return tr("Неизвестная ошибка");
    }
}

#include "moc_desktopserialport.cpp"
