/*
 * Creates the order_screen_app table with its own query and log calls instead of
 * MigrationSql::up(), and leaves the undo to MigrationSql::down().
 */
#include "services/db/migrations/orderscreenappmigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

#include <QSqlQuery>

namespace {

constexpr const char *kLabel = "OrderScreenMigration";

constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS order_screen_app (uuid TEXT PRIMARY KEY,name TEXT,data TEXT,terminal_user_id INTEGER,created_by INTEGER,created_at INTEGER,updated_at INTEGER, deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
};

constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS order_screen_app)sql",
};

} // namespace

// Same text as kLabel, but not the class name.
QString OrderScreenAppMigration::name() const
{
    return QStringLiteral("OrderScreenMigration");
}

bool OrderScreenAppMigration::up(const QSqlDatabase &db)
{
    const char *file = extractFileName(__FILE__);
    MigrationSql::logStep(kLabel, ":up start", file, "up");
    QSqlQuery query(db);
    // Just the first entry of kUp is executed; another one added to the array would not run
    // without a loop here. The error text is not logged, so the caller has only the returned bool.
    const bool ok = query.exec(QString::fromUtf8(kUp[0]));
    // The end line is written whatever the result: a refusal shows only in the result.
    MigrationSql::logStep(kLabel, ":up end", file, "up");
    return ok;
}

bool OrderScreenAppMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
