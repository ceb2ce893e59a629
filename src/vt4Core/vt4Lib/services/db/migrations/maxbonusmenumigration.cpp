/*
 * Adds a background colour and three percentage limits to the menu table, and drops all four on
 * the way back.
 */
#include "services/db/migrations/maxbonusmenumigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "MaxBonusMenuMigration";

// Menu rows already stored read null in the four columns, which is distinct from a limit of 0.
// REAL turns whole numbers into floating point on storage: 15 reads back as 15.0.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE menu ADD COLUMN background_color TEXT;)sql",
    R"sql(ALTER TABLE menu ADD COLUMN max_discount_percent REAL;)sql",
    R"sql(ALTER TABLE menu ADD COLUMN max_expense_bonus_percent REAL;)sql",
    R"sql(ALTER TABLE menu ADD COLUMN max_replenishment_bonus_percent REAL;)sql",
};

// Dropping the columns discards the colours and limits set since up.
constexpr const char *kDown[] = {
    R"sql(ALTER TABLE menu DROP COLUMN background_color;)sql",
    R"sql(ALTER TABLE menu DROP COLUMN max_discount_percent;)sql",
    R"sql(ALTER TABLE menu DROP COLUMN max_expense_bonus_percent;)sql",
    R"sql(ALTER TABLE menu DROP COLUMN max_replenishment_bonus_percent;)sql",
};

} // namespace

QString MaxBonusMenuMigration::name() const
{
    return QStringLiteral("MaxBonusMenuMigration");
}

bool MaxBonusMenuMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool MaxBonusMenuMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
