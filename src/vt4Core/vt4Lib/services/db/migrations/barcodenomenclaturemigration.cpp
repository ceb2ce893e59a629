#include "services/db/migrations/barcodenomenclaturemigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "BarcodeNomenclatureMigration";

constexpr const char *kUp[] = {
    R"sql(DROP TABLE IF EXISTS barcode)sql",
    R"sql(CREATE TABLE IF NOT EXISTS barcode (id INTEGER,menu_id INTEGER,nomenclature_id INTEGER,barcode TEXT NOT NULL,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql( UPDATE config SET value = 0 WHERE key = 'last_update')sql",
};

} // namespace

QString BarcodeNomenclatureMigration::name() const
{
    return QStringLiteral("BarcodeNomenclatureMigration");
}

bool BarcodeNomenclatureMigration::up(const QSqlDatabase &db)
{
    // The old table may be missing: the drop's result does not count. A table that already has
    // the new form keeps its rows.
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp,
                            {.uncheckedIndex = 0,
                             .rebuild = {.first = 0, .count = 2, .table = "barcode", .doneColumn = "nomenclature_id"}});
}

bool BarcodeNomenclatureMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), {});
}
