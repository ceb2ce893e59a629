/*
 * Adds one text column, color, to the department table and drops it again on the way back, each
 * direction handing its own fixed statement list to MigrationSql.
 */
#include "services/db/migrations/departmentscolormigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "DepartmentsColorMigration";

// There is no default, so departments already stored read null until a colour is written.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE department ADD COLUMN color TEXT;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE department DROP COLUMN color)sql",
};

} // namespace

QString DepartmentsColorMigration::name() const
{
    return QStringLiteral("DepartmentsColorMigration");
}

bool DepartmentsColorMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool DepartmentsColorMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
