/*
 * Checks money kept as a whole number of kopecks in an int: its text, its double value, a
 * percentage of it rounded to whole kopecks, and rounding of a double to two places. Data
 * functions fill a table that Qt Test feeds row by row to the function of the same name. Doubles
 * are compared with ==, so a result one bit off fails.
 */
#include "kktPrintingShared/money.h"

#include <QtTest>
#include <limits>

class TestMoney : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toStringAndDecimal_data();
    void toStringAndDecimal();
    void toStringIgnoresLocale();
    void integerDiscount_data();
    void integerDiscount();
    void round_data();
    void round();
};

void TestMoney::toStringAndDecimal_data()
{
    QTest::addColumn<int>("amount");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("decimal");
    QTest::newRow("ordinary") << 12345 << "123.45" << 123.45;
    QTest::newRow("zero") << 0 << "0.00" << 0.0;
    QTest::newRow("minus kopecks") << -5 << "-0.05" << -0.05;
    QTest::newRow("minus below one") << -99 << "-0.99" << -0.99;
    QTest::newRow("float limit") << 13107200 << "131072.00" << 131072.00;
    // Above 131072 neighbouring floats lie 1/64 apart, wider than a kopeck, so 131072.01 passed
    // through a float would become 131072.015625.
    QTest::newRow("past float limit") << 13107201 << "131072.01" << 131072.01;
    QTest::newRow("minus float limit") << -13107200 << "-131072.00" << -131072.00;
    QTest::newRow("large") << 987654321 << "9876543.21" << 9876543.21;
    QTest::newRow("int max") << std::numeric_limits<int>::max() << "21474836.47" << 21474836.47;
    // Negating this amount overflows int, so the sign cannot be split off with plain int
    // arithmetic.
    QTest::newRow("int min") << std::numeric_limits<int>::min() << "-21474836.48" << -21474836.48;
}

void TestMoney::toStringAndDecimal()
{
    QFETCH(int, amount);
    QFETCH(QString, text);
    QFETCH(double, decimal);
    QCOMPARE(Money::toString(amount), text);
    // The nearest double to the text, compared exactly.
    QVERIFY(Money::toDecimal(amount) == decimal);
}

void TestMoney::toStringIgnoresLocale()
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QString text = Money::toString(123456789);
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the Russian default to later tests.
    QLocale::setDefault(saved);
    QCOMPARE(text, QStringLiteral("1234567.89"));
}

void TestMoney::integerDiscount_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("result");
    QTest::newRow("7% of 50 is 3.5000000000000004") << 7.0 << 50 << 4;
    QTest::newRow("10% of 44 is 4.4") << 10.0 << 44 << 4;
    QTest::newRow("15% of 30 is 4.5") << 15.0 << 30 << 5;
    // Rounding 2.49 to 2.5 first and then to a whole number would give 3.
    QTest::newRow("first decimal only: 2.49") << 2.49 << 100 << 2;
    QTest::newRow("fractional percent") << 12.5 << 1000 << 125;
    QTest::newRow("negative half") << 50.0 << -5 << -3;
    // Not the mirror of 4.4 giving 4: -2.4 goes to -3, where std::round would give -2.
    QTest::newRow("negative 2.4") << 24.0 << -10 << -3;
    QTest::newRow("zero percent") << 0.0 << 12345 << 0;
    QTest::newRow("zero amount") << 15.0 << 0 << 0;
    QTest::newRow("whole") << 100.0 << 777 << 777;
}

void TestMoney::integerDiscount()
{
    QFETCH(double, percent);
    QFETCH(int, amount);
    QFETCH(int, result);
    QCOMPARE(Money::integerDiscount(percent, amount), result);
}

void TestMoney::round_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("result");
    QTest::newRow("half up") << 0.125 << 0.13;
    QTest::newRow("half away from zero") << -0.125 << -0.13;
    // The double nearest to 1.005 is slightly smaller than it, so 1.01 would be wrong here.
    QTest::newRow("1.005 is below the half") << 1.005 << 1.0;
    QTest::newRow("down") << 2.344 << 2.34;
    QTest::newRow("already two places") << 19.99 << 19.99;
}

void TestMoney::round()
{
    QFETCH(double, value);
    QFETCH(double, result);
    QVERIFY2(Money::round(value) == result, qPrintable(QString::number(Money::round(value), 'g', 17)));
}

QTEST_GUILESS_MAIN(TestMoney)
#include "tst_money.moc"
