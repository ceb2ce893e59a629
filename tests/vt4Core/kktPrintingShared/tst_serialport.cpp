/*
 * Exercises serial port access over pseudo-terminal pairs, so no hardware is needed: the code
 * under test opens one end and Peer plays the device on the other. The first tests drive a
 * DesktopSerialPort of their own through its signals, results and child QSerialPort objects. The
 * hub tests share the single NativeSerialPort instance, which hands a port's bytes and errors to
 * one subscriber per name, so each of them releases its name before it ends. Waiting is done by
 * running the event loop, since both ends live in this thread and neither moves data while it is
 * blocked.
 */
#include "kktPrintingShared/desktopserialport.h"
#include "kktPrintingShared/nativeserialport.h"
#include "ptypair.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

// The far end of a pseudo-terminal pair, as the device would see it.
class Peer
{
public:
    explicit Peer(const QString &name)
    {
        port.setPortName(name);
    }
    bool open() { return port.open(QIODevice::ReadWrite); }
    // Blocks for up to a second so the bytes leave without the event loop running; the receiving
    // side still needs the loop to notice them.
    void send(const QByteArray &data)
    {
        port.write(data);
        port.waitForBytesWritten(1000);
    }
    // Runs the event loop until at least size bytes have come or five seconds pass. A timeout is
    // not reported: whatever arrived is returned, and the caller's comparison fails on the short
    // result.
    QByteArray receive(int size)
    {
        QByteArray got;
        (void)QTest::qWaitFor([&] {
            got += port.readAll();
            return got.size() >= size;
        }, 5000);
        return got;
    }

    QSerialPort port;
};

class TestSerialPort : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readAndWriteThroughPty();
    void reopenKeepsThePort();
    void failedOpenLeavesNothing();
    void errorTexts_data();
    void errorTexts();
    void vanishedDeviceReportsReadError();
    void callsFromWorkerThread();
    void closeInsideOwnNotification();
    void hubSubscriptions();
    void hubEmptyErrorCallback();
    void hubHandlerMayCloseAndSubscribe();
    void hubReplacesSubscriberWhoseReceiverIsGone();
    void hubWriteFromPoolThread();
};

// A receiver of a port's bytes through member functions.
class PortListener : public QObject
{
    Q_OBJECT
public:
    void onRead(const QByteArray &data) { reads << data; }
    void onError(const QString &message) { errors << message; }
    QList<QByteArray> reads;
    QStringList errors;
};

void TestSerialPort::readAndWriteThroughPty()
{
    PtyPair pty;
    QVERIFY(pty.start());
    DesktopSerialPort serial;
    QSignalSpy reads(&serial, &ISerialPort::newReadData);
    // Both spies are attached before open(), so signals raised during opening are recorded too.
    QSignalSpy errors(&serial, &ISerialPort::error);

    QVERIFY(serial.open(pty.first(), 9600));
    QVERIFY(serial.isOpen(pty.first()));
    // An open port that has received nothing yet gives an empty array, the same answer as a closed
    // one further down.
    QCOMPARE(serial.readLast(pty.first()), QByteArray());

    Peer peer(pty.second());
    QVERIFY(peer.open());

    serial.write(pty.first(), "PING\r\n");
    QCOMPARE(peer.receive(6), QByteArray("PING\r\n"));

    peer.send("first");
    QVERIFY(reads.wait(30000));
    QCOMPARE(reads.at(0).at(0).toString(), pty.first());
    QCOMPARE(reads.at(0).at(1).toByteArray(), QByteArray("first"));

    // A new chunk replaces the old one; reading does not consume it.
    peer.send("second");
    // wait() returns on the next emission, so by then the second chunk has been stored.
    QVERIFY(reads.wait(30000));
    QCOMPARE(serial.readLast(pty.first()), QByteArray("second"));
    QCOMPARE(serial.readLast(pty.first()), QByteArray("second"));

    serial.close(pty.first());
    QVERIFY(!serial.isOpen(pty.first()));
    QCOMPARE(serial.readLast(pty.first()), QByteArray());
    // Closing outside a notification removes the port object at once, with no event loop pass in
    // between.
    QVERIFY(serial.findChildren<QSerialPort *>().isEmpty());

    // A name without a port is ignored everywhere.
    serial.write(pty.first(), "lost");
    serial.close(pty.first());
    // Gives wrongly sent bytes time to reach the peer before checking that none did.
    QTest::qWait(50);
    QCOMPARE(peer.port.bytesAvailable(), 0);
    // An entry in the spy is not a failure by itself: the signal may also carry the text for
    // NoError.
    QVERIFY(errors.isEmpty() || errors.last().at(1).toString() == QStringLiteral("Нет ошибок"));
}

void TestSerialPort::reopenKeepsThePort()
{
    PtyPair pty;
    QVERIFY(pty.start());
    DesktopSerialPort serial;
    QVERIFY(serial.open(pty.first(), 9600));
    // Opening an open port succeeds but changes nothing: 115200 is ignored and the rate below is
    // still 9600.
    QVERIFY(serial.open(pty.first(), 115200));

    const QList<QSerialPort *> ports = serial.findChildren<QSerialPort *>();
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports.first()->baudRate(), 9600);
    QCOMPARE(ports.first()->dataBits(), QSerialPort::Data8);
    QCOMPARE(ports.first()->parity(), QSerialPort::NoParity);
    QCOMPARE(ports.first()->stopBits(), QSerialPort::OneStop);
    QCOMPARE(ports.first()->flowControl(), QSerialPort::NoFlowControl);
}

void TestSerialPort::failedOpenLeavesNothing()
{
    QTemporaryDir dir;
    DesktopSerialPort serial;
    QSignalSpy errors(&serial, &ISerialPort::error);
    // A path inside a fresh temporary directory, so it cannot exist on the machine running the
    // test.
    const QString missing = dir.filePath(QStringLiteral("ttyUSB9"));
    QVERIFY(!serial.open(missing, 9600));
    QVERIFY(!serial.isOpen(missing));
    QVERIFY(serial.findChildren<QSerialPort *>().isEmpty());
    // A failed open is told through the return value alone; the error signal stays silent.
    QVERIFY(errors.isEmpty());
}

void TestSerialPort::errorTexts_data()
{
    // Codes travel as int so that rows can hold values outside the enum, such as -1.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("NoError") << int(QSerialPort::NoError) << "Нет ошибок";
    QTest::newRow("DeviceNotFound") << int(QSerialPort::DeviceNotFoundError) << "Устройство не найдено";
    QTest::newRow("Permission") << int(QSerialPort::PermissionError) << "Нет прав";
    QTest::newRow("Open") << int(QSerialPort::OpenError) << "Ошибка при открытии порта";
    QTest::newRow("Write") << int(QSerialPort::WriteError) << "Ошибка записи";
    QTest::newRow("Read") << int(QSerialPort::ReadError) << "Ошибка чтения";
    QTest::newRow("Resource") << int(QSerialPort::ResourceError) << "Ресурс не найден";
    QTest::newRow("Unsupported") << int(QSerialPort::UnsupportedOperationError) << "Неподдерживаемая операция";
    QTest::newRow("Unknown (8)") << int(QSerialPort::UnknownError) << "Неизвестная ошибка";
    QTest::newRow("Timeout") << int(QSerialPort::TimeoutError) << "Время вышло";
    QTest::newRow("NotOpen") << int(QSerialPort::NotOpenError) << "Неудалось открыть порт";
    // One past NotOpenError, the last enum value; numbers beyond the table must fall back to the
    // unknown text.
    QTest::newRow("above 10") << 11 << "Неизвестная ошибка";
    QTest::newRow("negative") << -1 << "Неизвестная ошибка";
}

void TestSerialPort::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(DesktopSerialPort::errorToText(code), text);
}

void TestSerialPort::vanishedDeviceReportsReadError()
{
    PtyPair pty;
    QVERIFY(pty.start());
    DesktopSerialPort serial;
    QSignalSpy errors(&serial, &ISerialPort::error);
    QVERIFY(serial.open(pty.first(), 9600));

    pty.kill();
    // The failure is noticed by the event loop, so nothing is reported until it runs.
    QVERIFY(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 30000));
    // A pseudo-terminal whose far end is gone fails its reads (EIO).
    QCOMPARE(errors.first().at(0).toString(), pty.first());
    QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Ошибка чтения"));
    // The port stays registered until closed.
    QVERIFY(!serial.findChildren<QSerialPort *>().isEmpty());
    serial.close(pty.first());
    QVERIFY(serial.findChildren<QSerialPort *>().isEmpty());
}

void TestSerialPort::callsFromWorkerThread()
{
    PtyPair pty;
    QVERIFY(pty.start());
    Peer peer(pty.second());
    QVERIFY(peer.open());
    DesktopSerialPort serial;
    const QString name = pty.first();

    // The owner (this) thread keeps its event loop running while the worker's calls wait.
    auto runOnWorker = [](const std::function<void()> &work) {
        QThread *worker = QThread::create(work);
        worker->start();
        const bool done = QTest::qWaitFor([&] { return worker->isFinished(); }, 10000);
        delete worker;
        return done;
    };

    bool opened = false, openAfterOpen = false, doubleOpen = false;
    QVERIFY(runOnWorker([&] {
        opened = serial.open(name, 19200);
        openAfterOpen = serial.isOpen(name);
        // A second open from the worker also returns true and keeps the first rate, which the
        // 19200 check below confirms.
        doubleOpen = serial.open(name, 9600);
        serial.write(name, "from worker");
    }));
    QVERIFY(opened);
    QVERIFY(openAfterOpen);
    QVERIFY(doubleOpen);
    QCOMPARE(serial.findChildren<QSerialPort *>().size(), 1);
    QCOMPARE(serial.findChildren<QSerialPort *>().first()->baudRate(), 19200);
    QCOMPARE(peer.receive(11), QByteArray("from worker"));

    bool openAfterClose = true;
    QVERIFY(runOnWorker([&] {
        serial.close(name);
        // Asked straight after close() on the same thread, so close() must have taken effect
        // before it returned.
        openAfterClose = serial.isOpen(name);
    }));
    QVERIFY(!openAfterClose);
    QVERIFY(serial.findChildren<QSerialPort *>().isEmpty());
}

void TestSerialPort::closeInsideOwnNotification()
{
    PtyPair pty;
    QVERIFY(pty.start());
    DesktopSerialPort serial;
    QVERIFY(serial.open(pty.first(), 9600));
    const QString name = pty.first();
    int reads = 0;
    connect(&serial, &ISerialPort::newReadData, this, [&](const QString &port, const QByteArray &) {
        ++reads;
        // Runs while the port is still delivering its signal. Deleting the port object right here
        // would destroy the sender in the middle of its own call, so its removal has to be put
        // off.
        serial.close(port);
    });

    Peer peer(pty.second());
    QVERIFY(peer.open());
    peer.send("bye");
    QVERIFY(QTest::qWaitFor([&] { return reads == 1; }, 30000));
    QVERIFY(!serial.isOpen(name));
    // The port object goes once its notification is over.
    QVERIFY(QTest::qWaitFor([&] { return serial.findChildren<QSerialPort *>().isEmpty(); }, 30000));
    // The peer's end is still open, so this would raise the count to 2 if the closed port went on
    // listening.
    peer.send("more");
    QTest::qWait(100);
    QCOMPARE(reads, 1);
}

void TestSerialPort::hubSubscriptions()
{
    PtyPair pty;
    QVERIFY(pty.start());
    NativeSerialPort *hub = NativeSerialPort::instance();
    QCOMPARE(NativeSerialPort::instance(), hub);
    const QString name = pty.first();

    QList<QByteArray> firstGot, secondGot;
    QVERIFY(hub->subscribe(name, [&](const QByteArray &d) { firstGot << d; }, {}));
    // The first subscriber keeps the name; a later one is refused, neither replacing it nor
    // sharing the bytes.
    QVERIFY(!hub->subscribe(name, [&](const QByteArray &d) { secondGot << d; }, {}));
    QVERIFY(!hub->isOpen(name)); // subscribing does not open

    QVERIFY(hub->open(name, 9600));
    Peer peer(pty.second());
    QVERIFY(peer.open());
    peer.send("abc");
    QVERIFY(QTest::qWaitFor([&] { return !firstGot.isEmpty(); }, 30000));
    QCOMPARE(firstGot, QList<QByteArray>{"abc"});
    QVERIFY(secondGot.isEmpty());

    hub->write(name, "out");
    QCOMPARE(peer.receive(3), QByteArray("out"));

    // Without a subscriber the bytes are dropped by the hub; the port stays open.
    hub->unsubscribe(name);
    QVERIFY(hub->isOpen(name));
    peer.send("xyz");
    // A fixed pause, because the absence of a delivery gives nothing to wait for.
    QTest::qWait(200);
    QCOMPARE(firstGot.size(), 1);

    // A new subscriber can now take the name; the hub's close drops it and the port.
    QVERIFY(hub->subscribe(name, [&](const QByteArray &d) { secondGot << d; }, {}));
    hub->close(name);
    QVERIFY(!hub->isOpen(name));
    // Success proves that close() released the name as well as the port, since a taken name would
    // be refused. Empty callbacks are accepted.
    QVERIFY(hub->subscribe(name, {}, {}));
    hub->unsubscribe(name);
}

void TestSerialPort::hubEmptyErrorCallback()
{
    PtyPair pty;
    QVERIFY(pty.start());
    NativeSerialPort *hub = NativeSerialPort::instance();
    const QString name = pty.first();

    QList<QByteArray> reads;
    QVERIFY(hub->subscribe(name, [&](const QByteArray &d) { reads << d; }, {}));
    QVERIFY(hub->open(name, 9600));
    pty.kill(); // the port reports an error nobody listens to
    QTest::qWait(200);
    QVERIFY(reads.isEmpty());

    QStringList errors;
    // Frees the name first; with the earlier subscriber in place the next subscribe() would return
    // false.
    hub->close(name);
    QVERIFY(hub->subscribe(name, {}, [&](const QString &m) { errors << m; }));
    // The hub's error path, driven as the port's signal would drive it.
    QVERIFY(QMetaObject::invokeMethod(hub, "handleError", Q_ARG(QString, name), Q_ARG(QString, QStringLiteral("Ошибка чтения"))));
    QCOMPARE(errors, QStringList{QStringLiteral("Ошибка чтения")});
    // This subscriber has an empty read callback, so the bytes must be skipped without calling it.
    QVERIFY(QMetaObject::invokeMethod(hub, "handleReadyRead", Q_ARG(QString, name), Q_ARG(QByteArray, "ignored")));
    // The hub outlives this function, and the callback refers to a local list, so the subscription
    // must not remain.
    hub->close(name);
}

void TestSerialPort::hubHandlerMayCloseAndSubscribe()
{
    PtyPair pty;
    QVERIFY(pty.start());
    NativeSerialPort *hub = NativeSerialPort::instance();
    const QString name = pty.first();

    // The handler closes its own port and takes the name again, inside the dispatch.
    int calls = 0;
    bool resubscribed = false;
    QVERIFY(hub->subscribe(name, [&](const QByteArray &) {
        ++calls;
        // Drops the subscription whose callback is running now. The dispatch has to keep that
        // callable alive until it returns, and must not rely on its entry for the name still being
        // there.
        hub->close(name);
        resubscribed = hub->subscribe(name, {}, {});
    }, {}));
    QVERIFY(hub->open(name, 9600));
    Peer peer(pty.second());
    QVERIFY(peer.open());
    peer.send("bye");
    QVERIFY(QTest::qWaitFor([&] { return calls == 1; }, 30000));
    QVERIFY(resubscribed);
    // Subscribing again inside the handler took the name but did not reopen the port.
    QVERIFY(!hub->isOpen(name));
    hub->unsubscribe(name);
}

void TestSerialPort::hubReplacesSubscriberWhoseReceiverIsGone()
{
    NativeSerialPort *hub = NativeSerialPort::instance();
    // No port is opened under this name; it serves purely as a key for subscriptions, and the
    // handlers are invoked directly.
    const QString name = QStringLiteral("ttyTEST-dead-receiver");
    // Created on the heap so that it can be destroyed in mid-test while still subscribed.
    auto *gone = new PortListener;
    QVERIFY(hub->subscribe(name, gone, &PortListener::onRead, &PortListener::onError));
    PortListener other;
    // A live receiver keeps the name.
    QVERIFY(!hub->subscribe(name, &other, &PortListener::onRead, &PortListener::onError));
    delete gone;
    // Its data is dropped, and the next subscriber takes the name.
    QVERIFY(QMetaObject::invokeMethod(hub, "handleReadyRead", Q_ARG(QString, name), Q_ARG(QByteArray, "lost")));
    // The same call was refused a moment ago; the difference is that the previous receiver has
    // been deleted, though nobody unsubscribed it.
    QVERIFY(hub->subscribe(name, &other, &PortListener::onRead, &PortListener::onError));
    QVERIFY(QMetaObject::invokeMethod(hub, "handleReadyRead", Q_ARG(QString, name), Q_ARG(QByteArray, "heard")));
    QVERIFY(QMetaObject::invokeMethod(hub, "handleError", Q_ARG(QString, name), Q_ARG(QString, "Ошибка чтения")));
    // "lost" is missing because it was dispatched before this receiver subscribed; the hub does
    // not hold data back for a later one.
    QCOMPARE(other.reads, QList<QByteArray>{"heard"});
    QCOMPARE(other.errors, QStringList{"Ошибка чтения"});
    // The receiver is a local object, so its subscription ends before it does.
    hub->unsubscribe(name);
}

void TestSerialPort::hubWriteFromPoolThread()
{
    PtyPair pty;
    QVERIFY(pty.start());
    NativeSerialPort *hub = NativeSerialPort::instance();
    const QString name = pty.first();
    Peer peer(pty.second());
    QVERIFY(peer.open());

    // The pool thread waits while the hub's thread (this one) does the work.
    QFuture<bool> written = QtConcurrent::run([hub, name] {
        if (!hub->open(name, 9600))
            return false;
        hub->write(name, "from pool");
        // Asked from the pool thread too, so all three hub calls are made away from the hub's own
        // thread.
        return hub->isOpen(name);
    });
    // Calling result() straight away would block this thread, and the pool thread waits for it;
    // the event loop runs until the future is finished.
    QVERIFY(QTest::qWaitFor([&] { return written.isFinished(); }, 10000));
    QVERIFY(written.result());
    // By the time write() returned, the bytes were with the port.
    QCOMPARE(peer.receive(9), QByteArray("from pool"));
    hub->close(name);
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
