/*
 * Reshapes the kkt_task table: kkt_uuid and four columns for times and creator come in, while
 * kkt_fiskalnumber and timestamp go out. Statement lists for both directions are handed to
 * MigrationSql.
 */
#include "services/db/migrations/kkttaskmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "KktTaskMigration";

// The NOT NULL columns carry defaults so that a table already holding tasks can take them.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE kkt_task ADD COLUMN kkt_uuid TEXT NOT NULL DEFAULT '')sql",
    R"sql(ALTER TABLE kkt_task ADD COLUMN completed_at INTEGER)sql",
    R"sql(ALTER TABLE kkt_task ADD COLUMN created_by INTEGER)sql",
    R"sql(ALTER TABLE kkt_task ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0)sql",
    R"sql(ALTER TABLE kkt_task ADD COLUMN updated_at INTEGER)sql",
    R"sql(ALTER TABLE kkt_task DROP COLUMN kkt_fiskalnumber)sql",
    R"sql(ALTER TABLE kkt_task DROP COLUMN timestamp)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE kkt_task DROP COLUMN kkt_uuid)sql",
    R"sql(ALTER TABLE kkt_task DROP COLUMN completed_at)sql",
    R"sql(ALTER TABLE kkt_task DROP COLUMN created_by)sql",
    R"sql(ALTER TABLE kkt_task DROP COLUMN created_at)sql",
    R"sql(ALTER TABLE kkt_task DROP COLUMN updated_at)sql",
    R"sql(ALTER TABLE kkt_task ADD COLUMN kkt_fiskalnumber TEXT NOT NULL)sql",
    R"sql(ALTER TABLE kkt_task ADD COLUMN timestamp INTEGER NOT NULL)sql",
};

} // namespace

QString KktTaskMigration::name() const
{
    return QStringLiteral("KktTaskMigration");
}

// Nothing is copied from the old columns to the new ones. A task stored with timestamp 500 ends
// with created_at 0 and with completed_at, created_by and updated_at null; the 500 is gone with
// its column. Code reading created_at must therefore not take 0 for a real time.
bool KktTaskMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool KktTaskMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
