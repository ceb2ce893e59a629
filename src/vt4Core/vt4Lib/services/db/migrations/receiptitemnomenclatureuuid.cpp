/*
 * Adds a nullable `nomenclature_uuid` column to `receipt_item` and removes it again on the way
 * down.
 */
#include "services/db/migrations/receiptitemnomenclatureuuid.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "ReceiptItemNomenclatureUuid";

// There is no DEFAULT, so receipt items stored earlier read NULL here and readers must accept
// that.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE receipt_item ADD COLUMN nomenclature_uuid TEXT;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE receipt_item DROP COLUMN nomenclature_uuid;)sql",
};

} // namespace

QString ReceiptItemNomenclatureUuid::name() const
{
    return QStringLiteral("ReceiptItemNomenclatureUuid");
}

bool ReceiptItemNomenclatureUuid::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

bool ReceiptItemNomenclatureUuid::down(const QSqlDatabase &db)
{
    // Goes through downChecked, not the plain down that the neighbouring migrations call.
    return MigrationSql::downChecked(db, kLabel, extractFileName(__FILE__), kDown);
}
