/*
 * Wraps a TCP socket in blocking calls, so a print task can connect, write and close without an
 * event loop. open() must succeed first: it sets m_ok, and the first failure clears it. That flag
 * then decides whether send() writes at all and whether close() lets the connection end in order
 * or cuts it.
 */
#include "tcplink.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpSocket>

namespace Printing {

namespace {
constexpr int sendBufferBytes = 16384;
} // namespace

TcpLink::TcpLink(QString printerKind)
    : m_kind(std::move(printerKind))
{
}

TcpLink::~TcpLink()
{
    // Covers a task that returns early, for example when its gate refuses it; after an explicit
    // close() this does nothing.
    close();
}

bool TcpLink::open(const QString &host, quint16 port, int timeoutMs)
{
    m_socket = std::make_unique<QTcpSocket>();
    // Only logged: the task that owns the link reports the document.
    QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, m_socket.get(),
                     [](QAbstractSocket::SocketError error) {
                         qWarning() << "PosPrinter TcpSocket onError. error: " << error;
                     });
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!m_socket->waitForConnected(timeoutMs)) {
        qWarning().noquote() << QStringLiteral("%1::connectToPrinter QTcpSocket error").arg(m_kind);
        qCritical().noquote() << QStringLiteral("%1::connectToPrinter").arg(m_kind) << m_socket->errorString();
        // This is QObject's disconnect: it removes the error logger, not the connection, so
        // abort() logs nothing more.
        m_socket->disconnect();
        m_socket->abort();
        m_socket.reset();
        m_ok = false;
        return false;
    }
    // A small kernel buffer: a printer that stops taking bytes, or is gone, shows within the
    // write time-out instead of hiding behind megabytes of buffering.
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBufferBytes);
    qDebug().noquote() << QStringLiteral("%1::connectToPrinter connected to printer").arg(m_kind) << host << port;
    m_ok = true;
    return true;
}

void TcpLink::markFailed(const QString &why)
{
    if (m_ok)
        qWarning().noquote() << QStringLiteral("%1: print failed: %2").arg(m_kind, why);
    m_ok = false;
}

bool TcpLink::send(const QByteArray &bytes, int timeoutMs)
{
    if (!m_ok || !m_socket)
        return false;
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        markFailed(QStringLiteral("not connected"));
        return false;
    }
    // write() only puts the bytes into the socket's buffer; the loop below is what drives them
    // out.
    if (m_socket->write(bytes) != bytes.size()) {
        markFailed(m_socket->errorString());
        return false;
    }
    // One deadline for the whole array: if the first wait of a 1000 ms time-out takes 300 ms, the
    // next gets at most 700.
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket->bytesToWrite() > 0 && m_socket->state() == QAbstractSocket::ConnectedState
           && !deadline.hasExpired()) {
        // At least 1 ms, as the deadline may run out between the loop's test and this call. The
        // result is not needed, since the loop tests the socket again.
        m_socket->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // A connection lost after the last byte left also counts as a failure.
    if (m_socket->bytesToWrite() > 0 || m_socket->state() != QAbstractSocket::ConnectedState) {
        markFailed(m_socket->state() == QAbstractSocket::ConnectedState
                 ? QStringLiteral("the printer took no data for %1 ms").arg(timeoutMs)
                 : m_socket->errorString());
        return false;
    }
    return true;
}

void TcpLink::close()
{
    if (!m_socket)
        return;
    m_socket->disconnect();
    if (m_ok) {
        m_socket->disconnectFromHost();
        // An already closed socket has nothing to wait for; otherwise the peer gets up to a second
        // before abort() drops what remains.
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(1000);
    }
    m_socket->abort();
    m_socket.reset();
}

} // namespace Printing
