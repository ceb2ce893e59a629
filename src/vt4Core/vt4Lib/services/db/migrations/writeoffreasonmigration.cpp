/*
 * Moves receipt items from a free-text `deleted_reason` to a reference to a write-off reason, and
 * gives those reasons a uuid and two usage flags. Going down reverses the columns.
 */
#include "services/db/migrations/writeoffreasonmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "WriteoffReasonMigration";

// Existing reasons become usable for write-offs (1) but not for receipt items (0) through the
// defaults. The old `deleted_reason` text is not copied before its column is dropped.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE warehouse_writeoff_reason ADD COLUMN uuid TEXT;)sql",
    R"sql(ALTER TABLE warehouse_writeoff_reason ADD COLUMN for_writeoff BOOLEAN DEFAULT 1;)sql",
    R"sql(ALTER TABLE warehouse_writeoff_reason ADD COLUMN for_receipt_item BOOLEAN DEFAULT 0;)sql",
    R"sql(ALTER TABLE receipt_item ADD COLUMN warehouse_writeoff_reason_uuid TEXT DEFAULT NULL;)sql",
    R"sql(ALTER TABLE receipt_item DROP COLUMN deleted_reason;)sql",
    R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql",
};

// `deleted_reason` comes back as an empty column, NULL in each row; the earlier text is not
// restored.
constexpr const char *kDown[] = {
    R"sql(ALTER TABLE warehouse_writeoff_reason DROP COLUMN uuid;)sql",
    R"sql(ALTER TABLE warehouse_writeoff_reason DROP COLUMN for_writeoff;)sql",
    R"sql(ALTER TABLE warehouse_writeoff_reason DROP COLUMN for_receipt_item;)sql",
    R"sql(ALTER TABLE receipt_item DROP COLUMN warehouse_writeoff_reason_uuid;)sql",
    R"sql(ALTER TABLE receipt_item ADD COLUMN deleted_reason TEXT;)sql",
};

} // namespace

QString WriteoffReasonMigration::name() const
{
    return QStringLiteral("WriteoffReasonMigration");
}

bool WriteoffReasonMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool WriteoffReasonMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
