/*
 * Holds the recipes and answers role values and id lookups from the loaded rows. update() fills
 * the rows from the whole table, and removeOldEntity() deletes the soft-deleted recipes from it.
 */
#include "models/recipemodel.h"

RecipeModel::RecipeModel(QObject *parent) : EntityListModel("[MODEL][RECIPE]", parent) {}

QHash<int, QByteArray> RecipeModel::roleNames() const
{
    // Shared by all calls after the first. The names must match the cases of value(), or a view
    // asking by name gets an invalid QVariant.
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},
        {UuidRole, "uuidRole"},
        {NomenclatureIdRole, "nomenclatureIdRole"},
        {IsDefaultRole, "isDefaultRole"},
        {NameRole, "nameRole"},
        {PriceRole, "priceRole"},
        {QuantityRole, "quantityRole"},
        {ActiveFromRole, "activeFromRole"},
        {ActiveToRole, "activeToRole"},
        {CreatedAtRole, "createdAtRole"},
        {UpdatedAtRole, "updatedAtRole"},
        {DeletedAtRole, "deletedAtRole"},
        {QuantityInRole, "quantityInRole"},
        {MinQuantityInRole, "minQuantityInRole"},
        {StepQuantityInRole, "stepQuantityInRole"},
        {ProcessDescriptionRole, "processDescriptionRole"},
    };
    return names;
}

QVariant RecipeModel::value(const Recipe &recipe, int role) const
{
    switch (role) {
    case IdRole: return recipe.id;
    case UuidRole: return recipe.uuid;
    case NomenclatureIdRole: return recipe.nomenclature_id;
    case IsDefaultRole: return recipe.is_default;
    case NameRole: return recipe.name;
    case PriceRole: return recipe.price;
    case QuantityRole: return recipe.quantity;
    case ActiveFromRole: return recipe.active_from;
    case ActiveToRole: return recipe.active_to;
    // The cast makes the QVariant hold a 64-bit integer whatever integer type the field has.
    case CreatedAtRole: return qlonglong(recipe.created_at);
    case UpdatedAtRole: return qlonglong(recipe.updated_at);
    case DeletedAtRole: return qlonglong(recipe.deleted_at);
    case QuantityInRole: return recipe.quantity_in;
    case MinQuantityInRole: return recipe.min_quantity_in;
    case StepQuantityInRole: return recipe.step_quantity_in;
    case ProcessDescriptionRole: return recipe.process_description;
    default: return QVariant();
    }
}

Recipe RecipeModel::byId(int id) const
{
    // The Rows type names no key here, so this scans the list; the cost grows with the number of
    // recipes.
    return firstWhere([id](const Recipe &r) { return r.id == id; });
}

int RecipeModel::indexOf(const int &id) const
{
    return rowWhere([id](const Recipe &r) { return r.id == id; });
}

VoidFuture RecipeModel::update(QString)
{
    // Id order keeps the rows stable between loads; a recipe with deleted_at set is included.
    return load(QStringLiteral("SELECT * FROM recipe ORDER BY id ASC;"));
}

VoidFuture RecipeModel::removeOldEntity(int)
{
    // Takes no account of the day argument.
    return purge(QStringLiteral("DELETE FROM recipe WHERE deleted_at IS NOT NULL"));
}

#include "moc_recipemodel.cpp"
