/*
 * Runs the lists of ChangeOrderSql through MigrationSql on an older database; they alter
 * change_base and change_base_since, so both tables must exist before up, and down must run before
 * change_base is dropped.
 */
#include "services/db/migrations/changeordermigration.h"

#include "services/db/migrations/changeordersql.h"
#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "ChangeOrderMigration";

} // namespace

QString ChangeOrderMigration::name() const
{
    return QStringLiteral("ChangeOrderMigration");
}

bool ChangeOrderMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), ChangeOrderSql::kUp);
}

bool ChangeOrderMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), ChangeOrderSql::kDown);
}
