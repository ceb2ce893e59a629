/*
 * Runs the statement lists shared through OwnChangeSql as a step for databases that already exist.
 */
#include "services/db/migrations/ownchangemigration.h"

#include "services/db/migrations/ownchangesql.h"
#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "OwnChangeMigration";

} // namespace

QString OwnChangeMigration::name() const
{
    return QStringLiteral("OwnChangeMigration");
}

bool OwnChangeMigration::up(const QSqlDatabase &db)
{
    // Repeating the step keeps the first since value, because INSERT OR IGNORE leaves the row with
    // id 1 alone.
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), OwnChangeSql::kUp);
}

bool OwnChangeMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), OwnChangeSql::kDown);
}
