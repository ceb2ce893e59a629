#include "services/db/migrations/kitchenstartmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "KitchenStartMigration";

// A line made ready where its start was not known kept 0 (1970) as its start: unknown is null,
// which the starting terminal's row then fills.
constexpr const char *kUp[] = {
    R"sql(UPDATE receipt_item_status_at SET preparing_at = NULL WHERE preparing_at = 0)sql",
};

// Null is what the earlier schema reads as no start too.
constexpr const char *kDown[] = {
    R"sql(SELECT 1)sql",
};

} // namespace

QString KitchenStartMigration::name() const
{
    return QStringLiteral("KitchenStartMigration");
}

bool KitchenStartMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool KitchenStartMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
