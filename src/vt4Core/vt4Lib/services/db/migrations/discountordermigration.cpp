/*
 * Adds three discount columns to the order table and sets the config entry last_update to 0. The
 * way back drops the three columns and leaves last_update as it is.
 */
#include "services/db/migrations/discountordermigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "DiscountOrderMigration";

// The backticks are needed because ORDER is an SQL keyword. The UPDATE changes nothing, and still
// succeeds, when config has no last_update row.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE `order` ADD COLUMN discount_id INTEGER;)sql",
    R"sql(ALTER TABLE `order` ADD COLUMN discount_base_percent INTEGER;)sql",
    R"sql(ALTER TABLE `order` ADD COLUMN discount_base_sum INTEGER;)sql",
    R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE `order` DROP COLUMN discount_id)sql",
    R"sql(ALTER TABLE `order` DROP COLUMN discount_base_percent)sql",
    R"sql(ALTER TABLE `order` DROP COLUMN discount_base_sum)sql",
};

} // namespace

QString DiscountOrderMigration::name() const
{
    return QStringLiteral("DiscountOrderMigration");
}

bool DiscountOrderMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool DiscountOrderMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
