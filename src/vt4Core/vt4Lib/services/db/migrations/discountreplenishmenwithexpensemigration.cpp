/*
 * Adds a flag to the discount table that is true unless set otherwise, and drops it on the way
 * back.
 */
#include "services/db/migrations/discountreplenishmenwithexpensemigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "DiscountReplenishmentWithExpenseMigration";

// The default reaches rows already stored: they read 1 once the column exists. An insert that
// names the column with null still stores null.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE `discount` ADD COLUMN is_replenishment_with_expense_bonus BOOLEAN DEFAULT TRUE)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE `discount` DROP COLUMN is_replenishment_with_expense_bonus;)sql",
};

} // namespace

// The text is spelled with a t that the class name lacks.
QString DiscountReplenishmenWithExpenseMigration::name() const
{
    return QStringLiteral("DiscountReplenishmentWithExpenseMigration");
}

bool DiscountReplenishmenWithExpenseMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool DiscountReplenishmenWithExpenseMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
