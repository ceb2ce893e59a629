#pragma once

#include "entities/recipechange.h"
#include "models/entitylistmodel.h"

// Every modifier entry, in id order, with indexes by id and by uuid; the receipt-item flows
// find an option's entry by id.
class RecipeChangeModel : public EntityListModel<Rows<RecipeChange, &RecipeChange::id, &RecipeChange::uuid>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        PriceRole, // named, but the entry has no price
        NameRole,
        CreatedAtRole,
        UpdatedAtRole,
    };

    explicit RecipeChangeModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    RecipeChange byId(int id) const;
    RecipeChange byUuid(const QString &uuid) const;
    RecipeChange at(int row) const;
    int indexOf(const int &id) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const RecipeChange &change, int role) const override;
};
