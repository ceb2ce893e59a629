/*
 * Holds the category tree as a flat list and rebuilds the hierarchy on demand from each row's
 * parent_id. byParentId() gives one level, and childIds() walks all levels below a category. Both
 * take one snapshot and work on it to the end, so a single answer comes from a single set of rows.
 */
#include "models/menucategoriesmodel.h"

#include <QHash>
#include <QSet>

MenuCategoriesModel::MenuCategoriesModel(QObject *parent) : EntityListModel("[MODEL][MENUCATEGORIES]", parent) {}

QHash<int, QByteArray> MenuCategoriesModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {MenuIdRole, "menuId"},       {MenuUuidRole, "menuUuid"},   {ParentIdRole, "parentId"},
        {NameRole, "name"},           {ImageRole, "image"},         {IconRole, "icon"},
        {IconColorRole, "iconColor"}, {BackgroundColorRole, "backgroundColor"},
        {SortPositionRole, "sortPosition"}, {CreatedAtRole, "createdAt"}, {UpdatedAtRole, "updatedAt"},
        {DeletedAtRole, "deletedAt"},
    };
    return names;
}

QVariant MenuCategoriesModel::value(const MenuCategories &category, int role) const
{
    switch (role) {
    case MenuIdRole: return category.id;
    case MenuUuidRole: return category.uuid;
    case ParentIdRole: return category.parent_id;
    case NameRole: return category.name;
    case ImageRole: return category.image;
    case IconRole: return category.icon;
    case IconColorRole: return category.icon_color;
    case BackgroundColorRole: return category.background_color;
    case SortPositionRole: return category.sort_position;
    case CreatedAtRole: return qlonglong(category.created_at);
    case UpdatedAtRole: return qlonglong(category.updated_at);
    case DeletedAtRole: return qlonglong(category.deleted_at);
    default: return QVariant();
    }
}

MenuCategories MenuCategoriesModel::byId(int id) const
{
    return firstWhere([id](const MenuCategories &c) { return c.id == id; });
}

MenuCategories MenuCategoriesModel::at(int row) const
{
    return recordAt(row);
}

int MenuCategoriesModel::parentIdById(int id) const
{
    return byId(id).parent_id;
}

QList<MenuCategories> MenuCategoriesModel::byParentId(int parentId) const
{
    QList<MenuCategories> children;
    const Snapshot rows = snapshot(); // held for the whole walk
    for (const MenuCategories &category : rows->list) {
        if (category.parent_id == parentId)
            children.append(category);
    }
    return children;
}

QList<int> MenuCategoriesModel::childIds(int id) const
{
    const Snapshot rows = snapshot();
    // Indexing children by parent first means the rows are read once, not once for each category
    // visited.
    QHash<int, QList<int>> children;
    for (const MenuCategories &category : rows->list)
        children[category.parent_id].append(category.id);

    QList<int> found;
    // Starting with the id itself keeps it out of the result even when a descendant names it as a
    // child.
    QSet<int> seen{id};
    // The result doubles as the queue: -1 stands for the starting id, later values for entries
    // already found. With 2 and 3 under 1, and 4 under 2, childIds(1) adds 2 and 3, then 4 while
    // visiting 2, and ends when nothing is left to visit. The index must stay signed for the -1
    // start.
    for (qsizetype next = -1; next < found.size(); ++next) {
        const int parent = next < 0 ? id : found.at(next);
        for (int child : children.value(parent)) {
            if (!seen.contains(child)) {
                seen.insert(child);
                found.append(child);
            }
        }
    }
    return found;
}

// The LEFT JOIN yields a row per menu item, and GROUP BY folds them into one per category. A
// category without items has a NULL m.id, which count() skips, so it scores 0 and stays only
// through a live child. Sorting by number puts position 9 before 10, where text would put "10"
// first.
VoidFuture MenuCategoriesModel::update(QString)
{
    // sort_position is TEXT on a fresh schema and INTEGER on a migrated one: order by number.
    return load(QStringLiteral(
        " SELECT mc.*, count(m.id) FROM menu_category mc"
        " LEFT JOIN menu m ON m.category_id = mc.id"
        " WHERE mc.deleted_at IS NULL"
        " GROUP BY mc.id"
        " HAVING count(m.id) > 0 OR EXISTS ("
        " SELECT 1 FROM menu_category child WHERE child.parent_id = mc.id AND child.deleted_at IS NULL)"
        " ORDER BY CAST(mc.sort_position AS NUMERIC)"));
}

VoidFuture MenuCategoriesModel::removeOldEntity(int)
{
    // The cast lets a parent id stored as text, such as '7', match the integer id 7. A
    // soft-deleted parent stays while any row still names it, so a deleted branch disappears from
    // the leaves up, one level per run.
    return purge(QStringLiteral(
        "DELETE FROM menu_category WHERE deleted_at IS NOT NULL"
        " AND id NOT IN (SELECT category_id FROM menu WHERE category_id IS NOT NULL)"
        " AND id NOT IN (SELECT CAST(parent_id AS INTEGER) FROM menu_category WHERE parent_id IS NOT NULL)"));
}

#include "moc_menucategoriesmodel.cpp"
