/*
 * Checks that a repeated notice text is muted until a full period has passed since its last
 * occurrence, shown or muted. Time comes from an injected clock, so the tests move it by hand and
 * never wait. The table-driven tests go through a shared fixture that sets the clock and then asks
 * about a text. That query also records the text, so the order of calls matters within a test. The
 * last test sets its own clock, because it needs times with different UTC offsets.
 */
#include "pushdecimator.h"

#include <QTimeZone>
#include <QtTest>

class TestPushDecimator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowSlidesWithEveryMutedRepeat_data();
    void windowSlidesWithEveryMutedRepeat();
    void textsAreMutedIndependently();
    void cleanupDropsOnlyEntriesOlderThanTwicePeriod_data();
    void cleanupDropsOnlyEntriesOlderThanTwicePeriod();
    void localClockChangesMuteNothingExtra();
};

namespace {

const QDateTime kStart(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A decimator of 300 s whose clock reads `now`.
struct Fixture
{
    PushDecimator decimator{300};
    QDateTime now = kStart;
    Fixture()
    {
        // The lambda holds this and reads now at call time, so a copied Fixture would still follow
        // the original's clock.
        decimator.setClock([this] { return now; });
    }
    bool shownAt(int second, const QString &text)
    {
        now = kStart.addSecs(second);
        // isDecimation returns true for a muted text, hence the negation.
        return !decimator.isDecimation(text);
    }
};

} // namespace

void TestPushDecimator::windowSlidesWithEveryMutedRepeat_data()
{
    QTest::addColumn<QList<int>>("seconds");
    QTest::addColumn<QList<bool>>("shown");
    QTest::newRow("repeat after 10 s") << QList<int>{0, 10} << QList<bool>{true, false};
    // At 400 s the first notice is already 400 s old, yet the text stays muted because the repeat
    // at 200 s restarted the 300 s window.
    QTest::newRow("each repeat restarts the window") << QList<int>{0, 200, 400, 600}
                                                      << QList<bool>{true, false, false, false};
    QTest::newRow("exactly one period later") << QList<int>{0, 300} << QList<bool>{true, true};
    QTest::newRow("just inside the period") << QList<int>{0, 299} << QList<bool>{true, false};
}

void TestPushDecimator::windowSlidesWithEveryMutedRepeat()
{
    QFETCH(QList<int>, seconds);
    QFETCH(QList<bool>, shown);
    Fixture f;
    QList<bool> actual;
    for (int second : seconds)
        actual << f.shownAt(second, QStringLiteral("Ошибка выгрузки логов"));
    QCOMPARE(actual, shown);
}

void TestPushDecimator::textsAreMutedIndependently()
{
    Fixture f;
    QVERIFY(f.shownAt(0, QStringLiteral("a")));
    QVERIFY(f.shownAt(1, QStringLiteral("b")));
    QVERIFY(!f.shownAt(2, QStringLiteral("a")));
    QVERIFY(!f.shownAt(3, QStringLiteral("b")));
    // Repeats update an existing entry: four calls leave two entries.
    QCOMPARE(f.decimator.size(), 2);
}

void TestPushDecimator::cleanupDropsOnlyEntriesOlderThanTwicePeriod_data()
{
    QTest::addColumn<int>("age");
    QTest::addColumn<int>("entriesLeft");
    // The limit is strict: 601 exceeds 2 * 300, so only the new text remains, while at exactly 600
    // both do.
    QTest::newRow("601 s old is dropped") << 601 << 1;
    QTest::newRow("600 s old stays") << 600 << 2;
}

void TestPushDecimator::cleanupDropsOnlyEntriesOlderThanTwicePeriod()
{
    QFETCH(int, age);
    QFETCH(int, entriesLeft);
    Fixture f;
    QVERIFY(f.shownAt(0, QStringLiteral("old")));
    // A shown notice runs the cleanup.
    QVERIFY(f.shownAt(age, QStringLiteral("new")));
    QCOMPARE(f.decimator.size(), entriesLeft);
}

void TestPushDecimator::localClockChangesMuteNothingExtra()
{
    // The clock reports local times around a change of offset: an hour back on the wall clock
    // one minute later, then an hour forward ten minutes later. Only real elapsed time counts.
    PushDecimator decimator(300);
    QDateTime now;
    decimator.setClock([&now] { return now; });
    const QTimeZone summer(3 * 3600);
    const QTimeZone winter(2 * 3600);

    now = QDateTime(QDate(2026, 10, 25), QTime(2, 59), summer);
    QVERIFY(!decimator.isDecimation(QStringLiteral("x")));
    now = QDateTime(QDate(2026, 10, 25), QTime(2, 0), winter); // 60 s later
    QVERIFY(decimator.isDecimation(QStringLiteral("x")));
    now = QDateTime(QDate(2026, 10, 25), QTime(2, 10), winter); // 600 s later
    QVERIFY(!decimator.isDecimation(QStringLiteral("x")));
    // From 00:10 to 00:11 UTC. Comparing wall clocks would give 61 minutes, more than the period,
    // and the repeat would be shown.
    now = QDateTime(QDate(2026, 10, 25), QTime(3, 11), summer); // 60 s later on a +1 h wall clock
    QVERIFY(decimator.isDecimation(QStringLiteral("x")));
}

QTEST_APPLESS_MAIN(TestPushDecimator)
#include "tst_pushdecimator.moc"
