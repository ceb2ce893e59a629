/*
 * Brings the change_base table to an older database by running the lists of ChangeBaseSql through
 * MigrationSql; CumulativeMigration joins in the same lists, so an edit there reaches new and old
 * databases alike.
 */
#include "services/db/migrations/changebasemigration.h"

#include "services/db/migrations/changebasesql.h"
#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "ChangeBaseMigration";

} // namespace

QString ChangeBaseMigration::name() const
{
    return QStringLiteral("ChangeBaseMigration");
}

bool ChangeBaseMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), ChangeBaseSql::kUp);
}

bool ChangeBaseMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), ChangeBaseSql::kDown);
}
