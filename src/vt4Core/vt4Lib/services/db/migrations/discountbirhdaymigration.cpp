/*
 * Widens the discount table with six integer columns, through a statement list handed to
 * MigrationSql.
 */
#include "services/db/migrations/discountbirhdaymigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "DiscountBirhdayMigration";

// No column has a default, so discounts already stored read null, which is not 0: a test such as
// welcome_bonus = 0 does not match them.
constexpr const char *kUp[] = {
    R"sql( ALTER TABLE discount  ADD COLUMN birthday_bonus INTEGER;)sql",
    R"sql( ALTER TABLE discount  ADD COLUMN birthday_before_days INTEGER;)sql",
    R"sql( ALTER TABLE discount  ADD COLUMN birthday_after_days INTEGER;)sql",
    R"sql( ALTER TABLE discount  ADD COLUMN welcome_bonus INTEGER;)sql",
    R"sql( ALTER TABLE discount  ADD COLUMN maximum_payment_with_bonus INTEGER;)sql",
    R"sql( ALTER TABLE discount  ADD COLUMN bonus_expired_days INTEGER;)sql",
};

} // namespace

QString DiscountBirhdayMigration::name() const
{
    return QStringLiteral("DiscountBirhdayMigration");
}

bool DiscountBirhdayMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp);
}

// No statements are handed over here, so the six columns and their values stay.
bool DiscountBirhdayMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), {});
}
