/*
 * Moves an older database to the schema with table bookings: tables and halls get a uuid, orders
 * point to their table by uuid, and two booking tables appear. up and down each hand one statement
 * list to MigrationSql and return its result. For up, the call also says where in kUp the rebuild
 * of `order` sits, so the list and those positions have to change together.
 */
#include "services/db/migrations/bookingtablemigration.h"

#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

namespace {

constexpr const char *kLabel = "BookingTableMigration";

// The INSERT into order_new names no columns, so its SELECT must give all 24 values in the order
// of the CREATE; table_uuid, the fourth, is taken from no old column. The old `order` may go only
// after that copy, and the rename needs its name free.
constexpr const char *kUp[] = {
    R"sql( ALTER TABLE 'table'  ADD COLUMN uuid TEXT;)sql",
    R"sql( ALTER TABLE 'table'  ADD COLUMN hall_uuid TEXT;)sql",
    R"sql( ALTER TABLE hall  ADD COLUMN uuid TEXT;)sql",
    R"sql(ALTER TABLE `table` DROP COLUMN hall_id;)sql",
    R"sql( ALTER TABLE discount  ADD COLUMN schedule TEXT;)sql",
    R"sql(CREATE TABLE IF NOT EXISTS `table_booking` (uuid TEXT NOT NULL,order_uuid TEXT,number_guests INTEGER,start_at TEXT,end_at TEXT,min_order_amount INTEGER,phone_number TEXT,name TEXT,comment TEXT,created_by INTEGER,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS `order_new` ( id INTEGER, uuid TEXT NOT NULL, shift_uuid TEXT, table_uuid TEXT, number TEXT, status TEXT DEFAULT 'created', source TEXT DEFAULT 'local', source_type TEXT DEFAULT 'self', is_closed INTEGER DEFAULT 0, is_shipped INTEGER DEFAULT 0, is_printed_predcheck INTEGER DEFAULT 0, is_delivery INTEGER DEFAULT 0, is_paid INTEGER DEFAULT 0, comment TEXT, client_uuid TEXT, number_guests INTEGER, discount_id INTEGER, discount_base_percent INTEGER, discount_base_sum INTEGER, created_by INTEGER, created_at INTEGER, closed_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql( INSERT INTO `order_new` SELECT  id, uuid, shift_uuid, '' as table_uuid, number, status, source, source_type, is_closed, is_shipped, is_printed_predcheck, is_delivery, is_paid, comment, client_uuid, number_guests, discount_id, discount_base_percent, discount_base_sum, created_by, created_at, closed_at, updated_at, deleted_at FROM `order`;)sql",
    R"sql( DROP TABLE `order`;)sql",
    R"sql( ALTER TABLE `order_new` RENAME TO `order`;)sql",
    R"sql(CREATE TABLE IF NOT EXISTS `table_booking_to_table` (uuid TEXT NOT NULL,table_booking_uuid TEXT,table_uuid TEXT,created_by INTEGER,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql",
};

// IF EXISTS covers the two tables; SQLite has no such form for DROP COLUMN, so the three columns
// must be there.
constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS `table_booking`)sql",
    R"sql(DROP TABLE IF EXISTS `table_booking_to_table`)sql",
    R"sql(ALTER TABLE 'table' DROP COLUMN uuid)sql",
    R"sql(ALTER TABLE 'table' DROP COLUMN hall_uuid)sql",
    R"sql(ALTER TABLE hall DROP COLUMN uuid)sql",
};

} // namespace

QString BookingTableMigration::name() const
{
    return QStringLiteral("BookingTableMigration");
}

// Positions count from 0: first 6 and count 4 cover kUp[6] to kUp[9], and a statement put in ahead
// of them shifts first.
bool BookingTableMigration::up(const QSqlDatabase &db)
{
    // Statements 7 to 10 build `order` anew in order_new; only the new form has table_uuid.
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUp,
                            {.errorPrefix = MigrationSql::kMsgErrorPrefix,
                             .rebuild = {.first = 6, .count = 4, .table = "order", .doneColumn = "table_uuid",
                                         .scratch = "order_new"}});
}

bool BookingTableMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDown);
}
