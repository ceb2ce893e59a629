/*
 * Sends encoded commands over a TCP socket and collects one XML-like answer for each, all in the
 * event loop without blocking. A command is cut into parts that wait in m_pendingParts until the
 * socket is connected; the answer then gathers in m_buffer until its outer element closes or the
 * peer disconnects. m_awaitingAnswer marks the time between sending and the outcome. It has to be
 * cleared before the socket is aborted, because abort() on a connected socket emits disconnected
 * at once and that handler would otherwise report a second outcome.
 */
#include "mitsutcpdriver.h"

#include <QDebug>

namespace Mitsu {

TcpDriver::TcpDriver(const QString &host, int port, QObject *parent)
    : IDriver(parent)
    , socket(new QTcpSocket(this))
    , host(host)
    , port(port)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &TcpDriver::connectFailed);
    connect(socket, &QTcpSocket::connected, this, &TcpDriver::onSocketConnected);
    connect(socket, &QTcpSocket::readyRead, this, &TcpDriver::onSocketReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &TcpDriver::onSocketDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &TcpDriver::errorSocket);
}

TcpDriver::~TcpDriver()
{
    // Signals are cut first so that abort() cannot call slots on an object already being
    // destroyed.
    socket->disconnect(this);
    socket->abort();
}

bool TcpDriver::isConnected() const
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

QList<QByteArray> TcpDriver::makeMessage(const QByteArray &body)
{
    QList<QByteArray> parts;
    for (int offset = 0; offset < body.size(); offset += partBytes) {
        QByteArray part = body.mid(offset, partBytes);
        // Only parts with more to follow get the separator: 1200 bytes become 535+1, 535+1 and
        // 130, while exactly 535 bytes stay one part without it.
        if (offset + partBytes < body.size())
            part.append(char(0x17));
        parts.append(part);
    }
    return parts;
}

// Returns at the first outer element that closes. For "<A><B/>" the depth is still 1 at the end,
// so the result is false and cut is true; text without any tag gives false with cut false.
bool TcpDriver::isCompleteAnswer(const QByteArray &bytes, bool *cut)
{
    int depth = 0;
    int elements = 0;
    bool open = false;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) != '<')
            continue;
        // A '>' inside a quoted value does not end the tag, as in <A B='1>2'/>.
        char quote = 0;
        int j = i + 1;
        for (; j < bytes.size(); ++j) {
            const char c = bytes.at(j);
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= bytes.size()) {
            open = true;
            break;
        }
        const QByteArray tag = bytes.mid(i + 1, j - i - 1).trimmed();
        i = j;
        if (tag.startsWith('?') || tag.startsWith('!'))
            continue;
        if (tag.startsWith('/'))
            --depth;
        else if (!tag.endsWith('/'))
            ++depth;
        if (depth <= 0) {
            ++elements;
            depth = 0;
            if (cut)
                *cut = false;
            return true;
        }
    }
    if (cut)
        *cut = open || depth > 0;
    Q_UNUSED(elements)
    return false;
}

void TcpDriver::connectToKkt()
{
    if (isConnected())
        return;
    startConnect();
}

void TcpDriver::disconnectFromKkt()
{
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

void TcpDriver::startConnect()
{
    // An attempt already under way keeps its own timer and sends the pending parts once it
    // connects.
    if (socket->state() == QAbstractSocket::ConnectingState || socket->state() == QAbstractSocket::HostLookupState)
        return;
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    // The register's thread never waits: the attempt runs in the event loop, bounded here.
    socket->connectToHost(host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    m_connectTimer.start(askTimeout());
}

void TcpDriver::connectFailed()
{
    m_connectTimer.stop();
    if (isConnected())
        return;
    socket->abort();
    // Parts still pending mean that nothing was sent, so the command can be reported as not sent.
    if (!m_pendingParts.isEmpty()) {
        m_pendingParts.clear();
        commandFailed(-3, notSentText());
    }
    QTimer::singleShot(0, this, &IDriver::timoutConnect);
}

// True means the command was accepted, not sent: without a connection its parts leave from
// onSocketConnected().
bool TcpDriver::write(const QByteArray &command)
{
    const QByteArray body = encode(command);
    if (body.isEmpty())
        return false;
    m_buffer.clear();
    m_awaitingAnswer = false;
    m_pendingParts = makeMessage(body);
    if (isConnected())
        writeParts();
    else
        startConnect();
    return true;
}

void TcpDriver::writeParts()
{
    // The list is emptied as it is taken, so another call cannot send the same command twice.
    const QList<QByteArray> parts = std::exchange(m_pendingParts, {});
    if (parts.isEmpty())
        return;
    m_awaitingAnswer = true;
    for (const QByteArray &part : parts)
        socket->write(part);
    socket->flush();
}

void TcpDriver::abortCommand()
{
    m_pendingParts.clear();
    m_awaitingAnswer = false;
    m_buffer.clear();
    socket->abort();
}

void TcpDriver::onSocketConnected()
{
    m_connectTimer.stop();
    Q_EMIT connected();
    writeParts();
}

void TcpDriver::onSocketReadyRead()
{
    const QByteArray bytes = socket->readAll();
    if (!m_awaitingAnswer || !commandOutstanding()) {
        dropNoise(bytes);
        return;
    }
    for (char c : bytes)
        if (c != 0x17)
            m_buffer.append(c);
    // Without any '<' the bytes stay in the buffer, and onSocketDisconnected() decides on them.
    const int lt = m_buffer.indexOf('<');
    if (lt > 0) {
        qWarning().noquote() << Q_FUNC_INFO << "stray bytes before the answer dropped:" << lt;
        m_buffer.remove(0, lt);
    }
    if (m_buffer.size() > maxAnswerBytes) {
        abortCommand();
        commandFailed(-6, brokenAnswerText());
        return;
    }
    if (isCompleteAnswer(m_buffer))
        deliver();
}

void TcpDriver::deliver()
{
    const QByteArray answer = std::exchange(m_buffer, {});
    m_awaitingAnswer = false;
    // One connection per command: the next command connects again.
    socket->abort();
    answerReceived(answer);
}

void TcpDriver::onSocketDisconnected()
{
    Q_EMIT disconnected();
    if (!m_awaitingAnswer || !commandOutstanding())
        return;
    m_awaitingAnswer = false;
    if (m_buffer.isEmpty()) {
        commandFailed(-6, noAnswerText());
        return;
    }
    // After the peer closes, only an unfinished element counts as broken; a plain text answer is
    // still delivered.
    bool cut = false;
    if (isCompleteAnswer(m_buffer, &cut) || !cut) {
        m_awaitingAnswer = true;
        deliver();
        return;
    }
    m_buffer.clear();
    commandFailed(-6, brokenAnswerText());
}

void TcpDriver::errorSocket()
{
    // The peer closing is a normal end here, and onSocketDisconnected() settles the command.
    if (socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    qCritical().noquote() << Q_FUNC_INFO << socket->errorString() << socket->error();
    // A running timer means the connection attempt itself failed, so there is no need to wait for
    // the timeout.
    if (m_connectTimer.isActive())
        connectFailed();
}

} // namespace Mitsu
