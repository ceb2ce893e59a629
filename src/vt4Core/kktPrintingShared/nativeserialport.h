#pragma once

#include "desktopserialport.h"
#include "serialsubscribe.h"

#include <QMap>
#include <QMutex>
#include <QObject>

// The process-wide serial hub: one DesktopSerialPort shared by several clients, with at
// most one subscriber per port name. Subscriber callbacks run on the port's owner thread
// with the hub's lock held, so they must not call subscribe, unsubscribe or close.
class NativeSerialPort : public QObject
{
    Q_OBJECT
public:
    static NativeSerialPort *instance();

    QStringList availablePorts() const;
    bool open(const QString &name, int baudRate);
    bool isOpen(const QString &name) const;
    void write(const QString &name, const QByteArray &data);

    bool subscribe(const QString &name, CallbackSerialSubscribe::ReadCallback onRead,
                   CallbackSerialSubscribe::ErrorCallback onError);
    void unsubscribe(const QString &name);
    // Drops the name's subscriber and closes the port.
    void close(const QString &name);

private Q_SLOTS:
    void handleReadyRead(QString name, QByteArray data);
    void handleError(QString name, QString message);

private:
    NativeSerialPort();
    ~NativeSerialPort() override;

    QMutex m_mutex;
    QMap<QString, ISerialSubscribe *> m_subscribers;
    DesktopSerialPort m_port;
};

namespace KktPrintingShared {
using NativeSerialPort = ::NativeSerialPort;
} // namespace KktPrintingShared
