/*
 * Creates the `supplier` table, sets the `last_update` config value to 0, and drops the table on
 * the way down.
 */
#include "services/db/migrations/warehousesuppliermigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "WarehouseSupplierMigration";

// Suppliers are unique by `uuid`, not by `id`: a repeated uuid replaces the whole row, including
// `balance`, so an insert must carry every column worth keeping. The UPDATE affects nothing if
// config has no `last_update` row.
constexpr const char *kUp[] = {
    R"sql( CREATE TABLE IF NOT EXISTS supplier ( id INTEGER, uuid TEXT, name TEXT, balance NUMERIC, phone TEXT, inn TEXT, kpp TEXT, parent_id INTEGER, type TEXT, reverse_name TEXT, email TEXT, firstname TEXT, lastname TEXT, patronymic TEXT, legal_address TEXT, post_address TEXT, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql",
    R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS supplier)sql",
};

} // namespace

QString WarehouseSupplierMigration::name() const
{
    return QStringLiteral("WarehouseSupplierMigration");
}

bool WarehouseSupplierMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool WarehouseSupplierMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
