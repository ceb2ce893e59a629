/*
 * Routes the data and errors of one shared port object to the subscriber registered under the
 * port's name. Opening and subscribing are independent steps, and a chunk that arrives while its
 * name has no subscriber is not kept for a later one. The mutex guards only the subscriber map;
 * port calls are made without it.
 */
#include "nativeserialport.h"

#include <QMutexLocker>

NativeSerialPort *NativeSerialPort::instance()
{
    // Built on the first call, and the calling thread becomes the owner thread of the port object,
    // so that thread needs a running event loop.
    static NativeSerialPort hub;
    return &hub;
}

NativeSerialPort::NativeSerialPort()
{
    connect(&m_port, &DesktopSerialPort::newReadData, this, &NativeSerialPort::handleReadyRead);
    connect(&m_port, &DesktopSerialPort::error, this, &NativeSerialPort::handleError);
}

NativeSerialPort::~NativeSerialPort() = default;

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
    return addSubscriber(name, std::make_shared<CallbackSerialSubscribe>(std::move(onRead), std::move(onError)));
}

bool NativeSerialPort::addSubscriber(const QString &name, std::shared_ptr<ISerialSubscribe> subscriber)
{
    // Declared before the lock so that it is destroyed after the unlock: the old subscriber's
    // destructor may run foreign code.
    std::shared_ptr<ISerialSubscribe> replaced;
    QMutexLocker lock(&m_mutex);
    const auto existing = m_subscribers.constFind(name);
    if (existing != m_subscribers.constEnd() && existing.value()->isAlive())
        return false;
    // A subscriber whose receiver is gone would leave the port deaf for good.
    replaced = m_subscribers.value(name);
    m_subscribers.insert(name, std::move(subscriber));
    return true;
}

std::shared_ptr<ISerialSubscribe> NativeSerialPort::subscriberOf(const QString &name)
{
    // Returns a shared copy, which keeps the subscriber alive through its handler even if that
    // handler unsubscribes.
    QMutexLocker lock(&m_mutex);
    return m_subscribers.value(name);
}

void NativeSerialPort::unsubscribe(const QString &name)
{
    std::shared_ptr<ISerialSubscribe> dropped;
    QMutexLocker lock(&m_mutex);
    dropped = m_subscribers.take(name);
}

void NativeSerialPort::close(const QString &name)
{
    std::shared_ptr<ISerialSubscribe> dropped;
    {
        QMutexLocker lock(&m_mutex);
        dropped = m_subscribers.take(name);
    }
    // Called without the lock: from another thread it waits for the owner thread, which may itself
    // need the mutex to dispatch data.
    m_port.close(name);
}

// The handlers run outside the lock: they may subscribe, unsubscribe or close.
void NativeSerialPort::handleReadyRead(QString name, QByteArray data)
{
    if (const std::shared_ptr<ISerialSubscribe> subscriber = subscriberOf(name))
        subscriber->handleRead(data);
}

void NativeSerialPort::handleError(QString name, QString message)
{
    if (const std::shared_ptr<ISerialSubscribe> subscriber = subscriberOf(name))
        subscriber->handleError(message);
}

#include "moc_nativeserialport.cpp"
