/*
 * Supplies SQL text as data: a map from step number to the statements of that step, in the order
 * they have to run. Nothing is executed here; a caller takes the lists it needs, in rising step
 * order, and runs them on a database of its own. The statements mostly add columns and create
 * tables, while a few steps rebuild a table by copying, dropping and renaming. Several end by
 * setting last_update in config to 0. Later steps build on earlier ones, so a list makes sense
 * only on a database that has had the steps before it.
 */
#pragma once

#include <QMap>
#include <QStringList>

// The statements of schema steps 2 to 36 as text, written out here on purpose instead of taken
// from the step classes: databases that earlier program versions left half-migrated are built
// from them, so a statement mistyped alike in a step class and in the current schema shows up.
namespace StepStatements {

// Order inside a list matters as much as the order of steps. Step 10 creates sync_rename, copies
// the rows of sync into it, drops sync and renames the copy; dropping before copying would lose
// the rows. Step 34 does the same with order through order_new. To build a half-migrated database,
// a caller can stop between two steps or between two statements of one list. Step 1 is not in the
// map, so looking it up with value() gives an empty list, as does any number above 36.
inline const QMap<int, QStringList> &up()
{
    // SQLite keeps the text of CREATE TABLE in sqlite_master, so odd spaces and quotes here can
    // show in a dump of the schema; do not tidy them. CREATE TABLE IF NOT EXISTS can be run twice,
    // but a repeated ADD COLUMN fails on the duplicate name. The INSERT of step 34 names no target
    // columns and fills order_new by position, so its 24 values must stay in the order of that
    // table's 24 columns. It reads source from step 8 and discount_id from step 29, which must
    // therefore have run.
    static const QMap<int, QStringList> statements = {
        {2,
         {
             QStringLiteral(R"sql( ALTER TABLE acquiring  ADD COLUMN legal_entity_id INTEGER;)sql"),
         }},
        {3,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS docs_in_box (uuid TEXT PRIMARY KEY,operation TEXT,receipt_uuid TEXT,body TEXT,legal_entity_id INTEGER,nomenclature_id INTEGER,dxbx_item_uuid TEXT,receipt_item_uuid TEXT,receipt_identity_uuid TEXT,is_send BOOLEAN,answer TEXT,status TEXT,created_at TEXT,updated_at TEXT,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
             QStringLiteral(R"sql( ALTER TABLE receipt_item ADD COLUMN egais_status TEXT; )sql"),
             QStringLiteral(R"sql( ALTER TABLE receipt_item ADD COLUMN egais_description TEXT;)sql"),
         }},
        {4,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS mqtt_sync (uuid TEXT NOT NULL,entity_uuid TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,is_sync NUMERIC NOT NULL))sql"),
         }},
        {5,
         {
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN is_favorite BOOLEAN;)sql"),
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN is_stopped BOOLEAN;)sql"),
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN stopped_comment BOOLEAN;)sql"),
         }},
        {6,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS docs_in_box_marking (id TEXT PRIMARY KEY,name TEXT,gtin TEXT,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql"),
         }},
        {7,
         {
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN favorite_by INTEGER;)sql"),
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN favorite_at INTEGER;)sql"),
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN stopped_by INTEGER;)sql"),
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN stopped_at INTEGER;)sql"),
         }},
        {8,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS order_delivery (id INTEGER,uuid TEXT,order_uuid TEXT,arrivement_date INTEGER,change INTEGER,additional_phone_numbers TEXT,client_name TEXT,phone_number TEXT,pickup_code TEXT,real_phone_number TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
             QStringLiteral(R"sql(ALTER TABLE `order` ADD COLUMN source TEXT DEFAULT 'local';)sql"),
             QStringLiteral(R"sql(ALTER TABLE `order` ADD COLUMN source_type TEXT DEFAULT 'self';)sql"),
         }},
        {9,
         {
             QStringLiteral(R"sql(ALTER TABLE shift_transaction ADD COLUMN payment_type_id INTEGER;)sql"),
         }},
        {10,
         {
             QStringLiteral(R"sql( CREATE TABLE IF NOT EXISTS sync_rename ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL, updated_by INTEGER, updated_at INTEGER );)sql"),
             QStringLiteral(R"sql( INSERT INTO sync_rename (uuid, entity_uuid, name, body, is_sync) SELECT uuid, entity_uuid, name, body, is_sync FROM sync; )sql"),
             QStringLiteral(R"sql( DROP TABLE sync;)sql"),
             QStringLiteral(R"sql( ALTER TABLE sync_rename RENAME TO sync; )sql"),
         }},
        {11,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS order_screen_app (uuid TEXT PRIMARY KEY,name TEXT,data TEXT,terminal_user_id INTEGER,created_by INTEGER,created_at INTEGER,updated_at INTEGER, deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
         }},
        {12,
         {
             QStringLiteral(R"sql(ALTER TABLE receipt_item ADD COLUMN is_writeoff BOOLEAN DEFAULT 0;)sql"),
         }},
        {13,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS `promo_image` (uuid TEXT PRIMARY KEY,name TEXT,is_active INTEGER NOT NULL DEFAULT 1,image TEXT NOT NULL,is_order_screen INTEGER DEFAULT 1,is_queue INTEGER DEFAULT 1,start_at TEXT,end_at TEXT,schedule TEXT,timeout INTEGER, created_by TEXT,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
         }},
        {14,
         {
             QStringLiteral(R"sql(ALTER TABLE `receipt_item_recipe_change` ADD COLUMN removed_nomenclature_uuid TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `receipt_item_recipe_change` ADD COLUMN removed_nomenclature_recipe_uuid TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `receipt_item_recipe_change` ADD COLUMN is_removed BOOLEAN DEFAULT 0;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `receipt_item_recipe_change` ADD COLUMN step_quantity NUMERIC;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `recipe_item` ADD COLUMN can_remove BOOLEAN DEFAULT 0;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `recipe_item` ADD COLUMN nomenclature_recipe_id INTEGER;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `recipe_change` ADD COLUMN max_steps INTEGER;)sql"),
         }},
        {15,
         {
             QStringLiteral(R"sql(ALTER TABLE receipt_item ADD COLUMN nomenclature_uuid TEXT;)sql"),
         }},
        {16,
         {
             QStringLiteral(R"sql(ALTER TABLE kkt_task ADD COLUMN kkt_uuid TEXT NOT NULL)sql"),
             QStringLiteral(R"sql(ALTER TABLE kkt_task ADD COLUMN completed_at INTEGER)sql"),
             QStringLiteral(R"sql(ALTER TABLE kkt_task ADD COLUMN created_by INTEGER)sql"),
             QStringLiteral(R"sql(ALTER TABLE kkt_task ADD COLUMN created_at INTEGER NOT NULL)sql"),
             QStringLiteral(R"sql(ALTER TABLE kkt_task ADD COLUMN updated_at INTEGER)sql"),
             QStringLiteral(R"sql(ALTER TABLE kkt_task DROP COLUMN kkt_fiskalnumber)sql"),
             QStringLiteral(R"sql(ALTER TABLE kkt_task DROP COLUMN timestamp)sql"),
         }},
        {17,
         {
             QStringLiteral(R"sql(ALTER TABLE client ADD COLUMN total_spent INTEGER;)sql"),
         }},
        {18,
         {
             QStringLiteral(R"sql(ALTER TABLE kkt ADD COLUMN fiscal_user_id INTEGER)sql"),
         }},
        {19,
         {
             QStringLiteral(R"sql( CREATE TABLE IF NOT EXISTS warehouse ( id INTEGER, uuid TEXT, point_id INTEGER, is_active BOOLEAN, name TEXT, address TEXT, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql"),
             QStringLiteral(R"sql( CREATE TABLE IF NOT EXISTS warehouse_remaining ( id INTEGER, warehouse_id INTEGER, nomenclature_id INTEGER, recipe_id INTEGER, quantity NUMERIC, price NUMERIC, amount NUMERIC, critical_quantity NUMERIC, reserved_quantity NUMERIC, created_at INTEGER, updated_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql"),
             QStringLiteral(R"sql( CREATE TABLE IF NOT EXISTS warehouse_writeoff_reason ( id INTEGER, name INTEGER, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql"),
             QStringLiteral(R"sql( CREATE TABLE IF NOT EXISTS http_sync ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL, updated_by INTEGER, updated_at INTEGER );)sql"),
             QStringLiteral(R"sql( CREATE TABLE IF NOT EXISTS nomenclature_category ( id INTEGER, uuid TEXT, parent_id TEXT, name TEXT, image TEXT, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql"),
             QStringLiteral(R"sql( CREATE TABLE IF NOT EXISTS nomenclature_packaging ( id INTEGER, nomenclature_id INTEGER, name TEXT, multiplier NUMERIC, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql"),
             QStringLiteral(R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql"),
             QStringLiteral(R"sql(ALTER TABLE nomenclature ADD COLUMN base_price INTEGER;)sql"),
         }},
        {20,
         {
             QStringLiteral(R"sql(DROP TABLE IF EXISTS barcode)sql"),
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS barcode (id INTEGER,menu_id INTEGER,nomenclature_id INTEGER,barcode TEXT NOT NULL,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql"),
             QStringLiteral(R"sql( UPDATE config SET value = 0 WHERE key = 'last_update')sql"),
         }},
        {21,
         {
             QStringLiteral(R"sql( CREATE TABLE IF NOT EXISTS supplier ( id INTEGER, uuid TEXT, name TEXT, balance NUMERIC, phone TEXT, inn TEXT, kpp TEXT, parent_id INTEGER, type TEXT, reverse_name TEXT, email TEXT, firstname TEXT, lastname TEXT, patronymic TEXT, legal_address TEXT, post_address TEXT, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql"),
             QStringLiteral(R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql"),
         }},
        {22,
         {
             QStringLiteral(R"sql( ALTER TABLE menu_category  ADD COLUMN sort_position INTEGER;)sql"),
         }},
        {23,
         {
             QStringLiteral(R"sql( ALTER TABLE discount  ADD COLUMN birthday_bonus INTEGER;)sql"),
             QStringLiteral(R"sql( ALTER TABLE discount  ADD COLUMN birthday_before_days INTEGER;)sql"),
             QStringLiteral(R"sql( ALTER TABLE discount  ADD COLUMN birthday_after_days INTEGER;)sql"),
             QStringLiteral(R"sql( ALTER TABLE discount  ADD COLUMN welcome_bonus INTEGER;)sql"),
             QStringLiteral(R"sql( ALTER TABLE discount  ADD COLUMN maximum_payment_with_bonus INTEGER;)sql"),
             QStringLiteral(R"sql( ALTER TABLE discount  ADD COLUMN bonus_expired_days INTEGER;)sql"),
         }},
        {24,
         {
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN background_color TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN max_discount_percent REAL;)sql"),
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN max_expense_bonus_percent REAL;)sql"),
             QStringLiteral(R"sql(ALTER TABLE menu ADD COLUMN max_replenishment_bonus_percent REAL;)sql"),
         }},
        {25,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS receipt_manual_item (id INTEGER,uuid TEXT,receipt_manual_uuid TEXT,nomenclature_uuid TEXT,name TEXT,price INTEGER,quantity INTEGER,total INTEGER,vat TEXT,created_by INTEGER,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS receipt_manual (id INTEGER,uuid TEXT,shift_uuid TEXT,legal_entity_uuid TEXT,invoice_uuid TEXT,type TEXT,taxation TEXT,correction_type TEXT,correction_base_date TEXT,correction_base_number INTEGER,cash INTEGER,cashless INTEGER,other INTEGER,credit INTEGER,prepay INTEGER,total INTEGER,created_by INTEGER,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
             QStringLiteral(R"sql(ALTER TABLE `receipt_payment` ADD COLUMN slip_text TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `receipt_fiscal` ADD COLUMN receipt_manual_uuid TEXT;)sql"),
             QStringLiteral(R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql"),
         }},
        {26,
         {
             QStringLiteral(R"sql(ALTER TABLE `menu` ADD COLUMN legal_entity_uuid TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `menu` DROP COLUMN legal_entity_id;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `receipt` ADD COLUMN legal_entity_uuid TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `receipt` DROP COLUMN legal_entity_id;)sql"),
             QStringLiteral(R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql"),
         }},
        {27,
         {
             QStringLiteral(R"sql(ALTER TABLE nomenclature ADD COLUMN scale_name TEXT)sql"),
             QStringLiteral(R"sql(ALTER TABLE nomenclature ADD COLUMN scale_value INTEGER)sql"),
         }},
        {28,
         {
             QStringLiteral(R"sql(ALTER TABLE receipt_item ADD COLUMN tspiot_status TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE receipt_item ADD COLUMN tspiot_description TEXT;)sql"),
         }},
        {29,
         {
             QStringLiteral(R"sql(ALTER TABLE `order` ADD COLUMN discount_id INTEGER;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `order` ADD COLUMN discount_base_percent INTEGER;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `order` ADD COLUMN discount_base_sum INTEGER;)sql"),
             QStringLiteral(R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql"),
         }},
        {30,
         {
             QStringLiteral(R"sql(ALTER TABLE warehouse_writeoff_reason ADD COLUMN uuid TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE warehouse_writeoff_reason ADD COLUMN for_writeoff BOOLEAN DEFAULT 1;)sql"),
             QStringLiteral(R"sql(ALTER TABLE warehouse_writeoff_reason ADD COLUMN for_receipt_item BOOLEAN DEFAULT 0;)sql"),
             QStringLiteral(R"sql(ALTER TABLE receipt_item ADD COLUMN warehouse_writeoff_reason_uuid TEXT DEFAULT NULL;)sql"),
             QStringLiteral(R"sql(ALTER TABLE receipt_item DROP COLUMN deleted_reason;)sql"),
             QStringLiteral(R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql"),
         }},
        {31,
         {
             QStringLiteral(R"sql(ALTER TABLE `discount` ADD COLUMN is_replenishment_with_expense_bonus BOOLEAN DEFAULT TRUE)sql"),
         }},
        {32,
         {
             QStringLiteral(R"sql(ALTER TABLE department ADD COLUMN color TEXT;)sql"),
         }},
        {33,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS receipt_item_status_at (id INTEGER, uuid TEXT,receipt_item_uuid TEXT, preparing_at INTEGER,ready_at INTEGER,created_by INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER, UNIQUE ("uuid") ON CONFLICT REPLACE))sql"),
         }},
        {34,
         {
             QStringLiteral(R"sql( ALTER TABLE 'table'  ADD COLUMN uuid TEXT;)sql"),
             QStringLiteral(R"sql( ALTER TABLE 'table'  ADD COLUMN hall_uuid TEXT;)sql"),
             QStringLiteral(R"sql( ALTER TABLE hall  ADD COLUMN uuid TEXT;)sql"),
             QStringLiteral(R"sql(ALTER TABLE `table` DROP COLUMN hall_id;)sql"),
             QStringLiteral(R"sql( ALTER TABLE discount  ADD COLUMN schedule TEXT;)sql"),
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS `table_booking` (uuid TEXT NOT NULL,order_uuid TEXT,number_guests INTEGER,start_at TEXT,end_at TEXT,min_order_amount INTEGER,phone_number TEXT,name TEXT,comment TEXT,created_by INTEGER,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS `order_new` ( id INTEGER, uuid TEXT NOT NULL, shift_uuid TEXT, table_uuid TEXT, number TEXT, status TEXT DEFAULT 'created', source TEXT DEFAULT 'local', source_type TEXT DEFAULT 'self', is_closed INTEGER DEFAULT 0, is_shipped INTEGER DEFAULT 0, is_printed_predcheck INTEGER DEFAULT 0, is_delivery INTEGER DEFAULT 0, is_paid INTEGER DEFAULT 0, comment TEXT, client_uuid TEXT, number_guests INTEGER, discount_id INTEGER, discount_base_percent INTEGER, discount_base_sum INTEGER, created_by INTEGER, created_at INTEGER, closed_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
             QStringLiteral(R"sql( INSERT INTO `order_new` SELECT  id, uuid, shift_uuid, '' as table_uuid, number, status, source, source_type, is_closed, is_shipped, is_printed_predcheck, is_delivery, is_paid, comment, client_uuid, number_guests, discount_id, discount_base_percent, discount_base_sum, created_by, created_at, closed_at, updated_at, deleted_at FROM `order`;)sql"),
             QStringLiteral(R"sql( DROP TABLE `order`;)sql"),
             QStringLiteral(R"sql( ALTER TABLE `order_new` RENAME TO `order`;)sql"),
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS `table_booking_to_table` (uuid TEXT NOT NULL,table_booking_uuid TEXT,table_uuid TEXT,created_by INTEGER,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql"),
             QStringLiteral(R"sql(UPDATE config SET value = 0 WHERE key = 'last_update')sql"),
         }},
        {35,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS flow_commands_hash ( id INTEGER PRIMARY KEY AUTOINCREMENT, flow_name TEXT NOT NULL, command_name TEXT NOT NULL, entity_uuid TEXT NOT NULL, flow_args TEXT NOT NULL, is_finished BOOLEAN DEFAULT FALSE,  error_message TEXT, error_description TEXT))sql"),
         }},
        {36,
         {
             QStringLiteral(R"sql(CREATE TABLE IF NOT EXISTS partial_record (table_name TEXT NOT NULL, uuid TEXT NOT NULL, fields TEXT NOT NULL, PRIMARY KEY (table_name, uuid)))sql"),
         }},
    };
    // The map is built on the first call and lives until the program ends, so callers may keep the
    // reference but cannot change the map. Iterating over it gives the steps in rising order, 2
    // first and 36 last, wherever an entry stands in the list above. If a number were entered
    // twice, the later entry would silently replace the earlier one, so a new step needs a number
    // of its own.
    return statements;
}

} // namespace StepStatements
