/*
 * Creates the docs_in_box_marking table, keyed by id, and on the way back drops it with its rows.
 */
#include "services/db/migrations/dxbxmarkingmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "DxbxMarkingMigration";

// A plain INSERT with an id already held replaces the whole row: after ('a', 'X', '1'), inserting
// ('a', 'Y', NULL) leaves only the second, its gtin null.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS docs_in_box_marking (id TEXT PRIMARY KEY,name TEXT,gtin TEXT,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS docs_in_box_marking)sql",
};

} // namespace

QString DxbxMarkingMigration::name() const
{
    return QStringLiteral("DxbxMarkingMigration");
}

bool DxbxMarkingMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool DxbxMarkingMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
