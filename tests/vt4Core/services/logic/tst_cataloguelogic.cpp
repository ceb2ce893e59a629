/*
 * Reads catalogue records back through logic objects and compares them with rows inserted as raw
 * SQL. A logic object here is built from a key alone, without being handed the database, and its
 * methods return futures that resultOf() waits on. init() has to create the database and schema
 * before a test inserts or reads anything, and cleanup() drops them again, so no rows carry over
 * between tests. The single-record reads ignore soft deletion, while the department list leaves
 * deleted rows out.
 */
#include "logictestsupport.h"
#include "services/logic/departmentlogic.h"
#include "services/logic/nomenclaturelogic.h"
#include "services/logic/recipechangelogic.h"
#include "services/logic/recipechangetologic.h"
#include "services/logic/recipelogic.h"

#include <QtTest>

// Recipe changes and their options, recipes, nomenclature and departments.
class TstCatalogueLogic : public QObject
{
    Q_OBJECT

private:
    // Owned by the fixture and non-null only between init() and cleanup(). QtTest reuses one
    // object for the whole run, so a plain member would share its rows between tests.
    TempDatabase *m_db = nullptr;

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

    void recipeChanges()
    {
        QVERIFY(m_db->execAll({
            "INSERT INTO recipe_change (id, uuid, name, type, max_steps, is_active, deleted_at)"
            " VALUES (12, 'rc-12', 'Syrup', 'change', 3, 0, 99)",
            "INSERT INTO recipe_change (id, uuid, name, type) VALUES (13, '', 'Empty key', 'Change')",
            "INSERT INTO recipe_change (id, uuid, type) VALUES (14, 'rc-14', ' change')",
            "INSERT INTO recipe_change (id, uuid, type) VALUES (15, 'rc-15', NULL)",
            "INSERT INTO recipe_change (id, uuid, type) VALUES (NULL, 'rc-null', 'change')",
            "INSERT INTO recipe_change (id, uuid, type) VALUES (-3, 'rc-neg', 'add')",
            "INSERT INTO recipe_change_to (id, recipe_change_id, price, step_quantity, step_max, is_sub_free,"
            " by_writeoff, deleted_at) VALUES (21, 12, 150, 0.5, 4, 1, 1, 7)",
        }));

        // Inactive and soft-deleted rows are returned like live ones.
        RecipeChange change = resultOf(RecipeChangeLogic("rc-12").recipeChange());
        QCOMPARE(change.id, 12);
        QCOMPARE(change.max_steps, 3);
        QCOMPARE(change.deleted_at, 99);
        QCOMPARE(resultOf(RecipeChangeLogic("").recipeChange()).id, 13); // matches the empty text only
        // The quote belongs to the key and no stored uuid contains it, so the read must end in an
        // invalid record.
        QVERIFY(!resultOf(RecipeChangeLogic("rc-'12").recipeChange()).isValid());

        // byId ignores the key.
        QCOMPARE(resultOf(RecipeChangeLogic("").byId(12)).uuid, "rc-12");
        QCOMPARE(resultOf(RecipeChangeLogic("rc-14").byId(-3)).uuid, "rc-neg");
        // Row rc-null has a NULL id, which SQL equality does not match. So 0 finds nothing here,
        // although the list below reports that same row as 0.
        QVERIFY(!resultOf(RecipeChangeLogic("").byId(0)).isValid());

        // Only the exact type "change"; a NULL id counts as 0.
        QList<int> ids = resultOf(RecipeChangeLogic("").listChangeId());
        // The list comes without a promised order, so it is sorted before the comparison.
        std::sort(ids.begin(), ids.end());
        // 12 stays in although it is inactive and deleted. 'Change', ' change', NULL and 'add'
        // drop 13, 14, 15 and -3.
        QCOMPARE(ids, (QList<int>{0, 12}));

        const RecipeChangeTo option = resultOf(RecipeChangeToLogic(21).recipeChangeTo());
        QCOMPARE(option.recipe_change_id, 12);
        QCOMPARE(option.price, 150);
        QCOMPARE(option.step_quantity, 0.5);
        QVERIFY(option.is_sub_free);
        QCOMPARE(option.deleted_at, 7);
        // With no row for the key, the record keeps its defaults, so its foreign key is 0.
        const RecipeChangeTo none = resultOf(RecipeChangeToLogic(0).recipeChangeTo());
        QVERIFY(!none.isValid());
        QCOMPARE(none.recipe_change_id, 0);
    }

    // Also shows that the schema itself brings no recipe changes of type "change".
    void emptyChangeList()
    {
        QVERIFY(resultOf(RecipeChangeLogic("").listChangeId()).isEmpty());
    }

    void recipesAndNomenclature()
    {
        QVERIFY(m_db->execAll({
            "INSERT INTO recipe (id, uuid, name, nomenclature_id, price, quantity_in, is_active, created_at,"
            " updated_at, deleted_at) VALUES (12, 'r-12', 'Big', 7, 250, NULL, 0, 1, 2, 30)",
            "INSERT INTO recipe (id, uuid, name, price, created_at, updated_at) VALUES (-5, 'r-neg', 'Neg', 1, 1, 1)",
            "INSERT INTO nomenclature (id, uuid, name, protein, created_at, updated_at, deleted_at)"
            " VALUES (7, 'n-7', 'Beer', 1.5, 1, 1, 44)",
            "INSERT INTO nomenclature (id, uuid, name, created_at, updated_at) VALUES (-5, 'n-neg', 'Neg', 1, 1)",
        }));

        const Recipe recipe = resultOf(RecipeLogic(12).recipe());
        QCOMPARE(recipe.uuid, "r-12");
        QCOMPARE(recipe.price, 250);
        // The column holds NULL, which arrives as 0.0.
        QCOMPARE(recipe.quantity_in, 0.0);
        QCOMPARE(recipe.deleted_at, 30);
        // Negative ids are ordinary keys; only a missing row makes the record invalid.
        QCOMPARE(resultOf(RecipeLogic(-5).recipe()).uuid, "r-neg");
        const Recipe noRecipe = resultOf(RecipeLogic(0).recipe());
        QVERIFY(!noRecipe.isValid());
        QVERIFY(noRecipe.uuid.isEmpty());

        const Nomenclature nomenclature = resultOf(NomenclatureLogic(7).nomenclature());
        QCOMPARE(nomenclature.uuid, "n-7");
        QCOMPARE(nomenclature.protein, 1.5);
        QCOMPARE(nomenclature.deleted_at, 44);
        QCOMPARE(resultOf(NomenclatureLogic(-5).nomenclature()).uuid, "n-neg");
        QVERIFY(!resultOf(NomenclatureLogic(8).nomenclature()).isValid());
    }

    void liveDepartments()
    {
        // An empty table gives an empty list even before any department exists.
        QVERIFY(resultOf(DepartmentLogic(0).departments()).isEmpty());
        QVERIFY(m_db->execAll({
            "INSERT INTO department (id, name, color, deleted_at) VALUES (1, 'Kitchen', '#fff', NULL)",
            "INSERT INTO department (id, name, deleted_at) VALUES (2, 'Bar', 5)",
            "INSERT INTO department (id, name, deleted_at) VALUES (3, 'Grill', NULL)",
        }));
        // The keys stand for no row, a soft-deleted row and another missing row. The result is the
        // same for each of them: Bar is left out, and Kitchen comes before Grill.
        for (int key : {0, 2, 99}) {
            const QList<Department> departments = resultOf(DepartmentLogic(key).departments());
            QCOMPARE(departments.size(), 2);
            QCOMPARE(departments[0].name, "Kitchen");
            QCOMPARE(departments[1].id, 3);
        }
    }
};

// The class is declared in a .cpp file, so the moc output has to be included below for its slots
// to be found.
QTEST_GUILESS_MAIN(TstCatalogueLogic)
#include "tst_cataloguelogic.moc"
