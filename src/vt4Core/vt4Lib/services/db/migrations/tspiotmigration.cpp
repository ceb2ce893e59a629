/*
 * Adds two nullable text columns, `tspiot_status` and `tspiot_description`, to `receipt_item` and
 * drops both on the way down.
 */
#include "services/db/migrations/tspiotmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "TsPiotMigration";

// Earlier receipt items keep NULL in both columns, so NULL has to be read as no recorded status,
// distinct from an empty string.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE receipt_item ADD COLUMN tspiot_status TEXT;)sql",
    R"sql(ALTER TABLE receipt_item ADD COLUMN tspiot_description TEXT;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE receipt_item DROP COLUMN tspiot_status)sql",
    R"sql(ALTER TABLE receipt_item DROP COLUMN tspiot_description)sql",
};

} // namespace

QString TsPiotMigration::name() const
{
    return QStringLiteral("TsPiotMigration");
}

bool TsPiotMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool TsPiotMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
