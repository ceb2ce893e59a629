/*
 * Drives EventManager and EventFactory in both directions: remote JSON messages become input for a
 * real QQuickWindow, and window input is reported or turned into JSON. init() gives each test and
 * each data row a new window with a Recorder as its event filter, which writes what arrives as
 * text. The manager posts remote input, so a test first calls handleRemoteEvent() and then
 * delivered(), which flushes the window's queue and hands back the recorded lines. Coordinates in
 * messages run from 0 to 65535 across the window, which is 1000 by 800 here, so the expected
 * positions follow from that scale.
 */
#include "services/remotecontrol/eventfactory.h"
#include "services/remotecontrol/eventmanager.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

// What reached the window, one line per input event: kind, type, position and details.
class Recorder : public QObject
{
public:
    QStringList events;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            events << QStringLiteral("mouse %1 %2,%3 button=%4 buttons=%5 modifiers=%6")
                          .arg(int(event->type()))
                          .arg(mouse->position().x())
                          .arg(mouse->position().y())
                          .arg(int(mouse->button()))
                          .arg(mouse->buttons().toInt())
                          .arg(mouse->modifiers().toInt());
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Each arg() call fills the lowest-numbered marker still in the string, so a key text
            // containing something like %1 would swallow the modifiers. The texts used here, a
            // letter and a carriage return, contain no marker.
            events << QStringLiteral("key %1 %2 %3 modifiers=%4")
                          .arg(int(event->type()))
                          .arg(key->key())
                          .arg(key->text())
                          .arg(key->modifiers().toInt());
            break;
        }
        case QEvent::Wheel: {
            const auto *wheel = static_cast<QWheelEvent *>(event);
            events << QStringLiteral("wheel %1,%2 angle=%3,%4 pixel=%5,%6")
                          .arg(wheel->position().x())
                          .arg(wheel->position().y())
                          .arg(wheel->angleDelta().x())
                          .arg(wheel->angleDelta().y())
                          .arg(wheel->pixelDelta().x())
                          .arg(wheel->pixelDelta().y());
            break;
        }
        default:
            break;
        }
        // The base class returns false, so recording takes nothing away: the event goes on to the
        // window, and kinds outside the switch pass without a line.
        return QObject::eventFilter(watched, event);
    }
};

// Text that does not parse gives a null document and so an empty object, not an error. A typo in a
// data row therefore shows up as a message without a type.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class TestRemoteInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void remoteMessages_data();
    void remoteMessages();
    void serverNotices();
    void nothingBeforeAWindow();
    void serialize_data();
    void serialize();
    void filterReportsWatchedEventsOnly();

private:
    // Delivers what was posted and returns what reached the window.
    QStringList delivered();

    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<Recorder> m_recorder;
};

void TestRemoteInput::init()
{
    m_window = std::make_unique<QQuickWindow>();
    m_window->setGeometry(0, 0, 1000, 800);
    m_recorder = std::make_unique<Recorder>();
    m_window->installEventFilter(m_recorder.get());
}

void TestRemoteInput::cleanup()
{
    // The window goes first, so the recorder is still there for events sent while the window is
    // being destroyed.
    m_window.reset();
    m_recorder.reset();
}

QStringList TestRemoteInput::delivered()
{
    // Naming the window limits the flush to its own queue and runs it at once. An empty result
    // therefore means nothing was posted, not that the event loop has yet to turn.
    QCoreApplication::sendPostedEvents(m_window.get());
    return m_recorder->events;
}

void TestRemoteInput::remoteMessages_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<QPoint>>("pointer");

    // 32767.5 is half of 65535, so x lands on 500 of 1000. The last column holds what
    // remoteMouseMove announces; the press and click rows expect it to stay empty although they
    // carry a position.
    QTest::newRow("mouse move") << json(R"({"type":5,"x":32767.5,"y":0})")
                                << QStringList{"mouse 5 500,0 button=0 buttons=0 modifiers=0"} << QList<QPoint>{{500, 0}};
    QTest::newRow("press with shift") << json(R"({"type":2,"button":1,"buttons":1,"x":0,"y":65535,"modifiers":33554432})")
                                      << QStringList{"mouse 2 0,800 button=1 buttons=1 modifiers=33554432"} << QList<QPoint>();
    // One message of type 1001 becomes a press and a release at the same point, and both carry the
    // message's buttons value unchanged.
    QTest::newRow("click at the far corner") << json(R"({"type":1001,"button":1,"buttons":1,"x":65535,"y":65535})")
                                             << QStringList{"mouse 2 1000,800 button=1 buttons=1 modifiers=0",
                                                            "mouse 3 1000,800 button=1 buttons=1 modifiers=0"}
                                             << QList<QPoint>();
    QTest::newRow("key click") << json(R"({"type":1002,"key":65,"text":"a"})")
                               << QStringList{"key 6 65 a modifiers=0", "key 7 65 a modifiers=0"} << QList<QPoint>();
    QTest::newRow("key release") << json(R"({"type":7,"key":16777220,"text":"\r"})")
                                 << QStringList{"key 7 16777220 \r modifiers=0"} << QList<QPoint>();
    // 100 scales to 1.53 across and 1.22 down; the expected 1,1 shows that the result is cut, not
    // rounded.
    QTest::newRow("wheel notch") << json(R"({"type":31,"x":100,"y":100,"angle_y":120})")
                                 << QStringList{"wheel 1,1 angle=0,120 pixel=0,0"} << QList<QPoint>();
    // A fraction in a wheel position gives 0, as QJsonValue::toInt() does for a number that is not
    // whole, whereas the mouse move above keeps its half.
    QTest::newRow("wheel position with a fraction") << json(R"({"type":31,"x":100.5,"y":65535,"delta_x":3})")
                                                    << QStringList{"wheel 0,800 angle=0,0 pixel=3,0"} << QList<QPoint>();

    // Ignored kinds.
    QTest::newRow("double click") << json(R"({"type":4,"x":10,"y":10})") << QStringList() << QList<QPoint>();
    QTest::newRow("type 0") << json(R"({"type":0})") << QStringList() << QList<QPoint>();
    QTest::newRow("unlisted code") << json(R"({"type":1500})") << QStringList() << QList<QPoint>();
    QTest::newRow("not JSON") << QJsonObject() << QStringList() << QList<QPoint>();

    // Positions outside the normalised range are dropped.
    QTest::newRow("negative x") << json(R"({"type":5,"x":-1,"y":0})") << QStringList() << QList<QPoint>();
    QTest::newRow("y past the edge") << json(R"({"type":1001,"button":1,"x":0,"y":65536})") << QStringList() << QList<QPoint>();
    // 1e300 does not fit an int. The row wants the event dropped, not delivered at a wrapped or
    // zeroed position, so the range has to hold for the number as sent.
    QTest::newRow("huge wheel x") << json(R"({"type":31,"x":1e300,"y":0,"angle_y":120})") << QStringList() << QList<QPoint>();
}

void TestRemoteInput::remoteMessages()
{
    QFETCH(QJsonObject, message);
    QFETCH(QStringList, events);
    QFETCH(QList<QPoint>, pointer);
    EventManager manager({QEvent::MouseMove});
    manager.setQQuickWindow(m_window.get());
    QList<QPoint> moves;
    connect(&manager, &EventManager::remoteMouseMove, this, [&](QPoint p) {
        moves << p;
        // The pointer is announced before the move reaches the window.
        QVERIFY(m_recorder->events.isEmpty());
    });

    manager.handleRemoteEvent(message);
    QCOMPARE(delivered(), events);
    QCOMPARE(moves, pointer);
}

void TestRemoteInput::serverNotices()
{
    EventManager manager({QEvent::MouseMove});
    manager.setQQuickWindow(m_window.get());
    QList<EventFactory::EventSource> notices;
    connect(&manager, &EventManager::serverEvent, this, [&](EventFactory::EventSource e) { notices << e; });

    for (int type : {1501, 1502, 1503, 1504, 1505})
        manager.handleRemoteEvent({{QStringLiteral("type"), type}});
    QCOMPARE(notices, (QList<EventFactory::EventSource>{EventFactory::VideoReceiverConnected,
                                                        EventFactory::VideoReceiverDisconnected,
                                                        EventFactory::VideoReceiverLost,
                                                        EventFactory::EventReceiverConnected,
                                                        EventFactory::EventReceiverDisconnected}));
    QCOMPARE(delivered(), QStringList());
}

// No setQQuickWindow() call is made here. Both messages are of kinds the other tests see accepted,
// so the lacking window is what holds them back.
void TestRemoteInput::nothingBeforeAWindow()
{
    EventManager manager({QEvent::MouseMove});
    QSignalSpy notices(&manager, &EventManager::serverEvent);
    QSignalSpy moves(&manager, &EventManager::remoteMouseMove);
    manager.handleRemoteEvent(json(R"({"type":1503})"));
    manager.handleRemoteEvent(json(R"({"type":5,"x":10,"y":10})"));
    QCOMPARE(notices.size(), 0);
    QCOMPARE(moves.size(), 0);
    QCOMPARE(delivered(), QStringList());
}

void TestRemoteInput::serialize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<QJsonObject>("expected");

    // 640 of 1280 is 32767.5 on the message scale, and the expected 32767 shows that it is cut.
    QTest::newRow("middle of the main window") << QSize(1280, 776) << QPointF(640, 388)
                                               << json(R"({"type":5,"button":0,"buttons":0,"x":32767,"y":32767,"modifiers":0})");
    // The position is first rounded to a whole pixel, then scaled: 0.5 becomes 1, and 1 * 65535 /
    // 1000 = 65.5 is cut to 65. Scaling 0.5 directly would give 32. Likewise 799.5 becomes 800,
    // the full 65535.
    QTest::newRow("half pixel rounds away from zero") << QSize(1000, 800) << QPointF(0.5, 799.5)
                                                      << json(R"({"type":5,"button":0,"buttons":0,"x":65,"y":65535,"modifiers":0})");
    // A width of 0 cannot be divided by, so the result is an empty object.
    QTest::newRow("window without area") << QSize(0, 776) << QPointF(10, 10) << QJsonObject();
}

void TestRemoteInput::serialize()
{
    QFETCH(QSize, size);
    QFETCH(QPointF, position);
    QFETCH(QJsonObject, expected);
    QMouseEvent move(QEvent::MouseMove, position, position, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCOMPARE(EventFactory().serialize(&move, size), expected);
}

void TestRemoteInput::filterReportsWatchedEventsOnly()
{
    EventManager manager({QEvent::MouseMove});
    // Qt calls the filter installed last first, so the manager sees each event before the
    // recorder. If it consumed one, the recorder's list below would lack it.
    m_window->installEventFilter(&manager);
    QStringList reported;
    connect(&manager, &EventManager::newEvent, this, [&](QEvent *event) {
        reported << QString::number(int(event->type()));
    });

    QMouseEvent move(QEvent::MouseMove, QPointF(5, 6), QPointF(5, 6), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // sendEvent() delivers before it returns, so the events may live on the stack and newEvent's
    // pointer is read while they still exist.
    QCoreApplication::sendEvent(m_window.get(), &move);
    QCoreApplication::sendEvent(m_window.get(), &key);
    QCOMPARE(reported, QStringList{QStringLiteral("5")});
    // Neither event was consumed on the way.
    QCOMPARE(m_recorder->events, (QStringList{"mouse 5 5,6 button=0 buttons=0 modifiers=0", "key 6 65 a modifiers=0"}));
}

QTEST_MAIN(TestRemoteInput)
#include "tst_remoteinput.moc"
