/*
 * Tests the UDP and WebSocket transports that carry video frames, and the FpsRater that decides
 * when the next frame is due. The UDP tests run the real strategy against UdpServer on the
 * loopback address; its chunks() decodes the received datagrams afresh on each call. Sending and
 * acknowledgement go through the event loop, so those tests poll with QTRY macros and wait for
 * imageSent before offering another frame, except where a drop is wanted. The rater tests replace
 * the transport with ScriptedTransport and emit imageSent or imageDropped themselves.
 */
#include "services/remotecontrol/fpsrater.h"
#include "services/remotecontrol/udpconnectionstrategy.h"
#include "services/remotecontrol/wsconnectionstrategy.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

namespace {

// One video datagram split by its layout, integers big-endian: the tag IMG0 in bytes 0 to 3, frame
// at 4, index at 8, count at 10, time at 12 and the payload from 16 on.
struct Chunk
{
    quint32 frame = 0;
    quint16 index = 0;
    quint16 count = 0;
    quint32 time = 0;
    QByteArray payload;
};

// The server's end of the UDP video channel: a socket on 127.0.0.1 that keeps every datagram.
struct UdpServer
{
    QUdpSocket socket;
    QList<QNetworkDatagram> datagrams;

    UdpServer()
    {
        socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        // readyRead is not repeated for datagrams left waiting, so the loop has to empty the
        // socket.
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams())
                datagrams << socket.receiveDatagram();
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(socket.localPort()); }
    QList<Chunk> chunks() const
    {
        QList<Chunk> chunks;
        for (const QNetworkDatagram &datagram : datagrams) {
            const QByteArray data = datagram.data();
            // Registration and farewell datagrams arrive on the same socket and are skipped here.
            if (!data.startsWith("IMG0"))
                continue;
            const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
            // qFromBigEndian reads from any byte address. A datagram holding just the header
            // yields an empty payload, which is what the empty-frame row expects.
            chunks << Chunk{qFromBigEndian<quint32>(bytes + 4), qFromBigEndian<quint16>(bytes + 8),
                            qFromBigEndian<quint16>(bytes + 10), qFromBigEndian<quint32>(bytes + 12), data.mid(16)};
        }
        return chunks;
    }
};

// A transport whose acknowledgements the test gives.
class ScriptedTransport : public IConnectionStrategy
{
public:
    void configure(const QString &, unsigned short, const QString &, const QString &, const QString &) override {}
    void initialize() override {}
    // Neither imageSent nor imageDropped follows, so a frame stays in flight until the test emits
    // one of them.
    void sendImage(const QByteArray &) override {}
    void cleanup() override {}
    bool isConnected() const override { return true; }
};

} // namespace

class TestScreenStreaming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chunking_data();
    void chunking();
    void registrationAndFarewell_data();
    void registrationAndFarewell();
    void playOnlyFromTheServer();
    void frameWhileSendingIsDropped();
    void websocketDropsWithoutConnection();
    void pacerBacksOffAndRecovers();
    void pacerGoesOnAfterADrop();
};

void TestScreenStreaming::chunking_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("payloads");

    // A chunk holds at most 1200 payload bytes. An empty frame still takes one chunk, and 2500
    // bytes split into 1200 + 1200 + 100.
    QTest::newRow("empty frame") << 0 << QList<int>{0};
    QTest::newRow("one full chunk") << 1200 << QList<int>{1200};
    QTest::newRow("one byte over") << 1201 << QList<int>{1200, 1};
    QTest::newRow("two and a bit") << 2500 << QList<int>{1200, 1200, 100};
}

void TestScreenStreaming::chunking()
{
    QFETCH(int, size);
    QFETCH(QList<int>, payloads);
    UdpServer server;
    UdpConnectionStrategy transport;
    transport.configure(server.url(), server.socket.localPort(), QStringLiteral("token"), QString(), QStringLiteral("42"));
    transport.initialize();
    QSignalSpy sent(&transport, &IConnectionStrategy::imageSent);

    QByteArray frame(size, Qt::Uninitialized);
    // The bytes repeat every 256, and 1200 is no multiple of 256, so swapped chunks would show:
    // byte 0 is 0, while byte 1200 is 8400 mod 256 = 208.
    for (int i = 0; i < size; ++i)
        frame[i] = char(i * 7);
    transport.sendImage(frame);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
    // Sent only after the first acknowledgement; earlier it would be dropped and the frame number
    // would not move on to 2.
    transport.sendImage(QByteArray("second"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 30000);
    // imageSent and the arrival at the server are separate events, so the datagrams are awaited
    // too. The extra one is the single chunk of the second frame.
    QTRY_COMPARE_WITH_TIMEOUT(server.chunks().size(), payloads.size() + 1, 30000);

    const QList<Chunk> chunks = server.chunks();
    QByteArray joined;
    for (int i = 0; i < payloads.size(); ++i) {
        QCOMPARE(chunks.at(i).frame, quint32(1));
        QCOMPARE(chunks.at(i).index, quint16(i));
        QCOMPARE(chunks.at(i).count, quint16(payloads.size()));
        QCOMPARE(chunks.at(i).time, chunks.constFirst().time);
        QCOMPARE(chunks.at(i).payload.size(), payloads.at(i));
        joined += chunks.at(i).payload;
    }
    QCOMPARE(joined, frame);
    QCOMPARE(chunks.constLast().frame, quint32(2));
    QCOMPARE(chunks.constLast().payload, QByteArray("second"));
}

void TestScreenStreaming::registrationAndFarewell_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QList<QByteArray>>("datagrams");

    QTest::newRow("room") << "1042" << QList<QByteArray>{"SREG\n1042\n", "SFINISH\n1042\n"};
    QTest::newRow("no room code") << "" << QList<QByteArray>{"SREG\n\n"};
}

void TestScreenStreaming::registrationAndFarewell()
{
    QFETCH(QString, code);
    QFETCH(QList<QByteArray>, datagrams);
    UdpServer server;
    UdpConnectionStrategy transport;
    QSignalSpy connected(&transport, &IConnectionStrategy::connected);
    transport.configure(server.url(), server.socket.localPort(), QString(), QString(), code);
    transport.initialize();
    // The repeated call must change nothing: one connected signal and one registration datagram.
    transport.initialize();
    QCOMPARE(connected.size(), 1);
    QVERIFY(transport.isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(server.datagrams.size(), 1, 30000);

    transport.cleanup();
    QVERIFY(!transport.isConnected());
    // A marker after the farewell shows that nothing else came first.
    QUdpSocket marker;
    marker.writeDatagram("END", QHostAddress(QStringLiteral("127.0.0.1")), server.socket.localPort());
    QTRY_COMPARE_WITH_TIMEOUT(server.datagrams.constLast().data(), QByteArray("END"), 30000);
    QList<QByteArray> received;
    for (int i = 0; i + 1 < server.datagrams.size(); ++i)
        received << server.datagrams.at(i).data();
    QCOMPARE(received, datagrams);
}

void TestScreenStreaming::playOnlyFromTheServer()
{
    UdpServer server;
    UdpConnectionStrategy transport;
    QSignalSpy receivers(&transport, &IConnectionStrategy::firstReceiverConnected);
    transport.configure(server.url(), server.socket.localPort(), QString(), QString(), QStringLiteral("7"));
    transport.initialize();
    QTRY_COMPARE_WITH_TIMEOUT(server.datagrams.size(), 1, 30000);
    // The transport's own port is known only from its registration, so the notices are addressed
    // to the sender of that datagram.
    const QHostAddress terminal = server.datagrams.constFirst().senderAddress();
    const quint16 port = quint16(server.datagrams.constFirst().senderPort());

    // Another sender, another port of the server's address and an incomplete notice come first;
    // the worker reads them in order, so counting them would overshoot the two notices below.
    QUdpSocket foreign;
    QVERIFY(foreign.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    foreign.writeDatagram("PLAY\n", terminal, port);
    QUdpSocket otherPort;
    QVERIFY(otherPort.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    otherPort.writeDatagram("PLAY\n", terminal, port);
    server.socket.writeDatagram("PLAY", terminal, port);
    // Text after the line break is accepted, and the signal comes for each valid notice: this one
    // and the next make the two.
    server.socket.writeDatagram("PLAY\nroom 7", terminal, port);
    server.socket.writeDatagram("PLAY\n", terminal, port);
    QTRY_COMPARE_WITH_TIMEOUT(receivers.size(), 2, 30000);
}

void TestScreenStreaming::frameWhileSendingIsDropped()
{
    UdpServer server;
    UdpConnectionStrategy transport;
    transport.configure(server.url(), server.socket.localPort(), QString(), QString(), QStringLiteral("7"));
    transport.initialize();
    QSignalSpy sent(&transport, &IConnectionStrategy::imageSent);
    QSignalSpy dropped(&transport, &IConnectionStrategy::imageDropped);

    // The first frame is still being sent (its acknowledgement needs this thread's loop).
    transport.sendImage(QByteArray(5000, 'a'));
    // No event loop runs between the two calls, so the first frame cannot be acknowledged yet, and
    // the drop is reported before sendImage() returns.
    transport.sendImage(QByteArray(10, 'b'));
    QCOMPARE(dropped.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 30000);
    transport.sendImage(QByteArray(10, 'c'));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 30000);
    // 5000 bytes make five chunks (4 * 1200 + 200), plus one for the third frame; the dropped one
    // adds none.
    QTRY_COMPARE_WITH_TIMEOUT(server.chunks().size(), 6, 30000);
    // The dropped frame used no number.
    QCOMPARE(server.chunks().constLast().frame, quint32(2));
    QCOMPARE(server.chunks().constLast().payload, QByteArray(10, 'c'));
}

void TestScreenStreaming::websocketDropsWithoutConnection()
{
    WsConnectionStrategy transport;
    QSignalSpy sent(&transport, &IConnectionStrategy::imageSent);
    QSignalSpy dropped(&transport, &IConnectionStrategy::imageDropped);
    QSignalSpy errors(&transport, &IConnectionStrategy::errorOccurred);
    transport.configure(QString(), 0, QStringLiteral("token"), QStringLiteral("ws://127.0.0.1:1/video"), QString());
    // Without a server URL nothing is opened, even with a video address.
    transport.initialize();
    // Without a connection the frame is answered with imageDropped at once, not with silence or an
    // error, so a pacer waiting for an answer can go on.
    transport.sendImage(QByteArray("frame"));
    QCOMPARE(sent.size(), 0);
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(errors.size(), 0);
    QVERIFY(!transport.isConnected());
}

void TestScreenStreaming::pacerBacksOffAndRecovers()
{
    FpsRater rater;
    ScriptedTransport transport;
    rater.setSocket(&transport);
    QSignalSpy frames(&rater, &FpsRater::sendFrame);
    // The slot is looked up by name, so renaming it breaks this call at run time, not at compile
    // time. This test does not enter the event loop, so no timer tick mixes in and the counts are
    // exact.
    const auto tick = [&] { QMetaObject::invokeMethod(&rater, "trySendFrame", Qt::DirectConnection); };

    rater.start();
    QCOMPARE(rater.interval(), 33);
    QCOMPARE(rater.quality(), 90);
    tick();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.constFirst().constFirst().toInt(), 90);

    // The frame stays unacknowledged: every third tick slows down and lowers the quality.
    QList<int> intervals{rater.interval()};
    QList<int> qualities{rater.quality()};
    for (int step = 0; step < 25; ++step) {
        tick();
        tick();
        tick();
        intervals << rater.interval();
        qualities << rater.quality();
    }
    QList<int> expectedIntervals;
    // 33 + 20 * 50 = 1033 is the slowest pace, reached after 20 of the 25 steps; the remaining
    // entries stay there. Quality falls by 10 per step and stops at 30 after six.
    for (int interval = 33; interval <= 1033; interval += 50)
        expectedIntervals << interval;
    while (expectedIntervals.size() < intervals.size())
        expectedIntervals << 1033;
    QCOMPARE(intervals, expectedIntervals);
    QCOMPARE(qualities.mid(0, 7), (QList<int>{90, 80, 70, 60, 50, 40, 30}));
    QCOMPARE(qualities.constLast(), 30);
    QCOMPARE(frames.size(), 1);

    // One acknowledgement recovers in smaller steps than the slowdown took: 1033 - 10 and 30 + 5.
    Q_EMIT transport.imageSent();
    QCOMPARE(rater.interval(), 1023);
    QCOMPARE(rater.quality(), 35);
    QVERIFY(!rater.isFrameInFlight());

    // A new start begins at full pace again.
    rater.start();
    QCOMPARE(rater.interval(), 33);
    QCOMPARE(rater.quality(), 90);
}

void TestScreenStreaming::pacerGoesOnAfterADrop()
{
    FpsRater rater;
    ScriptedTransport transport;
    rater.setSocket(&transport);
    int asked = 0;
    bool drop = true;
    // The first frame asked for is dropped by the transport, later ones are acknowledged at once.
    connect(&rater, &FpsRater::sendFrame, this, [&] {
        ++asked;
        // exchange() returns true for the first frame only. The answer is emitted inside
        // sendFrame, so the rater has to cope with it before its own emit returns.
        if (std::exchange(drop, false))
            Q_EMIT transport.imageDropped();
        else
            Q_EMIT transport.imageSent();
    });
    rater.start();
    // The second request shows that the drop freed the rater, the third that an acknowledgement
    // did too.
    QTRY_VERIFY_WITH_TIMEOUT(asked >= 3, 30000);
    // A drop is no acknowledgement: the pace and quality never moved.
    QCOMPARE(rater.interval(), 33);
    QCOMPARE(rater.quality(), 90);
    rater.stop();
    QVERIFY(!rater.isActive());
}

QTEST_GUILESS_MAIN(TestScreenStreaming)
#include "tst_screenstreaming.moc"
