#include "services/db/migrations/journalcountmigration.h"

#include "services/db/migrations/journalcountsql.h"
#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "JournalCountMigration";

} // namespace

QString JournalCountMigration::name() const
{
    return QStringLiteral("JournalCountMigration");
}

bool JournalCountMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), JournalCountSql::kUp);
}

bool JournalCountMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), JournalCountSql::kDown);
}
