/*
 * Checks what a fixed-capacity byte ring reports about its newest bytes when its storage is
 * wrapped, exactly full, empty, cleared or never filled up. A helper builds most rings by
 * appending one byte array, so a text longer than the capacity is what pushes the oldest bytes
 * out. One data table drives last and mid over the same wrapped content; the other tests check
 * size, search and clearing step by step. Positions count from the oldest byte still held, not
 * from the start of the storage.
 */
#include "shared/ringbuffer.h"

#include <QtTest>

class TestRingBuffer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wrappedRing_data();
    void wrappedRing();
    void fullRingKeepsCapacity();
    void emptyAndClearedRing();
    void queriesOnUnwrappedRing();
};

namespace {
RingBuffer ringOf(int capacity, const QByteArray &bytes)
{
    RingBuffer ring(capacity);
    ring.append(bytes);
    return ring;
}
}

// Capacity 4 after "abcde": holds "bcde", stored wrapped round the end of the storage.
void TestRingBuffer::wrappedRing_data()
{
    // For "last", a is the number of bytes and b is ignored; for "mid", a is the position and b
    // the count, where -1 means all bytes up to the newest.
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("last more than held") << "last" << 10 << 0 << QByteArray("bcde");
    QTest::newRow("last 2") << "last" << 2 << 0 << QByteArray("de");
    QTest::newRow("last 0") << "last" << 0 << 0 << QByteArray();
    QTest::newRow("mid all") << "mid" << 0 << -1 << QByteArray("bcde");
    QTest::newRow("mid newest") << "mid" << -1 << 1 << QByteArray("e");
    QTest::newRow("mid across the end") << "mid" << 1 << 3 << QByteArray("cde");
    // Negative positions count back from the end, but -9 lies before the oldest of the 4 bytes and
    // is clamped to 0. Positive ones wrap instead: in the next row 5 modulo 4 is 1, which is "c".
    QTest::newRow("mid negative past start") << "mid" << -9 << 2 << QByteArray("bc");
    QTest::newRow("mid position wraps") << "mid" << 5 << 1 << QByteArray("c");
    QTest::newRow("mid count 0") << "mid" << 1 << 0 << QByteArray();
}

void TestRingBuffer::wrappedRing()
{
    QFETCH(QString, op);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(QByteArray, bytes);
    const RingBuffer ring = ringOf(4, "abcde");
    QCOMPARE(op == QLatin1String("last") ? ring.last(a) : ring.mid(a, b), bytes);
}

void TestRingBuffer::fullRingKeepsCapacity()
{
    RingBuffer ring = ringOf(4, "abcd");
    QCOMPARE(ring.size(), 4);
    QVERIFY(ring.isFull());
    QCOMPARE(ring.last(4), QByteArray("abcd"));

    // The fifth byte overwrites "a", so the size stays 4 and each remaining byte moves one
    // position down.
    ring.append('e');
    QCOMPARE(ring.size(), 4);
    QVERIFY(ring.isFull());
    QCOMPARE(ring.mid(0, -1), QByteArray("bcde"));
    QCOMPARE(ring.findCircular("de"), 2);
    QCOMPARE(ring.findCircular("bcde"), 0);
    QCOMPARE(ring.findCircular("ea"), -1);   // the dropped byte is gone, no match across the seam
    QCOMPARE(ring.findCircular("bcdef"), -1); // longer than held
    QCOMPARE(ring.findCircular(""), -1);
}

void TestRingBuffer::emptyAndClearedRing()
{
    RingBuffer fresh(3);
    // Four bytes in a ring of three wrap it before the clear, so the later search for "b" at 1
    // shows that no old offset survives.
    RingBuffer cleared = ringOf(3, "xyzw");
    cleared.clear();
    for (const RingBuffer *ring : {&fresh, &cleared}) {
        QCOMPARE(ring->size(), 0);
        QVERIFY(ring->isEmpty());
        QVERIFY(!ring->isFull());
        QCOMPARE(ring->last(5), QByteArray());
        QCOMPARE(ring->mid(0, -1), QByteArray());
        QCOMPARE(ring->findCircular("x"), -1);
    }
    cleared.append(QByteArray());
    QCOMPARE(cleared.size(), 0);
    cleared.append(QByteArray("ab"));
    QCOMPARE(cleared.last(5), QByteArray("ab"));
    QCOMPARE(cleared.findCircular("b"), 1);
}

void TestRingBuffer::queriesOnUnwrappedRing()
{
    const RingBuffer ring = ringOf(8, "hello");
    QCOMPARE(ring.size(), 5);
    QVERIFY(!ring.isFull());
    // "l" stands at 2 and 3; the search returns the older one.
    QCOMPARE(ring.findCircular("l"), 2);
    QCOMPARE(ring.findCircular("lo"), 3);
    QCOMPARE(ring.last(3), QByteArray("llo"));
    QCOMPARE(ring.mid(-2, -1), QByteArray("lo"));
    QCOMPARE(ring.mid(1, 2), QByteArray("el"));
}

QTEST_GUILESS_MAIN(TestRingBuffer)
#include "tst_ringbuffer.moc"
