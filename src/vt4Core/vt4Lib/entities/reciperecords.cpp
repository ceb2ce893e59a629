/*
 * Loads the four levels of recipe data from query rows: a recipe, its ingredient lines, its
 * modifiers and the options of a modifier. Each fromRow copies the row the query currently stands
 * on into one object and follows no links, so related records have to be loaded by separate calls
 * and matched by their id fields. Columns are found by name, so their order in the query does not
 * matter, but a misspelled or omitted one raises no error here and leaves a zero or empty field.
 * Every field is overwritten, so an object can be filled again from another row without keeping
 * old values.
 */
#include "entities/recipe.h"
#include "entities/recipeitem.h"
#include "entities/recipechange.h"
#include "entities/recipechangeto.h"

void Recipe::fromRow(const QSqlQuery &query)
{
    // Decides isValid(): a row without a readable id gives 0, and the recipe counts as invalid
    // whatever else was read.
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    nomenclature_id = query.value(QStringLiteral("nomenclature_id")).toInt();
    recipe_size_id = query.value(QStringLiteral("recipe_size_id")).toInt();
    // A nonzero number reads as true. Text reads as false when it is empty, "0" or "false", and as
    // true otherwise.
    is_default = query.value(QStringLiteral("is_default")).toBool();
    name = query.value(QStringLiteral("name")).toString();
    price = query.value(QStringLiteral("price")).toInt();
    quantity = query.value(QStringLiteral("quantity")).toDouble();
    // Both bounds are read as double, unlike the integer times below. NULL gives 0.0, so a missing
    // bound and a bound of zero look the same.
    active_from = query.value(QStringLiteral("active_from")).toDouble();
    active_to = query.value(QStringLiteral("active_to")).toDouble();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
    // These three limits are separate columns from quantity above, and none of them is checked
    // against it while loading.
    quantity_in = query.value(QStringLiteral("quantity_in")).toDouble();
    min_quantity_in = query.value(QStringLiteral("min_quantity_in")).toDouble();
    step_quantity_in = query.value(QStringLiteral("step_quantity_in")).toDouble();
    process_description = query.value(QStringLiteral("process_description")).toString();
}

void RecipeItem::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    // The link to the owning recipe is its integer id. RecipeItem has no uuid field, unlike
    // Recipe, so it cannot be matched by uuid.
    recipe_id = query.value(QStringLiteral("recipe_id")).toInt();
    nomenclature_id = query.value(QStringLiteral("nomenclature_id")).toInt();
    nomenclature_recipe_id = query.value(QStringLiteral("nomenclature_recipe_id")).toInt();
    quantity_writeoff = query.value(QStringLiteral("quantity_writeoff")).toDouble();
    quantity_gross = query.value(QStringLiteral("quantity_gross")).toDouble();
    quantity_net = query.value(QStringLiteral("quantity_net")).toDouble();
    cold_percent = query.value(QStringLiteral("cold_percent")).toDouble();
    hot_percent = query.value(QStringLiteral("hot_percent")).toDouble();
    quantity = query.value(QStringLiteral("quantity")).toDouble();
    // A missing column or NULL gives false, so the ingredient then counts as neither removable nor
    // modifiable.
    can_remove = query.value(QStringLiteral("can_remove")).toBool();
    can_modified = query.value(QStringLiteral("can_modified")).toBool();
    // No check is made that the minimum is below the maximum. NULL in max_quantity gives 0.0, the
    // same as an explicit limit of zero, so code that applies the limits cannot tell the two
    // apart.
    min_quantity = query.value(QStringLiteral("min_quantity")).toDouble();
    max_quantity = query.value(QStringLiteral("max_quantity")).toDouble();
    prepare_description = query.value(QStringLiteral("prepare_description")).toString();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

void RecipeChange::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    recipe_change_group_id = query.value(QStringLiteral("recipe_change_group_id")).toInt();
    nomenclature_recipe_id = query.value(QStringLiteral("nomenclature_recipe_id")).toInt();
    nomenclature_id = query.value(QStringLiteral("nomenclature_id")).toInt();
    // is_required and is_multiple are independent flags and both fall back to false, so a row
    // lacking them describes an optional, single-choice modifier as far as the flags go.
    is_required = query.value(QStringLiteral("is_required")).toBool();
    is_multiple = query.value(QStringLiteral("is_multiple")).toBool();
    // NULL gives 0 here, so 0 may mean either a stored zero or no value at all.
    max_steps = query.value(QStringLiteral("max_steps")).toInt();
    name = query.value(QStringLiteral("name")).toString();
    type = query.value(QStringLiteral("type")).toString();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

void RecipeChangeTo::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    // Points to the RecipeChange that this option belongs to, by integer id; 0 matches no valid
    // modifier.
    recipe_change_id = query.value(QStringLiteral("recipe_change_id")).toInt();
    nomenclature_recipe_id = query.value(QStringLiteral("nomenclature_recipe_id")).toInt();
    nomenclature_id = query.value(QStringLiteral("nomenclature_id")).toInt();
    // The size of a step can be fractional while the step counts below are whole: with a
    // step_quantity of 0.5, three steps come to 1.5.
    step_quantity = query.value(QStringLiteral("step_quantity")).toDouble();
    // Read before step_min, but the order has no effect, since the two are neither compared nor
    // adjusted here.
    step_max = query.value(QStringLiteral("step_max")).toInt();
    step_min = query.value(QStringLiteral("step_min")).toInt();
    is_sub_free = query.value(QStringLiteral("is_sub_free")).toBool();
    // Converted to an integer, as in Recipe, so the field cannot hold a fractional price.
    price = query.value(QStringLiteral("price")).toInt();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}
