/*
 * Gives `menu_category` a `sort_position` column and takes it away again on the way down.
 */
#include "services/db/migrations/sortmenucategoriesmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "SortMenuCategoriesMigration";

// Existing categories start with NULL, which SQLite places before every number in an ascending
// sort, so they come ahead of position 0 until a value is written.
constexpr const char *kUp[] = {
    R"sql( ALTER TABLE menu_category  ADD COLUMN sort_position INTEGER;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE menu_category DROP COLUMN sort_position)sql",
};

} // namespace

QString SortMenuCategoriesMigration::name() const
{
    return QStringLiteral("SortMenuCategoriesMigration");
}

bool SortMenuCategoriesMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool SortMenuCategoriesMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
