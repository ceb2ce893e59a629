/*
 * Extends the recipe tables so that a change can record a removed ingredient and a step quantity,
 * and so that recipe items and changes carry matching settings. Going up adds seven columns across
 * three existing tables; going down drops the same seven.
 */
#include "services/db/migrations/recipechangeaddmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "RecipeChangeAddMigration";

// Rows already present read 0 in `is_removed` and `can_remove` because of their DEFAULT, and NULL
// in the other five columns. The three tables must exist beforehand, since ALTER TABLE does not
// create them.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE `receipt_item_recipe_change` ADD COLUMN removed_nomenclature_uuid TEXT;)sql",
    R"sql(ALTER TABLE `receipt_item_recipe_change` ADD COLUMN removed_nomenclature_recipe_uuid TEXT;)sql",
    R"sql(ALTER TABLE `receipt_item_recipe_change` ADD COLUMN is_removed BOOLEAN DEFAULT 0;)sql",
    R"sql(ALTER TABLE `receipt_item_recipe_change` ADD COLUMN step_quantity NUMERIC;)sql",
    R"sql(ALTER TABLE `recipe_item` ADD COLUMN can_remove BOOLEAN DEFAULT 0;)sql",
    R"sql(ALTER TABLE `recipe_item` ADD COLUMN nomenclature_recipe_id INTEGER;)sql",
    R"sql(ALTER TABLE `recipe_change` ADD COLUMN max_steps INTEGER;)sql",
};

// Mirrors kUp column by column; a column added there needs its drop here.
constexpr const char *kDown[] = {
    R"sql(ALTER TABLE `receipt_item_recipe_change` DROP COLUMN removed_nomenclature_uuid)sql",
    R"sql(ALTER TABLE `receipt_item_recipe_change` DROP COLUMN removed_nomenclature_recipe_uuid)sql",
    R"sql(ALTER TABLE `receipt_item_recipe_change` DROP COLUMN is_removed)sql",
    R"sql(ALTER TABLE `receipt_item_recipe_change` DROP COLUMN step_quantity)sql",
    R"sql(ALTER TABLE `recipe_item` DROP COLUMN can_remove)sql",
    R"sql(ALTER TABLE `recipe_item` DROP COLUMN nomenclature_recipe_id)sql",
    R"sql(ALTER TABLE `recipe_change` DROP COLUMN max_steps)sql",
};

} // namespace

QString RecipeChangeAddMigration::name() const
{
    return QStringLiteral("RecipeChangeAddMigration");
}

bool RecipeChangeAddMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool RecipeChangeAddMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
