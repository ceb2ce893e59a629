/*
 * Adds three columns to the menu table, for favourites and stopped items, and drops them on the
 * way back.
 */
#include "services/db/migrations/menufavoritemigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "MenuFavoriteMigration";

// SQLite has no boolean type and keeps true as 1 and false as 0. Without a default, rows already
// stored hold null, so is_stopped = 0 misses them while is_stopped IS NOT 1 finds them.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE menu ADD COLUMN is_favorite BOOLEAN;)sql",
    R"sql(ALTER TABLE menu ADD COLUMN is_stopped BOOLEAN;)sql",
    R"sql(ALTER TABLE menu ADD COLUMN stopped_comment BOOLEAN;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE menu DROP COLUMN is_favorite)sql",
    R"sql(ALTER TABLE menu DROP COLUMN is_stopped)sql",
    R"sql(ALTER TABLE menu DROP COLUMN stopped_comment)sql",
};

} // namespace

QString MenuFavoriteMigration::name() const
{
    return QStringLiteral("MenuFavoriteMigration");
}

bool MenuFavoriteMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool MenuFavoriteMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
