/*
 * Builds the rows of a demonstration restaurant as JSON objects, grouped by the table they belong
 * to. The staff, menu, hall, configuration and shift rows are written directly, while orders are
 * first described as DemoOrder values and then expanded by appendOrder, which serves both the
 * starting orders and newOrder. Rows refer to each other through small fixed ids and through uuids
 * computed from a kind and a number, so no lookup is needed and repeated calls give the same
 * identifiers. Nothing is kept between calls; the functions share only constants, and times are
 * offsets from the moment passed in.
 */
#include "demopoint.h"

#include <QJsonDocument>

#include <algorithm>
#include <iterator>

namespace DemoPoint {

namespace {

const QString kShift = QStringLiteral("5d0c1a52-0000-4000-8000-000000000001");
const QString kHall = QStringLiteral("5d0c1a52-0000-4000-8000-0000000000a1");
const QString kAdminAccess = QString(23, QLatin1Char('a'));
// Sales and orders, no reports or settings.
const QString kCashierAccess = QStringLiteral("aaaaaaaaaaaddddddddaaad");

// The kind fills the last digit of the second group and n is zero-padded to twelve decimal digits,
// so uuidOf('b', 7) is 5d0c1a52-000b-4000-8000-000000000007. Give each sort of row its own
// hexadecimal digit, since equal numbers under one kind collide. Kind '0' is taken by the fixed
// constants: uuidOf('0', 1) would equal kShift.
QString uuidOf(char kind, int n)
{
    return QStringLiteral("5d0c1a52-000%1-4000-8000-%2").arg(QLatin1Char(kind)).arg(n, 12, 10, QLatin1Char('0'));
}

// Columns without a value are written as JSON null rather than left out, so the key is present in
// the row. The row appears created 30 days and changed one day before start.
QJsonObject user(int id, const QString &first, const QString &last, const QString &pin, const QString &role,
                 const QString &access, qint64 start)
{
    return {{"id", id}, {"firstname", first}, {"lastname", last}, {"patronymic", QJsonValue::Null}, {"pin", pin},
            {"role_description", role}, {"access", access}, {"email", QJsonValue::Null},
            {"phone_number", QJsonValue::Null}, {"created_at", start - 86400 * 30}, {"updated_at", start - 86400},
            {"deleted_at", QJsonValue::Null}, {"is_active", true}, {"inn", QJsonValue::Null},
            {"tip_code", QJsonValue::Null}};
}

QJsonObject menu(int id, int category, int department, const QString &name, int price, int sort, qint64 start)
{
    return {{"id", id}, {"uuid", uuidOf('b', id)}, {"category_id", category}, {"department_id", department},
            {"name", name}, {"vat", "none"}, {"taxation", "osn"}, {"price", price}, {"min_price", 0},
            {"is_bulk", false}, {"is_active", true}, {"is_free_price", false}, {"is_mod", false},
            {"is_favorite", false}, {"is_stopped", false}, {"stopped_comment", QJsonValue::Null},
            {"sort_position", sort}, {"image", QJsonValue::Null}, {"icon", QJsonValue::Null},
            {"icon_color", QJsonValue::Null}, {"background_color", QJsonValue::Null},
            {"description", QJsonValue::Null}, {"nomenclature_id", QJsonValue::Null},
            {"max_discount_percent", 100}, {"created_at", start - 86400 * 20}, {"updated_at", start - 86400},
            {"deleted_at", QJsonValue::Null}, {"measurement", "шт"}, {"measurement_code", "796"}};
}

// One dish of the menu. The category and department must be ids that tables() writes, 1 to 3 and 1
// to 2.
struct MenuEntry {
    int id;
    int category;
    int department;
    // UTF-8 bytes, so both readers of the table convert it with QString::fromUtf8.
    const char *name;
    // In hundredths of the currency unit: the common configuration declares two currency digits,
    // so 18000 is 180.00.
    int price;
    // Counts from 1 again within each category.
    int sort;
};

// Source of both the "menu" rows and the dishes newOrder accepts. The starting orders in tables()
// repeat these prices by hand, so a changed price has to be changed there too.
const MenuEntry kMenu[] = {
    {1, 1, 1, "Капучино", 18000, 1}, {2, 1, 1, "Латте", 20000, 2},         {3, 1, 1, "Чай чёрный", 12000, 3},
    {4, 2, 2, "Круассан", 15000, 1}, {5, 3, 2, "Бургер", 42000, 1},        {6, 3, 2, "Картофель фри", 19000, 2},
    {7, 3, 2, "Салат Цезарь", 38000, 3},
};

// One unit of a dish: appendOrder writes quantity 1 for each, so two portions take two lines.
struct Line {
    int menuId;
    QString name;
    int price;
    // "pending", "preparing" or "ready". Only "pending" leaves the item without a row of times,
    // and only "ready" fills ready_at.
    QString status;
};

struct DemoOrder {
    // Serves as the id of both the order and its receipt and as the seed of their uuids, so it
    // must be unique among the orders served together.
    int number;
    // Read by the callers, which turn it into a creation time; appendOrder works from its created
    // argument alone.
    int minutesAgo;
    // Must be a name from the "order_status" rows. "given" also marks the order as closed.
    QString status;
    QList<Line> lines;
};

// Appends one order of the open shift (its receipt, items and item times) to the tables; its
// items take the ids after firstItemId.
void appendOrder(QMap<QString, QJsonArray> &t, const DemoOrder &o, qint64 created, int firstItemId)
{
    // Order and receipt share the number under different kinds, which lets the receipt and its
    // items name their parents without a search.
    const QString orderUuid = uuidOf('e', o.number);
    const QString receiptUuid = uuidOf('f', o.number);
    // For order 101 this gives 18000 + 15000 = 33000, the receipt's total_amount.
    int total = 0;
    for (const Line &line : o.lines)
        total += line.price;
    // Indexing the map creates a missing table as an empty array, so the caller can pass an empty
    // map. The table number 1 + number % 4 stays within the four tables of the hall: order 103
    // sits at table 4, order 104 at table 1.
    t["order"].append(QJsonObject{
        {"id", o.number}, {"uuid", orderUuid}, {"shift_uuid", kShift}, {"table_uuid", uuidOf('d', 1 + o.number % 4)},
        {"number", QString::number(o.number)}, {"status", o.status}, {"source", "local"}, {"source_type", "self"},
        {"is_closed", o.status == QLatin1String("given") ? 1 : 0}, {"is_shipped", 0}, {"is_printed_predcheck", 0},
        {"is_delivery", 0}, {"is_paid", 1}, {"comment", QJsonValue::Null}, {"client_uuid", QJsonValue::Null},
        {"number_guests", 1}, {"discount_id", QJsonValue::Null}, {"created_by", 2}, {"created_at", created},
        {"closed_at", QJsonValue::Null}, {"updated_at", created + 60}, {"deleted_at", QJsonValue::Null}});
    t["receipt"].append(QJsonObject{
        {"id", o.number}, {"uuid", receiptUuid}, {"shift_uuid", kShift}, {"order_uuid", orderUuid},
        {"legal_entity_uuid", QJsonValue::Null}, {"taxation", "osn"}, {"type", "sell"}, {"is_fiscal", 0},
        {"is_printed", 0}, {"is_paid", 1}, {"waiting_correction", 0}, {"total_amount", total}, {"reset_amount", 0},
        {"discount_id", QJsonValue::Null}, {"discount_amount", 0}, {"created_by", 2}, {"created_at", created},
        {"closed_at", created + 60}, {"updated_at", created + 60}, {"deleted_at", QJsonValue::Null}});
    int itemId = firstItemId;
    for (const Line &line : o.lines) {
        ++itemId;
        const QString itemUuid = uuidOf('a', itemId);
        // The item's updated_at, 120 seconds after creation, is the latest time written for a
        // pending item. newOrder relies on this: it creates the order 120 seconds before now, so a
        // larger offset here would put a time in the future.
        t["receipt_item"].append(QJsonObject{
            {"id", itemId}, {"uuid", itemUuid}, {"receipt_uuid", receiptUuid}, {"menu_id", line.menuId},
            {"menu_price", line.price}, {"price", line.price}, {"recipe_price", 0}, {"quantity", 1},
            {"total", line.price}, {"is_recipe_change", false}, {"is_writeoff", false}, {"comment", QJsonValue::Null},
            {"in_work", true}, {"status", line.status}, {"created_at", created}, {"created_by", 2},
            {"updated_at", created + 120}, {"deleted_at", QJsonValue::Null}});
        // Work on a pending item has not begun, so it has no times to record. Other items get
        // exactly one row, which is why it can reuse the item's id.
        if (line.status != QLatin1String("pending")) {
            // Preparation starts 3 minutes after the order and a ready item takes 5 more, so an
            // order with ready items must be at least 8 minutes old. Order 105, made 10 minutes
            // before start, has its items ready 2 minutes before start.
            const qint64 preparing = created + 180;
            t["receipt_item_status_at"].append(QJsonObject{
                {"id", itemId}, {"uuid", uuidOf('9', itemId)}, {"receipt_item_uuid", itemUuid},
                {"preparing_at", preparing},
                {"ready_at", line.status == QLatin1String("ready") ? QJsonValue(preparing + 300) : QJsonValue()},
                {"created_by", 3}, {"created_at", preparing}, {"updated_at", preparing},
                {"deleted_at", QJsonValue::Null}});
        }
    }
}

} // namespace

QMap<QString, QJsonArray> tables(qint64 start)
{
    return tables(start, 1, QStringLiteral("Демо-кафе"));
}

// Only the configuration rows depend on pointId and name. The uuids are the same for each point,
// so rows of two points cannot share one store keyed by uuid. The map sorts its keys, so the order
// of filling below is not the order of iteration.
QMap<QString, QJsonArray> tables(qint64 start, int pointId, const QString &name)
{
    QMap<QString, QJsonArray> t;

    // Other rows name these ids: user 1 opened the shift and is the terminal's user, user 2
    // creates the orders, and user 3 creates the rows of item times.
    t["user_general"] = QJsonArray{
        user(1, "Анна", "Смирнова", AdminPin, "Администратор", kAdminAccess, start),
        user(2, "Иван", "Петров", "2222", "Кассир", kCashierAccess, start),
        user(3, "Ольга", "Иванова", "3333", "Сборщик", kCashierAccess, start),
    };

    t["department"] = QJsonArray{
        QJsonObject{{"id", 1}, {"name", "Бар"}, {"color", "#4CAF50"}, {"created_at", start - 86400 * 30},
                    {"updated_at", start - 86400}, {"deleted_at", QJsonValue::Null}},
        QJsonObject{{"id", 2}, {"name", "Кухня"}, {"color", "#F36E0E"}, {"created_at", start - 86400 * 30},
                    {"updated_at", start - 86400}, {"deleted_at", QJsonValue::Null}},
    };

    // The sort position is text in this table but a number in "menu"; keep the types apart when
    // editing.
    const auto category = [start](int id, const QString &name, int sort) {
        return QJsonObject{{"id", id}, {"uuid", uuidOf('c', id)}, {"parent_id", QJsonValue::Null}, {"name", name},
                           {"image", QJsonValue::Null}, {"icon", QJsonValue::Null}, {"icon_color", QJsonValue::Null},
                           {"background_color", QJsonValue::Null}, {"sort_position", QString::number(sort)},
                           {"created_at", start - 86400 * 30}, {"updated_at", start - 86400},
                           {"deleted_at", QJsonValue::Null}};
    };
    t["menu_category"] = QJsonArray{category(1, "Напитки", 1), category(2, "Выпечка", 2), category(3, "Кухня", 3)};

    for (const MenuEntry &m : kMenu)
        t["menu"].append(menu(m.id, m.category, m.department, QString::fromUtf8(m.name), m.price, m.sort, start));

    // The name is the value stored in an order's "status", so renaming one means changing the
    // starting orders, newOrder and the "given" test in appendOrder.
    const auto status = [start](int id, const QString &name, const QString &title, const QString &color) {
        return QJsonObject{{"id", id}, {"name", name}, {"title", title}, {"color", color}, {"is_active", 1},
                           {"created_at", start - 86400 * 30}, {"updated_at", start - 86400}};
    };
    t["order_status"] = QJsonArray{status(1, "created", "Создан", "#9E9E9E"), status(2, "packaged", "Собран", "#2196F3"),
                                   status(3, "given", "Выдан", "#4CAF50")};

    t["payment_type"] = QJsonArray{
        QJsonObject{{"id", 1}, {"type", "cash"}, {"name", "Наличные"}, {"is_fiscal", 1}, {"is_active", 1},
                    {"icon", "cash"}, {"image", QJsonValue::Null}, {"created_at", start - 86400 * 30},
                    {"updated_at", start - 86400}, {"deleted_at", QJsonValue::Null}},
        QJsonObject{{"id", 2}, {"type", "card"}, {"name", "Карта"}, {"is_fiscal", 1}, {"is_active", 1},
                    {"icon", "card"}, {"image", QJsonValue::Null}, {"created_at", start - 86400 * 30},
                    {"updated_at", start - 86400}, {"deleted_at", QJsonValue::Null}},
    };

    t["hall"] = QJsonArray{QJsonObject{{"id", 1}, {"uuid", kHall}, {"name", "Основной зал"},
                                       {"created_at", start - 86400 * 30}, {"updated_at", start - 86400},
                                       {"deleted_at", QJsonValue::Null}}};
    // A table is named by its number alone: the order card reads it as "2 стол".
    QJsonArray tablesOfHall;
    // Four tables in a row at x = 40, 200, 360 and 520, each 120 wide with a gap of 40. The count
    // must match the remainder by 4 in appendOrder, or orders would point to tables that do not
    // exist.
    for (int n = 1; n <= 4; ++n) {
        tablesOfHall.append(QJsonObject{{"id", n}, {"uuid", uuidOf('d', n)}, {"hall_uuid", kHall},
                                        {"name", QString::number(n)}, {"x", 40 + 160 * (n - 1)},
                                        {"y", 40}, {"width", 120}, {"height", 120}, {"shape", "rect"},
                                        {"max_guests", 4}, {"created_at", start - 86400 * 30},
                                        {"updated_at", start - 86400}, {"deleted_at", QJsonValue::Null}});
    }
    t["table"] = tablesOfHall;

    const QJsonObject terminal{
        {"user_id", 1}, {"point_id", pointId}, {"point_uuid", "5d0c1a52-0000-4000-8000-0000000000f1"},
        {"name", "Сборка 1"}, {"is_master", true}, {"theme", "dark"}, {"lang", "ru"}, {"max_api_error", 10},
        {"check_online_timeout", 60000}, {"is_group_receipt_item", true}, {"is_full_dump", false},
        {"is_winter_design", false}, {"is_show_non_paid_orders", false}, {"departmentsId", QJsonArray()},
        {"is_packaged", true}, {"is_given", true}};
    const QJsonObject point{{"id", pointId}, {"name", name}, {"address", "Москва, Тверская, 1"},
                            {"timezone", "Europe/Moscow"}, {"payment_schema", "standard"},
                            {"is_module_tables", true}, {"is_send_to_work", true}};
    const QJsonObject common{{"client_id", 1}, {"domain_id", 1}, {"partner_name", "Вантаро"},
                             {"currency_code", "RUB"}, {"currency_name", "Рубль"}, {"currency_symbol", "₽"},
                             {"currency_digits", 2}};
    // The value is JSON kept as text inside a string column, not a nested object, so a reader has
    // to parse it a second time.
    const auto config = [start](const QString &key, const QJsonObject &value) {
        return QJsonObject{{"key", key},
                           {"value", QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact))},
                           {"updated_at", start - 3600}};
    };
    t["config"] = QJsonArray{config("terminal", terminal), config("point", point), config("common", common)};

    // An empty closed_at keeps the shift open. It began four hours before start, well ahead of the
    // oldest order at 40 minutes, and its uuid is the one appendOrder puts in orders and receipts.
    t["shift"] = QJsonArray{QJsonObject{
        {"id", 1}, {"uuid", kShift}, {"parent_uuid", QJsonValue::Null}, {"type", "general"}, {"number", 1},
        {"user_id", 1}, {"is_fiscal", 0}, {"closed_comment", QJsonValue::Null}, {"closed_amount", QJsonValue::Null},
        {"created_by", 1}, {"created_at", start - 4 * 3600}, {"created_comment", QJsonValue::Null},
        {"created_amount", 0}, {"updated_at", start - 4 * 3600}, {"closed_at", QJsonValue::Null}}};

    const QList<DemoOrder> orders{
        {101, 25, "created", {{1, "Капучино", 18000, "pending"}, {4, "Круассан", 15000, "pending"}}},
        {102, 20, "created", {{5, "Бургер", 42000, "preparing"}, {6, "Картофель фри", 19000, "pending"}}},
        {103, 15, "created", {{7, "Салат Цезарь", 38000, "preparing"}, {2, "Латте", 20000, "ready"}}},
        {104, 12, "created", {{3, "Чай чёрный", 12000, "ready"}, {4, "Круассан", 15000, "ready"}}},
        {105, 10, "packaged", {{1, "Капучино", 18000, "ready"}, {5, "Бургер", 42000, "ready"}}},
        {106, 40, "given", {{2, "Латте", 20000, "ready"}}},
    };
    // Last item id in use. The ids run on across orders: 101 takes 1 and 2, 102 takes 3 and 4, and
    // 106 ends at 11.
    int itemId = 0;
    for (const DemoOrder &o : orders) {
        appendOrder(t, o, start - qint64(o.minutesAgo) * 60, itemId);
        itemId += int(o.lines.size());
    }
    return t;
}

QMap<QString, QJsonArray> newOrder(int number, const QList<int> &menuIds, qint64 now)
{
    // All lines stay pending, so appendOrder adds no item times; those begin 180 seconds after
    // creation, which would be later than now.
    DemoOrder order{number, 2, QStringLiteral("created"), {}};
    // A repeated id gives a separate line each time: {1, 1} becomes two items and a total of
    // 36000.
    for (const int id : menuIds) {
        const auto entry = std::find_if(std::begin(kMenu), std::end(kMenu), [id](const MenuEntry &m) { return m.id == id; });
        // One unknown id rejects the whole order, and no row has been built yet.
        if (entry == std::end(kMenu))
            return {};
        order.lines.append({entry->id, QString::fromUtf8(entry->name), entry->price, QStringLiteral("pending")});
    }
    if (order.lines.isEmpty())
        return {};
    // Item ids start after number * 100, so order 201 takes 20101, 20102 and so on, clear of the
    // ids 1 to 11 used by tables(). Up to 100 items fit before the range of the next number.
    QMap<QString, QJsonArray> t;
    // Made two minutes ago: every time in its rows is already past, so a later change made at a
    // terminal is newer than all of them.
    appendOrder(t, order, now - qint64(order.minutesAgo) * 60, number * 100);
    return t;
}

// Orders 901 to 903, made one, two and three days before start and all belonging to one client.
// Their uuids use kind '7', so they never match those of the shift's orders.
QJsonArray restOrders(qint64 start)
{
    QJsonArray orders;
    for (int n = 1; n <= 3; ++n) {
        orders.append(QJsonObject{{"id", 900 + n}, {"uuid", uuidOf('7', n)}, {"number", QString::number(900 + n)},
                                  {"client_uuid", uuidOf('8', 1)}, {"status", "given"}, {"is_paid", 1},
                                  {"created_at", start - 86400 * n}, {"is_deleted", false}});
    }
    return orders;
}

} // namespace DemoPoint
