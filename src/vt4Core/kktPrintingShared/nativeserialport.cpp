#include "nativeserialport.h"

#include <QMutexLocker>

NativeSerialPort *NativeSerialPort::instance()
{
    static NativeSerialPort hub;
    return &hub;
}

NativeSerialPort::NativeSerialPort()
{
    connect(&m_port, &DesktopSerialPort::newReadData, this, &NativeSerialPort::handleReadyRead);
    connect(&m_port, &DesktopSerialPort::error, this, &NativeSerialPort::handleError);
}

NativeSerialPort::~NativeSerialPort()
{
    qDeleteAll(m_subscribers);
}

QStringList NativeSerialPort::availablePorts() const
{
    return m_port.availablePorts();
}

bool NativeSerialPort::open(const QString &name, int baudRate)
{
    return m_port.open(name, baudRate);
}

bool NativeSerialPort::isOpen(const QString &name) const
{
    return m_port.isOpen(name);
}

void NativeSerialPort::write(const QString &name, const QByteArray &data)
{
    m_port.write(name, data);
}

bool NativeSerialPort::subscribe(const QString &name, CallbackSerialSubscribe::ReadCallback onRead,
                                 CallbackSerialSubscribe::ErrorCallback onError)
{
    QMutexLocker lock(&m_mutex);
    if (m_subscribers.contains(name))
        return false;
    m_subscribers.insert(name, new CallbackSerialSubscribe(std::move(onRead), std::move(onError)));
    return true;
}

void NativeSerialPort::unsubscribe(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    delete m_subscribers.take(name);
}

void NativeSerialPort::close(const QString &name)
{
    {
        QMutexLocker lock(&m_mutex);
        delete m_subscribers.take(name);
    }
    m_port.close(name);
}

void NativeSerialPort::handleReadyRead(QString name, QByteArray data)
{
    QMutexLocker lock(&m_mutex);
    if (ISerialSubscribe *subscriber = m_subscribers.value(name))
        subscriber->handleRead(data);
}

void NativeSerialPort::handleError(QString name, QString message)
{
    QMutexLocker lock(&m_mutex);
    if (ISerialSubscribe *subscriber = m_subscribers.value(name))
        subscriber->handleError(message);
}
