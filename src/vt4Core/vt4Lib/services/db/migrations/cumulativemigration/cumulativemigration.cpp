/*
 * Builds the whole schema of a new database in one step, and drops it again. The tables written
 * out here and the shared lists of JournalCountSql, ChangeBaseSql, OwnChangeSql and ChangeOrderSql
 * are put end to end at compile time by joined(), which gives kUpAll and kDownAll. up, down and
 * downChecked hand the finished list to MigrationSql and return its result. Columns that smaller
 * steps add to older databases, such as client.total_spent and acquiring.legal_entity_id, stand in
 * the CREATE statements from the start, so a change of the schema has to be made here and in a
 * step for older databases.
 */
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"

#include "services/db/migrations/changebasesql.h"
#include "services/db/migrations/changeordersql.h"
#include "services/db/migrations/journalcountsql.h"
#include "services/db/migrations/migrationsql.h"
#include "services/db/migrations/ownchangesql.h"
#include "shared/logger.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// The same text that name() returns, held a second time as a plain char pointer for the calls to
// MigrationSql. Nothing ties the two together: rename only one of them and the label given to
// MigrationSql no longer matches the name given to callers.
constexpr const char *kLabel = "CumulativeMigration";

// The signature of up, spelled out by hand; a renamed class or a changed parameter has to be
// carried over here. The indexes below it count from 0 in the joined list: 34 is kkt, 35 is
// printer, 36 is acquiring and 38 is scale, while 37, scanner, is not listed. A statement put in
// ahead of one of these moves it on by one, and its number must then move too.
constexpr const char *kCriticalContext = "virtual bool CumulativeMigration::up(const QSqlDatabase&)";
// The device tables report a failure through Qt's critical output.
constexpr int kCriticalIndexes[] = {34, 35, 36, 38};

// There are 65 statements here, indexes 0 to 64. IF NOT EXISTS leaves a table that is already
// there as it stands, even when its columns differ, so a column added here reaches new databases
// only. Most tables have UNIQUE on id or uuid with ON CONFLICT REPLACE: an INSERT with a known key
// deletes the old row and writes a new one. Storing menu id 5 twice leaves one row, and columns
// the second INSERT leaves out get their default or NULL, not the old value. NULL keys never
// conflict, so rows without a key pile up.
constexpr const char *kUp[] = {
    R"sql(CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY,value TEXT NOT NULL,updated_at INTEGER,UNIQUE ("key" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS sync (id INTEGER PRIMARY KEY AUTOINCREMENT,uuid TEXT NOT NULL,entity_uuid TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,is_sync NUMERIC NOT NULL,updated_by INTEGER,updated_at INTEGER))sql",
    R"sql(CREATE TABLE IF NOT EXISTS migrations (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL))sql",
    R"sql(CREATE TABLE IF NOT EXISTS chz_logs (req_id TEXT PRIMARY KEY,req_timestamp TEXT NOT NULL,code TEXT NOT NULL,inst TEXT,version TEXT,is_sync INTEGER NOT NULL))sql",
    R"sql(CREATE TABLE IF NOT EXISTS user_general (id INTEGER,firstname TEXT,lastname TEXT,patronymic TEXT,pin TEXT,role_description TEXT,access TEXT,email TEXT,phone_number TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,is_active BOOLEAN,inn TEXT,tip_code TEXT,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS client (id INTEGER,uuid TEXT NOT NULL,is_active INTEGER NOT NULL,firstname TEXT,lastname TEXT,patronymic TEXT,phone_number TEXT,is_male INTEGER NOT NULL,comment TEXT,bonus_balance INTEGER,total_spent INTEGER,date_birth TEXT,email TEXT,card_number TEXT,discount_id INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS menu_category (id INTEGER,uuid TEXT NOT NULL,parent_id TEXT,name TEXT NOT NULL,image TEXT,icon TEXT,icon_color TEXT,background_color TEXT,sort_position TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS menu (id INTEGER,uuid TEXT NOT NULL,category_id INTEGER,department_id INTEGER,name TEXT NOT NULL,vat TEXT,taxation TEXT,price NUMERIC NOT NULL,min_price NUMERIC,is_bulk BOOLEAN NOT NULL,is_active BOOLEAN NOT NULL,is_free_price BOOLEAN NOT NULL,is_mod BOOLEAN,is_favorite BOOLEAN,is_stopped BOOLEAN,stopped_comment BOOLEAN,sort_position INTEGER NOT NULL,image TEXT,icon TEXT,icon_color TEXT,background_color TEXT,protein NUMERIC,fat NUMERIC,carbohydrate NUMERIC,kilocalories NUMERIC,description TEXT,compound TEXT,allergens TEXT,nomenclature_id INTEGER,favorite_by INTEGER,favorite_at INTEGER,stopped_by INTEGER,stopped_at INTEGER,max_discount_percent REAL,max_expense_bonus_percent REAL,max_replenishment_bonus_percent REAL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER,measurement TEXT,measurement_code TEXT,legal_entity_uuid TEXT,kkt_payment_object_id INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recipe_change (id INTEGER,uuid TEXT,recipe_change_group_id INTEGER,nomenclature_id INTEGER,nomenclature_recipe_id INTEGER,is_active BOOLEAN,is_required BOOLEAN,is_multiple BOOLEAN,max_steps INTEGER,name TEXT,type TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt_item_recipe_change (id INTEGER,uuid TEXT,receipt_item_uuid TEXT,removed_nomenclature_uuid TEXT,removed_nomenclature_recipe_uuid TEXT,is_removed BOOLEAN DEFAULT 0,step_quantity NUMERIC,recipe_change_to_id INTEGER,price INTEGER,base_price INTEGER,discount_amount INTEGER,discount_receipt_amount INTEGER,quantity NUMERIC,total INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recipe_change_to (id INTEGER,recipe_change_id INTEGER,nomenclature_id INTEGER,nomenclature_recipe_id INTEGER,price INTEGER,step_quantity NUMERIC,step_max INTEGER,step_min INTEGER,is_sub_free BOOLEAN,is_active BOOLEAN,by_writeoff BOOLEAN,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recipe_change_to_size (id INTEGER,recipe_change_to_id INTEGER,recipe_size_id INTEGER,price INTEGER,created_by INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recipe_size (id INTEGER,name TEXT,created_by INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS nomenclature (id INTEGER,uuid TEXT,category_id INTEGER,type TEXT,name TEXT,default_quantity_gross INTEGER,default_quantity_net INTEGER,default_quantity INTEGER,default_quantity_writeoff INTEGER,default_cold_percent INTEGER,default_hot_percent INTEGER,protein NUMERIC,fat NUMERIC,carbohydrate NUMERIC,kilocalories NUMERIC,description TEXT,compound TEXT,allergens TEXT,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER,base_price INTEGER,measurement TEXT,measurement_code TEXT,image TEXT,sale_specification TEXT,scale_name TEXT,scale_value INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recipe (id INTEGER,uuid TEXT,nomenclature_id INTEGER,is_default BOOL,name TEXT,recipe_size_id INTEGER,price INTEGER,quantity NUMERIC,is_active BOOL,active_from NUMERIC,active_to NUMERIC,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER,min_quantity_in NUMERIC,quantity_in NUMERIC,step_quantity_in NUMERIC,process_description TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recipe_item (id INTEGER,recipe_id INTEGER,nomenclature_id INTEGER,nomenclature_recipe_id INTEGER,quantity_writeoff NUMERIC,quantity_gross NUMERIC,quantity_net NUMERIC,cold_percent NUMERIC,hot_percent NUMERIC,quantity NUMERIC,can_remove BOOLEAN DEFAULT 0,can_modified BOOL,min_quantity NUMERIC,max_quantity NUMERIC,prepare_description TEXT,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recipe_change_group (id INTEGER,uuid TEXT,name TEXT,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS recipe_change_group_rule (id INTEGER,recipe_change_group_id INTEGER,include_menu_category_id INTEGER,include_menu_id INTEGER,exclude_menu_id INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS department (id INTEGER,name TEXT NOT NULL,color TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS shift (id INTEGER,uuid TEXT PRIMARY KEY,parent_uuid INTEGER,type TEXT NOT NULL,number INTEGER NOT NULL,user_id INTEGER,is_fiscal INTEGER,closed_comment TEXT,closed_amount INTEGER,created_by INTEGER,created_at INTEGER NOT NULL,created_comment TEXT,created_amount INTEGER,updated_at INTEGER,closed_at INTEGERR,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS shift_amount (id INTEGER,uuid TEXT PRIMARY KEY,shift_uuid TEXT,legal_entity_id INTEGER,type TEXT NOT NULL,amount INTEGER NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS shift_transaction (id INTEGER,uuid TEXT PRIMARY KEY,shift_uuid TEXT NOT NULL,type TEXT NOT NULL,finance_category_id INTEGER,is_fiscal INTEGER,legal_entity_id INTEGER,payment_type_id INTEGER,amount INTEGER NOT NULL,comment TEXT,created_by INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER,deleted_at INTEGER,processed_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS finance_category (id INTEGER,parent_id INTEGER,name TEXT NOT NULL,is_active BOOLEAN,allow_replenishment BOOLEAN,allow_expense BOOLEAN,allow_transfer BOOLEAN,allow_in_terminal BOOLEAN,created_at INTEGER NOT NULL,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt_fiscal (id INTEGER,uuid TEXT,receipt_uuid TEXT,receipt_manual_uuid TEXT,type TEXT,kkt_doc_number INTEGER,kkt_doc_sign TEXT,kkt_receipt_number INTEGER,kkt_total INTEGER,kkt_shift_number INTEGER,created_at INTEGER,updated_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt (id INTEGER,uuid TEXT NOT NULL,shift_uuid TEXT NOT NULL,order_uuid TEXT NOT NULL,legal_entity_uuid TEXT,taxation TEXT,type TEXT,is_fiscal INTEGER DEFAULT 0,is_printed INTEGER DEFAULT 0,is_paid INTEGER DEFAULT 0,waiting_correction INTEGER DEFAULT 0,total_amount INTEGER DEFAULT 0,reset_amount INTEGER DEFAULT 0,discount_id INTEGER,discount_amount INTEGER,discount_base_percent INTEGER,discount_base_sum INTEGER,created_by INTEGER,created_at INTEGER,closed_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS `order` (id INTEGER,uuid TEXT NOT NULL,shift_uuid TEXT,table_uuid TEXT,number TEXT,status TEXT DEFAULT 'created',source TEXT DEFAULT 'local',source_type TEXT DEFAULT 'self',is_closed INTEGER DEFAULT 0,is_shipped INTEGER DEFAULT 0,is_printed_predcheck INTEGER DEFAULT 0,is_delivery INTEGER DEFAULT 0,is_paid INTEGER DEFAULT 0,comment TEXT,client_uuid TEXT,number_guests INTEGER,discount_id INTEGER,discount_base_percent INTEGER,discount_base_sum INTEGER,created_by INTEGER,created_at INTEGER,closed_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS order_status (id INTEGER,name TEXT,title TEXT,color TEXT,is_active INTEGER DEFAULT 1,created_at INTEGER,updated_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt_item (id INTEGER,uuid TEXT NOT NULL,receipt_uuid TEXT NOT NULL,return_uuid TEXT,nomenclature_uuid TEXT,menu_id INTEGER,recipe_id INTEGER,menu_price INTEGER DEFAULT 0,price INTEGER DEFAULT 0,recipe_price INTEGER DEFAULT 0,discount_id INTEGER,discount_amount INTEGER,discount_receipt INTEGER,quantity NUMERIC DEFAULT 1,expense_bonus INTEGER,total INTEGER DEFAULT 0,is_recipe_change BOOLEAN,is_writeoff BOOLEAN DEFAULT 0,comment TEXT,replenishment_bonus INTEGER,warehouse_writeoff_reason_uuid TEXT DEFAULT NULL,in_work BOOLEAN DEFAULT 0,status TEXT,markcode TEXT,rr_status TEXT,rr_description TEXT,lmchz_status TEXT,lmchz_description TEXT,oism_status TEXT,oism_description TEXT,egais_status TEXT,egais_description TEXT,tspiot_status TEXT,tspiot_description TEXT,discount_base_percent INTEGER,discount_base_sum INTEGER,created_at INTEGER,created_by INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS hall (id INTEGER,uuid TEXT,name TEXT NOT NULL,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS `table` (id INTEGER,uuid TEXT,hall_uuid TEXT,name TEXT NOT NULL,x NUMERIC NOT NULL,y NUMERIC NOT NULL,width NUMERIC NOT NULL,height NUMERIC NOT NULL,shape TEXT NOT NULL,max_guests INTEGER NOT NULL,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS payment_type (id INTEGER,type TEXT NOT NULL,name TEXT NOT NULL,is_fiscal INTEGER,is_active INTEGER,icon TEXT NOT NULL,image TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt_payment (id INTEGER,uuid TEXT NOT NULL,payment_type_id INTEGER NOT NULL,receipt_uuid TEXT NOT NULL,amount INTEGER,system_uuid TEXT,slip_text TEXT,created_by INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS kkt_task (uuid TEXT PRIMARY KEY,kkt_uuid TEXT NOT NULL,kkt_name TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,answer TEXT DEFAULT '{}',error_code INTEGER,error_message TEXT,is_completed NUMERIC NOT NULL,completed_at INTEGER,created_by INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS barcode (id INTEGER,menu_id INTEGER,nomenclature_id INTEGER,barcode TEXT NOT NULL,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS kkt (uuid TEXT PRIMARY KEY,terminal_user_id INTEGER,type TEXT,name TEXT,data TEXT,configuration_version TEXT,serial_number TEXT,model_name TEXT,ffd_version TEXT,fn_version TEXT,fn_number TEXT,fn_validity_date TEXT,organization_name TEXT,organization_inn TEXT,organization_address TEXT,registration_number TEXT,ofd_name TEXT,taxation_types TEXT,last_success_connection_at INTEGER,not_sent_first_doc_number INTEGER,not_sent_count INTEGER,network_error TEXT,ofd_error TEXT,fn_error TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,legal_entity_id INTEGER,fiscal_user_id INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS printer (uuid TEXT PRIMARY KEY,terminal_user_id INTEGER,type TEXT,name TEXT,data TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS acquiring (uuid TEXT PRIMARY KEY,terminal_user_id INTEGER,name TEXT,type TEXT,data TEXT,payment_type_id INTEGER,legal_entity_id INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS scanner (uuid TEXT PRIMARY KEY,terminal_user_id INTEGER,type TEXT,name TEXT,data TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS scale (uuid TEXT PRIMARY KEY,terminal_user_id INTEGER,protocol TEXT,is_active INTEGER,is_auto_weight INTEGER,name TEXT,data TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS legal_entity (id INTEGER,uuid TEXT PRIMARY KEY,parent_id INTEGER,type TEXT,taxation TEXT,name TEXT,reverse_name TEXT,inn TEXT,kpp TEXT,legal_address TEXT,post_address TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS discount (id INTEGER,type TEXT NOT NULL,name TEXT NOT NULL,percent INTEGER NOT NULL,sum INTEGER NOT NULL,description TEXT,entity TEXT NOT NULL,entity_io_type TEXT NOT NULL,calc_type TEXT NOT NULL,for TEXT,is_active BOOLEAN DEFAULT FALSE,is_default BOOLEAN DEFAULT FALSE,is_steps BOOLEAN DEFAULT FALSE,birthday_bonus INTEGER,birthday_before_days INTEGER,birthday_after_days INTEGER,welcome_bonus INTEGER,bonus_expired_days INTEGER,schedule TEXT,maximum_payment_with_bonus TEXT, is_replenishment_with_expense_bonus BOOLEAN DEFAULT TRUE, created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS discount_step (id INTEGER,discount_id INTEGER NOT NULL,step INTEGER,percent INTEGER,up_amount INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS kkt_payment_object (id INTEGER,system_code TEXT NOT NULL,system_name TEXT NOT NULL,name TEXT,created_at INTEGER,updated_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS tap (id INTEGER,name TEXT NOT NULL,created_by INTEGER,created_at TEXT,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS keg (id INTEGER,uuid TEXT NOT NULL,menu_id INTEGER,nomenclature_id INTEGER,quantity INTEGER,used_quantity INTEGER,tap_id INTEGER,markcode TEXT,rr_status TEXT,rr_description TEXT,produced_at INTEGER,opened_at INTEGER,expired_at INTEGER,rotted_at INTEGER,created_by INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS keg_action (id INTEGER,uuid TEXT NOT NULL,keg_uuid TEXT NOT NULL,quantity INTEGER,type TEXT NOT NULL,receipt_item_uuid TEXT,tap_id INTEGER,created_by INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS docs_in_box_marking (id TEXT PRIMARY KEY,name TEXT,gtin TEXT,UNIQUE ("id" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS docs_in_box (uuid TEXT PRIMARY KEY,operation TEXT,receipt_uuid TEXT,body TEXT,legal_entity_id INTEGER,nomenclature_id INTEGER,dxbx_item_uuid TEXT,receipt_item_uuid TEXT,receipt_identity_uuid TEXT,is_send BOOLEAN,answer TEXT,status TEXT,created_at TEXT,updated_at TEXT,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS order_delivery (id INTEGER,uuid TEXT,order_uuid TEXT,arrivement_date INTEGER,change INTEGER,additional_phone_numbers TEXT,client_name TEXT,phone_number TEXT,pickup_code TEXT,real_phone_number TEXT,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS order_screen_app (uuid TEXT PRIMARY KEY,name TEXT,data TEXT,terminal_user_id INTEGER,created_by INTEGER,created_at INTEGER,updated_at INTEGER, deleted_at INTEGER,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS `promo_image` (uuid TEXT PRIMARY KEY,name TEXT,is_active INTEGER NOT NULL DEFAULT 1,image TEXT NOT NULL,is_order_screen INTEGER DEFAULT 1,is_queue INTEGER DEFAULT 1,start_at TEXT,end_at TEXT,schedule TEXT,timeout INTEGER, created_by TEXT,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql( CREATE TABLE IF NOT EXISTS warehouse ( id INTEGER, uuid TEXT, point_id INTEGER, is_active BOOLEAN, name TEXT, address TEXT, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS warehouse_remaining ( id INTEGER, warehouse_id INTEGER, nomenclature_id INTEGER, recipe_id INTEGER, quantity NUMERIC, price NUMERIC, amount NUMERIC, critical_quantity NUMERIC, reserved_quantity NUMERIC, created_at INTEGER, updated_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS warehouse_writeoff_reason ( id INTEGER, uuid TEXT, name TEXT, for_writeoff BOOLEAN DEFAULT 1, for_receipt_item BOOLEAN DEFAULT 0, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS http_sync ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL, updated_by INTEGER, updated_at INTEGER );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS nomenclature_category ( id INTEGER, uuid TEXT, parent_id TEXT, name TEXT, image TEXT, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS nomenclature_packaging ( id INTEGER, nomenclature_id INTEGER, name TEXT, multiplier NUMERIC, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("id" ASC) ON CONFLICT REPLACE );)sql",
    R"sql( CREATE TABLE IF NOT EXISTS supplier ( id INTEGER, uuid TEXT, name TEXT, balance NUMERIC, phone TEXT, inn TEXT, kpp TEXT, parent_id INTEGER, type TEXT, reverse_name TEXT, email TEXT, firstname TEXT, lastname TEXT, patronymic TEXT, legal_address TEXT, post_address TEXT, created_by INTEGER, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER, UNIQUE ("uuid" ASC) ON CONFLICT REPLACE );)sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt_manual_item (id INTEGER,uuid TEXT,receipt_manual_uuid TEXT,nomenclature_uuid TEXT,name TEXT,price INTEGER,quantity INTEGER,total INTEGER,vat TEXT,created_by INTEGER,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt_manual (id INTEGER,uuid TEXT,shift_uuid TEXT,legal_entity_uuid TEXT,invoice_uuid TEXT,type TEXT,taxation TEXT,correction_type TEXT,correction_base_date TEXT,correction_base_number INTEGER,cash INTEGER,cashless INTEGER,other INTEGER,credit INTEGER,prepay INTEGER,total INTEGER,created_by INTEGER,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS `table_booking` (uuid TEXT NOT NULL,order_uuid TEXT,number_guests INTEGER,start_at TEXT,end_at TEXT,min_order_amount INTEGER,phone_number TEXT,name TEXT,comment TEXT,created_by INTEGER,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS `table_booking_to_table` (uuid TEXT NOT NULL,table_booking_uuid TEXT,table_uuid TEXT,created_by INTEGER,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT,UNIQUE ("uuid" ASC) ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS receipt_item_status_at (id INTEGER, uuid TEXT,receipt_item_uuid TEXT, preparing_at INTEGER,ready_at INTEGER,created_by INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER, UNIQUE ("uuid") ON CONFLICT REPLACE))sql",
    R"sql(CREATE TABLE IF NOT EXISTS flow_commands_hash ( id INTEGER PRIMARY KEY AUTOINCREMENT, flow_name TEXT NOT NULL, command_name TEXT NOT NULL, entity_uuid TEXT NOT NULL, flow_args TEXT NOT NULL, is_finished BOOLEAN DEFAULT FALSE, error_message TEXT,  error_description TEXT))sql",
    R"sql(CREATE TABLE IF NOT EXISTS partial_record (table_name TEXT NOT NULL, uuid TEXT NOT NULL, fields TEXT NOT NULL, PRIMARY KEY (table_name, uuid)))sql",
};

// Drops the 65 tables of kUp and two more names, changes and receipt_status, which kUp does not
// create: 67 statements in all. With IF EXISTS a missing table is no error, so the list suits a
// database that holds only some of the tables. Their order is free, since no table in kUp declares
// a foreign key. A table added to kUp needs its DROP here; otherwise it outlives the way back, and
// the next up, with its IF NOT EXISTS, keeps the old form and the old rows.
constexpr const char *kDown[] = {
    R"sql(DROP TABLE IF EXISTS config)sql",
    R"sql(DROP TABLE IF EXISTS user_general)sql",
    R"sql(DROP TABLE IF EXISTS client)sql",
    R"sql(DROP TABLE IF EXISTS menu)sql",
    R"sql(DROP TABLE IF EXISTS menu_category)sql",
    R"sql(DROP TABLE IF EXISTS migrations)sql",
    R"sql(DROP TABLE IF EXISTS changes)sql",
    R"sql(DROP TABLE IF EXISTS receipt)sql",
    R"sql(DROP TABLE IF EXISTS hall)sql",
    R"sql(DROP TABLE IF EXISTS `table`)sql",
    R"sql(DROP TABLE IF EXISTS receipt_item)sql",
    R"sql(DROP TABLE IF EXISTS receipt_status)sql",
    R"sql(DROP TABLE IF EXISTS receipt_payment)sql",
    R"sql(DROP TABLE IF EXISTS payment_type)sql",
    R"sql(DROP TABLE IF EXISTS sync)sql",
    R"sql(DROP TABLE IF EXISTS kkt_task)sql",
    R"sql(DROP TABLE IF EXISTS kkt)sql",
    R"sql(DROP TABLE IF EXISTS printer)sql",
    R"sql(DROP TABLE IF EXISTS acquiring)sql",
    R"sql(DROP TABLE IF EXISTS scale)sql",
    R"sql(DROP TABLE IF EXISTS scanner)sql",
    R"sql(DROP TABLE IF EXISTS barcode)sql",
    R"sql(DROP TABLE IF EXISTS shift)sql",
    R"sql(DROP TABLE IF EXISTS shift_amount)sql",
    R"sql(DROP TABLE IF EXISTS department)sql",
    R"sql(DROP TABLE IF EXISTS finance_category)sql",
    R"sql(DROP TABLE IF EXISTS shift_transaction)sql",
    R"sql(DROP TABLE IF EXISTS `order`)sql",
    R"sql(DROP TABLE IF EXISTS legal_entity)sql",
    R"sql(DROP TABLE IF EXISTS chz_logs)sql",
    R"sql(DROP TABLE IF EXISTS discount)sql",
    R"sql(DROP TABLE IF EXISTS discount_step)sql",
    R"sql(DROP TABLE IF EXISTS order_status)sql",
    R"sql(DROP TABLE IF EXISTS receipt_fiscal)sql",
    R"sql(DROP TABLE IF EXISTS kkt_payment_object)sql",
    R"sql(DROP TABLE IF EXISTS nomenclature)sql",
    R"sql(DROP TABLE IF EXISTS receipt_item_recipe_change)sql",
    R"sql(DROP TABLE IF EXISTS recipe_change)sql",
    R"sql(DROP TABLE IF EXISTS recipe_change_group)sql",
    R"sql(DROP TABLE IF EXISTS recipe_item)sql",
    R"sql(DROP TABLE IF EXISTS recipe)sql",
    R"sql(DROP TABLE IF EXISTS recipe_change_group_rule)sql",
    R"sql(DROP TABLE IF EXISTS recipe_size)sql",
    R"sql(DROP TABLE IF EXISTS recipe_change_to_size)sql",
    R"sql(DROP TABLE IF EXISTS recipe_change_to)sql",
    R"sql(DROP TABLE IF EXISTS tap)sql",
    R"sql(DROP TABLE IF EXISTS keg)sql",
    R"sql(DROP TABLE IF EXISTS keg_action)sql",
    R"sql(DROP TABLE IF EXISTS docs_in_box_marking)sql",
    R"sql(DROP TABLE IF EXISTS docs_in_box)sql",
    R"sql(DROP TABLE IF EXISTS order_delivery)sql",
    R"sql(DROP TABLE IF EXISTS order_screen_app)sql",
    R"sql(DROP TABLE IF EXISTS `promo_image`)sql",
    R"sql(DROP TABLE IF EXISTS warehouse)sql",
    R"sql(DROP TABLE IF EXISTS warehouse_remaining)sql",
    R"sql(DROP TABLE IF EXISTS warehouse_writeoff_reason)sql",
    R"sql(DROP TABLE IF EXISTS nomenclature_category)sql",
    R"sql(DROP TABLE IF EXISTS nomenclature_packaging)sql",
    R"sql(DROP TABLE IF EXISTS supplier)sql",
    R"sql(DROP TABLE IF EXISTS http_sync)sql",
    R"sql(DROP TABLE IF EXISTS receipt_manual_item)sql",
    R"sql(DROP TABLE IF EXISTS receipt_manual)sql",
    R"sql(DROP TABLE IF EXISTS table_booking)sql",
    R"sql(DROP TABLE IF EXISTS `table_booking_to_table`)sql",
    R"sql(DROP TABLE IF EXISTS receipt_item_status_at)sql",
    R"sql(DROP TABLE IF EXISTS flow_commands_hash)sql",
    R"sql(DROP TABLE IF EXISTS partial_record)sql",
};

// The schema as written above, then the journal's count of unsent rows over its tables, the
// bases of the records' latest changes, with which of them this terminal made, and the indexes
// of the unsent journal rows.
template <std::size_t... N>
constexpr std::array<const char *, (N + ...)> joined(const char *const (&...parts)[N])
{
    // The length is the sum of the parts' lengths, read from their array types, so it follows by
    // itself when a statement is added to a list. The braces start each slot at null, and the
    // copies below fill all of them, because the lengths add up to exactly this size. Only
    // pointers are copied. They point to string literals, which last as long as the program, so
    // the result owns nothing. At least one part is needed: a fold over + has no value for an
    // empty pack and does not compile.
    std::array<const char *, (N + ...)> all{};
    // The first free slot of the result. The fold over the comma operator takes the parts strictly
    // from left to right; each turn copies one part to this offset and then moves the offset on by
    // that part's length. With kUp as the first part, its 65 pointers fill slots 0 to 64 and at
    // becomes 65, where the next part begins. The copy has to come before the addition: the other
    // way round the first part would start at slot 65 and the last one would run past the end.
    std::size_t at = 0;
    ((std::copy(std::begin(parts), std::end(parts), all.begin() + at), at += N), ...);
    // By now at equals the size of the array. Both uses below are constexpr variables, so the
    // compiler runs this function itself, and a copy past the end would stop the build instead of
    // writing over memory at run time.
    return all;
}

// The order of the parts matters. ChangeOrderSql::kUp adds a column to change_base and one to
// change_base_since, so it comes after ChangeBaseSql::kUp, which creates the first, and the second
// has to exist by then as well; SQLite cannot alter a table that is not there. kUp stays in front
// because kCriticalIndexes counts from the start of this list: with a single statement ahead of
// it, index 34 would mean barcode instead of kkt. The last statement fills an unset place with 16
// lower-case hex digits made from 8 random bytes, so the value differs from database to database.
constexpr auto kUpAll =
    joined(kUp, JournalCountSql::kUp, ChangeBaseSql::kUp, OwnChangeSql::kUp, JournalCountSql::kUnsentIndexUp,
           ChangeOrderSql::kUp);
// ChangeOrderSql::kDown drops the columns versions and place, so it stands ahead of
// ChangeBaseSql::kDown, which drops change_base itself; the other way round the ALTER would find
// no table. kDown goes first, and SQLite removes a table's indexes and triggers along with the
// table, so the parts after it have to cope with sync, http_sync and the other tables being gone.
// A part added to kUpAll needs its counterpart here, placed ahead of the drop of any table it
// alters.
constexpr auto kDownAll = joined(kDown, JournalCountSql::kDown, JournalCountSql::kUnsentIndexDown, ChangeOrderSql::kDown,
                                 OwnChangeSql::kDown, ChangeBaseSql::kDown);

} // namespace

// The answer is a constant that reads neither a member nor the database, so it can be asked for
// before up has created the first table and after down has dropped the last one.
QString CumulativeMigration::name() const
{
    // QStringLiteral lays out the string's data at compile time and accepts nothing but a literal,
    // which is why kLabel cannot stand here in place of the repeated text.
    return QStringLiteral("CumulativeMigration");
}

// A table that already exists is passed over, but the ADD COLUMN statements at the tail of the
// list have no such form: SQLite refuses a column that is already there. A second run on the same
// database therefore meets errors from ChangeOrderSql's two ALTER statements, and what becomes of
// them rests with MigrationSql. The UPDATE after them touches only rows whose place is NULL, so a
// place once given is kept. The returned bool is MigrationSql's own, passed on unchanged.
bool CumulativeMigration::up(const QSqlDatabase &db)
{
    // __FILE__ expands where it is written, so the name of this source file goes along; inside
    // MigrationSql it would name that file instead. The options set only the two critical fields,
    // and the others keep their defaults. Designated initialisers must follow the order in which
    // the struct declares its fields, so criticalIndexes has to stay ahead of criticalContext. No
    // rebuild is described, unlike in BookingTableMigration, because this list creates its tables
    // in their final form and copies no rows from an older one.
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), kUpAll,
                            {.criticalIndexes = kCriticalIndexes, .criticalContext = kCriticalContext});
}

// Takes away the whole schema with the rows in it, not just the latest change: receipts, shifts,
// the settings in config, and the sync and http_sync journals whether or not their rows have
// is_sync set. The migrations table goes as well, together with the names stored in it. The list
// makes no copy of anything first, so a later up brings back the tables but not their contents.
bool CumulativeMigration::down(const QSqlDatabase &db)
{
    // The list must be kDownAll and not kDown: kDown does not name change_base, so that table
    // would stay behind with its versions column, and the next up would try to add the column
    // again. No critical indexes are passed, since they number the statements of the way up; here
    // index 34 is the drop of kkt_payment_object, and kkt sits at 16.
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), kDownAll);
}

// Runs the same drops in the same order as down, but through another entry of MigrationSql.
// IMigration declares only name, up and down, so code that holds this step as an IMigration cannot
// reach this method and needs the CumulativeMigration type itself. Choosing between the two ways
// back changes how MigrationSql treats the list, not which tables the list names, so the loss of
// data described for down applies here too.
bool CumulativeMigration::downChecked(const QSqlDatabase &db)
{
    // Both ways back read the one kDownAll, so a part added there reaches both; a list of its own
    // here could leave other tables behind than down does.
    return MigrationSql::downChecked(db, kLabel, extractFileName(__FILE__), kDownAll);
}
