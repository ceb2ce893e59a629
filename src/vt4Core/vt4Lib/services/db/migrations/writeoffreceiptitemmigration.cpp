/*
 * Adds an `is_writeoff` flag to `receipt_item` and drops it on the way down.
 */
#include "services/db/migrations/writeoffreceiptitemmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "WriteOffReceiptItemMigration";

// DEFAULT 0 makes earlier receipt items count as not written off without a separate UPDATE.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE receipt_item ADD COLUMN is_writeoff BOOLEAN DEFAULT 0;)sql",
};

// SQLite refuses to drop a column that an index uses, so such an index would have to go first.
constexpr const char *kDown[] = {
    R"sql(ALTER TABLE receipt_item DROP COLUMN is_writeoff)sql",
};

} // namespace

QString WriteOffReceiptItemMigration::name() const
{
    return QStringLiteral("WriteOffReceiptItemMigration");
}

bool WriteOffReceiptItemMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool WriteOffReceiptItemMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
