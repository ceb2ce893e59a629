/*
 * Runs a session that shows the main window to a remote operator and feeds the operator's input
 * back into it. start() posts a room request; onRoomAnswer checks the answer, then opens the event
 * channel and creates the video transport. Once the transport connects, the pacer's ticks drive
 * captureAndSendScreen, and the transport acknowledges the frames to the pacer directly. Incoming
 * event messages go to the event manager, and local pointer moves come back from it through
 * sendEvent. m_sessionType, m_videoAddress and m_roomCode carry what the request and its answer
 * settled into the later steps.
 */
#include "remotecontrolservice.h"

#include "appenv.h"
#include "services/env/configs/remotecontrolconfig.h"
#include "services/remotecontrol/udpconnectionstrategy.h"
#include "services/remotecontrol/wsconnectionstrategy.h"
#include "shared/logger.h"
#include "shared/logtext.h"

#include <QBuffer>
#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace {

// Wider pictures are scaled down in proportion, so 1920 by 1080 becomes 1280 by 720. Pointer
// positions travel normalised, so the scaling does not affect them.
constexpr int kMaxFrameWidth = 1280;

template <typename Enum>
QString enumName(Enum value)
{
    const char *key = QMetaEnum::fromType<Enum>().valueToKey(int(value));
    return key ? QString::fromLatin1(key) : QString::number(int(value));
}

// Outside text in a log line: cut, then quoted.
using LogText::quoted;

bool isLoopback(const QString &host)
{
    // QHostAddress parses literal addresses and looks no name up, so a literal loopback address
    // passes, but a host name other than localhost does not, wherever it resolves to.
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// An address of the room answer gets the token: it must be the configured server itself, its
// scheme's WebSocket counterpart on the same host and port.
bool isPeerAllowed(const QString &address, const QUrl &server)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const bool secure = server.scheme() == QLatin1String("https");
    // A missing port counts as the scheme's default: for an https server given without a port, a
    // wss address with port 443 matches and one with port 8443 does not.
    const int defaultPort = secure ? 443 : 80;
    return url.scheme() == (secure ? QLatin1String("wss") : QLatin1String("ws"))
        && url.host().compare(server.host(), Qt::CaseInsensitive) == 0
        && url.port(defaultPort) == server.port(defaultPort);
}

} // namespace

RemoteControlService::RemoteControlService(AppEnv *env, QObject *parent)
    : IService(parent)
    , m_env(env)
    , m_eventChannel(QString(), QWebSocketProtocol::Version13)
    , m_eventManager({QEvent::MouseMove})
{
    connect(&m_rater, &FpsRater::sendFrame, this, &RemoteControlService::captureAndSendScreen);
    connect(&m_eventChannel, &QWebSocket::connected, this, &RemoteControlService::onConnectedEvent);
    connect(&m_eventChannel, &QWebSocket::disconnected, this, &RemoteControlService::onDisconnectedEvent);
    connect(&m_eventChannel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &RemoteControlService::onEventError);
    // Only binary messages are taken from the channel; text messages have no receiver here.
    connect(&m_eventChannel, &QWebSocket::binaryMessageReceived, this, &RemoteControlService::eventRecived);
    connect(&m_eventManager, &EventManager::newEvent, this, &RemoteControlService::sendEvent);
    connect(&m_eventManager, &EventManager::serverEvent, this, &RemoteControlService::serverEvent);
    connect(&m_eventManager, &EventManager::remoteMouseMove, this, &RemoteControlService::remoteMouseMove);
}

RemoteControlService::~RemoteControlService()
{
    abortRoomRequest();
    // The channel's signals would reach a half-destroyed service.
    m_eventChannel.disconnect(this);
    m_rater.stop();
    // Done here and not left to QObject, which would delete the child transport without calling
    // cleanup(), and only after this class's members are gone.
    cleanupConnection();
}

void RemoteControlService::setQmlEngine(const QQmlApplicationEngine *engine)
{
    const auto take = [this](QObject *root) {
        // A root that is not a QQuickWindow gives null, which clears the window here and in the
        // event manager.
        m_window = qobject_cast<QQuickWindow *>(root);
        m_eventManager.setQQuickWindow(m_window);
    };
    if (!engine->rootObjects().isEmpty()) {
        take(engine->rootObjects().constFirst());
        return;
    }
    // connect() returns the handle only after the lambda has been copied, so both reach it through
    // the shared pointer; the lambda needs it to disconnect itself and run once.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(engine, &QQmlApplicationEngine::objectCreated, engine,
                          [engine, take, connection](QObject *, const QUrl &) {
                              QObject::disconnect(*connection);
                              if (!engine->rootObjects().isEmpty())
                                  take(engine->rootObjects().constFirst());
                          },
                          Qt::DirectConnection);
}

void RemoteControlService::start()
{
    LOG_INFO(QStringLiteral("[REMOTECONTROL] op=start status=begin"));
    Q_EMIT changeStatus(QStringLiteral("start"));
    // A repeated start() gives up the earlier request, so the answer to that one opens nothing.
    abortRoomRequest();

    const RemoteControlConfig config = m_env->remoteControlConfig.get();
    if (!config.enabled) {
        failStart(tr("Удалённое управление отключено"));
        return;
    }
    const QUrl server(config.host, QUrl::StrictMode);
    if (!server.isValid() || server.host().isEmpty()
        || (server.scheme() != QLatin1String("http") && server.scheme() != QLatin1String("https"))) {
        failStart(tr("Неверный адрес сервера удалённого управления"));
        return;
    }
    // The token would cross the network in the clear.
    if (server.scheme() == QLatin1String("http") && !isLoopback(server.host())) {
        LOG_CRITICAL(QStringLiteral("[REMOTECONTROL] op=start status=error msg=\"the server must be an https address\" host=")
                     + quoted(server.host()));
        failStart(tr("Сервер удалённого управления должен быть https-адресом"));
        return;
    }

    QNetworkRequest request(QUrl(config.host + QStringLiteral("/rooms")));
    request.setRawHeader("Authorization", "Bearer " + config.token.toLocal8Bit());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Qt would send the POST with its token on to wherever the answer points; a redirect is a
    // refusal (see onRoomAnswer).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Kept from this moment on, so the transport created later matches the type the server was
    // asked for even if the configuration changes meanwhile.
    m_sessionType = config.type_connection;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("type_connection"), m_sessionType}})
                                .toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network.post(request, body);
    m_roomReply = reply;
    // With this as context the connection ends with the service; the captured reply lets
    // onRoomAnswer tell an outdated answer from the current one.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onRoomAnswer(reply); });
}

void RemoteControlService::abortRoomRequest()
{
    if (QNetworkReply *reply = m_roomReply) {
        m_roomReply = nullptr;
        // abort() emits finished() at once, so the connection goes first; otherwise onRoomAnswer
        // would run for a request that was given up.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void RemoteControlService::failStart(const QString &error)
{
    Q_EMIT changeStatus(QStringLiteral("error_start"), error);
}

void RemoteControlService::onRoomAnswer(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_roomReply)
        return;
    m_roomReply = nullptr;
    // Any status but 2xx is no room, whatever Qt makes of it: a redirect left unfollowed is no
    // error to Qt, and a 4xx or 5xx is one with Qt's own English text. Qt's text tells only of a
    // request that got no answer, or whose answer broke off.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Zero means that no HTTP status arrived; that case falls through to the network error check
    // below.
    if (status != 0 && (status < 200 || status > 299)) {
        const bool redirect = status >= 300 && status <= 399;
        const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
        LOG_CRITICAL(QStringLiteral("[REMOTECONTROL] op=start status=error http-status=%1 msg=").arg(status)
                     + (redirect ? QStringLiteral("\"the room request was redirected; the request is not sent on\" location=")
                                       + quoted(location.toDisplayString(QUrl::RemoveUserInfo))
                                 : QStringLiteral("\"the room request was not answered with a room\"")));
        failStart((redirect ? tr("Сервер удалённого управления перенаправил запрос (HTTP %1)")
                            : tr("Сервер удалённого управления не выдал комнату (HTTP %1)"))
                      .arg(status));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        LOG_CRITICAL(QStringLiteral("[REMOTECONTROL] op=start status=error http-error=") + enumName(reply->error())
                     + QStringLiteral(" msg=") + quoted(reply->errorString()));
        failStart(reply->errorString());
        return;
    }

    const RemoteControlConfig config = m_env->remoteControlConfig.get();
    // Text that is not a JSON object gives an empty one, and missing addresses read as empty
    // strings. A 204 without a body therefore gets this far but fails the address check.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QString events = answer.value(QStringLiteral("ws_events")).toString();
    const QString video = answer.value(QStringLiteral("ws_video")).toString();
    const QUrl server(config.host, QUrl::StrictMode);
    // Both addresses have to pass whatever the session type, so a udp session needs a valid
    // ws_video too.
    if (!isPeerAllowed(events, server) || !isPeerAllowed(video, server)) {
        LOG_CRITICAL(QStringLiteral("[REMOTECONTROL] op=start status=error msg=\"the room lies on another server\" events=")
                     + quoted(events) + QStringLiteral(" video=") + quoted(video));
        failStart(tr("Сервер удалённого управления назвал чужой адрес"));
        return;
    }
    m_videoAddress = video;
    m_roomCode = answer.value(QStringLiteral("code")).toString();

    QNetworkRequest request(QUrl(events + QStringLiteral("/sender")));
    request.setRawHeader("Authorization", "Bearer " + config.token.toLocal8Bit());
    // One socket serves all sessions, so what is left of the last one is dropped without a closing
    // handshake before open().
    if (m_eventChannel.state() != QAbstractSocket::UnconnectedState)
        m_eventChannel.abort();
    m_eventChannel.open(request);

    initializeConnection();
    m_receiverAnnounced = false;
    Q_EMIT changeStatus(QStringLiteral("wait_connect_receiver"), m_roomCode);
}

void RemoteControlService::initializeConnection()
{
    cleanupConnection();
    const RemoteControlConfig config = m_env->remoteControlConfig.get();
    // Any other type leaves m_transport null, and the session has the event channel alone.
    if (m_sessionType == QLatin1String("udp"))
        m_transport = new UdpConnectionStrategy(this);
    else if (m_sessionType == QLatin1String("websocket"))
        m_transport = new WsConnectionStrategy(this);
    else
        return;
    m_rater.setSocket(m_transport);
    m_transport->configure(config.host, quint16(config.udp_port), config.token, m_videoAddress, m_roomCode);
    connect(m_transport, &IConnectionStrategy::connected, this, &RemoteControlService::onConnectedVideo);
    connect(m_transport, &IConnectionStrategy::disconnected, this, &RemoteControlService::onDisconnectedVideo);
    connect(m_transport, &IConnectionStrategy::errorOccurred, this, &RemoteControlService::onConnectionVideoError);
    connect(m_transport, &IConnectionStrategy::firstReceiverConnected, this,
            &RemoteControlService::onReceiverVideoConnected);
    // Comes last so that signals emitted while initialize() runs already find their receivers.
    m_transport->initialize();
}

void RemoteControlService::cleanupConnection()
{
    if (!m_transport)
        return;
    IConnectionStrategy *transport = m_transport;
    // Cleared before cleanup(), so slots that run from signals emitted there already see no
    // transport.
    m_transport = nullptr;
    transport->cleanup();
    // Deleting also removes the transport's connections to the pacer and to this service. It takes
    // effect at once, so this method must not run inside one of the transport's own signals.
    delete transport;
}

void RemoteControlService::stop()
{
    LOG_INFO(QStringLiteral("[REMOTECONTROL] op=stop status=begin"));
    // Announced before the teardown; event_disconnected can follow once the channel has closed.
    Q_EMIT changeStatus(QStringLiteral("stop"));
    // A late room answer must open nothing.
    abortRoomRequest();
    m_rater.stop();
    m_eventChannel.close(QWebSocketProtocol::CloseCodeNormal, QString());
    cleanupConnection();
}

void RemoteControlService::onConnectedEvent()
{
    m_isConnected = true;
    Q_EMIT isConnectedChanged();
    Q_EMIT changeStatus(QStringLiteral("event_connected"));
}

void RemoteControlService::onDisconnectedEvent()
{
    m_isConnected = false;
    Q_EMIT isConnectedChanged();
    Q_EMIT changeStatus(QStringLiteral("event_disconnected"));
    LOG_DEBUG(QStringLiteral("[REMOTECONTROL] op=disconnectEvent status=ok"));
}

void RemoteControlService::onEventError(QAbstractSocket::SocketError error)
{
    // An error of the event channel ends the picture stream too. The transport itself stays, and
    // its next connected() would start the pacer again.
    m_rater.stop();
    if (m_eventChannel.isValid())
        m_eventChannel.close(QWebSocketProtocol::CloseCodeNormal, QString());
    LOG_DEBUG(QStringLiteral("[REMOTECONTROL] op=eventSocket status=error socket-error=") + enumName(error));
}

void RemoteControlService::onConnectedVideo()
{
    // Each new connection starts over at the pacer's fastest tick and best quality, whatever the
    // last one had adapted to.
    m_rater.start();
    LOG_DEBUG(QStringLiteral("[REMOTECONTROL] op=connectVideo status=ok"));
    Q_EMIT changeStatus(QStringLiteral("video_connected"));
}

void RemoteControlService::onDisconnectedVideo()
{
    // The pacer is left running; captureAndSendScreen answers its requests with drops while the
    // transport reports that it is not connected.
    LOG_DEBUG(QStringLiteral("[REMOTECONTROL] op=disconnectVideo status=ok"));
    Q_EMIT changeStatus(QStringLiteral("video_disconnected"));
}

void RemoteControlService::onConnectionVideoError(QString error)
{
    LOG_CRITICAL(QStringLiteral("[REMOTECONTROL] op=connectVideo status=error type=") + m_sessionType
                 + QStringLiteral(" msg=") + quoted(error));
}

void RemoteControlService::onReceiverVideoConnected()
{
    // One announcement per room; onRoomAnswer clears the flag for the next.
    if (m_receiverAnnounced)
        return;
    m_receiverAnnounced = true;
    Q_EMIT changeStatus(QStringLiteral("video_receiver_connected"));
}

void RemoteControlService::serverEvent(EventFactory::EventSource e)
{
    // The server's video notices change the status in a websocket session only; in a udp session
    // the receiver is announced through onReceiverVideoConnected. Notices about the event receiver
    // count for both.
    const bool websocketVideo = m_sessionType == QLatin1String("websocket");
    switch (e) {
    case EventFactory::VideoReceiverConnected:
        if (websocketVideo)
            Q_EMIT changeStatus(QStringLiteral("video_receiver_connected"));
        break;
    case EventFactory::VideoReceiverDisconnected:
    case EventFactory::VideoReceiverLost:
        if (websocketVideo)
            Q_EMIT changeStatus(QStringLiteral("video_receiver_disconnected"));
        break;
    case EventFactory::EventReceiverConnected:
        Q_EMIT changeStatus(QStringLiteral("event_receiver_connected"));
        break;
    case EventFactory::EventReceiverDisconnected:
        Q_EMIT changeStatus(QStringLiteral("event_receiver_disconnected"));
        break;
    default:
        break;
    }
}

void RemoteControlService::eventRecived(QByteArray message)
{
    // Bytes that do not parse become an empty object, which the event manager classifies like any
    // other message.
    m_eventManager.handleRemoteEvent(QJsonDocument::fromJson(message).object());
}

void RemoteControlService::sendEvent(QEvent *event)
{
    if (!m_window || !m_eventChannel.isValid())
        return;
    // The window's size at this moment scales the position; for a window without area the result
    // is empty and nothing is sent.
    const QJsonObject message = EventFactory().serialize(event, m_window->size());
    if (message.isEmpty())
        return;
    m_eventChannel.sendBinaryMessage(QJsonDocument(message).toJson(QJsonDocument::Indented));
}

// Every way out has to either report a drop or hand the frame to the transport. A return that did
// neither would leave the pacer's request open, and it would slow down without asking for another
// frame.
void RemoteControlService::captureAndSendScreen(int quality)
{
    // A frame nobody can take is not worth grabbing; the pacer asks again on its next tick.
    if (!m_window || !m_transport || !m_transport->isConnected()) {
        m_rater.onFrameDropped();
        return;
    }
    QImage image = m_window->grabWindow();
    if (image.isNull()) {
        m_rater.onFrameDropped();
        return;
    }
    if (image.width() > kMaxFrameWidth)
        image = image.scaledToWidth(kMaxFrameWidth, Qt::FastTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality)) {
        m_rater.onFrameDropped();
        return;
    }
    m_transport->sendImage(bytes);
}

#include "moc_remotecontrolservice.cpp"
