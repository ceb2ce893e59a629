/*
 * Creates the partial_record table, which holds a list of fields for a record named by table and
 * uuid, and drops it on undo.
 */
#include "services/db/migrations/partialrecordmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "PartialRecordMigration";

// Records first written from a row that lacked some of their fields (PartialRecords).
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS partial_record (table_name TEXT NOT NULL, uuid TEXT NOT NULL, fields TEXT NOT NULL, PRIMARY KEY (table_name, uuid)))sql",
};

// The notes are lost with the table; a later up() starts with an empty one.
constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS partial_record)sql",
};

} // namespace

QString PartialRecordMigration::name() const
{
    return QStringLiteral("PartialRecordMigration");
}

// The primary key on table_name and uuid allows one row per record.
bool PartialRecordMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool PartialRecordMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
