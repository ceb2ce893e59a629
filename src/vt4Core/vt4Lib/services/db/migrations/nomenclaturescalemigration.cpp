/*
 * Adds scale_name and scale_value to nomenclature and drops them on undo, both by way of
 * MigrationSql.
 */
#include "services/db/migrations/nomenclaturescalemigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "NomenclatureScaleMigration";

// The two are checked separately: if scale_name is left from an earlier run, it is passed over and
// scale_value is still added. Existing rows read NULL in both.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE nomenclature ADD COLUMN scale_name TEXT)sql",
    R"sql(ALTER TABLE nomenclature ADD COLUMN scale_value INTEGER)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE nomenclature DROP COLUMN scale_name)sql",
    R"sql(ALTER TABLE nomenclature DROP COLUMN scale_value)sql",
};

} // namespace

QString NomenclatureScaleMigration::name() const
{
    return QStringLiteral("NomenclatureScaleMigration");
}

bool NomenclatureScaleMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool NomenclatureScaleMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
