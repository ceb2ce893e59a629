/*
 * Fills a list of finance categories from one SELECT and answers roles and lookups from the rows
 * it holds. The SQL goes to load() and purge() of the base class, which return the future the
 * caller gets. Role numbers tie roleNames() to value(), so a new role needs an entry in both.
 */
#include "models/financecategorymodel.h"

FinanceCategoryModel::FinanceCategoryModel(QObject *parent) : EntityListModel("[MODEL][FINANCECATEGORY]", parent) {}

QHash<int, QByteArray> FinanceCategoryModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},
        {ParentIdRole, "parentIdRole"},
        {NameRole, "nameRole"},
        {IsActiveRole, "isActiveRole"},
        {AllowReplenishmentRole, "allowReplenishmentRole"},
        {AllowExpenseRole, "allowExpenseRole"},
        {AllowTransferRole, "allowTransferRole"},
        {CreatedAtRole, "createdAtRole"},
        {UpdatedAtRole, "updatedAtRole"},
        {DeletedAtRole, "deletedAtRole"},
    };
    return names;
}

QVariant FinanceCategoryModel::value(const FinanceCategory &category, int role) const
{
    switch (role) {
    case IdRole: return category.id;
    case ParentIdRole: return category.parent_id;
    case NameRole: return category.name;
    case IsActiveRole: return category.is_active;
    case AllowReplenishmentRole: return category.allow_replenishment;
    case AllowExpenseRole: return category.allow_expense;
    case AllowTransferRole: return category.allow_transfer;
    // The cast fixes the variant's type at a 64-bit integer, whatever integer type the field has.
    case CreatedAtRole: return qlonglong(category.created_at);
    case UpdatedAtRole: return qlonglong(category.updated_at);
    case DeletedAtRole: return qlonglong(category.deleted_at);
    default: return QVariant();
    }
}

FinanceCategory FinanceCategoryModel::byId(int id) const
{
    return firstWhere([id](const FinanceCategory &c) { return c.id == id; });
}

FinanceCategory FinanceCategoryModel::at(int row) const
{
    return recordAt(row);
}

VoidFuture FinanceCategoryModel::update(QString)
{
    // There is no ORDER BY, so row order is not guaranteed from one load to the next; keep a
    // category's id rather than its row number. The uuid argument is ignored: the query is always
    // the full one.
    return load(QStringLiteral("SELECT * FROM finance_category WHERE deleted_at IS NULL and allow_in_terminal = 1"));
}

VoidFuture FinanceCategoryModel::removeOldEntity(int)
{
    // Both subqueries skip nulls because NOT IN is never true once its list holds a NULL, and
    // nothing would be deleted. A soft-deleted chain goes one level per run: with 7 under 3, the
    // first run can delete 7, and 3 only becomes free for the next.
    return purge(QStringLiteral(
        " DELETE FROM finance_category WHERE deleted_at IS NOT NULL"
        " AND id NOT IN ( SELECT finance_category_id FROM shift_transaction WHERE finance_category_id IS NOT NULL)"
        " AND id NOT IN ( SELECT parent_id FROM finance_category WHERE parent_id IS NOT NULL);"));
}

#include "moc_financecategorymodel.cpp"
