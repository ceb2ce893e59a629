/*
 * Creates `receipt_item_status_at`, a table that holds preparing and ready times per receipt item
 * uuid, and drops it on the way down.
 */
#include "services/db/migrations/receiptitemstatusatmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "ReceiptItemStatusAtMigration";

// `id` is a plain column, not a primary key, so SQLite does not fill it in. Rows are matched by
// `uuid`: a repeated one replaces the old row, while several NULL uuids can coexist.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS receipt_item_status_at (id INTEGER, uuid TEXT,receipt_item_uuid TEXT, preparing_at INTEGER,ready_at INTEGER,created_by INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER, UNIQUE ("uuid") ON CONFLICT REPLACE))sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS receipt_item_status_at)sql",
};

} // namespace

QString ReceiptItemStatusAtMigration::name() const
{
    return QStringLiteral("ReceiptItemStatusAtMigration");
}

bool ReceiptItemStatusAtMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool ReceiptItemStatusAtMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
