/*
 * Holds the modifier entries of recipe_change and finds them by id, uuid or row. update() fills
 * the rows, soft-deleted entries included, and the lookups and role values are answered from them.
 */
#include "models/recipechangemodel.h"

RecipeChangeModel::RecipeChangeModel(QObject *parent) : EntityListModel("[MODEL][RECIPECHANGE]", parent) {}

QHash<int, QByteArray> RecipeChangeModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},     {UuidRole, "uuidRole"},           {PriceRole, "priceRole"},
        {NameRole, "nameRole"}, {CreatedAtRole, "createdAtRole"}, {UpdatedAtRole, "updatedAtRole"},
    };
    return names;
}

QVariant RecipeChangeModel::value(const RecipeChange &change, int role) const
{
    switch (role) {
    case IdRole: return change.id;
    case UuidRole: return change.uuid;
    case NameRole: return change.name;
    case CreatedAtRole: return qlonglong(change.created_at);
    case UpdatedAtRole: return qlonglong(change.updated_at);
    // PriceRole also ends here and gives an invalid QVariant.
    default: return QVariant();
    }
}

RecipeChange RecipeChangeModel::byId(int id) const
{
    // Uses the id index of the Rows type instead of scanning the list.
    return recordByKey<&RecipeChange::id>(id);
}

RecipeChange RecipeChangeModel::byUuid(const QString &uuid) const
{
    return recordByKey<&RecipeChange::uuid>(uuid);
}

RecipeChange RecipeChangeModel::at(int row) const
{
    return recordAt(row);
}

int RecipeChangeModel::indexOf(const int &id) const
{
    // The index gives the record, not its row, so the row is found by a scan.
    return rowWhere([id](const RecipeChange &c) { return c.id == id; });
}

VoidFuture RecipeChangeModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM recipe_change ORDER BY id ASC;"));
}

VoidFuture RecipeChangeModel::removeOldEntity(int)
{
    // Any soft-deleted entry goes, whatever day is passed.
    return purge(QStringLiteral("DELETE FROM recipe_change WHERE deleted_at IS NOT NULL"));
}

#include "moc_recipechangemodel.cpp"
