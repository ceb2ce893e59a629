#pragma once

// One point database with the orders the order lists are tested on.
//
// Departments 0 (none), 1 kitchen, 2 bar, 3 pastry. Menu: 1 Tea (1), 2 Beer (2, sold by
// weight), 3 Soup (1, 'simple' nomenclature, recipe 9 "Large"), 4 Cake (3), 5 Bread (0),
// 6 Water (2, payment object 31), 7 Salad (1, 'food' nomenclature).
//
// Orders of the open general shift g1, oldest first (items "status/department"):
//   oA "1" paid, table T1 in "Main hall", by Ann Smith: ready/1, ready/1, ready/3
//   oB "2" paid: ready/1, preparing/2, pending/2; a deleted ready item; a ready item of a deleted receipt
//   oC "3" unpaid: pending/1
//   oD "4" paid, "given": ready/1
//   oE "5" paid, "packaged": ready/2, ready/2
//   oF "6" paid, deleted: ready/1
//   oG "7" paid: its only item deleted
//   oH "8" paid: its only receipt deleted
//   oI "9" paid: its only item not in work
//   oK "x" paid (not a number): ready/1, pending/3
//   oL "11" paid: pending/0
// Shift g2: oJ "12" paid: ready/1. Shift g3: oX, the order of the item listings (see items()).

#include "appfixture.h"

inline QStringList orderFixture()
{
    return {
        "INSERT INTO department (id, name, color) VALUES (0, 'None', '#000'), (1, 'Kitchen', '#f00'),"
        " (2, 'Bar', '#00f'), (3, 'Pastry', '#0f0')",
        "INSERT INTO nomenclature (id, uuid, name, sale_specification, created_at, updated_at) VALUES"
        " (30, 'n30', 'Soup', 'simple', 1, 1), (70, 'n70', 'Salad', 'food', 1, 1)",
        "INSERT INTO kkt_payment_object (id, system_code, system_name) VALUES (31, '31', 'excise')",
        "INSERT INTO recipe (id, uuid, name, created_at, updated_at) VALUES (9, 'rc9', 'Large', 1, 1)",
        "INSERT INTO menu (id, uuid, department_id, name, price, is_bulk, is_active, is_free_price, sort_position,"
        " nomenclature_id, kkt_payment_object_id, measurement, created_at, updated_at) VALUES"
        " (1, 'm1', 1, 'Tea', 100, 0, 1, 0, 1, NULL, NULL, 'pc', 1, 1),"
        " (2, 'm2', 2, 'Beer', 100, 1, 1, 0, 2, NULL, NULL, 'l', 1, 1),"
        " (3, 'm3', 1, 'Soup', 100, 0, 1, 0, 3, 30, NULL, 'pc', 1, 1),"
        " (4, 'm4', 3, 'Cake', 100, 0, 1, 0, 4, NULL, NULL, 'pc', 1, 1),"
        " (5, 'm5', 0, 'Bread', 100, 0, 1, 0, 5, NULL, NULL, 'pc', 1, 1),"
        " (6, 'm6', 2, 'Water', 100, 0, 1, 0, 6, NULL, 31, 'pc', 1, 1),"
        " (7, 'm7', 1, 'Salad', 100, 0, 1, 0, 7, 70, NULL, 'pc', 1, 1)",
        "INSERT INTO hall (id, uuid, name) VALUES (1, 'h1', 'Main hall')",
        "INSERT INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape, max_guests) VALUES"
        " (1, 't1', 'h1', 'T1', 0, 0, 1, 1, 'rect', 4)",
        "INSERT INTO user_general (id, firstname, lastname) VALUES (5, 'Ann', 'Smith')",
        "INSERT INTO shift (id, uuid, type, number, created_at) VALUES (1, 'g1', 'general', 1, 1000),"
        " (2, 'g2', 'general', 2, 900), (3, 'g3', 'general', 3, 800)",
        "INSERT INTO `order` (uuid, shift_uuid, table_uuid, number, status, is_paid, created_by, created_at,"
        " deleted_at) VALUES"
        " ('oA', 'g1', 't1', '1', 'created', 1, 5, 100, NULL),"
        " ('oB', 'g1', NULL, '2', 'created', 1, NULL, 110, NULL),"
        " ('oC', 'g1', NULL, '3', 'created', 0, NULL, 120, NULL),"
        " ('oD', 'g1', NULL, '4', 'given', 1, NULL, 130, NULL),"
        " ('oE', 'g1', NULL, '5', 'packaged', 1, NULL, 140, NULL),"
        " ('oF', 'g1', NULL, '6', 'created', 1, NULL, 150, 151),"
        " ('oG', 'g1', NULL, '7', 'created', 1, NULL, 160, NULL),"
        " ('oH', 'g1', NULL, '8', 'created', 1, NULL, 170, NULL),"
        " ('oI', 'g1', NULL, '9', 'created', 1, NULL, 180, NULL),"
        " ('oK', 'g1', NULL, 'x', 'created', 1, NULL, 190, NULL),"
        " ('oL', 'g1', NULL, '11', 'created', 1, NULL, 200, NULL),"
        " ('oJ', 'g2', NULL, '12', 'created', 1, NULL, 210, NULL),"
        " ('oX', 'g3', NULL, '13', 'created', 1, NULL, 220, NULL)",
        "INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, deleted_at) VALUES"
        " ('rA', 'g1', 'oA', 'full', NULL), ('rB', 'g1', 'oB', 'full', NULL), ('rB2', 'g1', 'oB', 'full', 1),"
        " ('rC', 'g1', 'oC', 'full', NULL), ('rD', 'g1', 'oD', 'full', NULL), ('rE', 'g1', 'oE', 'full', NULL),"
        " ('rF', 'g1', 'oF', 'full', NULL), ('rG', 'g1', 'oG', 'full', NULL), ('rH', 'g1', 'oH', 'full', 1),"
        " ('rI', 'g1', 'oI', 'full', NULL), ('rK', 'g1', 'oK', 'full', NULL), ('rL', 'g1', 'oL', 'full', NULL),"
        " ('rJ', 'g2', 'oJ', 'full', NULL),"
        " ('rX', 'g3', 'oX', 'full', NULL), ('rX2', 'g3', 'oX', 'return', NULL), ('rX3', 'g3', 'oX', 'full', 1)",
        "INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, status, in_work, deleted_at, created_at) VALUES"
        " ('a1', 'rA', 1, 'ready', 1, NULL, 1), ('a2', 'rA', 3, 'ready', 1, NULL, 2), ('a3', 'rA', 4, 'ready', 1, NULL, 3),"
        " ('b1', 'rB', 1, 'ready', 1, NULL, 1), ('b2', 'rB', 2, 'preparing', 1, NULL, 2),"
        " ('b3', 'rB', 2, 'pending', 1, NULL, 3), ('b4', 'rB', 1, 'ready', 1, 5, 4), ('b5', 'rB2', 1, 'ready', 1, NULL, 5),"
        " ('c1', 'rC', 1, 'pending', 1, NULL, 1), ('d1', 'rD', 1, 'ready', 1, NULL, 1),"
        " ('e1', 'rE', 2, 'ready', 1, NULL, 1), ('e2', 'rE', 2, 'ready', 1, NULL, 2),"
        " ('f1', 'rF', 1, 'ready', 1, NULL, 1), ('g1i', 'rG', 1, 'ready', 1, 9, 1), ('h1i', 'rH', 1, 'ready', 1, NULL, 1),"
        " ('i1', 'rI', 1, 'ready', 0, NULL, 1), ('k1', 'rK', 1, 'ready', 1, NULL, 1), ('k2', 'rK', 4, 'pending', 1, NULL, 2),"
        " ('l1', 'rL', 5, 'pending', 1, NULL, 1), ('j1', 'rJ', 1, 'ready', 1, NULL, 1)",
        // Items of oX: x1 + x2 group; x3 has a recipe; x5/x6 by weight, x7/x8 with recipe changes,
        // x15/x16 of payment object 31 and x17/x18 of a 'food' nomenclature stay apart; x9 is
        // returned, x10 sits in a return receipt, x11 in a deleted receipt, x12 is deleted, x13 is
        // not in work.
        "INSERT INTO receipt_item (uuid, receipt_uuid, return_uuid, menu_id, recipe_id, quantity, is_recipe_change,"
        " comment, status, in_work, deleted_at, created_at) VALUES"
        " ('x1', 'rX', NULL, 1, NULL, 1, 0, 'no sugar', 'pending', 1, NULL, 1),"
        " ('x2', 'rX', NULL, 1, NULL, 2, 0, NULL, 'pending', 1, NULL, 2),"
        " ('x3', 'rX', NULL, 3, 9, 1, 0, NULL, 'ready', 1, NULL, 3),"
        " ('x4', 'rX', NULL, 3, NULL, 1, 0, NULL, 'preparing', 1, NULL, 4),"
        " ('x5', 'rX', NULL, 2, NULL, 0.5, 0, NULL, 'pending', 1, NULL, 5),"
        " ('x6', 'rX', NULL, 2, NULL, 0.5, 0, NULL, 'pending', 1, NULL, 6),"
        " ('x7', 'rX', NULL, 1, NULL, 1, 1, NULL, 'pending', 1, NULL, 7),"
        " ('x8', 'rX', NULL, 1, NULL, 1, 1, NULL, 'pending', 1, NULL, 8),"
        " ('x9', 'rX', 'x1', 1, NULL, 1, 0, NULL, 'pending', 1, NULL, 9),"
        " ('x10', 'rX2', NULL, 1, NULL, 1, 0, NULL, 'pending', 1, NULL, 10),"
        " ('x11', 'rX3', NULL, 1, NULL, 1, 0, NULL, 'pending', 1, NULL, 11),"
        " ('x12', 'rX', NULL, 1, NULL, 1, 0, NULL, 'pending', 1, 12, 12),"
        " ('x13', 'rX', NULL, 1, NULL, 1, 0, NULL, 'pending', 0, NULL, 13),"
        " ('x14', 'rX', NULL, 4, NULL, 1, 0, NULL, 'pending', 1, NULL, 14),"
        " ('x15', 'rX', NULL, 6, NULL, 1, 0, NULL, 'pending', 1, NULL, 15),"
        " ('x16', 'rX', NULL, 6, NULL, 1, 0, NULL, 'pending', 1, NULL, 16),"
        " ('x17', 'rX', NULL, 7, NULL, 1, 0, NULL, 'pending', 1, NULL, 17),"
        " ('x18', 'rX', NULL, 7, NULL, 1, 0, NULL, 'pending', 1, NULL, 18)",
    };
}
