/*
 * Creates the mqtt_sync table and drops it on undo, through the shared runner in MigrationSql.
 */
#include "services/db/migrations/mqttsyncmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "MqttSyncMigration";

// A table that already exists is left as it is, even if its columns differ from these.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS mqtt_sync (uuid TEXT NOT NULL,entity_uuid TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,is_sync NUMERIC NOT NULL))sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS mqtt_sync)sql",
};

} // namespace

QString MqttSyncMigration::name() const
{
    return QStringLiteral("MqttSyncMigration");
}

bool MqttSyncMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

// Dropping the table discards its rows, including those not yet marked is_sync.
bool MqttSyncMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
