/*
 * Checks reads that start from a menu position: the position itself, its nomenclature and payment
 * object, and the modifier groups that rules grant it. Rows are built by menuRow() and rule(),
 * which take SQL fragments so that a test can pass NULL. The group rules run as a data table: each
 * row gives the rules, the position and the expected outcome, and modifierGroupRules() loads them
 * and asks for both the group text and isMod(). A position counts as modifiable when it has a
 * group and its nomenclature has a recipe.
 */
#include "logictestsupport.h"
#include "services/logic/menulogic.h"

#include <QtTest>

namespace {

// Builds the INSERT for one position. The text arguments go into the SQL unquoted, so "NULL"
// becomes a real NULL and "7" a number. The id fills every %1: 40 gives the uuid 'm40' and the
// name 'Menu 40'.
QString menuRow(int id, const QString &nomenclatureId, const QString &kkt, const QString &deletedAt = "NULL")
{
    return QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position,"
                          " nomenclature_id, kkt_payment_object_id, max_discount_percent, created_at, updated_at,"
                          " deleted_at) VALUES (%1, 'm%1', 'Menu %1', 100, 0, 1, 0, 1, %2, %3, 40.5, 1, 2, %4)")
        .arg(id)
        .arg(nomenclatureId, kkt, deletedAt);
}

// Builds the INSERT for one group rule. Category, include and exclude are SQL fragments, so unused
// ones must be passed as "NULL"; an empty string would leave a gap in the VALUES list.
QString rule(int id, int group, const QString &category, const QString &include, const QString &exclude,
             const QString &deletedAt = "NULL")
{
    return QStringLiteral("INSERT INTO recipe_change_group_rule (id, recipe_change_group_id, include_menu_category_id,"
                          " include_menu_id, exclude_menu_id, created_at, updated_at, deleted_at)"
                          " VALUES (%1, %2, %3, %4, %5, 1, 1, %6)")
        .arg(id)
        .arg(group)
        .arg(category, include, exclude, deletedAt);
}

} // namespace

class TstMenuLogic : public QObject
{
    Q_OBJECT

private:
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

    void singleRecordReads()
    {
        // 41 has NULL references and is soft-deleted. 42 names payment object 55 and -4 names
        // nomenclature 8, and neither of those has a row.
        QVERIFY(m_db->execAll({
            menuRow(40, "7", "3"),
            menuRow(41, "NULL", "NULL", "99"),
            menuRow(42, "7", "55"),
            menuRow(-4, "8", "NULL"),
            "INSERT INTO nomenclature (id, uuid, name, created_at, updated_at) VALUES (7, 'n7', 'Beer', 1, 1)",
            "INSERT INTO kkt_payment_object (id, system_code, system_name, name) VALUES (3, '1', 'GOODS', 'Товар')",
        }));

        Menu menu = resultOf(MenuLogic(40).menu());
        QVERIFY(menu.isValid());
        QCOMPARE(menu.uuid, "m40");
        QCOMPARE(menu.max_discount_percent, 40.5);
        QVERIFY(!resultOf(MenuLogic(1).menu()).isValid());
        QCOMPARE(resultOf(MenuLogic(41).menu()).deleted_at, 99); // soft-deleted positions are returned
        QCOMPARE(resultOf(MenuLogic(-4).menu()).uuid, "m-4");

        // byNomenclature ignores the key.
        QCOMPARE(resultOf(MenuLogic(0).byNomenclature(8)).uuid, "m-4");
        QCOMPARE(resultOf(MenuLogic(40).byNomenclature(8)).uuid, "m-4");
        QVERIFY(!resultOf(MenuLogic(40).byNomenclature(123)).isValid());

        QCOMPARE(resultOf(MenuLogic(40).nomenclature()).uuid, "n7");
        QVERIFY(!resultOf(MenuLogic(41).nomenclature()).isValid()); // NULL nomenclature_id
        QVERIFY(!resultOf(MenuLogic(-4).nomenclature()).isValid()); // names no nomenclature row

        const KktPaymentObject kkt = resultOf(MenuLogic(40).kktPaymentObject());
        QCOMPARE(kkt.id, 3);
        // Stored as the text '1' and read as a number.
        QCOMPARE(kkt.system_code, 1);
        QCOMPARE(kkt.name, "Товар");
        // A NULL reference, a reference to a missing row and a missing position end the same way,
        // in a default record.
        for (int id : {41, 42, 1}) {
            const KktPaymentObject none = resultOf(MenuLogic(id).kktPaymentObject());
            QVERIFY(!none.isValid());
            QCOMPARE(none.system_code, 0);
        }
    }

    void modifierGroupRules_data()
    {
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<int>("menuId");
        // The groups are expected as one comma-separated text, empty if there are none.
        QTest::addColumn<QString>("groups");
        QTest::addColumn<bool>("isMod");

        // Grants group 5 to category 2, the category that modifierGroupRules() passes in.
        const QString includeCategory = rule(1, 5, "2", "NULL", "NULL");
        QTest::newRow("category rule includes") << QStringList{includeCategory} << 41 << "5" << true;
        QTest::newRow("excluded position")
            << QStringList{includeCategory, rule(2, 5, "NULL", "NULL", "40")} << 40 << "" << false;
        QTest::newRow("exclusion is per position")
            << QStringList{includeCategory, rule(2, 5, "NULL", "NULL", "40")} << 41 << "5" << true;
        // Soft deletion works one way: a deleted exclusion still takes the group away, while a
        // deleted inclusion, in the next row, no longer grants it.
        QTest::newRow("soft-deleted exclusion still excludes")
            << QStringList{includeCategory, rule(2, 5, "NULL", "NULL", "40", "77")} << 40 << "" << false;
        QTest::newRow("soft-deleted inclusion adds nothing")
            << QStringList{rule(1, 5, "NULL", "40", "NULL", "77")} << 40 << "" << false;
        // Position 40 matches rule 1 by category and rule 2 by its own id. Both grant group 5, and
        // the repeat is kept, giving "5,5".
        QTest::newRow("one entry per including rule")
            << QStringList{includeCategory, rule(2, 5, "NULL", "40", "NULL")} << 40 << "5,5" << true;
        QTest::newRow("rule including and excluding in one row")
            << QStringList{rule(1, 5, "NULL", "40", "40")} << 40 << "" << false;
        // The rule names category 3 and position 41, while the read asks for category 2 and
        // position 40, so neither condition holds.
        QTest::newRow("other category, other position")
            << QStringList{rule(1, 5, "3", "41", "NULL")} << 40 << "" << false;
        // The group column is left out and so is NULL; the rule matches position 40 but adds no
        // entry.
        QTest::newRow("rule without a group")
            << QStringList{"INSERT INTO recipe_change_group_rule (id, include_menu_id, created_at, updated_at)"
                           " VALUES (1, 40, 1, 1)"}
            << 40 << "" << false;
        QTest::newRow("no rules at all") << QStringList{} << 40 << "" << false;
    }

    void modifierGroupRules()
    {
        QFETCH(QStringList, rules);
        QFETCH(int, menuId);
        QFETCH(QString, groups);
        QFETCH(bool, isMod);

        // Both positions share nomenclature 7, whose only recipe is soft-deleted: it still counts.
        QVERIFY(m_db->execAll({menuRow(40, "7", "NULL"), menuRow(41, "7", "NULL"),
                               "INSERT INTO recipe (id, uuid, nomenclature_id, created_at, updated_at, deleted_at)"
                               " VALUES (1, 'r1', 7, 1, 1, 50)"}));
        // The list is empty for "no rules at all", and execAll() must still report success then.
        QVERIFY(m_db->execAll(rules));

        // The category is an argument of the call. menuRow() stores none in the position, so rules
        // are matched against this 2.
        const QString text = resultOf(MenuLogic(menuId).groupsRecipeChange(2));
        QCOMPARE(text, groups);
        QVERIFY(!text.isNull() || groups.isEmpty());
        // Nomenclature 7 has a recipe here, so the answer depends on the groups alone.
        QCOMPARE(resultOf(MenuLogic(menuId).isMod(2)), isMod);
    }

    void isModNeedsARecipeAndAPosition()
    {
        // Rule 1 grants group 5 through category 2 and rule 2 grants group 8 to position 41.
        // Groups are thus available, and each false below comes from a missing recipe,
        // nomenclature or position.
        QVERIFY(m_db->execAll({menuRow(40, "7", "NULL"), menuRow(41, "NULL", "NULL"), rule(1, 5, "2", "NULL", "NULL"),
                               rule(2, 8, "NULL", "41", "NULL")}));
        QVERIFY(!resultOf(MenuLogic(40).isMod(2))); // nomenclature 7 has no recipe
        QVERIFY(!resultOf(MenuLogic(41).isMod(2))); // no nomenclature
        QVERIFY(!resultOf(MenuLogic(99).isMod(2))); // no such position
        // The group text does not need a recipe: 41 gets 5 by category and 8 by its own id,
        // although isMod() just said no.
        QCOMPARE(resultOf(MenuLogic(41).groupsRecipeChange(2)), "5,8");
    }
};

QTEST_GUILESS_MAIN(TstMenuLogic)
#include "tst_menulogic.moc"
