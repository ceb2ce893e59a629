/*
 * Adds total_spent to the client table of an older database and drops it on the way back, through
 * MigrationSql; CumulativeMigration creates client with this column already in place.
 */
#include "services/db/migrations/clienttotalspentmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "ClientTotalSpentMigration";

// Clients already stored get NULL, not 0, since the column has no default.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE client ADD COLUMN total_spent INTEGER;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE client DROP COLUMN total_spent)sql",
};

} // namespace

QString ClientTotalSpentMigration::name() const
{
    return QStringLiteral("ClientTotalSpentMigration");
}

bool ClientTotalSpentMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool ClientTotalSpentMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
