/*
 * Reads a menu position with its nomenclature and payment object, and works out which modifier
 * groups apply to it. The two rule queries repeat one test: a group needs a live rule that
 * includes the position or the category, and no rule that excludes the position. Change that test
 * in both or they will disagree. Placeholders are positional, so each value list must follow the
 * order of the question marks in its SQL.
 */
#include "menulogic.h"

#include "shared/querylogic.h"

// A group is excluded for a position when any of its rules excludes it, soft-deleted rules
// included; only live rules include. GROUP_CONCAT stands in for STRING_AGG (same separator,
// NULLs skipped, NULL when nothing qualifies) on engines older than 3.44.
namespace {

// For position 7, a group with one rule including category 3 and another excluding menu 7 has a
// CASE count of 1, so the HAVING drops the whole group.
const QString GROUPS_SQL = QStringLiteral(
    " SELECT GROUP_CONCAT(r.recipe_change_group_id, ',') AS recipe_groups FROM recipe_change_group_rule r"
    "   WHERE r.recipe_change_group_id IN (   SELECT recipe_change_group_id      FROM recipe_change_group_rule"
    "           GROUP BY recipe_change_group_id          HAVING COUNT(CASE WHEN exclude_menu_id = ? THEN 1 END) = 0 )"
    "   AND ( r.include_menu_category_id = ? OR  r.include_menu_id = ?) AND r.deleted_at IS NULL;");

// The subquery is an aggregate without GROUP BY, so it gives exactly one row and joining it on
// true does not multiply the recipe rows. When no rule qualifies, its list is NULL and the CASE
// gives false.
const QString IS_MOD_SQL = QStringLiteral(
    "SELECT  CASE  WHEN COUNT(r.nomenclature_id) > 0 AND recipe_groups IS NOT NULL AND recipe_groups <> '' THEN true"
    "  ELSE false  END AS is_mod FROM recipe r   LEFT JOIN menu m ON r.nomenclature_id = m.nomenclature_id"
    " LEFT JOIN ( SELECT GROUP_CONCAT(recipe_change_group_id, ',') AS recipe_groups FROM recipe_change_group_rule r2"
    "       WHERE r2.recipe_change_group_id IN (       SELECT recipe_change_group_id"
    "       FROM recipe_change_group_rule        GROUP BY recipe_change_group_id"
    "        HAVING COUNT(CASE WHEN exclude_menu_id = ? THEN 1 END) = 0)"
    "        AND (r2.include_menu_category_id = ? OR r2.include_menu_id = ?)        AND r2.deleted_at IS NULL"
    "        ) AS aggregated_groups ON true     WHERE m.id = ?;");

} // namespace

QFuture<Menu> MenuLogic::menu()
{
    return QueryLogic::record<Menu>(QStringLiteral("SELECT * FROM menu WHERE id = ?"), {m_id});
}

QFuture<Menu> MenuLogic::byNomenclature(int nomenclatureId)
{
    return QueryLogic::record<Menu>(QStringLiteral(" SELECT * FROM menu WHERE nomenclature_id = ? "),
                                    {nomenclatureId});
}

QFuture<Nomenclature> MenuLogic::nomenclature()
{
    return QueryLogic::record<Nomenclature>(
        QStringLiteral(" SELECT nc.*  FROM nomenclature nc  LEFT JOIN menu m ON nc.id = m.nomenclature_id"
                       "  WHERE m.id = ? "),
        {m_id});
}

QFuture<KktPaymentObject> MenuLogic::kktPaymentObject()
{
    // Menu is on the left of the join, so a position without a payment object still gives a row,
    // with NULL in every kpo column.
    return QueryLogic::record<KktPaymentObject>(
        QStringLiteral("SELECT kpo.* FROM `menu` m LEFT JOIN kkt_payment_object kpo"
                       " ON m.kkt_payment_object_id = kpo.id WHERE m.id = ?"),
        {m_id});
}

QFuture<QString> MenuLogic::groupsRecipeChange(int categoryId)
{
    return QueryLogic::value<QString>(GROUPS_SQL, {m_id, categoryId, m_id});
}

QFuture<bool> MenuLogic::isMod(int categoryId)
{
    return QueryLogic::value<bool>(IS_MOD_SQL, {m_id, categoryId, m_id, m_id});
}
