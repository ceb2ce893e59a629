/*
 * Sends video frames as numbered UDP chunks from a worker thread, so that the caller never waits
 * for the paced writing of a frame. UdpConnectionStrategy keeps the settings and flags on its own
 * thread and posts calls to UdpVideoSocket, which owns the socket on the other thread and answers
 * by signals. The order is configure(), initialize(), sendImage() as often as needed, then
 * cleanup(). The m_sending flag lets one frame at a time into the worker's queue.
 */
#include "udpconnectionstrategy.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>

namespace {

// Buffer sizes requested from the system. Sending gets the larger one because a frame leaves as a
// burst of chunks, while only short notices come in.
constexpr int kSendBuffer = 4 * 1024 * 1024;
constexpr int kReceiveBuffer = 1024 * 1024;

} // namespace

UdpVideoSocket::UdpVideoSocket(QObject *parent) : QObject(parent), m_socket(new QUdpSocket(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpVideoSocket::readNotices);
}

bool UdpVideoSocket::isOpen() const
{
    // The socket is bound and never connected to a peer, so BoundState is what an open one shows.
    return m_socket->state() == QAbstractSocket::BoundState;
}

bool UdpVideoSocket::open(const QHostAddress &server, quint16 port, const QByteArray &roomCode)
{
    if (isOpen())
        return true;
    // The local address must be of the server's family; port 0 lets the system pick a free one.
    const bool ipv6 = server.protocol() == QAbstractSocket::IPv6Protocol;
    if (!m_socket->bind(ipv6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0))
        return false;
    // Set after bind(), because Qt ignores socket options until the underlying socket exists.
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBuffer);
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBuffer);
    m_server = server;
    m_port = port;
    // UDP confirms nothing, so the true returned below means bound and registration written, not
    // that the server took it.
    m_socket->writeDatagram(QByteArrayLiteral("SREG\n") + roomCode + '\n', m_server, m_port);
    return true;
}

void UdpVideoSocket::sendFrame(const QByteArray &image)
{
    const qsizetype size = image.size();
    // Rounds up: 3000 bytes give (3000 + 1199) / 1200 = 3 chunks of 1200, 1200 and 600 bytes. An
    // empty image still counts as one chunk and goes out as a bare header.
    const quint16 count = quint16(qMax<qsizetype>(1, (size + UdpConnectionStrategy::ChunkSize - 1)
                                                         / UdpConnectionStrategy::ChunkSize));
    // Shared by all chunks of the frame. The counter is not reset by close(), so numbers go on
    // rising after the socket is opened again.
    const quint32 number = m_frameNumber++;
    const quint32 time = quint32(QDateTime::currentSecsSinceEpoch());
    for (quint16 index = 0; index < count; ++index) {
        const qsizetype offset = qsizetype(index) * UdpConnectionStrategy::ChunkSize;
        const qsizetype length = qMin<qsizetype>(UdpConnectionStrategy::ChunkSize, size - offset);
        QByteArray datagram;
        datagram.reserve(length + UdpConnectionStrategy::HeaderSize);
        datagram.append("IMG0", 4);
        // These 12 bytes and the 4 of the "IMG0" mark make up HeaderSize; the two must change
        // together.
        char header[12];
        qToBigEndian<quint32>(number, header);
        qToBigEndian<quint16>(index, header + 4);
        qToBigEndian<quint16>(count, header + 6);
        qToBigEndian<quint32>(time, header + 8);
        datagram.append(header, sizeof header);
        if (length > 0)
            datagram.append(image.constData() + offset, length);
        m_socket->writeDatagram(datagram, m_server, m_port);
        // Paces the burst: full chunks (1216 bytes with header) are followed by a pause, a short
        // last one is not. A 3000-byte image thus sleeps twice, which is why this must run on the
        // worker thread.
        if (datagram.size() > 1000)
            QThread::msleep(1);
    }
    Q_EMIT frameSent();
}

void UdpVideoSocket::close(const QByteArray &roomCode)
{
    // The farewell needs a bound socket and has to be written before close() gives that up.
    if (!roomCode.isEmpty() && isOpen())
        m_socket->writeDatagram(QByteArrayLiteral("SFINISH\n") + roomCode + '\n', m_server, m_port);
    m_socket->close();
}

void UdpVideoSocket::readNotices()
{
    // Drains everything pending, since readyRead is not emitted again for later datagrams while
    // one is left unread.
    while (m_socket->hasPendingDatagrams()) {
        // The tolerant comparison below also matches an IPv4 address that arrives in its
        // IPv6-mapped form.
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // Only the server may announce a receiver.
        const bool fromServer = datagram.senderAddress().isEqual(m_server, QHostAddress::TolerantConversion)
            && datagram.senderPort() == int(m_port);
        if (fromServer && datagram.data().startsWith("PLAY\n"))
            Q_EMIT playReceived();
    }
}

// The UdpVideoSocket gets no parent because Qt does not move an object with a parent to another
// thread; its inner QUdpSocket is a child and moves along. With `this` as receiver, both signals
// are delivered on the strategy's thread, so m_sending is only touched there.
UdpConnectionStrategy::UdpConnectionStrategy(QObject *parent)
    : IConnectionStrategy(parent), m_socket(new UdpVideoSocket)
{
    m_thread.setObjectName(QStringLiteral("remote-video"));
    m_socket->moveToThread(&m_thread);
    connect(m_socket, &UdpVideoSocket::frameSent, this, [this] {
        m_sending = false;
        Q_EMIT imageSent();
    });
    connect(m_socket, &UdpVideoSocket::playReceived, this, &IConnectionStrategy::firstReceiverConnected);
    m_thread.start();
}

UdpConnectionStrategy::~UdpConnectionStrategy()
{
    // Deleted on its own thread as the thread ends.
    m_socket->deleteLater();
    // quit() only asks the event loop to end; wait() is needed because a QThread must not be
    // destroyed while it runs.
    m_thread.quit();
    m_thread.wait();
}

void UdpConnectionStrategy::configure(const QString &server, unsigned short port, const QString &, const QString &,
                                      const QString &roomCode)
{
    m_host = QUrl(server, QUrl::TolerantMode).host(QUrl::FullyDecoded);
    m_port = port;
    m_roomCode = roomCode;
}

void UdpConnectionStrategy::initialize()
{
    if (m_open)
        return;
    // The host is taken as an address literal: no name is resolved.
    const QHostAddress server(m_host);
    const quint16 port = m_port;
    const QByteArray code = m_roomCode.toUtf8();
    UdpVideoSocket *socket = m_socket;
    bool opened = false;
    // Blocking lets the lambda use the locals by reference and hand back `opened`. Calling this
    // from the socket's own thread would deadlock.
    QMetaObject::invokeMethod(socket, [&] { opened = socket->open(server, port, code); }, Qt::BlockingQueuedConnection);
    if (!opened)
        return;
    m_open = true;
    m_connected = true;
    Q_EMIT connected();
}

void UdpConnectionStrategy::sendImage(const QByteArray &image)
{
    if (m_sending) {
        Q_EMIT imageDropped();
        return;
    }
    // Set before the frame is queued and cleared by frameSent(), so a second image arriving in
    // between is dropped instead of piling up.
    m_sending = true;
    UdpVideoSocket *socket = m_socket;
    // The image is captured by value, so it outlives the caller's own copy until the worker gets
    // to it.
    QMetaObject::invokeMethod(socket, [socket, image] { socket->sendFrame(image); }, Qt::QueuedConnection);
}

void UdpConnectionStrategy::cleanup()
{
    // Queued after any frame still being sent, so the farewell comes last.
    const QByteArray code = m_roomCode.toUtf8();
    UdpVideoSocket *socket = m_socket;
    QMetaObject::invokeMethod(socket, [socket, code] { socket->close(code); }, Qt::BlockingQueuedConnection);
    m_open = false;
    m_connected = false;
}

#include "moc_udpconnectionstrategy.cpp"
