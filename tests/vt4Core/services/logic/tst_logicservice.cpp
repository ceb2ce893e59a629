/*
 * Checks which key each accessor of the service hands to the logic object it builds. The key
 * itself is not inspected: the rows are laid out so that the record read back reveals it.
 * shiftKey() covers the one accessor with a fallback, first without a source, then with a
 * callback, and last with an environment. accessorsKeyTheirObjects() covers the others, where the
 * argument is used as it stands.
 */
#include "appenv.h"
#include "logictestsupport.h"
#include "services/logic/logicservice.h"

#include <QtConcurrent>
#include <QtTest>

// The facade's key rules: each accessor keys its object by its own argument, and shift()
// falls back to the current general shift on an empty key.
class TstLogicService : public QObject
{
    Q_OBJECT

private:
    TempDatabase *m_db = nullptr;

    // Reads through a copy of the logic object and returns the shift's number as text, or empty
    // text if nothing was found. A non-zero number counts as found even if the record is not
    // valid, which keeps the row with the empty uuid visible.
    static QString shiftNumber(const ShiftLogic &logic)
    {
        const Shift shift = resultOf(ShiftLogic(logic).shift());
        return shift.isValid() || shift.number != 0 ? QString::number(shift.number) : QString();
    }

private Q_SLOTS:
    void init()
    {
        m_db = new TempDatabase;
        QVERIFY(createSchema(*m_db));
    }

    void cleanup()
    {
        delete m_db;
        m_db = nullptr;
    }

    void shiftKey()
    {
        // Rows whose uuid is empty or a blank tell which key a ShiftLogic was built with.
        QVERIFY(m_db->execAll({
            "INSERT INTO shift (uuid, type, number, created_at) VALUES ('', 'general', 100, 1)",
            "INSERT INTO shift (uuid, type, number, created_at) VALUES (' ', 'general', 200, 1)",
            "INSERT INTO shift (uuid, type, number, created_at) VALUES ('g1', 'general', 1, 1)",
            "INSERT INTO shift (uuid, type, number, created_at) VALUES ('p1', 'personal', 2, 1)",
        }));
        // Without an environment there is no general shift until a source is set below.
        LogicService logic(nullptr);

        // No general shift known yet: an empty key stays empty.
        QCOMPARE(shiftNumber(logic.shift(QString())), "100");
        // A null and an empty key are treated alike: both read the row with the empty uuid, number
        // 100.
        QCOMPARE(shiftNumber(logic.shift("")), "100");

        Shift general;
        general.uuid = "g1";
        // The callback captures general by reference, so later changes to it are seen without
        // setting the source again. general must therefore stay alive as long as shift() may call
        // the callback.
        logic.setGeneralShiftSource([&general] { return general; });
        QCOMPARE(shiftNumber(logic.shift("")), "1");
        QCOMPARE(shiftNumber(logic.shift("p1")), "2");
        QCOMPARE(shiftNumber(logic.shift(" ")), "200"); // blanks are not empty
        // The general shift is g1 at this point, so a fallback would give "1" instead of "100".
        QCOMPARE(shiftNumber(logic.personalShift("")), "100"); // used unchanged

        // The shift is read when the accessor is called, from any thread.
        general = Shift();
        // A source that returns a shift without a uuid leaves the key empty, as if there were no
        // source.
        QCOMPARE(shiftNumber(logic.shift("")), "100");
        // general is changed before the task starts and left alone until resultOf() returns, so
        // the two threads do not touch it at the same time.
        general.uuid = "g1";
        QFuture<QString> fromPool = QtConcurrent::run([&logic] { return shiftNumber(logic.shift("")); });
        QCOMPARE(resultOf(fromPool), "1");

        // Built with an environment, the service follows its general shift by default.
        AppEnv env;
        const LogicService withEnv(&env);
        // No general shift is set in the environment yet, so the empty key stays empty.
        QCOMPARE(shiftNumber(withEnv.shift("")), "100");
        // Set after the service was built: the next call must pick it up, so the service cannot
        // have stored the shift at construction.
        env.generalShift.set(general);
        QCOMPARE(shiftNumber(withEnv.shift("")), "1");
        QFuture<QString> envFromPool = QtConcurrent::run([&withEnv] { return shiftNumber(withEnv.shift("")); });
        QCOMPARE(resultOf(envFromPool), "1");
    }

    void accessorsKeyTheirObjects()
    {
        // The numeric ids differ from table to table (40, 7, 8, 9, 10, 12, 3, 4, 2), so a key
        // passed to the wrong kind of object finds no row instead of passing by chance. `table` is
        // in backticks because it is an SQL keyword.
        QVERIFY(m_db->execAll({
            "INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position, nomenclature_id,"
            " created_at, updated_at) VALUES (40, 'm40', 'Menu', 1, 0, 1, 0, 1, 7, 1, 1)",
            "INSERT INTO nomenclature (id, uuid, name, created_at, updated_at) VALUES (7, 'n7', 'N', 1, 1)",
            "INSERT INTO recipe (id, uuid, created_at, updated_at) VALUES (8, 'r8', 1, 1)",
            "INSERT INTO recipe_change (id, uuid) VALUES (9, 'rc9')",
            "INSERT INTO recipe_change_to (id, price) VALUES (10, 5)",
            "INSERT INTO keg (uuid, tap_id) VALUES ('k1', 12)",
            "INSERT INTO keg_action (uuid, keg_uuid, type) VALUES ('a1', 'k1', 'spill')",
            "INSERT INTO tap (id, name) VALUES (12, 'Tap')",
            "INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type)"
            " VALUES (3, 'client_simple', 'D', 500, 0, 'client', 'in', 'percent')",
            "INSERT INTO discount_step (id, discount_id, percent, up_amount) VALUES (4, 3, 700, 100)",
            "INSERT INTO table_booking (uuid, created_at, updated_at) VALUES ('b1', '', '')",
            "INSERT INTO `table` (id, uuid, name, x, y, width, height, shape, max_guests)"
            " VALUES (2, 't1', 'T', 0, 0, 1, 1, 'round', 2)",
            "INSERT INTO client (uuid, is_active, is_male, discount_id) VALUES ('c1', 1, 1, 3)",
        }));
        const LogicService logic(nullptr);
        QCOMPARE(resultOf(logic.menu(40).menu()).uuid, "m40");
        QCOMPARE(resultOf(logic.nomenclature(7).nomenclature()).uuid, "n7");
        QCOMPARE(resultOf(logic.recipe(8).recipe()).uuid, "r8");
        QCOMPARE(resultOf(logic.recipeChange("rc9").recipeChange()).id, 9);
        QCOMPARE(resultOf(logic.recipeChangeTo(10).recipeChangeTo()).price, 5);
        QCOMPARE(resultOf(logic.keg("k1").keg()).tap_id, "12");
        QCOMPARE(resultOf(logic.kegAction("a1").kegAction()).type, "spill");
        // The blank goes through to the tap lookup, which still finds tap 12 and from there its
        // keg.
        QCOMPARE(resultOf(logic.tap(" 12").keg()).uuid, "k1");
        QCOMPARE(resultOf(logic.discount(3).discount()).percent, 500);
        QCOMPARE(resultOf(logic.discountStep(4).discountStep()).percent, 700);
        QCOMPARE(resultOf(logic.tableBooking("b1").tableBooking()).uuid, "b1");
        // Tables are keyed by uuid; the numeric id is just what proves the right row was read.
        QCOMPARE(resultOf(logic.table("t1").tableLogic()).id, 2);
        QCOMPARE(resultOf(logic.client("c1").client()).discount_id, 3);
        // No department was inserted, so this shows merely that the accessor gives a working
        // object.
        QVERIFY(resultOf(logic.department(0).departments()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstLogicService)
#include "tst_logicservice.moc"
