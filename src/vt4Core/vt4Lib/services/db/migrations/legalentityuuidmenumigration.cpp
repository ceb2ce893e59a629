/*
 * Replaces legal_entity_id with legal_entity_uuid in the menu and receipt tables, and sets the
 * config entry last_update to 0.
 */
#include "services/db/migrations/legalentityuuidmenumigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "LegalEntityUuidMenuMigration";

// The ids are not turned into uuids: rows already stored have null in the new column. SQLite
// refuses to drop a column that an index uses, so an index on legal_entity_id would have to go
// first.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE `menu` ADD COLUMN legal_entity_uuid TEXT;)sql",
    R"sql(ALTER TABLE `menu` DROP COLUMN legal_entity_id;)sql",
    R"sql(ALTER TABLE `receipt` ADD COLUMN legal_entity_uuid TEXT;)sql",
    R"sql(ALTER TABLE `receipt` DROP COLUMN legal_entity_id;)sql",
    R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql",
};

// The old columns return holding null, as the ids went with them.
constexpr const char *kDown[] = {
    R"sql(ALTER TABLE `menu` DROP COLUMN legal_entity_uuid)sql",
    R"sql(ALTER TABLE `receipt` DROP COLUMN legal_entity_uuid)sql",
    R"sql(ALTER TABLE `menu` ADD COLUMN legal_entity_id)sql",
    R"sql(ALTER TABLE `receipt` ADD COLUMN legal_entity_id)sql",
};

} // namespace

QString LegalEntityUuidMenuMigration::name() const
{
    return QStringLiteral("LegalEntityUuidMenuMigration");
}

bool LegalEntityUuidMenuMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool LegalEntityUuidMenuMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
