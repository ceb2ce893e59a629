/*
 * Checks a timer that fires once a minute, with a clock supplied by the test so that the expected
 * intervals are exact. Each test sets the clock before start(), because the first interval is
 * computed there.
 */
#include "shared/minutetimer.h"

#include <QSignalSpy>
#include <QtTest>

class TestMinuteTimer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstDelay_data();
    void firstDelay();
    void firesAndRearmsFromTheClock();
    void stopPreventsFurtherTimeouts();
};

void TestMinuteTimer::firstDelay_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<int>("delayMs");
    // The delay counts whole seconds and drops the milliseconds: 60 - 59 gives 1000 here, and
    // 15.700 below gives 45000, not 44300. The timer therefore aims up to 999 ms past the minute,
    // not before it.
    QTest::newRow("12:00:59.999") << QTime(12, 0, 59, 999) << 1000;
    QTest::newRow("12:00:00.000") << QTime(12, 0, 0, 0) << 60000;
    QTest::newRow("12:00:15.700") << QTime(12, 0, 15, 700) << 45000;
    QTest::newRow("23:59:30.000") << QTime(23, 59, 30, 0) << 30000;
}

void TestMinuteTimer::firstDelay()
{
    QFETCH(QTime, now);
    QFETCH(int, delayMs);
    MinuteTimer timer;
    timer.setClock([now] { return QDateTime(QDate(2024, 1, 1), now); });
    QVERIFY(!timer.isActive());
    timer.start();
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), delayMs);
}

void TestMinuteTimer::firesAndRearmsFromTheClock()
{
    MinuteTimer timer;
    QTime now(12, 0, 59, 900);
    // Captured by reference, so the change made in the timeout handler is what the timer reads
    // when it rearms.
    timer.setClock([&now] { return QDateTime(QDate(2024, 1, 1), now); });
    QSignalSpy spy(&timer, &MinuteTimer::timeout);
    // Receivers run before the next interval is computed: move the clock there.
    connect(&timer, &MinuteTimer::timeout, this, [&now] { now = QTime(12, 1, 0, 900); });
    timer.start();
    QCOMPARE(timer.interval(), 1000);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.count(), 1);
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), 60000);
}

void TestMinuteTimer::stopPreventsFurtherTimeouts()
{
    MinuteTimer timer;
    QTime now(8, 30, 59, 950);
    timer.setClock([&now] { return QDateTime(QDate(2024, 1, 1), now); });
    QSignalSpy spy(&timer, &MinuteTimer::timeout);
    timer.start();
    timer.stop();
    QVERIFY(!timer.isActive());
    // Longer than the 1000 ms interval that 8:30:59.950 gives, so a timer still armed would fire
    // within the wait.
    QTest::qWait(1300);
    QCOMPARE(spy.count(), 0);

    // A later start aligns to the minute again.
    now = QTime(8, 31, 20, 0);
    timer.start();
    QCOMPARE(timer.interval(), 40000);
}

QTEST_GUILESS_MAIN(TestMinuteTimer)
#include "tst_minutetimer.moc"
