/*
 * Declares a list model of recipes with lookups by id and a named role for each value it shows.
 */
#pragma once

#include "entities/recipe.h"
#include "models/entitylistmodel.h"

// Every recipe, soft-deleted ones included, in id order.
class RecipeModel : public EntityListModel<Rows<Recipe>>
{
    Q_OBJECT
public:
    // Numbered without gaps from 257 to 272; a role put in the middle would renumber those after
    // it.
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        NomenclatureIdRole,
        IsDefaultRole,
        NameRole,
        PriceRole,
        QuantityRole,
        ActiveFromRole,
        ActiveToRole,
        CreatedAtRole,
        UpdatedAtRole,
        DeletedAtRole,
        QuantityInRole,
        MinQuantityInRole,
        StepQuantityInRole,
        ProcessDescriptionRole,
    };

    explicit RecipeModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    // Gives an empty Recipe when no row has the id.
    Recipe byId(int id) const;
    int indexOf(const int &id) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted recipes; `day` is ignored.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const Recipe &recipe, int role) const override;
};
