/*
 * Checks whether a given moment falls inside a JSON schedule that maps day names to lists of start
 * and end times. Each table row holds the schedule text, a date and time, and the expected answer.
 * The test parses the first two and gives the checker a clock function that returns the fixed
 * moment, so the result does not depend on when it runs. A day without an array, or with an empty
 * one, is unrestricted, while a non-empty array admits only the times its usable intervals cover.
 */
#include "shared/schedulechecker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// 2024-01-01 is a Monday; 2024-01-07 a Sunday.
static QDateTime at(const QString &dateTime)
{
    // The text must include the milliseconds, as the rows just past a bound depend on them; text
    // in another form gives an invalid date.
    return QDateTime::fromString(dateTime, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

static QJsonObject parse(const char *json)
{
    // Text that is not valid JSON ends up as an empty object, which the checker treats as no
    // restriction. A typing error in a row that expects true would therefore still pass.
    return QJsonDocument::fromJson(json).object();
}

class TestScheduleChecker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void check_data();
    void check();
};

void TestScheduleChecker::check_data()
{
    QTest::addColumn<QString>("schedule");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("inSchedule");

    // An end before the start splits the interval in two within the same day: 00:00 to 02:00 and
    // 22:00 to midnight. Monday 01:59 thus matches through Monday's own entry, with no look at
    // Sunday's.
    const QString overMidnight = QStringLiteral(R"({"monday": [["22:00", "02:00"]]})");
    QTest::newRow("over midnight, late evening") << overMidnight << "2024-01-01 23:30:00.000" << true;
    QTest::newRow("over midnight, early morning") << overMidnight << "2024-01-01 01:59:00.000" << true;
    QTest::newRow("over midnight, start bound") << overMidnight << "2024-01-01 22:00:00.000" << true;
    // Both bounds belong to the interval, but the end is the exact instant 02:00:00.000 and not
    // the whole minute, so 30 seconds later is outside.
    QTest::newRow("over midnight, end minute") << overMidnight << "2024-01-01 02:00:00.000" << true;
    QTest::newRow("over midnight, after end") << overMidnight << "2024-01-01 02:00:30.000" << false;
    QTest::newRow("over midnight, noon") << overMidnight << "2024-01-01 12:00:00.000" << false;

    // Equal bounds do not count as passing midnight, which would cover the whole day; they match a
    // single millisecond.
    const QString zeroLength = QStringLiteral(R"({"monday": [["10:00", "10:00"]]})");
    QTest::newRow("zero length, exact") << zeroLength << "2024-01-01 10:00:00.000" << true;
    QTest::newRow("zero length, 1 ms later") << zeroLength << "2024-01-01 10:00:00.001" << false;
    QTest::newRow("zero length, 1 ms earlier") << zeroLength << "2024-01-01 09:59:59.999" << false;

    const QString dayWindow = QStringLiteral(R"({"monday": [["09:00", "18:00"]]})");
    QTest::newRow("end bound exact") << dayWindow << "2024-01-01 18:00:00.000" << true;
    QTest::newRow("end bound + 1 ms") << dayWindow << "2024-01-01 18:00:00.001" << false;

    const QString twoIntervals = QStringLiteral(R"({"monday": [["09:00", "12:00"], ["22:00", "02:00"]], "sunday": []})");
    QTest::newRow("second interval matches") << twoIntervals << "2024-01-01 00:30:00.000" << true;
    QTest::newRow("between intervals") << twoIntervals << "2024-01-01 15:00:00.000" << false;
    QTest::newRow("empty sunday is free") << twoIntervals << "2024-01-07 15:00:00.000" << true;
    QTest::newRow("absent tuesday is free") << twoIntervals << "2024-01-02 15:00:00.000" << true;

    // Only today's key counts: Sunday reads "sunday", never "monday".
    const QString sundayOnly = QStringLiteral(R"({"sunday": [["09:00", "10:00"]], "monday": [["00:00", "23:59"]]})");
    QTest::newRow("sunday key on sunday") << sundayOnly << "2024-01-07 12:00:00.000" << false;
    QTest::newRow("sunday key on sunday, inside") << sundayOnly << "2024-01-07 09:30:00.000" << true;

    QTest::newRow("empty object") << "{}" << "2024-01-01 12:00:00.000" << true;
    QTest::newRow("day not an array") << R"({"monday": "09:00"})" << "2024-01-01 12:00:00.000" << true;
    // Entries with fewer than two elements are skipped, yet the array itself is not empty, so the
    // day stays restricted and nothing matches. Compare the row above, where the day has no array
    // at all.
    QTest::newRow("only short intervals") << R"({"monday": [["09:00"], [], "x"]})" << "2024-01-01 09:00:00.000" << false;
    QTest::newRow("extra elements ignored") << R"({"monday": [["09:00", "10:00", "junk"]]})" << "2024-01-01 09:30:00.000" << true;

    // An invalid time stands for -1 ms.
    QTest::newRow("invalid start: from midnight") << R"({"monday": [["", "12:00"]]})" << "2024-01-01 00:00:00.000" << true;
    QTest::newRow("invalid start: to end") << R"({"monday": [["", "12:00"]]})" << "2024-01-01 12:00:00.000" << true;
    QTest::newRow("invalid start: after end") << R"({"monday": [["", "12:00"]]})" << "2024-01-01 12:01:00.000" << false;
    // With the end at -1 and the start at 43200000 ms, the end comes first and the midnight rule
    // applies: the time must be at least 12:00 or at most -1. The second half cannot hold, which
    // leaves noon to the end of the day.
    QTest::newRow("invalid end: from start") << R"({"monday": [["12:00", "soon"]]})" << "2024-01-01 23:59:59.999" << true;
    QTest::newRow("invalid end: before start") << R"({"monday": [["12:00", 7]]})" << "2024-01-01 11:59:00.000" << false;
    // Both bounds become -1, an interval of zero length that no time of day can hit.
    QTest::newRow("both invalid") << R"({"monday": [["x", "25:00"]]})" << "2024-01-01 12:00:00.000" << false;
}

void TestScheduleChecker::check()
{
    QFETCH(QString, schedule);
    QFETCH(QString, now);
    QFETCH(bool, inSchedule);

    const QDateTime moment = at(now);
    // Stops a row with a mistyped date here, before it could pass or fail for the wrong reason.
    QVERIFY(moment.isValid());
    ScheduleChecker checker([moment] { return moment; });
    QCOMPARE(checker.checkIsInSchedule(parse(schedule.toUtf8().constData())), inSchedule);
}

QTEST_GUILESS_MAIN(TestScheduleChecker)
#include "tst_schedulechecker.moc"
