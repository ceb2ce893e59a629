/*
 * Sends each video frame as one binary WebSocket message, entirely on the thread of its owner.
 * configure() only stores the settings, initialize() starts an asynchronous connection, and the
 * socket's signals then set m_connected and are passed on to the strategy's listeners. Nothing
 * here reconnects after a loss; initialize() has to be called again.
 */
#include "wsconnectionstrategy.h"

#include <QNetworkRequest>
#include <QUrl>

WsConnectionStrategy::WsConnectionStrategy(QObject *parent)
    : IConnectionStrategy(parent), m_socket(QString(), QWebSocketProtocol::Version13)
{
    connect(&m_socket, &QWebSocket::connected, this, &WsConnectionStrategy::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &WsConnectionStrategy::onDisconnected);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &WsConnectionStrategy::onError);
}

void WsConnectionStrategy::configure(const QString &server, unsigned short, const QString &token,
                                     const QString &videoAddress, const QString &)
{
    m_server = server;
    m_token = token;
    m_videoAddress = videoAddress;
}

void WsConnectionStrategy::initialize()
{
    // The server is not part of the address opened below; an empty one just means there is nothing
    // to connect to, and no signal is emitted.
    if (m_server.isEmpty())
        return;
    // The suffix is appended as is, so the video address is expected without a trailing slash.
    QNetworkRequest request(QUrl(m_videoAddress + QStringLiteral("/sender")));
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    m_socket.open(request);
}

void WsConnectionStrategy::sendImage(const QByteArray &image)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        Q_EMIT imageDropped();
        return;
    }
    m_socket.sendBinaryMessage(image);
    // Means handed to the socket, not received by the other side.
    Q_EMIT imageSent();
}

void WsConnectionStrategy::cleanup()
{
    m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
    // Cleared at once, without waiting for the closing handshake that ends in onDisconnected().
    m_connected = false;
}

void WsConnectionStrategy::onConnected()
{
    m_connected = true;
    Q_EMIT connected();
}

void WsConnectionStrategy::onDisconnected()
{
    m_connected = false;
    Q_EMIT disconnected();
}

void WsConnectionStrategy::onError(QAbstractSocket::SocketError)
{
    // Leaves m_connected alone; a lost connection is reported through onDisconnected().
    Q_EMIT errorOccurred(m_socket.errorString());
}

#include "moc_wsconnectionstrategy.cpp"
