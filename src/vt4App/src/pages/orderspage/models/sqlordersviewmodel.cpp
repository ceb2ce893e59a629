/*
 * Builds the list of orders in work from one SQL query and keeps a lazily filled cache of item
 * models beside it. A reload runs templateUpdate, which fits the query to the shift and the
 * terminal's switches; rowsApplied then prunes the cache before it announces the new list. Views
 * reach the cache through data, which hands out an item model by order uuid. The cache and the
 * childrenEnabled flag are shared by the creating, pruning and switching methods, so a model made
 * while the children are off starts off as well.
 */
#include "sqlordersviewmodel.h"

#include "entities/order.h"
#include "entities/receiptitem.h"
#include "pages/orderspage/models/departmentfilter.h"
#include "pages/orderspage/models/sqlorderitemsmodel.h"
#include "services/env/configs/terminalconfig.h"

#include <QSet>

namespace {

// The WHERE conditions on ri discard orders without a matching item in spite of the LEFT JOIN, so
// ri_count is at least 1 in every row. An order with two ready items and one preparing gives
// counts of 3, 2 and 1. The two markers at the end of the WHERE take the optional clauses; the
// shift's "?" stands before them and must stay the first bound value.
const char *const kOrdersSql =
    " SELECT   o.uuid, o.number, o.created_at, o.status, t.name AS table_name, "
    "  h.name AS hall_name, u.firstname AS user_firstname, "
    "  u.lastname AS user_lastname, count( ri.uuid ) AS ri_count, "
    "  SUM(CASE WHEN ri.status = 'ready' THEN 1 ELSE 0 END) AS ri_ready_count, "
    "  SUM(CASE WHEN ri.status = 'preparing' THEN 1 ELSE 0 END) AS ri_preparing_count "
    " FROM 'order' o "
    " LEFT JOIN receipt r ON r.order_uuid = o.uuid "
    " LEFT JOIN receipt_item ri ON ri.receipt_uuid = r.uuid "
    " LEFT JOIN 'table' t ON o.table_uuid = t.uuid "
    " LEFT JOIN hall h ON t.hall_uuid = h.uuid "
    " LEFT JOIN user_general u ON o.created_by = u.id "
    " WHERE ri.in_work = 1 AND ri.deleted_at IS NULL AND r.deleted_at IS "
    "   NULL AND o.deleted_at IS NULL AND o.shift_uuid = ? %1 %2 GROUP BY o.uuid "
    " ORDER BY o.created_at ASC ";

const char *const kPaidOnly = "AND o.is_paid = 1 ";

// An order with at least one live item in work of one of the terminal's departments.
const char *const kOrderDepartmentClause =
    "AND ( SELECT COUNT(*) FROM receipt_item ri2 "
    " LEFT JOIN receipt r2 ON ri2.receipt_uuid = r2.uuid "
    " LEFT JOIN 'order' o2 ON r2.order_uuid = o2.uuid "
    " LEFT JOIN menu m ON ri2.menu_id = m.id "
    " LEFT JOIN department d ON m.department_id = d.id "
    " WHERE o2.uuid = o.uuid AND d.id IN (SELECT value FROM json_each(?)) AND r2.deleted_at IS NULL "
    "AND ri2.deleted_at IS NULL AND ri2.in_work = 1 AND o2.deleted_at IS NULL ) > 0";

const QString kGiven = QStringLiteral("given");

} // namespace

// The shift's uuid is a parameter of the query, so a change of shift needs its own subscription
// beside the watched tables.
SqlOrdersViewModel::SqlOrdersViewModel(const AppEnv *env, QObject *parent)
    : AbstractViewModelV2(env, "ORDER", parent)
{
    setEnabled(true);
    watchTables<ReceiptItem, Order>();
    connect(&env->generalShift, &PrivateEnvVariable::changed, this, [this] { requestUpdate(); });
}

SqlOrdersViewModel::~SqlOrdersViewModel() = default;

QFuture<QList<SqlOrder>> SqlOrdersViewModel::templateUpdate()
{
    const QString shiftUuid = env->generalShift.get().uuid;
    // With no shift there is nothing to bind, so no query is made. The default-constructed future
    // carries no result, which is not the same as a finished future holding an empty list.
    if (shiftUuid.isEmpty())
        return QFuture<QList<SqlOrder>>();
    const TermianlConfig terminal = env->terminalConfig.get();
    const QString departments = departmentFilterJson(terminal);

    // Both markers are filled by a single arg call, so the text put in for the first is not
    // searched for markers again. A terminal that shows unpaid orders and has no departments gets
    // two empty strings and a query with one "?".
    const QString sql = QLatin1String(kOrdersSql)
                            .arg(terminal.is_show_non_paid_orders ? QString() : QLatin1String(kPaidOnly),
                                 departments.isEmpty() ? QString() : QLatin1String(kOrderDepartmentClause));
    // Values are bound by position: the shift first, then the departments. The second is added
    // under the same condition as its clause, or the number of values would not match the number
    // of "?".
    QVariantList values{shiftUuid};
    if (!departments.isEmpty())
        values << departments;
    return queryRows(sql, values, [](const SqlOrder &order) { return order.status != kGiven; });
}

// Pruning comes before the signal, so a listener that asks cachedModel for an order that has just
// left gets null and not a model about to be deleted.
void SqlOrdersViewModel::rowsApplied()
{
    dropUnlistedItemModels();
    Q_EMIT listApplied();
}

void SqlOrdersViewModel::dropUnlistedItemModels()
{
    if (itemModels.isEmpty())
        return;
    QSet<QString> listed;
    listed.reserve(rows.size());
    for (const SqlOrder &order : std::as_const(rows))
        listed.insert(order.uuid);
    // Erasing returns the next iterator, so only the branch that keeps an entry steps forward.
    // With A, B and C cached and A and C listed, B alone is scheduled for deletion and removed.
    for (auto it = itemModels.begin(); it != itemModels.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        // A view may still be reading it in this turn of the event loop.
        it.value()->deleteLater();
        // The key goes at once although the object lives a little longer, so an order that comes
        // back later gets a fresh model.
        it = itemModels.erase(it);
    }
}

// The uuid is not checked against the rows: a model made for an order that is not listed stays
// cached until the next applied list prunes it.
SqlOrderItemsModel *SqlOrdersViewModel::createModel(const QString &orderUuid)
{
    if (SqlOrderItemsModel *model = itemModels.value(orderUuid))
        return model;
    // This object is the parent, so item models still cached at the end are destroyed with it.
    auto *model = new SqlOrderItemsModel(env, orderUuid, this);
    if (!childrenEnabled)
        model->setEnabled(false);
    itemModels.insert(orderUuid, model);
    return model;
}

// The flag is kept as well as applied, because createModel reads it for models that do not exist
// yet.
void SqlOrdersViewModel::childrenModelEnable()
{
    childrenEnabled = true;
    for (SqlOrderItemsModel *model : std::as_const(itemModels))
        model->setEnabled(true);
}

// Only the item models are switched off here; the order list itself goes on following its tables.
void SqlOrdersViewModel::childrenModelDisable()
{
    childrenEnabled = false;
    for (SqlOrderItemsModel *model : std::as_const(itemModels))
        model->setEnabled(false);
}

QVariant SqlOrdersViewModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const SqlOrder &order = rows.at(index.row());
    switch (role) {
    case UuidRole: return order.uuid;
    case NumberRole: return order.number;
    case CreatedAtRole: return order.created_at;
    case TableNameRole: return order.table_name;
    case HallNameRole: return order.hall_name;
    case UserFirstNameRole: return order.user_firstname;
    case UserLastNameRole: return order.user_lastname;
    case StatusNameRole: return order.status;
    case ItemCountRole: return order.ri_count;
    case ItemCountReadyRole: return order.ri_ready_count;
    case ItemCountPreparingRole: return order.ri_preparing_count;
    // Three items with two ready give false, three of three give true. The query lists no order
    // without items, so 0 == 0 does not arise.
    case CanFinishRole: return order.ri_count == order.ri_ready_count;
    case ItemModelRole:
        // Made lazily for the views; the cache is this model's own main-thread state.
        return QVariant::fromValue(const_cast<SqlOrdersViewModel *>(this)->createModel(order.uuid));
    default: return QVariant();
    }
}

// QML delegates refer to these strings by name, so renaming one breaks its bindings without a
// compile error.
QHash<int, QByteArray> SqlOrdersViewModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {UuidRole, "uuidRole"},
        {NumberRole, "numberRole"},
        {CreatedAtRole, "createdAtRole"},
        {TableNameRole, "tableNameRole"},
        {HallNameRole, "hallNameRole"},
        {UserFirstNameRole, "userFirstNameRole"},
        {UserLastNameRole, "userLastNameRole"},
        {StatusNameRole, "statusNameRole"},
        {ItemCountRole, "itemCountRole"},
        {ItemCountReadyRole, "itemCountReadyRole"},
        {ItemCountPreparingRole, "itemCountPreparingRole"},
        {CanFinishRole, "canFinishRole"},
        {ItemModelRole, "itemModelRole"},
    };
    return names;
}

#include "moc_sqlordersviewmodel.cpp"
