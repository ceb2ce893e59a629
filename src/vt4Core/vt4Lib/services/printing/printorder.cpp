/*
 * Builds the snapshot of an order that tickets and pre-checks print from. One query reads the
 * order with its display names, a second reads its lines, and a third runs once per line for its
 * recipe changes. runLoad() decides the thread and turns an AppException into a failed future,
 * while the methods ending in "Here" do the work and throw. Once loaded, byDepartment() cuts out
 * the lines of one ticket from memory, without going back to the database.
 */
#include "printorder.h"

#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/threadstorage.h"

#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

namespace Printing {

namespace {

// The uuids are bound: orders and lines may come from peers, and a crafted uuid must match
// nothing rather than change the statement.
const QString orderSql = QStringLiteral(
    "SELECT o.*, t.name AS table_name, h.name AS hall_name, c.firstname AS client_firstname, "
    "c.lastname AS client_lastname, c.patronymic AS client_patronymic, c.bonus_balance, "
    "u.firstname AS user_firstname, u.lastname AS user_lastname, u.patronymic AS user_patronymic, "
    "u.role_description, u.tip_code "
    "FROM `order` o "
    "LEFT JOIN `table` t ON o.table_uuid = t.uuid "
    "LEFT JOIN hall h ON h.uuid = t.hall_uuid "
    "LEFT JOIN client c ON c.uuid = o.client_uuid "
    "LEFT JOIN user_general u ON u.id = o.created_by "
    "WHERE o.uuid = ?;");

// Deleted lines are not filtered out, because cancel tickets are made from them. The left joins
// keep a line whose menu entry, recipe or department is missing; its joined columns are then NULL.
const QString itemsSql = QStringLiteral(
    "SELECT ri.*, m.name, m.measurement, m.is_bulk, m.department_id, d.name AS department_name, "
    "ri.price, ri.quantity, ri.total, re.name AS recipe_name "
    "FROM receipt_item ri "
    "LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid "
    "LEFT JOIN `order` o ON o.uuid = r.order_uuid "
    "LEFT JOIN menu m ON m.id = ri.menu_id "
    "LEFT JOIN nomenclature n ON n.id = m.nomenclature_id "
    "LEFT JOIN recipe re ON re.id = ri.recipe_id "
    "LEFT JOIN department d ON d.id = m.department_id "
    "WHERE o.uuid = ?;");

// The names come by two routes: with is_removed = 1 they are found by the uuids stored in the
// change itself, otherwise through recipe_change_to. Unlike the line query, this one leaves
// deleted rows out, so consumers need no check of their own.
const QString recipeSql = QStringLiteral(
    "SELECT rirc.uuid, rirc.price, rirc.quantity, rirc.base_price, rirc.total, "
    "CASE WHEN rirc.is_removed = 1 THEN n_removed.name ELSE n.name END AS n_name, "
    "CASE WHEN rirc.is_removed = 1 THEN r_removed.name ELSE re.name END AS re_name, "
    "rirc.is_removed, rc.type "
    "FROM receipt_item_recipe_change rirc "
    "LEFT JOIN recipe_change_to rct ON rct.id = rirc.recipe_change_to_id "
    "LEFT JOIN recipe_change rc ON rc.id = rct.recipe_change_id "
    "LEFT JOIN recipe re ON re.id = rct.nomenclature_recipe_id "
    "LEFT JOIN nomenclature n ON n.id = rct.nomenclature_id "
    "LEFT JOIN nomenclature n_removed ON rirc.is_removed = 1 AND n_removed.uuid = rirc.removed_nomenclature_uuid "
    "LEFT JOIN recipe r_removed ON rirc.is_removed = 1 AND r_removed.uuid = rirc.removed_nomenclature_recipe_uuid "
    "WHERE rirc.receipt_item_uuid = ? AND rirc.deleted_at IS NULL;");

// A NULL, as a left join without a match gives, becomes an empty string.
QString text(const QSqlQuery &q, const char *column)
{
    const QVariant v = q.value(QLatin1String(column));
    return v.isNull() ? QString() : v.toString();
}

// Runs work on the pool from the main thread, at once elsewhere; failures travel in the future.
template <typename Work>
QFuture<void> runLoad(Work work)
{
    // The future may still be running on return, so whatever the work captured by pointer must
    // stay alive until it finishes.
    if (ThreadStorage::isMainThread())
        return QtConcurrent::run(QThreadPool::globalInstance(), std::move(work));
    // Callers off the main thread get a finished future, and an AppException reaches them through
    // it instead of being thrown at the call.
    try {
        work();
        return QtFuture::makeReadyFuture();
    } catch (const AppException &e) {
        return QtFuture::makeExceptionalFuture(e);
    }
}

} // namespace

// Joined columns that are NULL fall back to neutral values: a line without a menu entry gets empty
// names, is not bulk and has department 0.
PrintReceiptItem::PrintReceiptItem(const QSqlQuery &row)
{
    ReceiptItem::fromRow(row);
    m_menuName = text(row, "name");
    m_measurement = text(row, "measurement");
    m_recipeName = text(row, "recipe_name");
    m_isBulk = row.value(QStringLiteral("is_bulk")).toBool();
    m_departmentId = row.value(QStringLiteral("department_id")).toInt();
    m_departmentName = text(row, "department_name");
}

// The work writes into this very object, so the item must not be moved or destroyed before the
// future finishes.
QFuture<void> PrintReceiptItem::init()
{
    return runLoad([this] { loadRecipeHere(); });
}

// Changes are appended to m_recipe, not replaced, so this is meant to run once per item; a second
// run would list each change twice.
void PrintReceiptItem::loadRecipeHere()
{
    QSqlQuery q = AsyncSQLQuery::exec(recipeSql, {uuid}).result();
    while (q.next()) {
        PrintRecipeChange change;
        change.uuid = text(q, "uuid");
        change.nomenclatureName = text(q, "n_name");
        change.nomenclatureRecipeName = text(q, "re_name");
        change.price = q.value(QStringLiteral("price")).toInt();
        change.basePrice = q.value(QStringLiteral("base_price")).toInt();
        // Whole units only: a fractional quantity is truncated.
        change.quantity = int(q.value(QStringLiteral("quantity")).toDouble());
        change.total = q.value(QStringLiteral("total")).toInt();
        change.type = text(q, "type");
        change.isRemoved = q.value(QStringLiteral("is_removed")).toBool();
        m_recipe.append(change);
    }
}

QFuture<void> PrintOrder::init(const QString &orderUuid)
{
    return runLoad([this, orderUuid] { loadHere(orderUuid); });
}

void PrintOrder::loadHere(const QString &orderUuid)
{
    QSqlQuery order = AsyncSQLQuery::exec(orderSql, {orderUuid}).result();
    // Thrown before any field is set, so an unknown uuid leaves the snapshot as it was and the
    // lines are not queried.
    if (!order.next())
        throw AppException();
    Order::fromRow(order);
    m_tableName = text(order, "table_name");
    m_hallName = text(order, "hall_name");
    m_clientFirstname = text(order, "client_firstname");
    m_clientLastname = text(order, "client_lastname");
    m_clientPatronymic = text(order, "client_patronymic");
    m_bonusBalance = order.value(QStringLiteral("bonus_balance")).toInt();
    m_userFirstname = text(order, "user_firstname");
    m_userLastname = text(order, "user_lastname");
    m_userPatronymic = text(order, "user_patronymic");
    m_roleDescription = text(order, "role_description");
    m_tipCode = text(order, "tip_code");

    QSqlQuery items = AsyncSQLQuery::exec(itemsSql, {orderUuid}).result();
    while (items.next()) {
        m_items.append(PrintReceiptItem(items));
        // Runs on the element inside the list, after the append, so the changes land in the stored
        // item and not in a temporary. The call is synchronous, so each line is complete before
        // the next one is read.
        m_items.last().loadRecipeHere();
    }
}

PrintOrder PrintOrder::byDepartment(int departmentId, bool cancel) const
{
    // Copying the whole order keeps the number, hall, table and names for the ticket's header; the
    // lines alone are chosen anew.
    PrintOrder subset(*this);
    subset.m_items.clear();
    for (const PrintReceiptItem &item : m_items) {
        if (item.inWork() || item.departmentId() != departmentId)
            continue;
        const bool deleted = item.deletedAt() != 0;
        // Take four lines of department 3: A live, B deleted with a write-off reason, C deleted
        // without one, D in work. byDepartment(3, false) gives A, byDepartment(3, true) gives B,
        // and C and D appear on neither ticket.
        if (cancel ? (deleted && !item.writeoffReasonUuid().isEmpty()) : !deleted)
            subset.m_items.append(item);
    }
    return subset;
}

} // namespace Printing
