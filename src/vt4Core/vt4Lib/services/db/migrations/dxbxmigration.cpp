/*
 * Creates the docs_in_box table and adds two text columns to receipt_item, which must already
 * exist. The way back drops docs_in_box with its rows.
 */
#include "services/db/migrations/dxbxmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "DxbxMigration";

// Inserting a uuid already held replaces the old row whole, so columns the new INSERT leaves out
// become null or are lost. IF NOT EXISTS covers the table alone: ADD COLUMN fails when the column
// is already there.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS docs_in_box (uuid TEXT PRIMARY KEY,operation TEXT,receipt_uuid TEXT,body TEXT,legal_entity_id INTEGER,nomenclature_id INTEGER,dxbx_item_uuid TEXT,receipt_item_uuid TEXT,receipt_identity_uuid TEXT,is_send BOOLEAN,answer TEXT,status TEXT,created_at TEXT,updated_at TEXT,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql( ALTER TABLE receipt_item ADD COLUMN egais_status TEXT; )sql",
    R"sql( ALTER TABLE receipt_item ADD COLUMN egais_description TEXT;)sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS docs_in_box)sql",
};

} // namespace

QString DxbxMigration::name() const
{
    return QStringLiteral("DxbxMigration");
}

bool DxbxMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool DxbxMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
