/*
 * Runs the remote control service against a support server and checks both ends: the statuses the
 * service reports, and the requests, rooms, frames and events the server recorded. A start goes
 * from the room request to an event channel and a video transport over UDP or WebSocket; Session
 * couples the service with its own environment and keeps the history of statuses. The server and
 * one extra listener are shared by the tests, so init() resets both before each. What arrives
 * through the event loop is awaited for up to 30 seconds.
 */
#include "appenv.h"
#include "hostilehttpserver.h"
#include "services/env/configs/remotecontrolconfig.h"
#include "remotesupportprocess.h"
#include "services/remotecontrol/iconnectionstrategy.h"
#include "services/remotecontrol/remotecontrolservice.h"
#include "shared/logger.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {

const QString kToken = QStringLiteral("c2ltdWxhdG9yLXRva2VuLTAwMDE=");

// Larger than the 1280 pixels a frame is wide, so that the scaling shows; visible, so that there
// is a picture to take.
const QByteArray kWindow = R"(
import QtQuick
Window {
    width: 1920; height: 1080; visible: true; color: "steelblue"
    Rectangle { width: 640; height: 360; color: "orange" }
}
)";

// Collects log messages for as long as it lives. The members are static because the hook is a
// lambda without captures, so two captures at once would share one list, and the first to end
// would unhook both. Readers take the mutex as well, since a message may come from another thread.
struct LogCapture
{
    static inline QMutex mutex;
    static inline QStringList lines;

    LogCapture()
    {
        const QMutexLocker lock(&mutex);
        lines.clear();
        Logger::writeToDb = [](const QString &message, const char *, const char *, int, int level) {
            const QMutexLocker lock(&mutex);
            lines << QStringLiteral("%1 %2").arg(level).arg(message);
        };
    }
    ~LogCapture() { Logger::writeToDb = nullptr; }
};

// Key events that reached the window.
class KeyRecorder : public QObject
{
public:
    QStringList keys;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Stored as "<type> <text>": a press of "a" is "6 a" and its release "7 a", by the values
        // of QEvent::Type.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            keys << QStringLiteral("%1 %2").arg(int(event->type())).arg(static_cast<QKeyEvent *>(event)->text());
        // The base class returns false, so the event still goes on to the window.
        return QObject::eventFilter(watched, event);
    }
};

// The service on its own environment, with every status it reported.
struct Session
{
    // The configuration is in place and the signal connected before a test can call start(), so
    // the very first status is caught.
    explicit Session(const RemoteControlConfig &config)
    {
        env.remoteControlConfig.set(config);
        QObject::connect(&service, &RemoteControlService::changeStatus, &service,
                         [this](const QString &status, const QVariant &value) {
                             // Both lists grow together: the value of a status has the same index
                             // as its name.
                             statuses << status;
                             data << value;
                         });
    }
    // Looks through the whole history, so it returns at once for a status already reported and
    // cannot be used to wait for a second one of the same name.
    bool waitFor(const QString &status) { return QTest::qWaitFor([&] { return statuses.contains(status); }, 30000); }
    // The value of the first report with this name. For a status never reported, indexOf() gives
    // -1 and value() an invalid QVariant.
    QVariant dataOf(const QString &status) const { return data.value(statuses.indexOf(status)); }

    // Declared before the service, which takes its address: the environment is built first and
    // destroyed last.
    AppEnv env;
    RemoteControlService service{&env};
    QStringList statuses;
    QVariantList data;
};

} // namespace

class TestRemoteControlService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void sessionOverUdp();
    void sessionOverWebSocket();
    void refusedRooms_data();
    void refusedRooms();
    void redirectedRoomRequest_data();
    void redirectedRoomRequest();
    void disabled();
    void plainServerElsewhere();
    void stopDuringRoomRequest();
    void streamStartsOnceAWindowIsKnown();

private:
    RemoteControlConfig config(const QString &type) const;
    std::unique_ptr<QQmlApplicationEngine> window();
    QJsonArray frames(const QString &transport);

    std::unique_ptr<RemoteSupportProcess> m_server;
    quint16 m_udpPort = 0;
    // Another listener on this machine: it notes whatever reaches it.
    std::unique_ptr<HostileHttpServer> m_elsewhere;
};

void TestRemoteControlService::initTestCase()
{
    // Has to come before the first QQuickWindow is made. The software renderer lets pictures be
    // taken on a machine without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    m_server = std::make_unique<RemoteSupportProcess>(kToken);
    QVERIFY(m_server->isRunning());
    m_udpPort = m_server->udpPort();
    // config() hands this port to the sessions, so 0 would leave UDP video without a target.
    QVERIFY(m_udpPort != 0);
    m_elsewhere = std::make_unique<HostileHttpServer>();
    QVERIFY(m_elsewhere->isListening());
}

void TestRemoteControlService::init()
{
    // The tests compare exact numbers of requests and rooms, so nothing of the previous test may
    // remain.
    m_server->control("POST", QStringLiteral("/__control/reset"));
    m_elsewhere->clearRequests();
}

// Settings that this server accepts as they are; tests for refusals change a single field of the
// result.
RemoteControlConfig TestRemoteControlService::config(const QString &type) const
{
    RemoteControlConfig config;
    config.host = m_server->baseUrl();
    config.token = kToken;
    config.udp_port = m_udpPort;
    config.type_connection = type;
    return config;
}

// The engine owns the window it loads, so the caller has to keep the result for as long as the
// service streams from it.
std::unique_ptr<QQmlApplicationEngine> TestRemoteControlService::window()
{
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->loadData(kWindow);
    return engine;
}

// Asks the server anew on each call, which is what lets QTRY_VERIFY poll it. The order of the
// server is kept.
QJsonArray TestRemoteControlService::frames(const QString &transport)
{
    QJsonArray selected;
    for (const QJsonValue &frame : m_server->state().value(QStringLiteral("frames")).toArray()) {
        if (frame.toObject().value(QStringLiteral("transport")).toString() == transport)
            selected.append(frame);
    }
    return selected;
}

void TestRemoteControlService::sessionOverUdp()
{
    LogCapture log;
    // Declared before the session, and so destroyed after it: the service is given a plain pointer
    // to this engine.
    const auto engine = window();
    QVERIFY(!engine->rootObjects().isEmpty());
    auto *quickWindow = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
    KeyRecorder keys;
    quickWindow->installEventFilter(&keys);

    Session session(config(QStringLiteral("udp")));
    session.service.setQmlEngine(engine.get());
    QCOMPARE(session.service.window(), quickWindow);
    session.service.start();
    // start() itself reports no more than this; the room's answer and the connections come later
    // through the event loop.
    QCOMPARE(session.statuses, QStringList{QStringLiteral("start")});
    QVERIFY(session.waitFor(QStringLiteral("event_connected")));
    QVERIFY(session.waitFor(QStringLiteral("video_connected")));
    QVERIFY(session.service.isConnected());

    // The room request and the event channel carry the token; the room code goes out with the status.
    const QJsonArray requests = m_server->requests();
    // The room request and the opening of the event channel. Video goes over UDP and adds no
    // request here.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0)[QStringLiteral("path")].toString(), QStringLiteral("/rooms"));
    QCOMPARE(requests.at(0)[QStringLiteral("authorization")].toString(), QStringLiteral("Bearer ") + kToken);
    QCOMPARE(requests.at(0)[QStringLiteral("body")].toObject(), (QJsonObject{{"type_connection", "udp"}}));
    QCOMPARE(requests.at(1)[QStringLiteral("path")].toString(), QStringLiteral("/events/sender"));
    QCOMPARE(requests.at(1)[QStringLiteral("authorization")].toString(), QStringLiteral("Bearer ") + kToken);
    const QJsonObject room = m_server->state().value(QStringLiteral("rooms")).toArray().first().toObject();
    // The code reported to the user has to be the one under which the server knows the room.
    QCOMPARE(session.dataOf(QStringLiteral("wait_connect_receiver")).toString(), room.value(QStringLiteral("code")).toString());

    // Frames are put together by the server: a 1920-pixel window arrives 1280 pixels wide.
    QTRY_VERIFY_WITH_TIMEOUT(!frames(QStringLiteral("udp")).isEmpty(), 30000);
    const QJsonObject frame = frames(QStringLiteral("udp")).last().toObject();
    QVERIFY(frame.value(QStringLiteral("chunks")).toInt() >= 1);
    const QImage image = QImage::fromData(QByteArray::fromBase64(frame.value(QStringLiteral("jpeg_base64")).toString().toLatin1()), "JPEG");
    // Width and height shrink by the same factor: 1080 x 1280 / 1920 = 720.
    QCOMPARE(image.size(), QSize(1280, 720));

    // The server's notice announces the receiver once per room.
    QVERIFY(m_server->play(room.value(QStringLiteral("code")).toString()));
    QVERIFY(session.waitFor(QStringLiteral("video_receiver_connected")));
    // Repeated on purpose: the count of "video_receiver_connected" further down must still be 1.
    QVERIFY(m_server->play(room.value(QStringLiteral("code")).toString()));
    QVERIFY(m_server->play(room.value(QStringLiteral("code")).toString()));

    // Operator input reaches the window; the local pointer goes back normalised.
    QVERIFY(m_server->send({{"type", 1002}, {"key", 65}, {"text", "a"}}));
    QTRY_COMPARE_WITH_TIMEOUT(keys.keys, (QStringList{QStringLiteral("6 a"), QStringLiteral("7 a")}), 30000);
    // The service's own filter is what picks up local input. It is installed after the keys were
    // compared, so the operator's key does not pass through it.
    quickWindow->installEventFilter(session.service.eventFilter());
    // The middle of the 1920 x 1080 window. Both axes give 32767 although the sides differ, so the
    // values sent do not depend on the window's size.
    QMouseEvent move(QEvent::MouseMove, QPointF(960, 540), QPointF(960, 540), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quickWindow, &move);
    QTRY_VERIFY_WITH_TIMEOUT(!m_server->state().value(QStringLiteral("events")).toArray().isEmpty(), 30000);
    const QJsonObject sent = m_server->state().value(QStringLiteral("events")).toArray().first().toObject();
    QCOMPARE(sent.value(QStringLiteral("type")).toInt(), 5);
    QCOMPARE(sent.value(QStringLiteral("x")).toInt(), 32767);
    QCOMPARE(sent.value(QStringLiteral("y")).toInt(), 32767);
    // Counted here, after input has gone both ways, and not right after the play() calls, when a
    // second announcement could still be on its way.
    QCOMPARE(session.statuses.count(QStringLiteral("video_receiver_connected")), 1);

    session.service.stop();
    QVERIFY(session.waitFor(QStringLiteral("event_disconnected")));
    QVERIFY(session.statuses.contains(QStringLiteral("stop")));
    // A finished stop leaves no transport and no running pacer behind.
    QCOMPARE(session.service.transport(), nullptr);
    QVERIFY(!session.service.rater().isActive());
    // The server learns of the end on its own side, so its room is polled and not read once.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->state().value(QStringLiteral("rooms")).toArray().first()
                                 [QStringLiteral("finished")].toBool(), 30000);
    // Declared last, so it is released before the session and the capture are destroyed; a message
    // logged during that could otherwise wait for this mutex forever.
    const QMutexLocker lock(&LogCapture::mutex);
    // filter() keeps the lines containing the token; none may.
    QCOMPARE(LogCapture::lines.filter(kToken), QStringList());
}

void TestRemoteControlService::sessionOverWebSocket()
{
    const auto engine = window();
    Session session(config(QStringLiteral("websocket")));
    session.service.setQmlEngine(engine.get());
    session.service.start();
    QVERIFY(session.waitFor(QStringLiteral("video_connected")));
    QVERIFY(session.waitFor(QStringLiteral("event_connected")));
    QTRY_VERIFY_WITH_TIMEOUT(!frames(QStringLiteral("websocket")).isEmpty(), 30000);
    const QJsonObject frame = frames(QStringLiteral("websocket")).last().toObject();
    // The same scaling as over UDP: the transport does not alter the picture.
    QCOMPARE(QImage::fromData(QByteArray::fromBase64(frame.value(QStringLiteral("jpeg_base64")).toString().toLatin1()), "JPEG").width(), 1280);

    // With video over the WebSocket, the server's notices tell about the receiver.
    for (int notice : {1501, 1502, 1503, 1504, 1505})
        QVERIFY(m_server->send({{"type", notice}}));
    QVERIFY(session.waitFor(QStringLiteral("event_receiver_disconnected")));
    // Cut at the first notice, so the statuses of starting and connecting before it do not matter.
    const QStringList notices = session.statuses.mid(session.statuses.indexOf(QStringLiteral("video_receiver_connected")));
    QCOMPARE(notices, (QStringList{"video_receiver_connected", "video_receiver_disconnected", "video_receiver_disconnected",
                                   "event_receiver_connected", "event_receiver_disconnected"}));
    session.service.stop();
}

void TestRemoteControlService::refusedRooms_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("message");

    // Every status but 2xx names itself, also those Qt takes for errors of its own.
    const QString noRoom = QStringLiteral("Сервер удалённого управления не выдал комнату (HTTP %1)");
    // Needs no fault: the server itself answers 401 to a token it does not know.
    QTest::newRow("wrong token") << "d3Jvbmc=" << QJsonObject() << noRoom.arg(401);
    for (const int status : {401, 403, 500})
        QTest::addRow("%d", status) << kToken << QJsonObject{{"kind", "refuse"}, {"status", status}} << noRoom.arg(status);
    // The answer must name the configured server in scheme, host and port; each row below breaks
    // one of these or gives no address at all, and the message is the same.
    const QString foreign = QStringLiteral("Сервер удалённого управления назвал чужой адрес");
    QTest::newRow("events on another host")
        << kToken << QJsonObject{{"kind", "answer"}, {"answer", QJsonObject{{"ws_events", "ws://127.0.0.2:1/events"}}}} << foreign;
    // The session in this test uses UDP, yet a foreign video address still ends the start.
    QTest::newRow("video on another host")
        << kToken << QJsonObject{{"kind", "answer"}, {"answer", QJsonObject{{"ws_video", "ws://support.example/video"}}}} << foreign;
    // The configured server's host, but another port: the token must not go there.
    const QString elsewhere = QStringLiteral("ws://127.0.0.1:%1").arg(m_elsewhere->port());
    // The listener has been running since initTestCase(), so this port is live and a connection to
    // it would be recorded.
    QTest::newRow("events on another port")
        << kToken << QJsonObject{{"kind", "answer"}, {"answer", QJsonObject{{"ws_events", elsewhere + QStringLiteral("/events")}}}}
        << foreign;
    QTest::newRow("video on another port")
        << kToken << QJsonObject{{"kind", "answer"}, {"answer", QJsonObject{{"ws_video", elsewhere + QStringLiteral("/video")}}}}
        << foreign;
    // Host and port are right here; only the scheme differs from that of the configured server.
    QTest::newRow("events over TLS from a plain server")
        << kToken << QJsonObject{{"kind", "answer"}, {"answer", QJsonObject{{"ws_events", QStringLiteral("wss://127.0.0.1:%1/events").arg(m_server->port())}}}}
        << foreign;
    QTest::newRow("events not a WebSocket")
        << kToken << QJsonObject{{"kind", "answer"}, {"answer", QJsonObject{{"ws_events", "http://127.0.0.1:1/events"}}}} << foreign;
    // Empty addresses are refused, not filled in from the configured host.
    QTest::newRow("no addresses")
        << kToken << QJsonObject{{"kind", "answer"}, {"answer", QJsonObject{{"ws_events", ""}, {"ws_video", ""}}}} << foreign;
}

void TestRemoteControlService::refusedRooms()
{
    QFETCH(QString, token);
    QFETCH(QJsonObject, fault);
    QFETCH(QString, message);
    // Set before start(), so that the room request already meets it.
    if (!fault.isEmpty())
        m_server->addFault(fault);
    RemoteControlConfig settings = config(QStringLiteral("udp"));
    settings.token = token;
    Session session(settings);

    session.service.start();
    QVERIFY(session.waitFor(QStringLiteral("error_start")));
    // The exact list also shows that no status follows the error and that nothing was reported as
    // connected.
    QCOMPARE(session.statuses, (QStringList{QStringLiteral("start"), QStringLiteral("error_start")}));
    QCOMPARE(session.dataOf(QStringLiteral("error_start")).toString(), message);
    QCOMPARE(session.service.transport(), nullptr);
    // Only the room request reached the server: no channel was opened anywhere.
    QCOMPARE(m_server->requests().size(), 1);
    // A room where no UDP sender has turned up shows port 0. If no room was given out, the loop
    // has nothing to check.
    for (const QJsonValue &room : m_server->state().value(QStringLiteral("rooms")).toArray())
        QCOMPARE(room[QStringLiteral("sender_port")].toInt(), 0);
    // Comes before the count, so that a request carrying the token fails with its target in the
    // message.
    for (const HostileHttpServer::Request &request : m_elsewhere->requests())
        QVERIFY2(!request.headers.contains("authorization"), request.target.constData());
    QCOMPARE(m_elsewhere->requests().size(), 0);
}

void TestRemoteControlService::redirectedRoomRequest_data()
{
    QTest::addColumn<int>("status");
    // Where the redirect points: another port of this machine, or plain http to another host.
    QTest::addColumn<bool>("offMachine");

    for (const int status : {301, 302, 303, 307, 308})
        QTest::addRow("%d to another port", status) << status << false;
    // 307 and 308 keep the method and the body, so following one would repeat the room request in
    // full.
    QTest::newRow("307 to plain http elsewhere") << 307 << true;
    QTest::newRow("308 to plain http elsewhere") << 308 << true;
}

// The room request carries the token: a redirect ends the start, and nothing is sent on.
void TestRemoteControlService::redirectedRoomRequest()
{
    QFETCH(int, status);
    QFETCH(bool, offMachine);
    LogCapture log;
    // The other listener is also the proxy for every host that is not this machine.
    const OffMachineProxy proxy(m_elsewhere->port());
    // A request to the host off this machine would go through the proxy, which is the same
    // listener, so one count covers both kinds of target.
    const QString target = offMachine ? QStringLiteral("http://%1:8090/rooms").arg(OffMachineProxy::nonLoopbackHost())
                                      : QStringLiteral("http://127.0.0.1:%1/rooms").arg(m_elsewhere->port());
    m_server->addFault({{"kind", "redirect"}, {"status", status}, {"location", target}});
    Session session(config(QStringLiteral("udp")));

    session.service.start();
    QVERIFY(session.waitFor(QStringLiteral("error_start")));
    QCOMPARE(session.statuses, (QStringList{QStringLiteral("start"), QStringLiteral("error_start")}));
    QVERIFY(!session.dataOf(QStringLiteral("error_start")).toString().isEmpty());
    QCOMPARE(session.service.transport(), nullptr);
    QCOMPARE(m_server->requests().size(), 1);
    // A followed redirect would have been answered by the other listener before the start ended.
    QCOMPARE(m_elsewhere->requests().size(), 0);

    const QMutexLocker lock(&LogCapture::mutex);
    // The refusal is logged exactly once, and that line has to name both the status and the target
    // of the redirect.
    const QStringList errors = LogCapture::lines.filter(QStringLiteral("[REMOTECONTROL] op=start status=error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.constFirst().contains(QStringLiteral("http-status=%1").arg(status))
                 && errors.constFirst().contains(QStringLiteral("location=\"%1\"").arg(target)),
             qPrintable(errors.constFirst()));
    QCOMPARE(LogCapture::lines.filter(kToken), QStringList());
}

void TestRemoteControlService::disabled()
{
    RemoteControlConfig settings = config(QStringLiteral("udp"));
    settings.enabled = false;
    Session session(settings);
    session.service.start();
    // Compared without waiting: a disabled service refuses within start() itself, after the usual
    // "start".
    QCOMPARE(session.statuses, (QStringList{QStringLiteral("start"), QStringLiteral("error_start")}));
    QCOMPARE(m_server->requests().size(), 0);
}

// The token would cross the network in the clear: nothing is sent at all.
void TestRemoteControlService::plainServerElsewhere()
{
    // The proxy would note any request for a host that is not loopback.
    const OffMachineProxy proxy(m_elsewhere->port());
    RemoteControlConfig settings = config(QStringLiteral("websocket"));
    // Plain http is accepted for the loopback server of the other tests; here the host is not
    // loopback, and that alone makes the start fail.
    settings.host = QStringLiteral("http://%1:8090").arg(OffMachineProxy::nonLoopbackHost());
    Session session(settings);
    session.service.start();
    // Refused before any request was made, so nothing can still be on its way.
    QCOMPARE(session.statuses, (QStringList{QStringLiteral("start"), QStringLiteral("error_start")}));
    QVERIFY(!session.dataOf(QStringLiteral("error_start")).toString().isEmpty());
}

void TestRemoteControlService::stopDuringRoomRequest()
{
    // The first room request is held without an answer; with "times" at 1 the second start is
    // answered normally.
    m_server->addFault({{"kind", "silent"}, {"times", 1}});
    Session session(config(QStringLiteral("udp")));
    session.service.start();
    // Waits until the request has arrived, so that stop() falls between the request and its
    // answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 30000);
    session.service.stop();

    // The server answers after all; then a new session starts and is the only one to open.
    QCOMPARE(m_server->control("POST", QStringLiteral("/__control/release")).value(QStringLiteral("released")).toInt(), 1);
    session.service.start();
    QVERIFY(session.waitFor(QStringLiteral("event_connected")));
    // The late answer belongs to the stopped start and must not be reported; a second report would
    // mean it was taken for the new one.
    QCOMPARE(session.statuses.count(QStringLiteral("wait_connect_receiver")), 1);
    QCOMPARE(session.statuses.count(QStringLiteral("error_start")), 0);
    const QJsonArray rooms = m_server->state().value(QStringLiteral("rooms")).toArray();
    // Both requests got a room, the released one first, so the code reported must be that of the
    // room at index 1.
    QCOMPARE(rooms.size(), 2);
    QCOMPARE(session.dataOf(QStringLiteral("wait_connect_receiver")).toString(), rooms.at(1)[QStringLiteral("code")].toString());
    // No event channel may be opened for the first room.
    QCOMPARE(m_server->state().value(QStringLiteral("event_channels")).toInt(), 1);
    session.service.stop();
}

void TestRemoteControlService::streamStartsOnceAWindowIsKnown()
{
    // No engine is set yet: the connections open without a window to take pictures from.
    Session session(config(QStringLiteral("udp")));
    session.service.start();
    QVERIFY(session.waitFor(QStringLiteral("video_connected")));
    // The pacer keeps asking although no picture could be taken so far.
    QTRY_VERIFY_WITH_TIMEOUT(!session.service.rater().isFrameInFlight(), 30000);
    // Without a window nothing is sent, not even an empty frame.
    QCOMPARE(frames(QStringLiteral("udp")).size(), 0);

    const auto engine = window();
    session.service.setQmlEngine(engine.get());
    // Two frames show that the stream goes on; one could come from a single attempt.
    QTRY_VERIFY_WITH_TIMEOUT(frames(QStringLiteral("udp")).size() >= 2, 30000);
    // The engine was declared after the session and is destroyed before it, so the stream is
    // stopped while the window still exists.
    session.service.stop();
}

QTEST_MAIN(TestRemoteControlService)
#include "tst_remotecontrolservice.moc"
