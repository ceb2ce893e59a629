#pragma once

#include "entities/recipechangeto.h"
#include "models/entitylistmodel.h"

// Every option of the modifier entries, in id order, with an id index; the receipt-item
// flows find a chosen option by id.
class RecipeChangeToModel : public EntityListModel<Rows<RecipeChangeTo, &RecipeChangeTo::id>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        PriceRole,
        RecipeChangeUuidRole, // named, but the option holds its entry's id, not a uuid
        NomenclatureIdRole,
        NomenclatureRecipeIdRole,
        CreatedAtRole,
        UpdatedAtRole,
    };

    explicit RecipeChangeToModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    RecipeChangeTo byId(int id) const;
    RecipeChangeTo at(int row) const;
    int indexOf(const int &id) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const RecipeChangeTo &option, int role) const override;
};
