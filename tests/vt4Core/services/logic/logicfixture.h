#pragma once

// One small point database (the current schema) shared by the query-object tests. Every test
// function gets a fresh copy (build it in init()), so a test may change rows for its own cases.
//
// Shifts: g1 (general, number 7, created 100, closed) and g2 (general, number 3, created
// 1000, open, the current one); personal p1 (user 5 under g1, closed), p2 (user 5 under g2,
// open), p3 (user 6 under g2, closed), p4 (user 7 under g1, open), p5 (user 8, parent '').
//
// Orders of g2: o1 "9" (unpaid, rich: receipts, items, payments, kegs), o2 "10" (paid),
// o3 "11" (soft-deleted), o4 (no number), o5 "8" (is_paid NULL); of g1: o6 "12".
// Live numbers of the point sort "10" < "12" < "8" < "9" as text but 8 < 9 < 10 < 12 as numbers.
//
// Receipts of o1: r1 full printed unpaid (osn), r2 full unprinted unpaid (usn), r3 return,
// r4 full soft-deleted (osn, older than r1), r5 full with NULL flags and no legal entity.
// r6 belongs to o2, r7 (soft-deleted, unpaid) to o5, r8 to the order "ghost" that has no row,
// r9 to o6 in g1.
//
// Items: i1 (r1, menu 7, mark code with a quote) is taken back by the live return line i5;
// i7 (r2) was taken back by i8, which is soft-deleted; i2 (r1, menu 7, recipe 3, in work,
// EGAIS "blocked"); i3 (r1) soft-deleted; i4 (r1) soft-deleted with a write-off reason;
// i6 is a live item of the soft-deleted receipt r4; i9 is in r8; i10 (r5, strong alcohol)
// is soft-deleted.

#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QFuture>
#include <QStringList>

class LogicFixture
{
public:
    LogicFixture()
    {
        // One transaction: a file sync per statement would dominate every test.
        m_ok = m_db.db().transaction() && CumulativeMigration().up(m_db.db()) && m_db.execAll(rows())
            && m_db.db().commit();
    }

    bool ok() const { return m_ok; }
    bool exec(const QStringList &statements) const { return m_db.execAll(statements); }

    static QStringList rows()
    {
        return {
            // Shifts
            QStringLiteral("INSERT INTO shift (id, uuid, parent_uuid, type, number, user_id, created_at, closed_at) VALUES"
                           " (1, 'g1', NULL, 'general', 7, NULL, 100, 500),"
                           " (2, 'g2', NULL, 'general', 3, NULL, 1000, NULL),"
                           " (3, 'p1', 'g1', 'personal', 4, 5, 110, 400),"
                           " (4, 'p2', 'g2', 'personal', 5, 5, 1010, NULL),"
                           " (5, 'p3', 'g2', 'personal', 1, 6, 1020, 1500),"
                           " (6, 'p4', 'g1', 'personal', 2, 7, 120, NULL),"
                           " (7, 'p5', '', 'personal', 1, 8, 130, NULL)"),
            // Orders
            QStringLiteral("INSERT INTO `order` (id, uuid, shift_uuid, number, is_paid, created_at, deleted_at) VALUES"
                           " (1, 'o1', 'g2', '9', 0, 1100, NULL),"
                           " (2, 'o2', 'g2', '10', 1, 1050, NULL),"
                           " (3, 'o3', 'g2', '11', 0, 1200, 1300),"
                           " (4, 'o4', 'g2', NULL, 0, 1250, NULL),"
                           " (5, 'o5', 'g2', '8', NULL, 1150, NULL),"
                           " (6, 'o6', 'g1', '12', 1, 150, NULL)"),
            QStringLiteral("INSERT INTO order_delivery (id, uuid, order_uuid) VALUES (1, 'd1', 'o1')"),
            QStringLiteral("INSERT INTO order_status (id, name, title, color, is_active, created_at, updated_at) VALUES"
                           " (7, 'given', 'Given', '#0f0', 1, 1, 2),"
                           " (3, 'packaged', 'Packaged', '#00f', 1, 1, 2),"
                           " (1, 'created', 'Created', '#fff', 0, 1, 2)"),
            // Receipts
            QStringLiteral("INSERT INTO receipt (id, uuid, shift_uuid, order_uuid, legal_entity_uuid, taxation, type,"
                           " is_printed, is_paid, created_at, deleted_at) VALUES"
                           " (101, 'r1', 'g2', 'o1', 'le1', 'osn', 'full', 1, 0, 1110, NULL),"
                           " (102, 'r2', 'g2', 'o1', 'le1', 'usn', 'full', 0, 0, 1120, NULL),"
                           " (103, 'r3', 'g2', 'o1', 'le1', 'osn', 'return', 1, 1, 1130, NULL),"
                           " (104, 'r4', 'g2', 'o1', 'le1', 'osn', 'full', 1, 0, 1105, 1140),"
                           " (105, 'r5', 'g2', 'o1', NULL, 'osn', 'full', NULL, NULL, 1150, NULL),"
                           " (106, 'r6', 'g2', 'o2', 'le1', 'osn', 'full', 0, 0, 1060, NULL),"
                           " (107, 'r7', 'g2', 'o5', 'le1', 'osn', 'full', 0, 0, 1155, 1160),"
                           " (108, 'r8', 'g2', 'ghost', 'le1', 'osn', 'full', 0, 0, 1170, NULL),"
                           " (109, 'r9', 'g1', 'o6', 'le1', 'osn', 'full', 1, 1, 160, NULL)"),
            // Items
            QStringLiteral("INSERT INTO receipt_item (id, uuid, receipt_uuid, return_uuid, menu_id, recipe_id, price,"
                           " total, in_work, warehouse_writeoff_reason_uuid, markcode, egais_status, created_at,"
                           " deleted_at) VALUES"
                           " (1, 'i1', 'r1', NULL, 7, NULL, 300, 100, 0, NULL, 'MC''1%', NULL, 1111, NULL),"
                           " (2, 'i2', 'r1', NULL, 7, 3, 200, 200, 1, NULL, 'mc3', 'blocked', 1112, NULL),"
                           " (3, 'i3', 'r1', NULL, 8, NULL, 50, 50, 0, NULL, 'MC4', 'blocked', 1113, 1113),"
                           " (4, 'i4', 'r1', NULL, 7, NULL, 70, 70, 0, 'w1', NULL, NULL, 1114, 1114),"
                           " (5, 'i5', 'r3', 'i1', 7, NULL, 300, 100, 0, NULL, 'MC''1%', NULL, 1131, NULL),"
                           " (6, 'i6', 'r4', NULL, 9, NULL, 10, 10, 0, NULL, NULL, NULL, 1106, NULL),"
                           " (7, 'i7', 'r2', NULL, 7, 3, 20, 20, 1, NULL, 'MC2', 'Blocked', 1121, NULL),"
                           " (8, 'i8', 'r3', 'i7', 7, 3, 20, 20, 0, NULL, 'MC2', NULL, 1132, 1135),"
                           " (9, 'i9', 'r8', NULL, 7, NULL, 5, 5, 0, NULL, NULL, NULL, 1171, NULL),"
                           " (10, 'i10', 'r5', NULL, 10, NULL, 500, 500, 0, NULL, NULL, NULL, 1151, 1152)"),
            QStringLiteral("INSERT INTO menu (id, uuid, department_id, name, price, is_bulk, is_active, is_free_price,"
                           " sort_position, nomenclature_id, created_at, updated_at) VALUES"
                           " (7, 'm7', 1, 'Tea', 300, 0, 1, 0, 1, 70, 1, 1),"
                           " (8, 'm8', NULL, 'Bag', 50, 0, 1, 0, 2, NULL, 1, 1),"
                           " (9, 'm9', 2, 'Soup', 10, 0, 1, 0, 3, 90, 1, 1),"
                           " (10, 'm10', 2, 'Vodka', 500, 0, 1, 0, 4, 100, 1, 1)"),
            QStringLiteral("INSERT INTO nomenclature (id, uuid, name, sale_specification, created_at, updated_at) VALUES"
                           " (70, 'n70', 'Tea', NULL, 1, 1),"
                           " (90, 'n90', 'Soup', 'food', 1, 1),"
                           " (100, 'n100', 'Vodka', 'strong_alcohol', 1, 1)"),
            // Payments
            QStringLiteral("INSERT INTO receipt_payment (id, uuid, payment_type_id, receipt_uuid, amount, created_at,"
                           " deleted_at) VALUES"
                           " (1, 'p1', 1, 'r1', 100, 1115, NULL),"
                           " (2, 'p2', 1, 'r1', 50, 1116, 1117),"
                           " (3, 'p3', 2, 'r4', 10, 1107, NULL),"
                           " (4, 'p4', 1, 'r3', 100, 1133, NULL),"
                           " (5, 'p5', 1, 'r6', 300, 1061, NULL)"),
            QStringLiteral("INSERT INTO receipt_fiscal (id, uuid, receipt_uuid, receipt_manual_uuid, type, created_at) VALUES"
                           " (1, 'f1', 'r1', NULL, 'sell', 100),"
                           " (2, 'f2', 'r1', NULL, 'sell', 200),"
                           " (3, 'f3', 'r4', NULL, 'sell', 300),"
                           " (4, 'f4', NULL, 'manual1', 'sell', 400)"),
            // Kegs: k1 sold on i1, i2 and i7 (live items of o1); k2 on i6 and on the deleted i3.
            QStringLiteral("INSERT INTO keg (id, uuid, used_quantity, created_at) VALUES"
                           " (1, 'k1', 3, 1), (2, 'k2', 2, 1), (3, 'k3', 0, 1)"),
            QStringLiteral("INSERT INTO keg_action (id, uuid, keg_uuid, quantity, type, receipt_item_uuid, deleted_at) VALUES"
                           " (1, 'a1', 'k1', 1, 'sale', 'i1', NULL),"
                           " (2, 'a2', 'k1', 1, 'sale', 'i2', NULL),"
                           " (3, 'a3', 'k1', 1, 'sale', 'i7', 5),"
                           " (4, 'a4', 'k2', 1, 'sale', 'i6', NULL),"
                           " (5, 'a5', 'k2', 1, 'sale', 'i3', NULL),"
                           " (6, 'a6', 'k3', 0, 'attach', NULL, NULL)"),
            // Modifiers: c1 live on i1, c2 soft-deleted on i1, c3 live on the deleted i3, c4 on i9.
            QStringLiteral("INSERT INTO receipt_item_recipe_change (id, uuid, receipt_item_uuid, price, quantity, total,"
                           " created_at, updated_at, deleted_at) VALUES"
                           " (1, 'c1', 'i1', 50, 2, 100, 2001, 2002, NULL),"
                           " (2, 'c2', 'i1', 60, 1, 60, 2003, 2004, 2005),"
                           " (3, 'c3', 'i3', 70, 1, 70, 2006, 2007, NULL),"
                           " (4, 'c4', 'i9', 80, 1, 80, 2008, 2009, NULL)"),
            QStringLiteral("INSERT INTO receipt_item_status_at (id, uuid, receipt_item_uuid, preparing_at, ready_at,"
                           " created_at, updated_at, deleted_at) VALUES"
                           " (1, 'sa1', 'i1', 1200, 1300, 1200, 1300, NULL),"
                           " (2, 'sa2', 'i2', 1201, NULL, 1201, 1201, 1400)"),
            QStringLiteral("INSERT INTO table_booking (uuid, order_uuid, name, created_at, updated_at, deleted_at) VALUES"
                           " ('b1', 'o1', 'Ann', '2024-01-01T10:00:00.000+00:00', '2024-01-01T10:00:00.000+00:00', NULL),"
                           " ('b2', 'o2', 'Bob', '2024-01-01T10:00:00.000+00:00', '2024-01-01T10:00:00.000+00:00',"
                           "  '2024-01-02T10:00:00.000+00:00')"),
            QStringLiteral("INSERT INTO legal_entity (id, uuid, type, taxation, name, created_at, updated_at) VALUES"
                           " (11, 'le1', 'ooo', 'usn', 'Vantaro', 5, 6)"),
            // Clients and their discounts
            QStringLiteral("INSERT INTO client (id, uuid, is_active, firstname, is_male, discount_id, created_at,"
                           " deleted_at) VALUES"
                           " (1, 'cl1', 1, 'Ann', 0, 1, 10, NULL),"
                           " (2, 'cl2', 0, 'Bob', 1, NULL, 11, NULL),"
                           " (3, 'cl3', 1, 'Cid', 1, 2, 12, 13),"
                           " (4, 'cl4', 1, 'Dan', 1, 99, 14, NULL)"),
            QStringLiteral("INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type,"
                           " is_active, deleted_at) VALUES"
                           " (1, 'client_simple', 'Five', 5, 0, 'receipt', 'in', 'percent', 1, NULL),"
                           " (2, 'client_simple', 'Old', 9, 0, 'receipt', 'in', 'percent', 0, 77)"),
            QStringLiteral("INSERT INTO payment_type (id, type, name, is_fiscal, is_active, icon, deleted_at) VALUES"
                           " (1, 'cash', 'Cash', 1, 1, 'cash', NULL),"
                           " (2, 'cashless', 'Card', 1, 1, 'card', NULL),"
                           " (3, 'cash', 'Old cash', 1, 0, 'cash', NULL),"
                           " (4, 'cash', 'Odd cash', 1, NULL, 'cash', NULL),"
                           " (5, 'card', 'Gone', 0, 1, 'card', 9)"),
        };
    }

private:
    TempDatabase m_db;
    bool m_ok = false;
};

// Waits for a read (spinning the event loop) and returns its result; a failed future throws.
template <typename T>
T take(const QFuture<T> &future)
{
    if (!waitForFuture(future))
        qFatal("a read did not finish");
    return future.result();
}

// The uuids of a list of records, sorted, for comparing with a table's expectation.
template <typename List>
QStringList uuidsOf(const List &records)
{
    QStringList result;
    for (const auto &r : records)
        result << r.uuid;
    result.sort();
    return result;
}
