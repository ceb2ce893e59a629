/*
 * Adds payment_type_id to shift_transaction and drops it on undo, both through MigrationSql.
 */
#include "services/db/migrations/paymenttransactionmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "PaymentTransactionMigration";

// Transactions stored before this step read NULL here, as there is no default.
constexpr const char *kUp[] = {
    R"sql(ALTER TABLE shift_transaction ADD COLUMN payment_type_id INTEGER;)sql",
};

constexpr const char *kDown[] = {
    R"sql(ALTER TABLE shift_transaction DROP COLUMN payment_type_id)sql",
};

} // namespace

QString PaymentTransactionMigration::name() const
{
    return QStringLiteral("PaymentTransactionMigration");
}

bool PaymentTransactionMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

// Returns true even if the column could not be dropped.
bool PaymentTransactionMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
