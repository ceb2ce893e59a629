/*
 * Adds the INTEGER columns favorite_by, favorite_at, stopped_by and stopped_at to menu and drops
 * them on undo, handing a fixed statement list for each direction to MigrationSql.
 */
#include "services/db/migrations/menustoppedfavoritefields.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "MenuStoppedFavoriteFields";

// No default is given, so rows already in menu read NULL in the new columns.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE menu ADD COLUMN favorite_by INTEGER;)sql",
    R"sql(ALTER TABLE menu ADD COLUMN favorite_at INTEGER;)sql",
    R"sql(ALTER TABLE menu ADD COLUMN stopped_by INTEGER;)sql",
    R"sql(ALTER TABLE menu ADD COLUMN stopped_at INTEGER;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE menu DROP COLUMN favorite_by)sql",
    R"sql(ALTER TABLE menu DROP COLUMN favorite_at)sql",
    R"sql(ALTER TABLE menu DROP COLUMN stopped_by)sql",
    R"sql(ALTER TABLE menu DROP COLUMN stopped_at)sql",
};

} // namespace

// The recorded name differs from kLabel, which goes to the log lines alone; migrationNames()
// returns this one.
QString MenuStoppedFavoriteFields::name() const
{
    return QStringLiteral("MenuFavoriteMigration");
}

bool MenuStoppedFavoriteFields::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool MenuStoppedFavoriteFields::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
