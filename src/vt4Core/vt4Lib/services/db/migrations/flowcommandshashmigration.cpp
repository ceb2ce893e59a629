/*
 * Creates the flow_commands_hash table and drops it, with its rows, on the way back.
 */
#include "services/db/migrations/flowcommandshashmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "FlowCommandsHashMigration";

// AUTOINCREMENT keeps the id of a deleted row from being used again. The four NOT NULL columns
// have no default, so an insert must supply them all. Nothing but id is unique: two rows may hold
// the same command and entity.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS flow_commands_hash ( id INTEGER PRIMARY KEY AUTOINCREMENT, flow_name TEXT NOT NULL, command_name TEXT NOT NULL, entity_uuid TEXT NOT NULL, flow_args TEXT NOT NULL, is_finished BOOLEAN DEFAULT FALSE,  error_message TEXT, error_description TEXT))sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS flow_commands_hash)sql",
};

} // namespace

QString FlowCommandsHashMigration::name() const
{
    return QStringLiteral("FlowCommandsHashMigration");
}

bool FlowCommandsHashMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool FlowCommandsHashMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
