/*
 * Creates order_delivery and gives the order table a source and a source_type, with the reverse on
 * undo, all run by MigrationSql.
 */
#include "services/db/migrations/orderdeliverymigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "OrderDeliveryMigration";

// ORDER is an SQL keyword, hence the backticks. Existing orders read 'local' and 'self' from the
// defaults. Inserting a delivery with a uuid already present replaces the old row instead of
// failing.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS order_delivery (id INTEGER,uuid TEXT,order_uuid TEXT,arrivement_date INTEGER,change INTEGER,additional_phone_numbers TEXT,client_name TEXT,phone_number TEXT,pickup_code TEXT,real_phone_number TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(ALTER TABLE `order` ADD COLUMN source TEXT DEFAULT 'local';)sql",
    R"sql(ALTER TABLE `order` ADD COLUMN source_type TEXT DEFAULT 'self';)sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS order_delivery)sql",
    R"sql(ALTER TABLE `order` DROP COLUMN source)sql",
    R"sql(ALTER TABLE `order` DROP COLUMN source_type)sql",
};

} // namespace

QString OrderDeliveryMigration::name() const
{
    return QStringLiteral("OrderDeliveryMigration");
}

bool OrderDeliveryMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

// Results are ignored, so the columns are still dropped if removing order_delivery fails.
bool OrderDeliveryMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
