/*
 * Checks how discounts and their steps are read, and which step an amount reaches. The rule tested
 * is that the step with the highest up_amount strictly below the amount wins, and that no step
 * gives a record with id 0. init() loads one discount and five steps into a new database before
 * every test and every data row, so a test may change them freely.
 */
#include "logictestsupport.h"
#include "services/logic/discountlogic.h"
#include "services/logic/discountsteplogic.h"

#include <QtTest>

// Discounts and the step an amount has reached.
class TstDiscountLogic : public QObject
{
    Q_OBJECT

private:
    TempDatabase *m_db = nullptr;

private Q_SLOTS:
    void init()
    {
        m_db = new TempDatabase;
        QVERIFY(createSchema(*m_db));
        // Step 4 belongs to discount 4, which has no row of its own. Step 5 has a NULL up_amount:
        // despite the highest step number and percent of discount 3, it must not be chosen for any
        // amount.
        QVERIFY(m_db->execAll({
            "INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type, for, is_active,"
            " is_steps, maximum_payment_with_bonus, is_replenishment_with_expense_bonus, deleted_at)"
            " VALUES (3, 'client_simple', 'Gold', 500, 0, 'client', 'in', 'percent', 'receipt', 0, 1, '2500', 0, 77)",
            "INSERT INTO discount_step (id, discount_id, step, percent, up_amount) VALUES"
            " (1, 3, 1, 300, 0), (2, 3, 2, 500, 10000), (3, 3, 3, 700, 50000), (4, 4, 1, 900, 20000),"
            " (5, 3, 9, 999, NULL)",
        }));
    }

    void cleanup()
    {
        delete m_db;
        m_db = nullptr;
    }

    void discounts()
    {
        const Discount discount = resultOf(DiscountLogic(3).discount());
        QVERIFY(discount.isValid());
        QCOMPARE(discount.type, "client_simple");
        QCOMPARE(discount.percent, 500);
        QVERIFY(!discount.is_active); // inactive and deleted: still returned
        QVERIFY(discount.is_steps);
        // Inserted as the text '2500' and read back as a number.
        QCOMPARE(discount.maximum_payment_with_bonus, 2500);
        QVERIFY(!discount.is_replenishment_with_expense_bonus);
        QCOMPARE(discount.deleted_at, 77);

        const Discount none = resultOf(DiscountLogic(9).discount());
        QVERIFY(!none.isValid());
        // This flag defaults to true when no row is found, so the false above really comes from
        // the stored 0.
        QVERIFY(none.is_replenishment_with_expense_bonus);
        QCOMPARE(none.percent, 0);

        QCOMPARE(resultOf(DiscountStepLogic(2).discountStep()).up_amount, 10000);
        QVERIFY(!resultOf(DiscountStepLogic(0).discountStep()).isValid());
    }

    void stepByAmount_data()
    {
        QTest::addColumn<int>("discountId");
        QTest::addColumn<int>("amount");
        // 0 means that no step is expected, which is the id of a default record.
        QTest::addColumn<int>("stepId");

        // Step 1 starts at 0, and 0 is not above 0, so even the lowest step is not reached.
        QTest::newRow("0: no step passed") << 3 << 0 << 0;
        QTest::newRow("-5") << 3 << -5 << 0;
        QTest::newRow("1") << 3 << 1 << 1;
        QTest::newRow("10000: threshold itself does not count") << 3 << 10000 << 1;
        // 10001 passes the thresholds 0 and 10000, and the higher of the two gives step 2.
        QTest::newRow("10001") << 3 << 10001 << 2;
        QTest::newRow("50000") << 3 << 50000 << 2;
        QTest::newRow("50001") << 3 << 50001 << 3;
        QTest::newRow("other discount's steps only") << 4 << 50001 << 4;
        QTest::newRow("unknown discount") << 8 << 50001 << 0;
        QTest::newRow("negative discount id") << -3 << 50001 << 0;
    }

    void stepByAmount()
    {
        QFETCH(int, discountId);
        QFETCH(int, amount);
        QFETCH(int, stepId);
        // The object's own key must not matter: the discount comes from the argument, even when
        // the key names an existing step.
        for (int key : {0, 4}) {
            const DiscountStep step = resultOf(DiscountStepLogic(key).discountStepByAmount(discountId, amount));
            QCOMPARE(step.id, stepId);
        }
    }

    void deletedStepsAndNegativeThresholds()
    {
        QVERIFY(m_db->execAll({"UPDATE discount_step SET deleted_at = 5 WHERE id = 3",
                               "INSERT INTO discount_step (id, discount_id, percent, up_amount) VALUES (6, 3, 100, -10)"}));
        // Step 3 is now soft-deleted but still wins, since 60000 is above its 50000.
        QCOMPARE(resultOf(DiscountStepLogic(0).discountStepByAmount(3, 60000)).id, 3);
        // 0 is above -10 but not above step 1's threshold of 0, so the new step 6 is the one
        // reached.
        QCOMPARE(resultOf(DiscountStepLogic(0).discountStepByAmount(3, 0)).id, 6);
    }
};

QTEST_GUILESS_MAIN(TstDiscountLogic)
#include "tst_discountlogic.moc"
