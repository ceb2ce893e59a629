// The shared frame of the list models, run over every model: rows, order, roles and misses
// after a load; failed loads and purges; purge survivors; snapshots under concurrent reads;
// and the environment that owns them all.

#include "modeltestsupport.h"

#include "appenv.h"
#include "models/barcodemodel.h"
#include "models/chzlogmodel.h"
#include "models/departmentmodel.h"
#include "models/discountmodel.h"
#include "models/discountstepmodel.h"
#include "models/financecategorymodel.h"
#include "models/hallmodel.h"
#include "models/kktpaymentobjectmodel.h"
#include "models/kkttaskmodel.h"
#include "models/legalentitymodel.h"
#include "models/menucategoriesmodel.h"
#include "models/menumodel.h"
#include "models/nomenclaturemodel.h"
#include "models/orderstatusmodel.h"
#include "models/paymenttypemodel.h"
#include "models/promoimagemodel.h"
#include "models/recipechangemodel.h"
#include "models/recipechangetomodel.h"
#include "models/recipemodel.h"
#include "models/shiftmodel.h"
#include "models/syncmodel.h"
#include "models/tablemodel.h"
#include "models/usermodel.h"
#include "models/warehousewriteoffreasonmodel.h"
#include "shared/appexception.h"

#include <QAbstractItemModelTester>
#include <QAtomicInt>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace ModelTest;

namespace {

// One row (or more) per table, each ordered so that the model's own order shows.
const QStringList kRows = {
    "INSERT INTO user_general (id, firstname, lastname, patronymic, pin, role_description, access, email,"
    " phone_number, is_active, created_at, updated_at) VALUES"
    " (3, 'Cid', 'C', 'Ci', '3333', 'Cook', 'c', 'c@x', '+3', 1, 1, 1),"
    " (1, 'Ann', 'A', 'Al', '1111', 'Admin', 'abc', 'a@x', '+1', 1, 1, 1),"
    " (2, 'Bob', 'B', 'Bo', NULL, 'Fiscal', '', 'b@x', '+2', 1, 1, 1)",
    "INSERT INTO shift (id, uuid, parent_uuid, type, number, user_id, created_by, created_at, updated_at, closed_at)"
    " VALUES (1, 'g1', NULL, 'general', 7, NULL, 1, 10, 11, 12),"
    " (2, 'g2', NULL, 'general', 9, NULL, 1, 20, 21, NULL),"
    " (3, 'p1', 'g2', 'personal', 8, 1, 1, 22, 23, NULL)",
    "INSERT INTO order_status (id, name, title, color, is_active) VALUES"
    " (3, 'packaged', 'Packaged', '#00f', 1), (1, 'created', 'Created', '#fff', 1),"
    " (2, 'cooking', 'Cooking', '#f00', 1), (4, 'old', 'Old', '#000', 0)",
    "INSERT INTO hall (id, uuid, name, created_at, deleted_at) VALUES"
    " (1, 'h1', 'Main', 20, NULL), (2, 'h2', 'Terrace', 10, NULL), (3, 'h3', 'Gone', 5, 6)",
    "INSERT INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape, max_guests, deleted_at) VALUES"
    " (1, 't1', 'h1', 'T1', 1.5, 2, 3, 4, 'round', 4, NULL),"
    " (2, 't2', 'h2', 'T2', 5, 6, 7, 8, 'square', 2, NULL),"
    " (3, 't3', 'h1', 'T3', 0, 0, 1, 1, 'round', 2, 9)",
    // c4 has neither items nor children; c1 holds only the live child c3. As text the
    // positions would sort "1" < "10" < "2".
    "INSERT INTO menu_category (id, uuid, parent_id, name, sort_position, created_at) VALUES"
    " (1, 'c1', NULL, 'Drinks', '2', 1), (2, 'c2', NULL, 'Food', '10', 1),"
    " (3, 'c3', '1', 'Tea', '1', 1), (4, 'c4', NULL, 'Empty', '0', 1)",
    "INSERT INTO menu (id, uuid, category_id, department_id, name, price, is_bulk, is_active, is_free_price,"
    " sort_position, kkt_payment_object_id, created_at, updated_at, deleted_at) VALUES"
    " (7, 'm7', 3, 1, 'Tea', 300, 0, 1, 0, 2, 3, 1, 1, NULL),"
    " (8, 'm8', 2, 2, 'Soup', 400, 1, 1, 0, 1, 3, 1, 1, NULL),"
    " (9, 'm9', 2, 2, 'Old soup', 400, 0, 0, 0, 0, 3, 1, 1, NULL),"
    " (10, 'm10', 2, 2, 'Gone soup', 400, 0, 1, 0, 0, 3, 1, 1, 5)",
    "INSERT INTO barcode (id, menu_id, barcode, created_at, deleted_at) VALUES"
    " (1, 7, '4600', 1, NULL), (2, 8, '4601', 1, 5)",
    "INSERT INTO department (id, name, created_at) VALUES (2, 'Bar', 1), (1, 'Kitchen', 1)",
    "INSERT INTO legal_entity (id, uuid, type, taxation, name, inn, created_at, deleted_at) VALUES"
    " (12, 'le2', 'ooo', 'osn', 'Second', '2', 1, NULL), (11, 'le1', 'ip', 'usn', 'First', '1', 1, NULL),"
    " (13, 'le3', 'ooo', 'osn', 'Gone', '3', 1, 7)",
    "INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type, `for`, is_active,"
    " schedule, created_at) VALUES"
    " (5, 'simple', 'Five', 500, 0, 'non_entity', 'in', 'percent', 'receipt', 1, NULL, 1),"
    " (4, 'simple', 'Four', 400, 0, 'non_entity', 'in', 'percent', 'receipt_item', 1, '{}', 1)",
    "INSERT INTO discount_step (id, discount_id, step, percent, up_amount, created_at) VALUES"
    " (11, 4, 1, 100, 1000, 1), (10, 4, 2, 200, 2000, 1)",
    "INSERT INTO kkt_payment_object (id, system_code, system_name, name, created_at) VALUES"
    " (7, '1', 'A', 'a', 1), (3, '2', 'B', 'b', 1), (5, '3', 'C', 'c', 1)",
    "INSERT INTO recipe_change (id, uuid, name, created_at) VALUES (21, 'rc21', 'More', 1), (20, 'rc20', 'Less', 1)",
    "INSERT INTO recipe_change_to (id, recipe_change_id, price, created_at) VALUES (31, 20, 50, 1), (30, 21, 60, 1)",
    "INSERT INTO recipe (id, uuid, name, price, created_at, updated_at) VALUES"
    " (41, 'r41', 'Big', 200, 1, 1), (40, 'r40', 'Small', 100, 1, 1)",
    "INSERT INTO nomenclature (id, uuid, name, created_at, updated_at) VALUES"
    " (51, 'n51', 'Milk', 1, 1), (50, 'n50', 'Tea', 1, 1)",
    "INSERT INTO payment_type (id, type, name, is_fiscal, is_active, icon, created_at, deleted_at) VALUES"
    " (1, 'cash', 'Cash', 1, 1, 'c', 20, NULL), (2, 'card', 'Card', 1, 1, 'k', 10, NULL),"
    " (3, 'old', 'Old', 0, 0, 'o', 5, NULL), (4, 'gone', 'Gone', 0, 1, 'g', 5, 6)",
    "INSERT INTO finance_category (id, name, is_active, allow_in_terminal, created_at, deleted_at) VALUES"
    " (1, 'Rent', 1, 1, 1, NULL), (2, 'Hidden', 1, 0, 1, NULL), (3, 'Gone', 1, 1, 1, 4),"
    " (4, 'Idle', 0, 1, 1, NULL)",
    "INSERT INTO warehouse_writeoff_reason (id, uuid, name, for_writeoff, for_receipt_item, deleted_at) VALUES"
    " (2, 'w2', 'Spoiled', 1, 0, NULL), (1, 'w1', 'Broken', 0, 1, NULL), (3, 'w3', 'Gone', 1, 1, 5)",
    "INSERT INTO kkt_task (uuid, kkt_uuid, kkt_name, name, body, is_completed, created_at, updated_at) VALUES"
    " ('k1', 'kkt', 'Atol', 'sell', '{}', 1, 1, 10), ('k2', 'kkt', 'Atol', 'sell', '{}', 0, 1, 30),"
    " ('k3', 'kkt', 'Atol', 'sell', '{}', 0, 1, NULL)",
};

// What one model's frame case knows: how to build it, its table, and what a load shows.
struct FrameCase
{
    const char *name;
    // The table that failures() swaps for an unreadable view, so it has to be the one that the
    // model's load and purge work on.
    const char *table;
    // The prefix that the model's log lines must begin with, checked for load as well as purge
    // failures.
    const char *tag;
    // A factory, so that each test run starts with a fresh, empty model; the caller takes
    // ownership of the pointer.
    std::function<EntityModel *()> make;
    QVariantList keys;            // role 257 of every row, in row order
    int lastRole;                 // the highest role the model answers
    QList<int> holes;             // roles in 257..lastRole that answer nothing
    QList<QByteArray> names;      // role names from 257 ("" for a hole); empty: Qt's defaults
    std::function<bool(EntityModel *)> misses; // lookups of absent keys give empty records
    // Whether waiting on the future of a failed load throws DBException. Only the payment object
    // model sets it; with the others the future ends without an exception and the log line is the
    // only sign of the failure.
    bool loadFailureFails = false;
    // False for the order statuses and the payment objects, whose purge must log nothing even when
    // the table is broken. For the others a broken table must give one error line from the purge.
    bool purges = true;
};

// An unchecked downcast. It is valid because each lambda in the case list is handed only a model
// made by the factory of the same case.
template <typename M>
M *as(EntityModel *model)
{
    return static_cast<M *>(model);
}

// Built once, on first use, and never changed, so that the data functions can pass a plain index
// into the list and the tests can hold references to its entries. The key lists follow from kRows:
// rows that are soft-deleted or filtered out there are absent here, and the order is the one the
// model itself must produce.
const QList<FrameCase> &frameCases()
{
    static const QList<FrameCase> cases{
        {"user", "user_general", "[MODEL][USER]", [] { return new UserModel; }, {3, 1, 2}, 265, {261},
         {"idRole", "firstnameRole", "lastnameRole", "usernameRole", "pinRole", "rolenameRole", "accessRole",
          "emailRole", "phoneRole"},
         [](EntityModel *m) {
             // Three users are loaded, so -1 and 3 are the nearest rows outside the list.
             auto *u = as<UserModel>(m);
             return !u->byId(99).isValid() && !u->byPinCode(QStringLiteral("9999")).isValid()
                 && !u->at(-1).isValid() && !u->at(3).isValid();
         }},
        {"shift", "shift", "[MODEL][SHIFT]", [] { return new ShiftModel; }, {2, 3, 1}, 267, {262},
         {"idRole", "uuidRole", "parentUuidRole", "typeRole", "numberRole", "", "userIdRole", "createdByRole",
          "createdAtRole", "updatedAtRole", "closedAtRole"},
         [](EntityModel *m) {
             // Lookup by uuid is case-sensitive: "G2" does not find g2. The last general shift is
             // g2, number 9, and not g1 with number 7 or the personal shift p1.
             auto *s = as<ShiftModel>(m);
             return !s->byUuid(QStringLiteral("G2")).isValid() && s->indexOf(QStringLiteral("x")) == -1
                 && !s->at(3).isValid() && s->lastGeneral().uuid == QLatin1String("g2");
         }},
        {"orderstatus", "order_status", "[MODEL][ORDERSTATUS]", [] { return new OrderStatusModel; },
         {"created", "cooking", "packaged"}, 260, {}, {"nameRole", "textRole", "colorRole", "activeRole"},
         [](EntityModel *m) {
             // The status "old" is inactive and therefore not loaded. indexOf() goes by the name,
             // so the title "Created" is not found although the name "created" is.
             auto *s = as<OrderStatusModel>(m);
             return !s->byName(QStringLiteral("old")).isValid() && s->indexOf(QStringLiteral("Created")) == -1
                 && s->getFirstActive() == QLatin1String("created");
         },
         false, false},
        {"hall", "hall", "[MODEL][HALL]", [] { return new HallModel; }, {2, 1}, 259, {},
         {"idRole", "uuidRole", "textRole"},
         [](EntityModel *m) {
             // Hall 3 is soft-deleted and must be unknown by id and by uuid. The first hall is h2,
             // created at 10, ahead of h1, created at 20.
             auto *h = as<HallModel>(m);
             return h->indexOf(3) == -1 && !h->byUuid(QStringLiteral("h3")).isValid()
                 && h->firstHall() == QLatin1String("h2");
         }},
        {"table", "table", "[MODEL][TABLE]", [] { return new TableModel; }, {1, 2}, 266, {},
         {"idRole", "uuidRole", "hallUuidRole", "nameRole", "xRole", "yRole", "widthRole", "heightRole", "shapeRole",
          "maxGuestRole"},
         [](EntityModel *m) { return !as<TableModel>(m)->byUuid(QStringLiteral("t3")).isValid(); }},
        {"menucategories", "menu_category", "[MODEL][MENUCATEGORIES]", [] { return new MenuCategoriesModel; },
         {3, 1, 2}, 268, {},
         {"menuId", "menuUuid", "parentId", "name", "image", "icon", "iconColor", "backgroundColor", "sortPosition",
          "createdAt", "updatedAt", "deletedAt"},
         [](EntityModel *m) {
             // Category 4 is in the table but not in the model, so each lookup gives its empty
             // answer: an invalid record, parent 0 and no children. The loaded order 3, 1, 2 comes
             // from the positions 1, 2 and 10 compared as numbers.
             auto *c = as<MenuCategoriesModel>(m);
             return !c->byId(4).isValid() && c->parentIdById(4) == 0 && c->byParentId(4).isEmpty()
                 && c->childIds(4).isEmpty() && !c->at(3).isValid();
         }},
        {"menu", "menu", "[MODEL][MENU]", [] { return new MenuModel; }, {8, 7}, 288, {267}, {},
         [](EntityModel *m) {
             // Item 9 is inactive and so not loaded. The empty record still carries a maximum
             // discount of 100 percent, so a caller that uses it unchecked sees no discount limit.
             // Soup precedes Tea because its position is 1 against 2.
             auto *menu = as<MenuModel>(m);
             const Menu miss = menu->byId(9);
             return !miss.isValid() && miss.max_discount_percent == 100.0 && !menu->at(2).isValid();
         }},
        {"barcode", "barcode", "[MODEL][BARCODE]", [] { return new BarcodeModel; }, {1, 2}, 262, {},
         {"idRole", "menuIdRole", "barcodeRole", "createdAtRole", "updatedAtRole", "deletedAtRole"},
         [](EntityModel *m) {
             // The code must match exactly: a trailing space or an empty text finds nothing. A
             // soft-deleted barcode is still found, as 4601 shows, so its two rows are both
             // loaded.
             auto *b = as<BarcodeModel>(m);
             return !b->byBarcode("4600 ").isValid() && !b->byBarcode("").isValid()
                 && b->byBarcode("4601").id == 2;
         }},
        {"department", "department", "[MODEL][DEPARTMENT]", [] { return new DepartmentModel; }, {2, 1}, 261, {},
         {"idRole", "nameRole", "createdAtRole", "updatedAtRole", "deletedAtRole"},
         [](EntityModel *m) {
             auto *d = as<DepartmentModel>(m);
             return !d->byId(3).isValid() && !d->at(2).isValid() && d->byId(1).name == QLatin1String("Kitchen");
         }},
        {"legalentity", "legal_entity", "[MODEL][LEGALENTITY]", [] { return new LegalEntityModel; }, {11, 12}, 270,
         {260},
         {"idRole", "uuidRole", "parentIdRole", "", "taxationRole", "reverseNameRole", "nameRole", "innRole", "kppRole",
          "legalAdressRole", "postAdressRole", "createdAtRole", "updatedAtRole", "deletedAtRole"},
         [](EntityModel *m) {
             // Another case-sensitive uuid lookup. Entity 13 is soft-deleted, so it is missing
             // from the lookups by id and by row index alike.
             auto *l = as<LegalEntityModel>(m);
             return !l->byUuid(QStringLiteral("LE1")).isValid() && !l->byId(13).isValid() && l->indexOf(13) == -1
                 && !l->at(2).isValid();
         }},
        {"discount", "discount", "[MODEL][DISCOUNT]", [] { return new DiscountModel; }, {4, 5}, 273, {},
         {"idRole", "typeRole", "nameRole", "percentRole", "sumRole", "descriptionRole", "entityRole",
          "entityIoTypeRole", "calcTypeRole", "forEntityRole", "isActive", "isDefaultRole", "isStepsRole",
          "createdAtRole", "updatedAtRole", "deletedAtRole", "scheduleRole"},
         [](EntityModel *m) {
             auto *d = as<DiscountModel>(m);
             return !d->byId(6).isValid() && d->indexOf(6) == -1 && !d->at(2).isValid();
         }},
        {"discountstep", "discount_step", "[MODEL][DISCOUNTSTEP]", [] { return new DiscountStepModel; }, {10, 11}, 263,
         {},
         {"idRole", "discountIdRole", "stepRole", "percentRole", "upAmountRole", "createdAtRole", "updatedAtRole"},
         [](EntityModel *m) {
             // Discount 5 exists, but both steps belong to discount 4, so the list for 5 is empty.
             auto *s = as<DiscountStepModel>(m);
             return !s->byId(12).isValid() && s->indexOf(12) == -1 && s->byDiscountId(5).isEmpty()
                 && !s->at(-1).isValid();
         }},
        {"kktpaymentobject", "kkt_payment_object", "[MODEL][KKTPAYMENTOBJECT]",
         [] { return new KktPaymentObjectModel; }, {3, 5, 7}, 262, {}, {},
         [](EntityModel *m) { return !as<KktPaymentObjectModel>(m)->byId(4).isValid(); }, true, false},
        {"recipechange", "recipe_change", "[MODEL][RECIPECHANGE]", [] { return new RecipeChangeModel; }, {20, 21}, 262,
         {259}, {"idRole", "uuidRole", "priceRole", "nameRole", "createdAtRole", "updatedAtRole"},
         [](EntityModel *m) {
             auto *c = as<RecipeChangeModel>(m);
             return !c->byId(22).isValid() && !c->byUuid(QStringLiteral("RC20")).isValid() && c->indexOf(22) == -1
                 && !c->at(2).isValid();
         }},
        {"recipechangeto", "recipe_change_to", "[MODEL][RECIPECHANGETO]", [] { return new RecipeChangeToModel; },
         {30, 31}, 263, {259},
         {"idRole", "priceRole", "recipeChangeUuidRole", "nomenclatureIdRole", "nomenclatureRecipeIdRole",
          "createdAtRole", "updatedAtRole"},
         [](EntityModel *m) {
             auto *o = as<RecipeChangeToModel>(m);
             return !o->byId(32).isValid() && o->indexOf(32) == -1 && !o->at(2).isValid();
         }},
        {"recipe", "recipe", "[MODEL][RECIPE]", [] { return new RecipeModel; }, {40, 41}, 272, {},
         {"idRole", "uuidRole", "nomenclatureIdRole", "isDefaultRole", "nameRole", "priceRole", "quantityRole",
          "activeFromRole", "activeToRole", "createdAtRole", "updatedAtRole", "deletedAtRole", "quantityInRole",
          "minQuantityInRole", "stepQuantityInRole", "processDescriptionRole"},
         [](EntityModel *m) { return !as<RecipeModel>(m)->byId(42).isValid() && as<RecipeModel>(m)->indexOf(42) == -1; }},
        {"nomenclature", "nomenclature", "[MODEL][NOMENCLATURE]", [] { return new NomenclatureModel; }, {50, 51}, 264,
         {},
         {"idRole", "uuidRole", "nameRole", "categoryIdRole", "typeRole", "descriptionRole", "createdAtRole",
          "deleteAtRole"},
         [](EntityModel *) { return true; }},
        {"paymenttype", "payment_type", "[MODEL][PAYMENTTYPE]", [] { return new PaymentTypeModel; }, {2, 1}, 262, {},
         {"idRole", "typeRole", "nameRole", "isFiscalRole", "iconRole", "imageRole"},
         [](EntityModel *m) {
             // getList() must agree with the rows: Card, created at 10, comes first and Cash,
             // created at 20, second. The inactive type 3 and the soft-deleted type 4 are left
             // out.
             auto *p = as<PaymentTypeModel>(m);
             return !p->at(2).isValid() && p->getList().size() == 2 && p->getList().at(1).id == 1;
         }},
        {"financecategory", "finance_category", "[MODEL][FINANCECATEGORY]", [] { return new FinanceCategoryModel; },
         {1, 4}, 266, {},
         {"idRole", "parentIdRole", "nameRole", "isActiveRole", "allowReplenishmentRole", "allowExpenseRole",
          "allowTransferRole", "createdAtRole", "updatedAtRole", "deletedAtRole"},
         [](EntityModel *m) {
             // Category 2 is not allowed in the terminal and 3 is soft-deleted, so both are
             // missing. Category 4 is inactive and loaded all the same, which makes two rows.
             auto *f = as<FinanceCategoryModel>(m);
             return !f->byId(2).isValid() && !f->byId(3).isValid() && !f->at(2).isValid();
         }},
        {"warehousewriteoffreason", "warehouse_writeoff_reason", "[MODEL][WAREHOUSEWRITEOFFREASON]",
         [] { return new WarehouseWriteoffReasonModel; }, {1, 2}, 261, {},
         {"idRole", "uuidRole", "nameRole", "forWriteoffRole", "forReceiptItemRole"},
         [](EntityModel *) { return true; }},
        {"kkttask", "kkt_task", "[MODEL][KKTTASK]", [] { return new KktTaskModel; }, {"k2", "k1", "k3"}, 269, {},
         {"uuid", "kktUuid", "kktName", "taskName", "jsonTask", "jsonAnswer", "isCompleted", "errorCode",
          "errorMessage", "completedAt", "createdBy", "createdAt", "updatedAt"},
         [](EntityModel *m) { return as<KktTaskModel>(m)->byUuid(QStringLiteral("K1")).uuid.isEmpty(); }},
        {"chzlog", "chz_logs", "[MODEL][CHZLOG]", [] { return new ChzLogModel; }, {}, 260, {},
         {"reqIdRole", "reqTimestampRole", "codeRole", "isSyncRole"}, [](EntityModel *) { return true; }},
    };
    return cases;
}

// The purge fixture: in every table a live row, soft-deleted rows named by live and by
// soft-deleted rows, an unnamed soft-deleted row, and rows naming nothing (NULL references).
// Times are relative to now: D is one day in seconds.
const QStringList kPurgeRows = {
    "INSERT INTO menu (id, uuid, category_id, department_id, name, price, is_bulk, is_active, is_free_price,"
    " sort_position, created_at, updated_at, deleted_at) VALUES"
    " (1, 'm1', 2, 2, 'Live', 1, 0, 1, 0, 1, 1, 1, NULL),"
    " (2, 'm2', 3, 3, 'Gone, sold live', 1, 0, 1, 0, 2, 1, 1, 9),"
    " (3, 'm3', NULL, NULL, 'Gone, sold deleted', 1, 0, 1, 0, 3, 1, 1, 9),"
    " (4, 'm4', NULL, NULL, 'Gone, unsold', 1, 0, 1, 0, 4, 1, 1, 9)",
    "INSERT INTO `order` (uuid, table_uuid, created_by, deleted_at) VALUES"
    " ('o1', 't2', 5, NULL), ('o2', 't3', NULL, 9), ('o3', NULL, NULL, NULL)",
    "INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_uuid, discount_id, created_by, deleted_at)"
    " VALUES ('r1', 's', 'o1', 'le2', 2, 2, NULL), ('r2', 's', 'o2', 'le3', NULL, NULL, 9),"
    " ('r3', 's', 'o3', NULL, NULL, NULL, NULL)",
    "INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, discount_id, warehouse_writeoff_reason_uuid,"
    " created_by, deleted_at) VALUES"
    " ('ri1', 'r1', 2, NULL, 'w2', 3, NULL), ('ri2', 'r1', 3, 3, NULL, NULL, 9),"
    " ('ri3', 'r1', NULL, NULL, NULL, NULL, NULL)",
    "INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, created_by, deleted_at) VALUES"
    " ('rp1', 2, 'r1', 6, 9)",
    "INSERT INTO shift_transaction (uuid, shift_uuid, type, finance_category_id, payment_type_id, amount,"
    " created_by, created_at, deleted_at) VALUES"
    " ('st1', 's', 'in', 2, 3, 1, 7, 1, NULL), ('st2', 's', 'out', 3, NULL, 1, NULL, 1, 9),"
    " ('st3', 's', 'out', NULL, NULL, 1, NULL, 1, NULL)",
    "INSERT INTO acquiring (uuid, payment_type_id) VALUES ('a1', 4), ('a2', NULL)",
    "INSERT INTO department (id, name, deleted_at) VALUES (1, 'Live', NULL), (2, 'Named', 9),"
    " (3, 'Named by deleted', 9), (4, 'Unnamed', 9)",
    // 4 is the parent of the live 5; 6 is the parent of the soft-deleted (and unnamed) 7.
    "INSERT INTO menu_category (id, uuid, parent_id, name, deleted_at) VALUES (1, 'c1', NULL, 'Live', NULL),"
    " (2, 'c2', NULL, 'Named', 9), (3, 'c3', NULL, 'Named by deleted', 9), (4, 'c4', NULL, 'Parent', 9),"
    " (5, 'c5', '4', 'Child', NULL), (6, 'c6', NULL, 'Parent of deleted', 9), (7, 'c7', '6', 'Gone child', 9),"
    " (8, 'c8', NULL, 'Unnamed', 9)",
    "INSERT INTO barcode (id, menu_id, barcode, deleted_at) VALUES (1, 1, 'a', NULL), (2, 1, 'b', 9)",
    "INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type, deleted_at) VALUES"
    " (1, 's', 'Live', 0, 0, 'e', 'i', 'c', NULL), (2, 's', 'Receipt', 0, 0, 'e', 'i', 'c', 9),"
    " (3, 's', 'Deleted item', 0, 0, 'e', 'i', 'c', 9), (4, 's', 'Step', 0, 0, 'e', 'i', 'c', 9),"
    " (5, 's', 'Unnamed', 0, 0, 'e', 'i', 'c', 9)",
    "INSERT INTO discount_step (id, discount_id, deleted_at) VALUES (1, 4, NULL), (2, 4, 9)",
    "INSERT INTO user_general (id, pin, deleted_at) VALUES (1, '1', NULL), (2, '2', 9), (3, '3', 9), (4, '4', 9),"
    " (5, '5', 9), (6, '6', 9), (7, '7', 9), (8, '8', 9)",
    "INSERT INTO `table` (uuid, hall_uuid, name, x, y, width, height, shape, max_guests, deleted_at) VALUES"
    " ('t1', 'h2', 'Live', 0, 0, 1, 1, 'r', 1, NULL), ('t2', NULL, 'Ordered', 0, 0, 1, 1, 'r', 1, 9),"
    " ('t3', 'h3', 'Ordered, deleted', 0, 0, 1, 1, 'r', 1, 9), ('t4', NULL, 'Unnamed', 0, 0, 1, 1, 'r', 1, 9)",
    "INSERT INTO hall (uuid, name, deleted_at) VALUES ('h1', 'Live', NULL), ('h2', 'Named', 9),"
    " ('h3', 'Named by deleted', 9), ('h4', 'Unnamed', 9)",
    "INSERT INTO legal_entity (id, uuid, deleted_at) VALUES (1, 'le1', NULL), (2, 'le2', 9), (3, 'le3', 9),"
    " (4, 'le4', 9)",
    "INSERT INTO payment_type (id, type, name, icon, deleted_at) VALUES (1, 't', 'Live', 'i', NULL),"
    " (2, 't', 'Paid', 'i', 9), (3, 't', 'Transaction', 'i', 9), (4, 't', 'Acquiring', 'i', 9),"
    " (5, 't', 'Unnamed', 'i', 9)",
    "INSERT INTO finance_category (id, parent_id, name, created_at, deleted_at) VALUES"
    " (1, NULL, 'Live', 1, NULL), (2, NULL, 'Named', 1, 9), (3, NULL, 'Named by deleted', 1, 9),"
    " (4, NULL, 'Parent', 1, 9), (5, 4, 'Child', 1, NULL), (6, NULL, 'Unnamed', 1, 9)",
    "INSERT INTO warehouse_writeoff_reason (id, uuid, deleted_at) VALUES (1, 'w1', NULL), (2, 'w2', 9),"
    " (3, 'w3', 9)",
    "INSERT INTO recipe_change (id, deleted_at) VALUES (1, NULL), (2, 9)",
    "INSERT INTO recipe_change_to (id, deleted_at) VALUES (1, NULL), (2, 9)",
    "INSERT INTO recipe (id, uuid, created_at, updated_at, deleted_at) VALUES (1, 'r1', 1, 1, NULL), (2, 'r2', 1, 1, 9)",
    "INSERT INTO nomenclature (id, uuid, created_at, updated_at, deleted_at) VALUES (1, 'n1', 1, 1, NULL),"
    " (2, 'n2', 1, 1, 9)",
    // Shifts closed ten days ago (T), one hour ago, open, and two minutes inside and outside
    // the two-day window.
    "INSERT INTO shift (uuid, type, number, user_id, created_by, created_at, closed_at) VALUES"
    " ('g1', 'general', 1, NULL, NULL, 1, strftime('%s', 'now') - 10 * 86400),"
    " ('g2', 'general', 2, NULL, NULL, 1, strftime('%s', 'now') - 10 * 86400),"
    " ('a1', 'personal', 1, 5, NULL, 1, strftime('%s', 'now') - 10 * 86400),"
    " ('a2', 'personal', 2, 5, NULL, 1, strftime('%s', 'now') - 10 * 86400),"
    " ('b1', 'personal', 1, 6, 4, 1, strftime('%s', 'now') - 3600),"
    " ('c0', 'personal', 0, 7, NULL, 1, NULL),"
    " ('c5', 'personal', 5, 7, NULL, 1, strftime('%s', 'now') - 10 * 86400),"
    " ('n3', 'personal', 3, NULL, NULL, 1, strftime('%s', 'now') - 10 * 86400),"
    " ('in', 'personal', 1, 8, NULL, 1, strftime('%s', 'now') - 2 * 86400 + 120),"
    " ('out', 'personal', 2, 8, NULL, 1, strftime('%s', 'now') - 2 * 86400 - 120),"
    " ('top', 'personal', 3, 8, NULL, 1, NULL)",
    "INSERT INTO kkt_task (uuid, kkt_uuid, kkt_name, name, body, is_completed, created_at, updated_at) VALUES"
    " ('old', 'k', 'k', 'n', '{}', 1, 1, strftime('%s', 'now') - 3 * 86400),"
    " ('in', 'k', 'k', 'n', '{}', 1, 1, strftime('%s', 'now') - 2 * 86400 + 120),"
    " ('out', 'k', 'k', 'n', '{}', 1, 1, strftime('%s', 'now') - 2 * 86400 - 120),"
    " ('null', 'k', 'k', 'n', '{}', 1, 1, NULL)",
    // "999" is older than any ten-digit time although it sorts after them as text.
    "INSERT INTO chz_logs (req_id, req_timestamp, code, is_sync) VALUES"
    " ('old', CAST(strftime('%s', 'now') - 3 * 86400 AS TEXT), 'c', 0),"
    " ('in', CAST(strftime('%s', 'now') - 2 * 86400 + 120 AS TEXT), 'c', 0),"
    " ('out', CAST(strftime('%s', 'now') - 2 * 86400 - 120 AS TEXT), 'c', 0),"
    " ('ancient', '999', 'c', 0)",
};

// The tables that purges() empties before it inserts its own fixture. A table that kPurgeRows
// fills must be listed here, or rows from kRows would mix with the new ones. `order` and `table`
// are SQL keywords and keep their back quotes.
const QStringList kPurgedTables = {
    "menu", "`order`", "receipt", "receipt_item", "receipt_payment", "shift_transaction", "acquiring", "department",
    "menu_category", "barcode", "discount", "discount_step", "user_general", "`table`", "hall", "legal_entity",
    "payment_type", "finance_category", "warehouse_writeoff_reason", "recipe_change", "recipe_change_to", "recipe",
    "nomenclature", "shift", "kkt_task", "chz_logs"};

// One purge run: the model from make() gets removeOldEntity(day), then the SELECT lists what the
// table still holds, and the result is compared with expected as text, in order.
struct PurgeCase
{
    const char *name;
    std::function<EntityModel *()> make;
    // Passed on unchanged to removeOldEntity(). Shifts, tasks and marking logs measure their age
    // limit with it; a negative value must remove nothing from these tables.
    int day;
    const char *survivors; // SELECT of the kept keys, in key order
    QStringList expected;
};

// Soft-deleted rows go only when no other row names them, and a soft-deleted row counts as naming
// too. Discounts show it: 1 is live, 2 is named by a receipt, 3 by a deleted receipt item, 4 by a
// step, and only 5 goes. Category 6 stays because the deleted 7 names it, though 7 itself is
// removed. User 4 stays as the creator of shift b1, while user 8 goes although three shifts carry
// it as user_id.
const QList<PurgeCase> &purgeCases()
{
    // Shifts with a limit of two days: open ones stay (c0, top), as do recently closed ones (b1,
    // in). Of the older ones only the highest number is kept, for the general shifts (g2, not g1)
    // and for each user (a2, not a1; c5). The old shift "out" goes because user 8 has the higher
    // "top", and n3 goes because a personal shift without a user is nobody's last one. This leaves
    // seven of eleven.
    static const QList<PurgeCase> cases{
        {"menu", [] { return new MenuModel; }, 0, "SELECT id FROM menu ORDER BY id", {"1", "2", "3"}},
        {"department", [] { return new DepartmentModel; }, 0, "SELECT id FROM department ORDER BY id",
         {"1", "2", "3"}},
        {"menucategories", [] { return new MenuCategoriesModel; }, 0, "SELECT id FROM menu_category ORDER BY id",
         {"1", "2", "3", "4", "5", "6"}},
        {"barcode", [] { return new BarcodeModel; }, 0, "SELECT id FROM barcode ORDER BY id", {"1"}},
        {"discount", [] { return new DiscountModel; }, 0, "SELECT id FROM discount ORDER BY id",
         {"1", "2", "3", "4"}},
        {"discountstep", [] { return new DiscountStepModel; }, 0, "SELECT id FROM discount_step ORDER BY id", {"1"}},
        {"user", [] { return new UserModel; }, 30, "SELECT id FROM user_general ORDER BY id",
         {"1", "2", "3", "4", "5", "6", "7"}},
        {"table", [] { return new TableModel; }, 0, "SELECT uuid FROM `table` ORDER BY uuid", {"t1", "t2", "t3"}},
        {"hall", [] { return new HallModel; }, 0, "SELECT uuid FROM hall ORDER BY uuid", {"h1", "h2", "h3"}},
        {"legalentity", [] { return new LegalEntityModel; }, 0, "SELECT uuid FROM legal_entity ORDER BY uuid",
         {"le1", "le2", "le3"}},
        {"paymenttype", [] { return new PaymentTypeModel; }, 0, "SELECT id FROM payment_type ORDER BY id",
         {"1", "2", "3", "4"}},
        {"financecategory", [] { return new FinanceCategoryModel; }, 0, "SELECT id FROM finance_category ORDER BY id",
         {"1", "2", "3", "4", "5"}},
        {"warehousewriteoffreason", [] { return new WarehouseWriteoffReasonModel; }, 0,
         "SELECT id FROM warehouse_writeoff_reason ORDER BY id", {"1", "2"}},
        {"recipechange", [] { return new RecipeChangeModel; }, 0, "SELECT id FROM recipe_change", {"1"}},
        {"recipechangeto", [] { return new RecipeChangeToModel; }, 0, "SELECT id FROM recipe_change_to", {"1"}},
        {"recipe", [] { return new RecipeModel; }, 0, "SELECT id FROM recipe", {"1"}},
        {"nomenclature", [] { return new NomenclatureModel; }, 0, "SELECT id FROM nomenclature", {"1"}},
        {"orderstatus", [] { return new OrderStatusModel; }, 0, "SELECT count(*) FROM order_status", {"0"}},
        {"kktpaymentobject", [] { return new KktPaymentObjectModel; }, 0, "SELECT count(*) FROM kkt_payment_object",
         {"0"}},
        {"shift", [] { return new ShiftModel; }, 2, "SELECT uuid FROM shift ORDER BY uuid",
         {"a2", "b1", "c0", "c5", "g2", "in", "top"}},
        {"shift, negative day", [] { return new ShiftModel; }, -2, "SELECT count(*) FROM shift", {"11"}},
        {"kkttask", [] { return new KktTaskModel; }, 2, "SELECT uuid FROM kkt_task ORDER BY uuid", {"in", "null"}},
        {"kkttask, negative day", [] { return new KktTaskModel; }, -2, "SELECT count(*) FROM kkt_task", {"4"}},
        {"chzlog", [] { return new ChzLogModel; }, 2, "SELECT req_id FROM chz_logs ORDER BY req_id", {"in"}},
        {"chzlog, negative day", [] { return new ChzLogModel; }, -2, "SELECT count(*) FROM chz_logs", {"4"}},
    };
    return cases;
}

// A table whose every read fails with a driver text holding a quote and a backslash.
QStringList breakTable(const QString &table)
{
    // The view is created while its base table still exists, and dropping that table afterwards
    // leaves the view behind. Reading it then fails with a message that names the missing table,
    // which brings the quote and the backslash into the driver text.
    return {QStringLiteral("DROP TABLE `%1`").arg(table),
            QStringLiteral("CREATE TABLE `x\"y\\z` (a)"),
            QStringLiteral("CREATE VIEW `%1` AS SELECT * FROM `x\"y\\z`").arg(table),
            QStringLiteral("DROP TABLE `x\"y\\z`")};
}

// Returns the first column of each row as text. A failing query comes back as one "error: ..."
// entry, so the caller's comparison fails and shows the SQL instead of an empty list.
QStringList tableKeys(const TempDatabase &db, const QString &sql)
{
    QStringList keys;
    QSqlQuery q(db.db());
    if (!q.exec(sql))
        return {QStringLiteral("error: ") + sql};
    while (q.next())
        keys.append(q.value(0).toString());
    return keys;
}

// Users read into rows that cancel the model's loads once `cancelAt` rows are in, so that a
// load is under way when its loads are cancelled.
struct CancellingRows : Rows<User>
{
    // Static, because the model creates its row containers itself and the test cannot reach them.
    // Atomic, because rows are appended while a load runs on a pool thread and the test reads the
    // count on its own thread.
    static inline std::atomic<int> read{0};
    // Not owned. The test sets it before the load and must clear it before the model is destroyed.
    static inline EntityModel *model = nullptr;
    static inline int cancelAt = 0;

    void append(User record)
    {
        // Equality with the incremented count makes the cancel happen once, at the row numbered
        // cancelAt; the row itself is still appended. With cancelAt at 0 nothing is cancelled,
        // since the count is at least 1 here.
        if (++read == cancelAt && model)
            model->cancelLoads();
        Rows<User>::append(std::move(record));
    }
};

// The smallest concrete list model over these rows: it selects all users and answers only role
// 257, the id. The reading, cancelling and installing under test come from EntityListModel.
class CancellingUserModel : public EntityListModel<CancellingRows>
{
public:
    CancellingUserModel() : EntityListModel("[MODEL][TEST]", nullptr) {}
    VoidFuture update(QString = QString()) override { return load(QStringLiteral("SELECT * FROM user_general")); }
    // Nothing to purge, so the caller gets a future that is already finished.
    VoidFuture removeOldEntity(int = 0) override { return QtFuture::makeReadyFuture(); }

protected:
    QVariant value(const User &record, int role) const override
    {
        return role == Qt::UserRole + 1 ? QVariant(record.id) : QVariant();
    }
};

} // namespace

// The tests share m_db, which is made anew around each of them, and the static members of
// LogCapture and CancellingRows. Those outlive a test, so they are emptied or set again where they
// are used.
class TstListModelFrame : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each of its data rows, so a test
    // may break tables or delete rows without affecting the next. The schema has to exist before
    // the rows go in.
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(createSchema(*m_db));
        QVERIFY(m_db->execAll(kRows));
    }

    // Runs after the test function has returned, when the models it held as locals are already
    // gone.
    void cleanup() { m_db.reset(); }

    void loads_data()
    {
        // Only the index travels through the data table, so the case struct needs no meta type.
        // The tag is the name of the case, which shows in the results and selects a single run.
        QTest::addColumn<int>("which");
        for (int i = 0; i < frameCases().size(); ++i)
            QTest::newRow(frameCases().at(i).name) << i;
    }

    // Rows in the model's order, role numbers and names, rows and roles out of range, misses.
    void loads()
    {
        QFETCH(int, which);
        const FrameCase &c = frameCases().at(which);
        // Declared before the tester and the spy, so that it is destroyed after them.
        std::unique_ptr<EntityModel> model(c.make());
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);

        QCOMPARE(model->rowCount(), 0);
        // The argument must not narrow the load: the expected keys cover all rows the model shows,
        // although no row has this uuid.
        const QFuture<void> loaded = model->update(QStringLiteral("ignored uuid"));
        // The rows are installed on the main thread, so waiting has to keep the event loop
        // running; a plain blocking wait would hold up the very step it waits for.
        QVERIFY(settle(loaded));
        QVERIFY(!loaded.isCanceled());
        // One load means one reset, also for the marking log, which has no rows here.
        QCOMPARE(resets.count(), 1);

        QVariantList keys;
        for (int row = 0; row < model->rowCount(); ++row)
            keys.append(model->index(row, 0).data(Qt::UserRole + 1));
        QCOMPARE(keys, c.keys);

        const QHash<int, QByteArray> names = model->roleNames();
        // The menu and the payment objects leave the list empty. They keep Qt's default role
        // names, which have no entry for role 257.
        if (c.names.isEmpty()) {
            QVERIFY(!names.contains(Qt::UserRole + 1));
        } else {
            QHash<int, QByteArray> expected;
            // Position i stands for role 257 + i, and an empty string leaves that role out. In the
            // shift case the empty sixth entry is role 262.
            for (int i = 0; i < c.names.size(); ++i) {
                if (!c.names.at(i).isEmpty())
                    expected.insert(Qt::UserRole + 1 + i, c.names.at(i));
            }
            QCOMPARE(names, expected);
        }

        // Without a row there is no index to ask, as with the marking log.
        if (!c.keys.isEmpty()) {
            const QModelIndex first = model->index(0, 0);
            // Valid refers to the variant and not to the column: the first shift, g2, has a NULL
            // closing time, yet role 267 must answer. Names and holes are separate lists because
            // they can differ: the recipe changes name role 259 but answer nothing for it.
            for (int role = Qt::UserRole + 1; role <= c.lastRole; ++role)
                QCOMPARE(first.data(role).isValid(), !c.holes.contains(role));
            // The two neighbours of the range are tested, 256 below and lastRole + 1 above, and
            // DisplayRole as the role a plain view asks for.
            for (int role : {int(Qt::DisplayRole), int(Qt::UserRole), c.lastRole + 1})
                QVERIFY2(!first.data(role).isValid(), qPrintable(QString::number(role)));
        }
        // Only the row is read: any index at row -1 or at the row count answers nothing.
        QStandardItemModel other(model->rowCount() + 1, 1);
        // The index comes from another model because it needs a row that this model does not have.
        // With one row more than the tested model, the helper can supply row rowCount().
        QVERIFY(!model->data(other.index(model->rowCount(), 0), Qt::UserRole + 1).isValid());
        // A default-constructed index has row -1, the other edge.
        QVERIFY(!model->data(QModelIndex(), Qt::UserRole + 1).isValid());
        QVERIFY(c.misses(model.get()));
    }

    void failures_data() { loads_data(); }

    // A failed load or purge logs one line, keeps the rows and views as they were, and ends
    // its future as the model's rule says.
    void failures()
    {
        QFETCH(int, which);
        const FrameCase &c = frameCases().at(which);
        std::unique_ptr<EntityModel> model(c.make());
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A good load comes first, so that there are rows the failing one could wrongly drop.
        QVERIFY(settle(model->update()));
        const int rows = model->rowCount();
        QVERIFY(m_db->execAll(breakTable(QString::fromLatin1(c.table))));

        // Set up only after the good load and the breaking of the table, so that the lines caught
        // come from the two failures alone.
        LogCapture log;
        // Watches the start of a reset and not its end, so that even a reset begun and abandoned
        // would be counted.
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelAboutToBeReset);
        QFuture<void> load = model->update();
        // The load is settled before the purge starts; this fixes the order of the log lines,
        // which are taken apart by position below.
        QVERIFY(settle(load));
        const QFuture<void> purge = model->removeOldEntity(3);
        QVERIFY(settle(purge));

        QCOMPARE(model->rowCount(), rows);
        // A failed purge never reaches the caller through its future, which ends as after a
        // success. The log line is the only trace.
        QVERIFY(purge.isFinished() && !purge.isCanceled());
        QList<LogCapture::Line> lines = LogCapture::take();
        if (QByteArray(c.name) == "chzlog") {
            // Its load reads nothing: the one reset it always makes.
            QCOMPARE(resets.count(), 1);
        } else {
            QCOMPARE(resets.count(), 0);
            // takeFirst() must not be called on an empty list, so a missing line has to stop the
            // test here.
            QCOMPARE(lines.isEmpty(), false);
            const LogCapture::Line line = lines.takeFirst();
            // Errors are logged at level 3; a retry uses level 2, as
            // busyDatabaseLoadIsTriedAgain() checks.
            QCOMPARE(line.level, 3);
            QVERIFY2(line.text.startsWith(QLatin1String(c.tag) + QLatin1String(" op=load status=error msg=\"")),
                     qPrintable(line.text));
            // The driver text names the table: its quote and backslash come out escaped.
            QVERIFY2(line.text.contains(QLatin1String(" desc=\"")) && line.text.contains(QLatin1String("x\\\"y\\\\z")),
                     qPrintable(line.text));
            bool threw = false;
            try {
                // The future is already finished, so this does not block; it rethrows an exception
                // stored in the future, if there is one.
                load.waitForFinished();
            } catch (const DBException &) {
                threw = true;
            }
            QCOMPARE(threw, c.loadFailureFails);
        }
        if (c.purges) {
            // The line of the failed load was taken off above, so the purge's line must be the
            // only one left. For the marking log nothing was taken, because its load logs nothing.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().text.startsWith(QLatin1String(c.tag) + QLatin1String(" op=remove status=error msg=\"")),
                     qPrintable(lines.first().text));
            QCOMPARE(lines.first().level, 3);
        } else {
            // No purge query is expected here, so the broken table goes unnoticed.
            QVERIFY(lines.isEmpty());
        }
    }

    void purges_data()
    {
        QTest::addColumn<int>("which");
        for (int i = 0; i < purgeCases().size(); ++i)
            QTest::newRow(purgeCases().at(i).name) << i;
    }

    // Which rows each purge keeps; the held rows stay as they were.
    void purges()
    {
        QFETCH(int, which);
        const PurgeCase &c = purgeCases().at(which);
        // Removes what init() inserted, so that the expected survivors follow from kPurgeRows
        // alone.
        QStringList clear;
        for (const QString &table : kPurgedTables)
            clear.append(QStringLiteral("DELETE FROM ") + table);
        // These two tables get no rows from the purge fixture. Their cases therefore expect a
        // count of 0 and check that the purge call ends without an error.
        clear.append(QStringLiteral("DELETE FROM order_status"));
        clear.append(QStringLiteral("DELETE FROM kkt_payment_object"));
        QVERIFY(m_db->execAll(clear));
        // The fixture takes its times from the clock at this moment. Against a limit of 172800
        // seconds, the rows named "in" are 172680 seconds old and those named "out" 172920. So the
        // purge has to run within two minutes of this line, or "in" would be too old as well.
        QVERIFY(m_db->execAll(kPurgeRows));

        std::unique_ptr<EntityModel> model(c.make());
        // Loaded before the purge, so that the checks below can show that the rows in memory do
        // not change with the table.
        QVERIFY(settle(model->update()));
        const int rows = model->rowCount();
        LogCapture log;
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelAboutToBeReset);
        const QFuture<void> purged = model->removeOldEntity(c.day);
        QVERIFY(settle(purged));
        QVERIFY(!purged.isCanceled());
        // Among the tasks, the one with a NULL update time stays, since it has no age to compare.
        // Among the marking logs, "ancient" with the time 999 goes, which holds only if the text
        // column is compared as a number.
        QCOMPARE(tableKeys(*m_db, QLatin1String(c.survivors)), c.expected);
        QCOMPARE(model->rowCount(), rows);
        // The purge works on the table only. A view sees the result after the next update().
        QCOMPARE(resets.count(), 0);
        QVERIFY(LogCapture::take().isEmpty());
    }

    // Pool threads look a menu item up by id and by row while the main thread installs two
    // alternating versions of the menu: every answer is whole from one version, with the
    // index pointing into its own list, and the content after the last reset is the last
    // version installed.
    void snapshotsStayWholeUnderReloads()
    {
        constexpr int Items = 40;
        // Replaces the menu from kRows by ids 1 to 40 without a gap, so that the id expected in a
        // row can be worked out from the row number alone.
        QStringList rows{QStringLiteral("DELETE FROM menu")};
        for (int id = 1; id <= Items; ++id) {
            rows.append(QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price,"
                                       " sort_position, created_at, updated_at) VALUES (%1, 'm%1', 'A', 0, 0, 1, 0,"
                                       " %1, 1, 1)")
                            .arg(id));
        }
        QVERIFY(m_db->execAll(rows));
        // Version A lists ids upwards with name "A"; version B downwards with name "B".
        const QString toA = QStringLiteral("UPDATE menu SET name = 'A', sort_position = id");
        // Positions run from -1 for id 1 to -40 for id 40, so id 40 comes first and row r holds id
        // 40 - r. In version A row r holds id r + 1.
        const QString toB = QStringLiteral("UPDATE menu SET name = 'B', sort_position = -id");

        MenuModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first version is in place before the readers start, so even their first lookup must
        // find its item.
        QVERIFY(settle(model.update()));
        QString lastInstalled;
        // Runs on the main thread as part of each install and notes which version has just gone
        // in.
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { lastInstalled = model.at(0).name; });

        // The readers only count what is wrong; the verdict is left to the main thread after they
        // have been joined.
        QAtomicInt torn(0);
        QAtomicInt answers(0);
        // The readers have threads of their own: on a small machine they would fill the global
        // pool that the loads need. Declared last, they are stopped and joined before any check
        // that fails returns past the locals they read.
        std::vector<std::jthread> readers;
        for (int t = 0; t < 4; ++t) {
            // std::jthread passes its stop token as the first argument and asks for a stop when it
            // is destroyed, which ends the loop below. The start value t is copied, so the four
            // threads begin at different items.
            readers.emplace_back([&model, &torn, &answers, t](std::stop_token stop) {
                int i = t;
                while (!stop.stop_requested()) {
                    const int id = 1 + i % Items;
                    const Menu byId = model.byId(id);
                    // The id must be right whichever version answers. A wrong or empty record
                    // would mean that the index and the list came from different versions.
                    if (byId.id != id || (byId.name != QLatin1String("A") && byId.name != QLatin1String("B")))
                        torn.ref();
                    const int row = i % Items;
                    const Menu atRow = model.at(row);
                    // The name tells which version the record comes from, and the row then fixes
                    // the id. Row 0 must hold id 1 in version A and id 40 in version B; row 39
                    // must hold 40 and 1.
                    const int expected = atRow.name == QLatin1String("A") ? row + 1 : Items - row;
                    if (atRow.id != expected)
                        torn.ref();
                    answers.ref();
                    ++i;
                }
            });
        }

        QList<QFuture<void>> loads;
        for (int round = 0; round < 300; ++round) {
            QVERIFY(m_db->execAll({round % 2 ? toB : toA}));
            // Not awaited here, so up to three loads are on their way while the table changes
            // under them. Which version such a load reads is left open.
            loads.append(model.update());
            // Now and then let several loads overlap before their installs run.
            if (round % 3 == 2) {
                // Settling spins the event loop, and this is when the installs run and replace the
                // rows under the readers.
                for (const QFuture<void> &f : std::as_const(loads))
                    QVERIFY(settle(f));
                loads.clear();
            }
        }
        // Covers round counts that are not a multiple of three. With 300 rounds the last is 299,
        // and 299 % 3 is 2, so the list has just been emptied.
        for (const QFuture<void> &f : std::as_const(loads))
            QVERIFY(settle(f));
        readers.clear(); // stops and joins them

        QCOMPARE(torn.loadRelaxed(), 0);
        // Without a single answer the zero above would prove nothing.
        QVERIFY(answers.loadRelaxed() > 0);
        QCOMPARE(model.rowCount(), Items);
        // Compared with what the last reset showed, not with the last version written: the
        // overlapping loads make no promise about which version they read.
        QCOMPARE(model.at(0).name, lastInstalled);
        for (int row = 0; row < Items; ++row)
            QCOMPARE(model.at(row).name, lastInstalled);
    }

    // Another connection holds the file (a long download writing, say) when the shift list
    // loads: the load says so and tries again, and the rows arrive once the file is free, with
    // no further table notice and no failure logged.
    void busyDatabaseLoadIsTriedAgain()
    {
        // Copies the lines under the lock, because the logger may append from a pool thread.
        // Unlike take() it leaves them in place, so the polling below can look again and again.
        const auto lines = [] {
            QMutexLocker lock(&LogCapture::mutex);
            return LogCapture::lines;
        };
        const auto hasLine = [&](const QString &part) {
            for (const LogCapture::Line &line : lines()) {
                if (line.text.contains(part))
                    return true;
            }
            return false;
        };
        ShiftModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        LogCapture log;
        // Declared outside the block, so that it can still be awaited after the writing connection
        // is gone.
        QFuture<void> load;
        {
            // A second connection under its own name. The block makes sure that the query and the
            // connection object are destroyed before removeDatabase(), which warns when a
            // connection is still in use.
            QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            writer.setDatabaseName(m_db->path());
            QVERIFY(writer.open());
            QSqlQuery hold(writer);
            // Takes SQLite's exclusive lock at once and not at the first write, so the load meets
            // a busy file from its first attempt.
            QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            load = model.update();
            // The first attempt gives up after SQLite's own busy time-out.
            QVERIFY(QTest::qWaitFor([&] { return hasLine(QStringLiteral("[MODEL][SHIFT] op=load status=retry")); }, 60000));
            // A retry must not end the future: the caller goes on waiting for the same load.
            QVERIFY(!load.isFinished());
            // Frees the file, so that a later attempt can read.
            QVERIFY(hold.exec(QStringLiteral("COMMIT")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        QVERIFY(settle(load));
        QVERIFY(!load.isCanceled());
        QCOMPARE(model.rowCount(), 3);
        // Being busy for a while counts as a retry and must leave no error behind.
        QVERIFY(!hasLine(QStringLiteral("status=error")));
        for (const LogCapture::Line &line : lines()) {
            if (line.text.contains(QStringLiteral("status=retry")))
                QCOMPARE(line.level, 2);
        }
    }

    // A load read on a pool thread whose install never runs (its model went first) still
    // finishes its future.
    void droppedInstallFinishesItsFuture()
    {
        // A raw pointer, since deleting the model at a chosen moment is the point of the test.
        auto *model = new DepartmentModel;
        // update() is called on a pool thread, so its install has to be handed to the main thread.
        // The outer future ends when update() returns and carries the model's own future as its
        // result.
        QFuture<QFuture<void>> started = QtConcurrent::run([model] { return model->update(); });
        started.waitForFinished(); // the rows are read; the install waits in the event queue
        const QFuture<void> load = started.result();
        // Shows that the install is really still waiting: no event loop has run on the main thread
        // since the rows were read.
        QVERIFY(!load.isFinished());
        // Destroying a QObject discards the events still posted to it, and the install with them.
        // The future must then be finished from there, or whoever waits on it would wait forever.
        delete model;
        QVERIFY(load.isFinished());
        // It ends as cancelled, so a caller can tell it from a load whose rows were installed.
        QVERIFY(load.isCanceled());
    }

    // The environment owns one of every model (no nomenclature), each loading its rows.
    void environmentOwnsEveryModel()
    {
        AppEnv env;
        // The order matters: the counts compared below are listed in the same order.
        const QList<EntityModel *> models{
            &env.userModel,       &env.shiftModel,          &env.financeCategoryModel, &env.paymentTypeModel,
            &env.orderStatusModel, &env.hallModel,          &env.tableModel,           &env.menuCategoriesModel,
            &env.menuModel,       &env.barcodeModel,        &env.chzLogModel,          &env.departmentModel,
            &env.legalEntityModel, &env.discountModel,      &env.discountStepModel,    env.syncModel,
            &env.kktTaskModel,    &env.kktPaymentObjectModel, &env.recipeChangeModel,  &env.recipeChangeToModel,
            &env.recipeModel,     &env.warehouseWriteoffReasonModel};
        QList<int> counts;
        for (EntityModel *model : models) {
            // The models held by value are destroyed with the environment; a QObject parent would
            // try to delete them as well.
            QVERIFY(model->parent() == nullptr);
            // The models must live on the main thread, since their installs are delivered there.
            QVERIFY(model->thread() == thread());
            QVERIFY(settle(model->update()));
            counts.append(model->rowCount());
        }
        // In the order of the list above: 3 users, 3 shifts, 2 finance categories and so on. The
        // two zeros are the marking log and the sync model. The numbers follow from kRows, so a
        // row added there changes them.
        QCOMPARE(counts, (QList<int>{3, 3, 2, 2, 3, 2, 2, 3, 2, 2, 0, 2, 2, 2, 2, 0, 3, 3, 2, 2, 2, 2}));
        QVERIFY(env.promoImageModel.parent() == nullptr);
        QVERIFY(settle(env.promoImageModel.update()));
    }

    // A load under way when the loads are cancelled stops at its next block of rows and
    // installs nothing; a load asked afterwards ends at once. Neither is logged as a failure.
    void cancelledLoadsStopReading()
    {
        // Adds 5000 users with the ids 100 to 5099, clear of the three from kRows. The load has to
        // be long enough that stopping early differs clearly from reading to the end.
        QVERIFY(m_db->execAll({"WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 5099)"
                               " INSERT INTO user_general (id, firstname, is_active, created_at, updated_at)"
                               " SELECT i, 'U', 1, 0, 0 FROM n"}));
        LogCapture log;
        CancellingUserModel model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // The counter is static and keeps its value from earlier loads, so it is set back before
        // the load starts.
        CancellingRows::read = 0;
        CancellingRows::model = &model;
        CancellingRows::cancelAt = 100;
        // Clears the pointer on each way out, including a failed check. Declared after the model,
        // the guard runs before the model is destroyed, so the static member never points to a
        // dead one.
        auto forget = qScopeGuard([] { CancellingRows::model = nullptr; });

        const QFuture<void> underWay = model.update();
        QVERIFY(settle(underWay));
        QVERIFY(underWay.isCanceled());
        // Cancelled at row 100, the load may go on to its next check. The bound allows at most 63
        // further rows, 163 in all, out of 5003 in the table.
        QVERIFY2(CancellingRows::read < 100 + 64, qPrintable(QString::number(CancellingRows::read)));
        QCOMPARE(model.rowCount(), 0);
        // The rows already read are thrown away: no reset, and the model stays empty.
        QCOMPARE(resets.count(), 0);

        const QFuture<void> later = model.update();
        // Checked without settling: after cancelLoads() a new load has to come back already
        // finished.
        QVERIFY(later.isFinished());
        QVERIFY(later.isCanceled());
        QVERIFY(LogCapture::take().isEmpty());
    }

    // The environment cancels the loads of every list model; a full load then ends at once,
    // without reporting the cancelled models as failures.
    void environmentCancelsEveryLoad()
    {
        // Created before the environment, so it catches what the environment logs during its whole
        // life and is removed after it.
        LogCapture log;
        AppEnv env;
        // Called before any load has started, so the checks below show that cancelling also holds
        // for loads asked later.
        env.cancelLoads();
        // Every model that reads its table (the marking log only re-shows what it holds).
        const QList<EntityModel *> models{
            &env.userModel,       &env.shiftModel,          &env.financeCategoryModel, &env.paymentTypeModel,
            &env.orderStatusModel, &env.hallModel,          &env.tableModel,           &env.menuCategoriesModel,
            &env.menuModel,       &env.barcodeModel,        &env.departmentModel,
            &env.legalEntityModel, &env.discountModel,      &env.discountStepModel,    &env.kktTaskModel,
            &env.kktPaymentObjectModel, &env.recipeChangeModel, &env.recipeChangeToModel, &env.recipeModel,
            &env.warehouseWriteoffReasonModel};
        for (EntityModel *model : models) {
            const QFuture<void> load = model->update();
            // No event loop runs between the call and this check, so the future must have been
            // finished when update() returned.
            QVERIFY(load.isFinished());
            QVERIFY(load.isCanceled());
            QCOMPARE(model->rowCount(), 0);
        }
        env.updateAllModels();
        // Polls with the event loop running, because the end of the full load may be reported
        // through it. A full load that waited for the rows of cancelled models would run into the
        // time-out.
        QTRY_VERIFY(!env.isFullLoadRunning());
        QVERIFY(LogCapture::take().isEmpty());
    }

    void failureTextQuotesLikeQDebug()
    {
        // The two arguments end up as msg and desc. A quote becomes \" and a backslash is doubled,
        // so c\d is written c\\d. The line break turns into the two characters \n, which keeps the
        // log entry on one line.
        const TextException e(QStringLiteral("a \"b\""), QStringLiteral("c\\d\ne"));
        QCOMPARE(ModelFrame::failureText("[MODEL][X]", "load", e),
                 QStringLiteral("[MODEL][X] op=load status=error msg=\"a \\\"b\\\"\" desc=\"c\\\\d\\ne\""));
    }
};

QTEST_MAIN(TstListModelFrame)
#include "tst_listmodelframe.moc"
