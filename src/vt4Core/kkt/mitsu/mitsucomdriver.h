#pragma once

#include "kkt/mitsu/mitsuidriver.h"

class NativeSerialPort;

namespace Mitsu {

// The register over a serial line of the process-wide port hub. A command goes as
// STX, length (2 bytes, low first), body, ETX, XOR check; answers come back framed alike.
class ComDriver : public IDriver
{
    Q_OBJECT
public:
    ComDriver(const QString &portName, int baudRate, QObject *parent = nullptr);
    ~ComDriver() override;

    bool isConnected() const override;
    bool isNull() const override { return portName.isEmpty() && baudRate == 0; }

    // The frame of one UTF-8 command; empty when the body is over 2040 bytes.
    static QByteArray makeMessage(const QByteArray &command);

    void _readyRead(const QByteArray &data);
    void _errorOccurred(const QString &message);

protected:
    void connectToKkt() override;
    void disconnectFromKkt() override;
    bool write(const QByteArray &command) override;
    void abortCommand() override { buffer.clear(); }
    int askTimeout() const override { return 1000; }

private:
    QString portName;
    int baudRate;
    ::NativeSerialPort *serialPort;
    QByteArray buffer;
    bool m_subscribed = false;
};

} // namespace Mitsu
