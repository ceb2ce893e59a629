/*
 * Rebuilds the `sync` table with an autoincrement `id` and two `updated_by`/`updated_at` columns,
 * keeping its rows.
 */
#include "services/db/migrations/updatedbysyncmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "UpdatedBySyncMigration";

// SQLite cannot add a primary key with ALTER TABLE, hence the copy. Rows must be copied before the
// drop, and the drop must free the name before the rename. Copied rows get new ids and NULL in the
// two added columns.
constexpr const char *kUp[] = {
    R"sql( CREATE TABLE IF NOT EXISTS sync_rename ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL, updated_by INTEGER, updated_at INTEGER );)sql",
    R"sql( INSERT INTO sync_rename (uuid, entity_uuid, name, body, is_sync) SELECT uuid, entity_uuid, name, body, is_sync FROM sync; )sql",
    R"sql( DROP TABLE sync;)sql",
    R"sql( ALTER TABLE sync_rename RENAME TO sync; )sql",
};

} // namespace

QString UpdatedBySyncMigration::name() const
{
    return QStringLiteral("UpdatedBySyncMigration");
}

bool UpdatedBySyncMigration::up(const QSqlDatabase &db)
{
    // sync_rename is filled from sync and then takes its name; only the new form has `id`.
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp,
                            {.rebuild = {.first = 0, .count = 4, .table = "sync", .doneColumn = "id", .scratch = "sync_rename"}});
}

bool UpdatedBySyncMigration::down(const QSqlDatabase &db)
{
    // The statement list is empty: this migration supplies no SQL to undo the rebuild.
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), {});
}
