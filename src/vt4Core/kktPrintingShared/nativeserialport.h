#pragma once

#include "desktopserialport.h"
#include "serialsubscribe.h"

#include <QMap>
#include <QMutex>
#include <QObject>

#include <memory>

// The process-wide serial hub: one DesktopSerialPort shared by several clients, with at
// most one subscriber per port name. Subscribers are called on the port's owner thread,
// outside the hub's lock, so a handler may subscribe, unsubscribe or close.
class NativeSerialPort : public QObject
{
    Q_OBJECT
public:
    static NativeSerialPort *instance();

    QStringList availablePorts() const;
    bool open(const QString &name, int baudRate);
    bool isOpen(const QString &name) const;
    void write(const QString &name, const QByteArray &data);

    // False when the name has a live subscriber already; one whose receiver is gone is
    // replaced.
    bool subscribe(const QString &name, CallbackSerialSubscribe::ReadCallback onRead,
                   CallbackSerialSubscribe::ErrorCallback onError);
    template <typename T>
    bool subscribe(const QString &name, T *receiver, void (T::*onRead)(const QByteArray &),
                   void (T::*onError)(const QString &))
    {
        return addSubscriber(name, std::make_shared<SlotSerialSubscribe<T>>(receiver, onRead, onError));
    }
    void unsubscribe(const QString &name);
    // Drops the name's subscriber and closes the port.
    void close(const QString &name);

private Q_SLOTS:
    void handleReadyRead(QString name, QByteArray data);
    void handleError(QString name, QString message);

private:
    NativeSerialPort();
    ~NativeSerialPort() override;

    bool addSubscriber(const QString &name, std::shared_ptr<ISerialSubscribe> subscriber);
    std::shared_ptr<ISerialSubscribe> subscriberOf(const QString &name);

    QMutex m_mutex;
    // Shared so that a dispatch in progress keeps its subscriber while a handler drops it.
    QMap<QString, std::shared_ptr<ISerialSubscribe>> m_subscribers;
    DesktopSerialPort m_port;
};

namespace KktPrintingShared {
using NativeSerialPort = ::NativeSerialPort;
} // namespace KktPrintingShared
