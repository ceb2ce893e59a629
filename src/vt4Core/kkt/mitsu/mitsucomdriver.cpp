/*
 * Carries the base class's commands over a serial port shared through a hub. connectToKkt opens
 * the port and subscribes to it, write frames a command and empties the receive buffer, and
 * _readyRead collects chunks until the length field shows the frame to be whole, then passes the
 * body or a failure to the base class. Bytes count as an answer only while the base class has a
 * command outstanding.
 */
#include "mitsucomdriver.h"

#include "kktPrintingShared/nativeserialport.h"

#include <QDebug>

namespace Mitsu {

namespace {
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
} // namespace

ComDriver::ComDriver(const QString &portName, int baudRate, QObject *parent)
    : IDriver(parent)
    , portName(portName)
    , baudRate(baudRate)
    , serialPort(KktPrintingShared::NativeSerialPort::instance())
{
}

ComDriver::~ComDriver()
{
    // The port stays open in the hub; the next link for it subscribes afresh.
    if (m_subscribed)
        serialPort->unsubscribe(portName);
}

bool ComDriver::isConnected() const
{
    // An open port is not enough: it may be open for another subscriber.
    return m_subscribed && serialPort->isOpen(portName);
}

QByteArray ComDriver::makeMessage(const QByteArray &command)
{
    // Encoded before it is measured, because the limit and the length field count Windows-1251
    // bytes and not UTF-8 ones.
    const QByteArray body = encode(command).trimmed();
    if (body.size() > maxBodyBytes)
        return QByteArray();
    QByteArray frame;
    frame.reserve(body.size() + 5);
    frame.append(STX);
    // A body of 300 bytes goes out as 2C 01.
    frame.append(char(body.size() & 0xFF));
    frame.append(char((body.size() >> 8) & 0xFF));
    frame.append(body);
    frame.append(ETX);
    char check = 0;
    // The XOR covers STX through ETX, so it is taken before the check byte is appended.
    for (char c : frame)
        check ^= c;
    frame.append(check);
    return frame;
}

void ComDriver::connectToKkt()
{
    const bool opened = serialPort->isOpen(portName) || serialPort->open(portName, baudRate);
    if (!opened) {
        qCritical().noquote() << Q_FUNC_INFO << "cannot open" << portName;
        // Posted, so that the caller returns before the failure is reported.
        QTimer::singleShot(0, this, &IDriver::timoutConnect);
        return;
    }
    if (!m_subscribed) {
        m_subscribed = serialPort->subscribe(portName, this, &ComDriver::_readyRead, &ComDriver::_errorOccurred);
        if (!m_subscribed) {
            qCritical().noquote() << Q_FUNC_INFO << portName << "is in use by another register";
            QTimer::singleShot(0, this, &IDriver::timoutConnect);
            return;
        }
    }
    // Give the register a moment after the line opens.
    QTimer::singleShot(askTimeout(), this, [this] {
        // Asked again, as the port may have closed during the delay.
        if (isConnected())
            Q_EMIT connected();
        else
            Q_EMIT timoutConnect();
    });
}

void ComDriver::disconnectFromKkt()
{
    // The hub keeps the port; only the reported state changes.
    Q_EMIT disconnected();
}

bool ComDriver::write(const QByteArray &command)
{
    const QByteArray frame = makeMessage(command);
    if (frame.isEmpty()) {
        qCritical().noquote() << Q_FUNC_INFO << "command over" << maxBodyBytes << "bytes not sent";
        return false;
    }
    if (!isConnected())
        return false;
    // Leftovers of an earlier exchange must not stand in front of the new answer.
    buffer.clear();
    serialPort->write(portName, frame);
    return true;
}

void ComDriver::_readyRead(const QByteArray &data)
{
    if (!commandOutstanding()) {
        dropNoise(data);
        buffer.clear();
        return;
    }
    buffer.append(data);
    const int stx = buffer.indexOf(STX);
    // An answer starts at STX; whatever precedes it is noise, and without any STX that is the
    // whole buffer.
    if (stx != 0) {
        dropNoise(buffer.left(stx < 0 ? buffer.size() : stx));
        buffer.remove(0, stx < 0 ? buffer.size() : stx);
    }
    if (buffer.size() < 3)
        return;
    // Read by the length: a 0x03 inside the length or the body is data.
    const int length = quint8(buffer.at(1)) | (quint8(buffer.at(2)) << 8);
    // The 5 extra bytes are STX, two of length, ETX and the check: a 10-byte body makes a 15-byte
    // frame.
    if (buffer.size() < length + 5)
        return;
    const QByteArray frame = buffer.left(length + 5);
    buffer.remove(0, length + 5);
    if (!buffer.isEmpty()) {
        dropNoise(buffer);
        buffer.clear();
    }
    char check = 0;
    // Runs up to ETX and leaves out the check byte, which is compared with the result.
    for (int i = 0; i < length + 4; ++i)
        check ^= frame.at(i);
    if (frame.at(length + 3) != ETX || frame.at(length + 4) != check) {
        qCritical().noquote() << Q_FUNC_INFO << "a corrupt frame of" << frame.size() << "bytes, starting:"
                              << frame.left(logSampleBytes).toHex(' ');
        // The code is -6 and not -3, because the command did go out.
        commandFailed(-6, brokenAnswerText());
        return;
    }
    answerReceived(frame.mid(3, length));
}

void ComDriver::_errorOccurred(const QString &message)
{
    qCritical().noquote() << Q_FUNC_INFO << message << "error";
}

} // namespace Mitsu
