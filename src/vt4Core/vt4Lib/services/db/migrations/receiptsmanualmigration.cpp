/*
 * Brings in the two tables for manual receipts and extends the payment and fiscal tables with one
 * text column each. Going up also sets the `last_update` config value to 0, and going down drops
 * the two new tables. Both directions are plain SQL lists run by MigrationSql.
 */
#include "services/db/migrations/receiptsmanualmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "ReceiptsManualMigration";

// The CREATE statements tolerate an existing table, but ADD COLUMN has no such guard: SQLite
// rejects a second column of the same name. The config UPDATE changes an existing `last_update`
// row and inserts nothing when there is none.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS receipt_manual_item (id INTEGER,uuid TEXT,receipt_manual_uuid TEXT,nomenclature_uuid TEXT,name TEXT,price INTEGER,quantity INTEGER,total INTEGER,vat TEXT,created_by INTEGER,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt_manual (id INTEGER,uuid TEXT,shift_uuid TEXT,legal_entity_uuid TEXT,invoice_uuid TEXT,type TEXT,taxation TEXT,correction_type TEXT,correction_base_date TEXT,correction_base_number INTEGER,cash INTEGER,cashless INTEGER,other INTEGER,credit INTEGER,prepay INTEGER,total INTEGER,created_by INTEGER,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(ALTER TABLE `receipt_payment` ADD COLUMN slip_text TEXT;)sql",
    R"sql(ALTER TABLE `receipt_fiscal` ADD COLUMN receipt_manual_uuid TEXT;)sql",
    R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql",
};

// No foreign key ties items to receipts, so the order of the two drops is free.
constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS receipt_manual_item)sql",
    R"sql(DROP TABLE IF EXISTS receipt_manual)sql",
};

} // namespace

QString ReceiptsManualMigration::name() const
{
    return QStringLiteral("ReceiptsManualMigration");
}

bool ReceiptsManualMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool ReceiptsManualMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
