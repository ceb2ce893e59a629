#pragma once

#include "entities/recipechange.h"

#include <QFuture>
#include <QList>
#include <QString>

// Reads of the modifier catalogue. Only recipeChange() uses the key (a recipe change's uuid);
// callers that want the other reads build the object with an empty key.
class RecipeChangeLogic
{
public:
    explicit RecipeChangeLogic(const QString &uuid) : m_uuid(uuid) {}

    QFuture<RecipeChange> recipeChange();
    QFuture<RecipeChange> byId(int id);
    // Ids of the recipe changes of type "change" (their price scales with the item's quantity).
    QFuture<QList<int>> listChangeId();

private:
    QString m_uuid;
};
