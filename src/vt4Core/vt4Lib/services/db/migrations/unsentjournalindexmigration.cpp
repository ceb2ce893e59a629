/*
 * Applies and reverts an index through MigrationSql, with no SQL of its own: both statement lists
 * come from JournalCountSql.
 */
#include "services/db/migrations/unsentjournalindexmigration.h"

#include "services/db/migrations/journalcountsql.h"
#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "UnsentJournalIndexMigration";

} // namespace

QString UnsentJournalIndexMigration::name() const
{
    return QStringLiteral("UnsentJournalIndexMigration");
}

bool UnsentJournalIndexMigration::up(const QSqlDatabase &db)
{
    // Editing kUnsentIndexUp changes what this migration runs, so kUnsentIndexDown has to stay its
    // counterpart.
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), JournalCountSql::kUnsentIndexUp);
}

bool UnsentJournalIndexMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), JournalCountSql::kUnsentIndexDown);
}
