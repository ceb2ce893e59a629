/*
 * Sets up warehouse storage: warehouses, their remaining stock, write-off reasons, nomenclature
 * categories and packagings, plus an `http_sync` table. Going up also adds `base_price` to the
 * existing `nomenclature` table and sets `last_update` in config to 0. Going down drops the six
 * created tables together with their rows. WriteoffReasonMigration alters
 * `warehouse_writeoff_reason`, so this migration has to run before it.
 */
#include "services/db/migrations/warehousemigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "WarehouseMigration";

// The conflict key differs by table: `warehouse` and `nomenclature_category` replace on a repeated
// `uuid`, while remaining stock, reasons and packagings replace on a repeated `id`. For example,
// inserting packaging 5 twice leaves one row, and columns missing from the second insert become
// NULL. `http_sync` has no REPLACE rule and numbers its own rows.
constexpr const char *kUp[] = {
    R"sql( CREATE TABLE IF NOT EXISTS warehouse ( id INTEGER, uuid TEXT, point_id INTEGER, is_active BOOLEAN, name TEXT, address TEXT, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS warehouse_remaining ( id INTEGER, warehouse_id INTEGER, nomenclature_id INTEGER, recipe_id INTEGER, quantity NUMERIC, price NUMERIC, amount NUMERIC, critical_quantity NUMERIC, reserved_quantity NUMERIC, created_at INTEGER, updated_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS warehouse_writeoff_reason ( id INTEGER, name INTEGER, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS http_sync ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL, updated_by INTEGER, updated_at INTEGER );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS nomenclature_category ( id INTEGER, uuid TEXT, parent_id TEXT, name TEXT, image TEXT, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS nomenclature_packaging ( id INTEGER, nomenclature_id INTEGER, name TEXT, multiplier NUMERIC, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql",
    R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql",
    R"sql(ALTER TABLE nomenclature ADD COLUMN base_price INTEGER;)sql",
};

// The tables declare no foreign keys, so they can be dropped in this order or another.
constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS warehouse)sql",
    R"sql(DROP TABLE IF EXISTS warehouse_remaining)sql",
    R"sql(DROP TABLE IF EXISTS warehouse_writeoff_reason)sql",
    R"sql(DROP TABLE IF EXISTS nomenclature_category)sql",
    R"sql(DROP TABLE IF EXISTS nomenclature_packaging)sql",
    R"sql(DROP TABLE IF EXISTS http_sync)sql",
};

} // namespace

QString WarehouseMigration::name() const
{
    return QStringLiteral("WarehouseMigration");
}

bool WarehouseMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool WarehouseMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
