/*
 * Builds a temporary database for printing tests and fills it with fixed rows whose ids, sums and
 * names the tests compare against literally. Constructing a PrintFixture runs the migration and
 * then the SQL from statements(), and ok() reports whether both succeeded. The rows of
 * shiftStatements() are not loaded by the constructor: a caller runs them on top of the first set,
 * since they update and refer to rows from it. The application environment that documents are
 * built with lives beside the database, so one object carries what a test needs.
 */
#pragma once

// A point database with the current schema and one order: lines in two departments, a
// recipe with changes (added, removed, "change"), comments, a bulk line, deleted lines with
// and without a write-off reason, a line already in work.

#include "appenv.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QStringList>

class PrintFixture
{
public:
    // Has to stay equal to the uuid typed by hand into the `order` insert and the receipt rows
    // below, because the SQL literals do not use this constant.
    static inline const QString orderUuid = QStringLiteral("order-1");

    PrintFixture()
    {
        // The migration has to come first, since the inserts need its tables. If it fails, &&
        // skips the inserts and m_ok becomes false, so the test sees one failure instead of a run
        // of SQL errors.
        m_ok = CumulativeMigration().up(db.db()) && db.execAll(statements());
        env.currency.set(QStringLiteral("Р"));
    }

    // A constructor cannot return a result, so a test checks this with QVERIFY right after
    // creating the fixture. Without that check a failed insert would show up later as a puzzling
    // wrong count or name.
    bool ok() const { return m_ok; }

    // Rows are listed parents first: departments, menu and recipes before the order, then
    // receipts, their lines and the changes of those lines. Ids are written out because later rows
    // and the tests refer to them by number. Changing a quantity, comment or flag here shifts the
    // expected subsets and ticket rows in the tests, and a new line on receipt-1 also changes the
    // count of 12 that they check.
    static QStringList statements()
    {
        // A line's total is price times quantity, such as 20000 * 0.35 = 7000 for ri-10. The price
        // of ri-6 already holds its live changes: 30000 + 2 * 1000 = 32000, without the 1000 of
        // the deleted rirc-4. order-2 covers the absent cases: no table, client or comment, and
        // creator 99, for whom no user is inserted. Its receipt starts without lines. Menu item 4
        // has no department, and items 2 to 4 have no nomenclature or recipe. The tip code holds
        // characters that have a meaning in URLs, so a changed or cut value is noticed.
        return {
            QStringLiteral("INSERT INTO department (id, name) VALUES (1, 'Кухня'), (2, 'Бар')"),
            QStringLiteral("INSERT INTO hall (id, uuid, name) VALUES (1, 'hall-1', 'Основной')"),
            QStringLiteral("INSERT INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape, max_guests)"
                           " VALUES (1, 'table-1', 'hall-1', '7', 0, 0, 1, 1, 'rect', 4)"),
            QStringLiteral("INSERT INTO user_general (id, firstname, lastname, role_description, tip_code)"
                           " VALUES (42, 'Анна', 'Петрова', 'Официант', 'A/B?1#2')"),
            QStringLiteral("INSERT INTO client (uuid, is_active, firstname, lastname, is_male, bonus_balance)"
                           " VALUES ('client-1', 1, 'Иван', 'Иванов', 1, 350)"),
            QStringLiteral("INSERT INTO nomenclature (id, uuid, name, created_at, updated_at) VALUES (1, 'n-1', 'Борщ', 0, 0),"
                           " (2, 'n-2', 'Сметана', 0, 0), (3, 'n-3', 'Чеснок', 0, 0), (4, 'n-4', 'Хлеб', 0, 0),"
                           " (5, 'n-5', 'Гренки', 0, 0)"),
            QStringLiteral("INSERT INTO recipe (id, uuid, nomenclature_id, name, created_at, updated_at) VALUES"
                           " (1, 'r-1', 1, 'Большой', 0, 0), (2, 'r-2', 1, 'Малый', 0, 0)"),
            QStringLiteral("INSERT INTO menu (id, uuid, department_id, name, price, is_bulk, is_active, is_free_price,"
                           " nomenclature_id, measurement, sort_position, created_at, updated_at) VALUES"
                           " (1, 'm-1', 1, 'Борщ', 30000, 0, 1, 0, 1, 'порц', 0, 0, 0),"
                           " (2, 'm-2', 2, 'Пиво', 20000, 1, 1, 0, NULL, 'л', 0, 0, 0),"
                           " (3, 'm-3', 2, 'Чай', 10000, 0, 1, 0, NULL, 'шт', 0, 0, 0),"
                           " (4, 'm-4', NULL, 'Пакет', 500, 0, 1, 0, NULL, 'шт', 0, 0, 0)"),
            QStringLiteral("INSERT INTO recipe_change (id, uuid, name, type) VALUES (1, 'rc-1', 'Добавки', 'add'),"
                           " (2, 'rc-2', 'Замена', 'change')"),
            QStringLiteral("INSERT INTO recipe_change_to (id, recipe_change_id, nomenclature_id) VALUES"
                           " (1, 1, 2), (2, 2, 5)"),
            QStringLiteral("INSERT INTO `order` (id, uuid, shift_uuid, table_uuid, number, client_uuid, created_by,"
                           " created_at, comment, number_guests) VALUES"
                           " (1, 'order-1', 'shift-1', 'table-1', '15', 'client-1', 42, 1700000000, 'Быстрее', 2),"
                           " (2, 'order-2', 'shift-1', NULL, '16', NULL, 99, 1700000000, NULL, 1)"),
            QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid) VALUES ('receipt-1', 'shift-1', 'order-1'),"
                           " ('receipt-2', 'shift-1', 'order-2')"),
            // Kitchen: three plain big borscht (1 + 0.5 + 0.5), one small, one with a comment,
            // one with recipe changes, one deleted with a reason, one deleted without, one in work.
            QStringLiteral(
                "INSERT INTO receipt_item (id, uuid, receipt_uuid, menu_id, recipe_id, price, quantity, total, comment,"
                " in_work, deleted_at, warehouse_writeoff_reason_uuid) VALUES"
                " (1, 'ri-1', 'receipt-1', 1, 1, 30000, 1, 30000, NULL, 0, NULL, NULL),"
                " (2, 'ri-2', 'receipt-1', 1, 1, 30000, 0.5, 15000, NULL, 0, NULL, NULL),"
                " (3, 'ri-3', 'receipt-1', 1, 2, 25000, 1, 25000, NULL, 0, NULL, NULL),"
                " (4, 'ri-4', 'receipt-1', 1, 1, 30000, 2, 60000, 'без соли', 0, NULL, NULL),"
                " (5, 'ri-5', 'receipt-1', 1, 1, 30000, 0.5, 15000, NULL, 0, NULL, NULL),"
                " (6, 'ri-6', 'receipt-1', 1, 1, 32000, 1, 32000, NULL, 0, NULL, NULL),"
                " (7, 'ri-7', 'receipt-1', 1, 2, 25000, 1, 25000, NULL, 0, 1700000100, 'reason-1'),"
                " (8, 'ri-8', 'receipt-1', 1, 2, 25000, 1, 25000, NULL, 0, 1700000100, NULL),"
                " (9, 'ri-9', 'receipt-1', 1, 1, 30000, 1, 30000, NULL, 1, NULL, NULL),"
                " (10, 'ri-10', 'receipt-1', 2, NULL, 20000, 0.35, 7000, NULL, 0, NULL, NULL),"
                " (11, 'ri-11', 'receipt-1', 3, NULL, 10000, 2, 20000, NULL, 0, NULL, NULL),"
                " (12, 'ri-12', 'receipt-1', 4, NULL, 500, 1, 500, NULL, 0, NULL, NULL)"),
            QStringLiteral(
                "INSERT INTO receipt_item_recipe_change (id, uuid, receipt_item_uuid, recipe_change_to_id, price,"
                " base_price, quantity, total, is_removed, removed_nomenclature_uuid, deleted_at) VALUES"
                " (1, 'rirc-1', 'ri-6', 1, 1000, 1000, 2, 2000, 0, NULL, NULL),"
                " (2, 'rirc-2', 'ri-6', NULL, 0, 0, 1, 0, 1, 'n-3', NULL),"
                " (3, 'rirc-3', 'ri-6', 2, 0, 0, 1.7, 0, 0, NULL, NULL),"
                " (4, 'rirc-4', 'ri-6', 1, 1000, 1000, 1, 1000, 0, NULL, 1700000050)"),
        };
    }

    // A shift with paid, returned, deleted and unpaid receipts, soft-deleted payments, bonuses,
    // a delivery order and cash transactions.
    static QStringList shiftStatements()
    {
        // Run statements() first: the update needs receipt-1, and new explicit ids continue after
        // those used there. The live cash and card payments of receipt-1, 200000 + 34500, equal
        // the sum of its lines that are not deleted, 234500; the bonus payment of 1000 comes on
        // top. Live cash on paid sales of shift-1 is 200000 + 10000 = 210000. The deleted, unpaid
        // and other-shift receipts carry 99999, 77777 and 55555, so one counted by mistake can be
        // recognised in a wrong sum. Department 3 repeats the name of department 2, which
        // separates grouping by id from grouping by name.
        return {
            QStringLiteral("INSERT INTO shift (uuid, type, number, created_at) VALUES ('shift-1', 'general', 7, 1700000000),"
                           " ('shift-2', 'general', 8, 1700000000)"),
            QStringLiteral("INSERT INTO department (id, name) VALUES (3, 'Бар')"),
            QStringLiteral("INSERT INTO menu (id, uuid, department_id, name, price, is_bulk, is_active, is_free_price,"
                           " sort_position, created_at, updated_at) VALUES (5, 'm-5', 3, 'Коктейль', 10000, 0, 1, 0, 0, 0, 0)"),
            QStringLiteral("INSERT INTO payment_type (id, type, name, icon) VALUES (1, 'cash', 'Наличные', ''),"
                           " (2, 'cashless', 'Карта', ''), (3, 'bonus', 'Бонусы', '')"),
            QStringLiteral("INSERT INTO `order` (id, uuid, shift_uuid, number, created_at, is_delivery) VALUES"
                           " (3, 'order-3', 'shift-1', '17', 1700000000, 1)"),
            QStringLiteral("UPDATE receipt SET is_paid = 1, type = 'sale' WHERE uuid = 'receipt-1'"),
            QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, is_paid, deleted_at) VALUES"
                           " ('receipt-3', 'shift-1', 'order-3', 'sale', 1, NULL),"
                           " ('receipt-4', 'shift-1', 'order-1', 'return', 1, NULL),"
                           " ('receipt-5', 'shift-1', 'order-1', 'sale', 1, 1700000500),"
                           " ('receipt-6', 'shift-1', 'order-1', 'sale', 0, NULL),"
                           " ('receipt-7', 'shift-2', 'order-1', 'sale', 1, NULL)"),
            QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, total, replenishment_bonus,"
                           " expense_bonus) VALUES ('ri-30', 'receipt-3', 5, 1, 10000, 300, 3000),"
                           " ('ri-31', 'receipt-5', 1, 1, 99999, 0, 0), ('ri-32', 'receipt-6', 1, 1, 77777, 0, 0),"
                           " ('ri-33', 'receipt-7', 1, 1, 55555, 0, 0)"),
            QStringLiteral("INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, amount, deleted_at) VALUES"
                           " ('pay-1', 1, 'receipt-1', 200000, NULL), ('pay-2', 2, 'receipt-1', 34500, NULL),"
                           " ('pay-3', 1, 'receipt-1', 100000, 1700000400), ('pay-4', 1, 'receipt-3', 10000, NULL),"
                           " ('pay-5', 2, 'receipt-4', 5000, NULL), ('pay-6', 1, 'receipt-4', 7000, 1700000400),"
                           " ('pay-7', 1, 'receipt-5', 99999, NULL), ('pay-8', 1, 'receipt-6', 77777, NULL),"
                           " ('pay-9', 3, 'receipt-1', 1000, NULL), ('pay-10', 1, 'receipt-7', 55555, NULL)"),
            QStringLiteral("INSERT INTO shift_transaction (uuid, shift_uuid, type, amount, created_at) VALUES"
                           " ('st-1', 'shift-1', 'replenishment', 10000, 1), ('st-2', 'shift-1', 'expense', 5000, 1),"
                           " ('st-3', 'shift-1', 'correction', 999, 1), ('st-4', 'shift-2', 'expense', 4444, 1)"),
        };
    }

    // Declared before env, so the database is created first and destroyed last. Both are public
    // because tests add rows of their own through db and pass the address of env to the documents,
    // which means the fixture has to outlive those documents.
    TempDatabase db;
    AppEnv env;

private:
    // Turns true only when the migration and the inserts have both succeeded.
    bool m_ok = false;
};
