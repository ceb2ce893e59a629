#pragma once

#include "iserialport.h"

#include <QMap>
#include <QMutex>

class QSerialPort;

// ISerialPort over QSerialPort, one port object per name. Port objects are touched only on
// the owner thread; calls from other threads are carried there and wait for the result,
// so the owner thread must run an event loop.
class DesktopSerialPort : public ISerialPort
{
    Q_OBJECT
public:
    explicit DesktopSerialPort(QObject *parent = nullptr);

    QStringList availablePorts() const override;
    bool open(const QString &name, int baudRate) override;
    void close(const QString &name) override;
    bool isOpen(const QString &name) const override;
    void write(const QString &name, const QByteArray &data) override;
    QByteArray readLast(const QString &name) const override;

    // Display text of a QSerialPort::SerialPortError value.
    static QString errorToText(int code);

private:
    bool openInternal(const QString &name, int baudRate);
    void closeInternal(const QString &name);
    bool isOpenInternal(const QString &name) const;
    void writeInternal(const QString &name, const QByteArray &data);

    void onReadyRead(const QString &name, QSerialPort *port);
    void onErrorOccurred(const QString &name, QSerialPort *port, int code);

    bool onOwnerThread() const;

    mutable QMutex m_mutex;
    QMap<QString, QByteArray> m_lastRead;
    QMap<QString, QSerialPort *> m_ports;
    // The port whose notification is being delivered; closing it defers the deletion.
    QSerialPort *m_notifying = nullptr;
};

namespace KktPrintingShared {
using DesktopSerialPort = ::DesktopSerialPort;
} // namespace KktPrintingShared
