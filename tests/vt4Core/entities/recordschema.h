/*
 * Hands out the CREATE TABLE text for a table by its name, from one constant map that both
 * functions read. Nothing is executed here: a test passes the text to its own database and must do
 * so before it inserts or selects records. What happens to a duplicate key is decided by these
 * texts, so tests about replaced or refused rows depend on them as much as on the record classes.
 * The column order matters to a reader as well, as the row texts expected for ChzLog and Tap list
 * their values in the order of chz_logs and tap.
 */
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Table definitions of the point database that the record tests write to, as the schema
// creates them (UNIQUE ... ON CONFLICT REPLACE keys included).
inline QString recordTableDdl(const QString &table)
{
    // Built once, on the first call, and shared by every file that includes this header, because
    // the function is inline. Keys are bare names: `order` needs its backticks inside the SQL,
    // being a keyword, but is looked up as "order". Most tables replace on a repeated uuid, while
    // menu and tap do so on id: inserting tap 3 twice leaves one row, the later one. chz_logs has
    // a plain primary key, so a repeated req_id is an error, and sync numbers its rows itself and
    // accepts a repeated uuid. A DEFAULT applies just to columns an INSERT leaves out; an explicit
    // NULL stays NULL.
    static const QHash<QString, QString> ddl{
        {QStringLiteral("order"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS `order` (id INTEGER,uuid TEXT NOT NULL,shift_uuid TEXT,table_uuid TEXT,number TEXT,status TEXT DEFAULT 'created',source TEXT DEFAULT 'local',source_type TEXT DEFAULT 'self',is_closed INTEGER DEFAULT 0,is_shipped INTEGER DEFAULT 0,is_printed_predcheck INTEGER DEFAULT 0,is_delivery INTEGER DEFAULT 0,is_paid INTEGER DEFAULT 0,comment TEXT,client_uuid TEXT,number_guests INTEGER,discount_id INTEGER,discount_base_percent INTEGER,discount_base_sum INTEGER,created_by INTEGER,created_at INTEGER,closed_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("receipt"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS receipt (id INTEGER,uuid TEXT NOT NULL,shift_uuid TEXT NOT NULL,order_uuid TEXT NOT NULL,legal_entity_uuid TEXT,taxation TEXT,type TEXT,is_fiscal INTEGER DEFAULT 0,is_printed INTEGER DEFAULT 0,is_paid INTEGER DEFAULT 0,waiting_correction INTEGER DEFAULT 0,total_amount INTEGER DEFAULT 0,reset_amount INTEGER DEFAULT 0,discount_id INTEGER,discount_amount INTEGER,discount_base_percent INTEGER,discount_base_sum INTEGER,created_by INTEGER,created_at INTEGER,closed_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("receipt_item"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_item (id INTEGER,uuid TEXT NOT NULL,receipt_uuid TEXT NOT NULL,return_uuid TEXT,nomenclature_uuid TEXT,menu_id INTEGER,recipe_id INTEGER,menu_price INTEGER DEFAULT 0,price INTEGER DEFAULT 0,recipe_price INTEGER DEFAULT 0,discount_id INTEGER,discount_amount INTEGER,discount_receipt INTEGER,quantity NUMERIC DEFAULT 1,expense_bonus INTEGER,total INTEGER DEFAULT 0,is_recipe_change BOOLEAN,is_writeoff BOOLEAN DEFAULT 0,comment TEXT,replenishment_bonus INTEGER,warehouse_writeoff_reason_uuid TEXT DEFAULT NULL,in_work BOOLEAN DEFAULT 0,status TEXT,markcode TEXT,rr_status TEXT,rr_description TEXT,lmchz_status TEXT,lmchz_description TEXT,oism_status TEXT,oism_description TEXT,egais_status TEXT,egais_description TEXT,tspiot_status TEXT,tspiot_description TEXT,discount_base_percent INTEGER,discount_base_sum INTEGER,created_at INTEGER,created_by INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("receipt_item_recipe_change"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_item_recipe_change (id INTEGER,uuid TEXT,receipt_item_uuid TEXT,removed_nomenclature_uuid TEXT,removed_nomenclature_recipe_uuid TEXT,is_removed BOOLEAN DEFAULT 0,step_quantity NUMERIC,recipe_change_to_id INTEGER,price INTEGER,base_price INTEGER,discount_amount INTEGER,discount_receipt_amount INTEGER,quantity NUMERIC,total INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("receipt_item_status_at"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_item_status_at (id INTEGER, uuid TEXT,receipt_item_uuid TEXT, preparing_at INTEGER,ready_at INTEGER,created_by INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER, UNIQUE (\"uuid\") ON CONFLICT REPLACE)")},
        {QStringLiteral("receipt_payment"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_payment (id INTEGER,uuid TEXT NOT NULL,payment_type_id INTEGER NOT NULL,receipt_uuid TEXT NOT NULL,amount INTEGER,system_uuid TEXT,slip_text TEXT,created_by INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("receipt_fiscal"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_fiscal (id INTEGER,uuid TEXT,receipt_uuid TEXT,receipt_manual_uuid TEXT,type TEXT,kkt_doc_number INTEGER,kkt_doc_sign TEXT,kkt_receipt_number INTEGER,kkt_total INTEGER,kkt_shift_number INTEGER,created_at INTEGER,updated_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("kkt_task"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS kkt_task (uuid TEXT PRIMARY KEY,kkt_uuid TEXT NOT NULL,kkt_name TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,answer TEXT DEFAULT '{}',error_code INTEGER,error_message TEXT,is_completed NUMERIC NOT NULL,completed_at INTEGER,created_by INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("receipt_manual"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_manual (id INTEGER,uuid TEXT,shift_uuid TEXT,legal_entity_uuid TEXT,invoice_uuid TEXT,type TEXT,taxation TEXT,correction_type TEXT,correction_base_date TEXT,correction_base_number INTEGER,cash INTEGER,cashless INTEGER,other INTEGER,credit INTEGER,prepay INTEGER,total INTEGER,created_by INTEGER,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("receipt_manual_item"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_manual_item (id INTEGER,uuid TEXT,receipt_manual_uuid TEXT,nomenclature_uuid TEXT,name TEXT,price INTEGER,quantity INTEGER,total INTEGER,vat TEXT,created_by INTEGER,created_at TEXT,updated_at TEXT,deleted_at TEXT,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("client"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS client (id INTEGER,uuid TEXT NOT NULL,is_active INTEGER NOT NULL,firstname TEXT,lastname TEXT,patronymic TEXT,phone_number TEXT,is_male INTEGER NOT NULL,comment TEXT,bonus_balance INTEGER,total_spent INTEGER,date_birth TEXT,email TEXT,card_number TEXT,discount_id INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("shift"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS shift (id INTEGER,uuid TEXT PRIMARY KEY,parent_uuid INTEGER,type TEXT NOT NULL,number INTEGER NOT NULL,user_id INTEGER,is_fiscal INTEGER,closed_comment TEXT,closed_amount INTEGER,created_by INTEGER,created_at INTEGER NOT NULL,created_comment TEXT,created_amount INTEGER,updated_at INTEGER,closed_at INTEGERR,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("shift_amount"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS shift_amount (id INTEGER,uuid TEXT PRIMARY KEY,shift_uuid TEXT,legal_entity_id INTEGER,type TEXT NOT NULL,amount INTEGER NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("shift_transaction"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS shift_transaction (id INTEGER,uuid TEXT PRIMARY KEY,shift_uuid TEXT NOT NULL,type TEXT NOT NULL,finance_category_id INTEGER,is_fiscal INTEGER,legal_entity_id INTEGER,payment_type_id INTEGER,amount INTEGER NOT NULL,comment TEXT,created_by INTEGER,created_at INTEGER NOT NULL,updated_at INTEGER,deleted_at INTEGER,processed_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("table_booking"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS `table_booking` (uuid TEXT NOT NULL,order_uuid TEXT,number_guests INTEGER,start_at TEXT,end_at TEXT,min_order_amount INTEGER,phone_number TEXT,name TEXT,comment TEXT,created_by INTEGER,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("table_booking_to_table"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS `table_booking_to_table` (uuid TEXT NOT NULL,table_booking_uuid TEXT,table_uuid TEXT,created_by INTEGER,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("menu"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS menu (id INTEGER,uuid TEXT NOT NULL,category_id INTEGER,department_id INTEGER,name TEXT NOT NULL,vat TEXT,taxation TEXT,price NUMERIC NOT NULL,min_price NUMERIC,is_bulk BOOLEAN NOT NULL,is_active BOOLEAN NOT NULL,is_free_price BOOLEAN NOT NULL,is_mod BOOLEAN,is_favorite BOOLEAN,is_stopped BOOLEAN,stopped_comment BOOLEAN,sort_position INTEGER NOT NULL,image TEXT,icon TEXT,icon_color TEXT,background_color TEXT,protein NUMERIC,fat NUMERIC,carbohydrate NUMERIC,kilocalories NUMERIC,description TEXT,compound TEXT,allergens TEXT,nomenclature_id INTEGER,favorite_by INTEGER,favorite_at INTEGER,stopped_by INTEGER,stopped_at INTEGER,max_discount_percent REAL,max_expense_bonus_percent REAL,max_replenishment_bonus_percent REAL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL,deleted_at INTEGER,measurement TEXT,measurement_code TEXT,legal_entity_uuid TEXT,kkt_payment_object_id INTEGER,UNIQUE (\"id\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("keg"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS keg (id INTEGER,uuid TEXT NOT NULL,menu_id INTEGER,nomenclature_id INTEGER,quantity INTEGER,used_quantity INTEGER,tap_id INTEGER,markcode TEXT,rr_status TEXT,rr_description TEXT,produced_at INTEGER,opened_at INTEGER,expired_at INTEGER,rotted_at INTEGER,created_by INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("keg_action"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS keg_action (id INTEGER,uuid TEXT NOT NULL,keg_uuid TEXT NOT NULL,quantity INTEGER,type TEXT NOT NULL,receipt_item_uuid TEXT,tap_id INTEGER,created_by INTEGER,created_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("chz_logs"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS chz_logs (req_id TEXT PRIMARY KEY,req_timestamp TEXT NOT NULL,code TEXT NOT NULL,inst TEXT,version TEXT,is_sync INTEGER NOT NULL)")},
        {QStringLiteral("tap"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS tap (id INTEGER,name TEXT NOT NULL,created_by INTEGER,created_at TEXT,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"id\" ASC) ON CONFLICT REPLACE)")},
        {QStringLiteral("sync"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS sync (id INTEGER PRIMARY KEY AUTOINCREMENT,uuid TEXT NOT NULL,entity_uuid TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,is_sync NUMERIC NOT NULL,updated_by INTEGER,updated_at INTEGER)")},
    };
    // A name that is not in the map gives an empty string without a warning: "orders" returns
    // nothing to execute, while "order" returns its statement. The mistake then shows up only
    // where the caller runs the text. value() does not add the missing key, as operator[] on a
    // non-const hash would, so the shared map stays as it was built. Each statement says IF NOT
    // EXISTS, so running one twice on a database does no harm, but a table that is already there
    // with other columns is kept unchanged.
    return ddl.value(table);
}

// Collects the statements for several tables, so that a test can name what it needs in one list.
// The tables may be given in any order, because no statement declares a foreign key: receipt_item
// can be created before receipt, and a receipt_item row can be inserted whose receipt_uuid matches
// no receipt. A test that relies on such links has to insert matching rows itself.
inline QStringList recordTablesDdl(const QStringList &tables)
{
    // Starts empty and stays so for an empty input, in which case the caller gets no statements
    // and no tables are made.
    QStringList statements;
    // Each name adds exactly one entry, so the result has the length and order of the input and
    // statement i belongs to table i. Unknown names are not skipped: {"receipt", "nope"} gives two
    // entries, the second one empty. A name given twice yields its statement twice, and the second
    // run changes nothing thanks to IF NOT EXISTS.
    for (const QString &t : tables)
        statements << recordTableDdl(t);
    // The texts hold no trailing semicolon and are kept as separate entries, one statement each,
    // so they are meant to be executed one at a time. Joining them would need separators, since
    // SQLite does not accept two statements without a semicolon between them.
    return statements;
}
