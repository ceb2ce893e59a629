/*
 * Lists the items in work of one order, either one line per item or equal items summed, as the
 * terminal's configuration says. Each load picks one of two statements, adds the department clause
 * if the terminal has departments, and binds the values in the order of their placeholders. The
 * base class runs the statement on a pool thread, reads the rows through SqlOrderItem and merges
 * them into the list by key; data() then serves the fields to the view.
 */
#include "sqlorderitemsmodel.h"

#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "pages/orderspage/models/departmentfilter.h"
#include "services/env/configs/terminalconfig.h"

namespace {

// One line per menu entry, recipe and kitchen state, except that an item sold by weight, with
// recipe changes, of payment object 31 or 33, or of a nomenclature not sold as 'simple' stays a
// line of its own. The state is part of the group so that a line's state holds for all its
// items: a packer never takes a half-ready line for a ready one. Items of deleted receipts are
// left out, as in the other listings.
const char *const kGroupedSql =
    "SELECT  CASE WHEN (m.is_bulk OR ri.is_recipe_change OR kpo.system_code == 31 OR "
    "  kpo.system_code == 33 OR n.sale_specification != 'simple') THEN ri.uuid "
    "  ELSE ri.menu_id END AS group_id, SUM(ri.quantity) AS group_quantity, "
    " ri.*, o.uuid as order_uuid, m.name, ri.recipe_id, d.color, "
    " m.measurement, recipe.name AS recipe_name, "
    " (SELECT name FROM recipe   where id = ri.recipe_id) AS recipe_name, n.sale_specification, "
    " (SELECT SUM(quantity) FROM receipt_item ri2 LEFT JOIN receipt r2 ON "
    " ri2.receipt_uuid = r2.uuid LEFT JOIN `order` o2 ON r2.order_uuid = o2.uuid "
    " WHERE ri2.menu_id = ri.menu_id AND o2.uuid = ? AND ri2.deleted_at IS NULL) "
    " AS total_by_menu_id, "
    " EXISTS ( "
    "    SELECT 1 FROM receipt_item_recipe_change rir "
    "        WHERE rir.receipt_item_uuid = ri.uuid AND rir.deleted_at IS NULL "
    "    ) AS is_have_mod "
    " FROM receipt_item ri LEFT JOIN receipt r ON ri.receipt_uuid = r.uuid "
    " LEFT JOIN `order` o ON r.order_uuid = o.uuid "
    " LEFT JOIN menu m ON ri.menu_id = m.id "
    " LEFT JOIN nomenclature n ON m.nomenclature_id = n.id "
    " LEFT JOIN kkt_payment_object kpo ON m.kkt_payment_object_id = kpo.id "
    " LEFT JOIN department d ON m.department_id = d.id LEFT JOIN recipe ON ri.recipe_id = recipe.id "
    " WHERE o.uuid = ? AND ri.deleted_at IS NULL AND ri.return_uuid IS NULL AND ri.in_work = 1 "
    "AND r.type != 'return' AND r.deleted_at IS NULL %1 GROUP BY group_id, recipe_id, ri.status ORDER BY created_at ASC;";

// One line per item. The quantity is selected a second time as group_quantity, so both fields of
// SqlOrderItem are filled and equal in this listing. The test on r.order_uuid also drops items
// whose receipt is not found, in spite of the LEFT JOIN.
const char *const kPlainSql =
    "SELECT ri.uuid, ri.quantity, ri.comment, ri.quantity AS group_quantity, ri.created_at, ri.status, "
    "m.name, m.measurement, d.color, recipe.name AS recipe_name FROM "
    "  receipt_item ri "
    " LEFT JOIN receipt r ON ri.receipt_uuid = r.uuid "
    " LEFT JOIN menu m ON ri.menu_id = m.id "
    " LEFT JOIN department d ON m.department_id = d.id LEFT JOIN recipe ON ri.recipe_id = recipe.id "
    " WHERE ri.in_work = 1 AND r.order_uuid = ? AND r.deleted_at IS NULL AND "
    "  ri.deleted_at IS NULL %1 AND ri.return_uuid IS NULL "
    " ORDER BY ri.created_at ASC;";

// Takes the place of %1 in either statement, so both must join department under the alias d. An
// item without a department has a NULL d.id and is left out while this clause is in force.
const char *const kItemDepartmentClause = "AND d.id IN (SELECT value FROM json_each(?))";

} // namespace

SqlOrderItemsModel::SqlOrderItemsModel(const AppEnv *env, QString orderUuid, QObject *parent)
    : AbstractViewModelV2(env, "ORDER_ITEM", parent), m_orderUuid(std::move(orderUuid))
{
    // Switching on comes first: a model that is off would only mark itself out of date at
    // requestUpdate(). The load itself is queued, so templateUpdate() is not called from within
    // this constructor.
    setEnabled(true);
    watchTables<Order, ReceiptItem, Receipt>();
    requestUpdate();
}

QFuture<QList<SqlOrderItem>> SqlOrderItemsModel::templateUpdate()
{
    // One copy of the configuration serves the whole load, so the statement and its bound values
    // agree even if the configuration changes meanwhile.
    const TermianlConfig terminal = env->terminalConfig.get();
    const QString departments = departmentFilterJson(terminal);
    const QString clause = departments.isEmpty() ? QString() : QLatin1String(kItemDepartmentClause);

    QVariantList values;
    QString sql;
    if (terminal.is_group_receipt_item) {
        sql = QLatin1String(kGroupedSql).arg(clause);
        // The order is bound twice: first for the total_by_menu_id subselect, which stands earlier
        // in the text, then for the outer WHERE.
        values << m_orderUuid << m_orderUuid;
    } else {
        sql = QLatin1String(kPlainSql).arg(clause);
        values << m_orderUuid;
    }
    // Last, because the clause follows the order's placeholders in both statements. With
    // departments the grouped statement gets three values and the plain one two; a clause without
    // its value, or the reverse, would make the counts differ.
    if (!departments.isEmpty())
        values << departments;
    return queryRows(sql, values);
}

QVariant SqlOrderItemsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const SqlOrderItem &item = rows.at(index.row());
    switch (role) {
    case UuidRole: return item.uuid;
    case QuantityRole:
        return env->terminalConfig.get().is_group_receipt_item ? item.group_quantity : item.quantity;
    case CreatedAtRole: return item.created_at;
    case MenuNameRole:
        // A dish "Soup" with recipe "Large" reads "Soup(Large)"; without a recipe name it is just
        // "Soup".
        return item.recipe_name.isEmpty() ? item.name
                                          : QStringLiteral("%1(%2)").arg(item.name, item.recipe_name);
    case DepartmentColorRole: return item.color;
    case StatusRole: return item.status;
    case MeasurementRole: return item.measurement;
    case CommentRole: return item.comment;
    default: return QVariant();
    }
}

// QML delegates reach the values by these names, so a renamed entry must be renamed there too.
QHash<int, QByteArray> SqlOrderItemsModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {UuidRole, "uuidRole"},
        {QuantityRole, "quantityRole"},
        {CreatedAtRole, "createdAtRole"},
        {MenuNameRole, "menuNameRole"},
        {DepartmentColorRole, "departmentColorRole"},
        {StatusRole, "statusRole"},
        {MeasurementRole, "measurementRole"},
        {CommentRole, "commentRole"},
    };
    return names;
}

#include "moc_sqlorderitemsmodel.cpp"
