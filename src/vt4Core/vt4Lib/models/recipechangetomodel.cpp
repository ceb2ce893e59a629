/*
 * Holds the options of recipe_change_to and answers lookups and role values from the rows that
 * update() loaded. Soft-deleted options are loaded as well, so one chosen earlier can still be
 * found until it is purged and the rows are loaded again.
 */
#include "models/recipechangetomodel.h"

RecipeChangeToModel::RecipeChangeToModel(QObject *parent) : EntityListModel("[MODEL][RECIPECHANGETO]", parent) {}

QHash<int, QByteArray> RecipeChangeToModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},
        {PriceRole, "priceRole"},
        {RecipeChangeUuidRole, "recipeChangeUuidRole"},
        {NomenclatureIdRole, "nomenclatureIdRole"},
        {NomenclatureRecipeIdRole, "nomenclatureRecipeIdRole"},
        {CreatedAtRole, "createdAtRole"},
        {UpdatedAtRole, "updatedAtRole"},
    };
    return names;
}

QVariant RecipeChangeToModel::value(const RecipeChangeTo &option, int role) const
{
    switch (role) {
    case IdRole: return option.id;
    case PriceRole: return option.price;
    case NomenclatureIdRole: return option.nomenclature_id;
    case NomenclatureRecipeIdRole: return option.nomenclature_recipe_id;
    case CreatedAtRole: return qlonglong(option.created_at);
    case UpdatedAtRole: return qlonglong(option.updated_at);
    // RecipeChangeUuidRole also ends here and gives an invalid QVariant.
    default: return QVariant();
    }
}

RecipeChangeTo RecipeChangeToModel::byId(int id) const
{
    // Goes through the id index of the Rows type, while indexOf() scans, as it needs the position.
    return recordByKey<&RecipeChangeTo::id>(id);
}

RecipeChangeTo RecipeChangeToModel::at(int row) const
{
    return recordAt(row);
}

int RecipeChangeToModel::indexOf(const int &id) const
{
    return rowWhere([id](const RecipeChangeTo &o) { return o.id == id; });
}

VoidFuture RecipeChangeToModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM recipe_change_to ORDER BY id ASC;"));
}

VoidFuture RecipeChangeToModel::removeOldEntity(int)
{
    // The day argument plays no part: being soft-deleted is enough to be purged.
    return purge(QStringLiteral("DELETE FROM recipe_change_to WHERE deleted_at IS NOT NULL"));
}

#include "moc_recipechangetomodel.cpp"
