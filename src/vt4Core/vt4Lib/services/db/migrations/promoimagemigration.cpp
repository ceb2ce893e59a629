/*
 * Creates the `promo_image` table going up and drops it with its rows going down, handing fixed
 * SQL lists to the shared MigrationSql runner and returning its result.
 */
#include "services/db/migrations/promoimagemigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "PromoImageMigration";

// An insert whose uuid already exists replaces the whole old row, so columns the insert omits fall
// back to their defaults or NULL.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS `promo_image` (uuid TEXT PRIMARY KEY,name TEXT,is_active INTEGER NOT NULL DEFAULT 1,image TEXT NOT NULL,is_order_screen INTEGER DEFAULT 1,is_queue INTEGER DEFAULT 1,start_at TEXT,end_at TEXT,schedule TEXT,timeout INTEGER, created_by TEXT,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS `promo_image`)sql",
};

} // namespace

QString PromoImageMigration::name() const
{
    // Separate literal from kLabel with the same text; a rename has to change both.
    return QStringLiteral("PromoImageMigration");
}

bool PromoImageMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool PromoImageMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
