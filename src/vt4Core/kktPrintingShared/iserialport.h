#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// Access to the machine's serial ports by port name.
class ISerialPort : public QObject
{
    Q_OBJECT
public:
    explicit ISerialPort(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    virtual QStringList availablePorts() const = 0;
    virtual bool open(const QString &name, int baudRate) = 0;
    virtual void close(const QString &name) = 0;
    virtual bool isOpen(const QString &name) const = 0;
    virtual void write(const QString &name, const QByteArray &data) = 0;
    // The last chunk read from the port; empty when none.
    virtual QByteArray readLast(const QString &name) const = 0;

Q_SIGNALS:
    void newReadData(QString name, QByteArray data);
    void error(QString name, QString message);
};

namespace KktPrintingShared {
using ISerialPort = ::ISerialPort;
} // namespace KktPrintingShared
