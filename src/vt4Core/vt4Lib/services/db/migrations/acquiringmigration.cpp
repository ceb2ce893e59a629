/*
 * Adds legal_entity_id to the acquiring table of an older database and drops it again on the way
 * back, both through MigrationSql.
 */
#include "services/db/migrations/acquiringmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "AcquiringMigration";

// Rows already in the table get NULL here, and SQLite refuses the statement if the column exists.
constexpr const char *kUp[] = {
    R"sql( ALTER TABLE acquiring  ADD COLUMN legal_entity_id INTEGER;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE acquiring DROP COLUMN legal_entity_id)sql",
};

} // namespace

QString AcquiringMigration::name() const
{
    return QStringLiteral("AcquiringMigration");
}

bool AcquiringMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool AcquiringMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
