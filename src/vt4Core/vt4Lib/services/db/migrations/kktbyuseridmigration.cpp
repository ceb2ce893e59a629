/*
 * Adds the integer column fiscal_user_id to the kkt table and drops it on the way back.
 */
#include "services/db/migrations/kktbyuseridmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "KktByUserIdMigration";

// Rows already in kkt read null here, so readers must allow for a missing value.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE kkt ADD COLUMN fiscal_user_id INTEGER)sql",
};

// The ids go with the column; a later up brings it back holding null.
constexpr const char *kDown[] = {
    R"sql(ALTER TABLE kkt DROP COLUMN fiscal_user_id)sql",
};

} // namespace

QString KktByUserIdMigration::name() const
{
    return QStringLiteral("KktByUserIdMigration");
}

bool KktByUserIdMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool KktByUserIdMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
