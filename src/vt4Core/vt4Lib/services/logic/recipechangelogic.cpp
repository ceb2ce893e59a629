/*
 * Reads recipe_change rows by uuid or by id, and lists the ids of one type.
 */
#include "recipechangelogic.h"

#include "shared/querylogic.h"

QFuture<RecipeChange> RecipeChangeLogic::recipeChange()
{
    return QueryLogic::record<RecipeChange>(QStringLiteral("SELECT * from `recipe_change` WHERE uuid = ?"),
                                            {QueryLogic::text(m_uuid)});
}

QFuture<RecipeChange> RecipeChangeLogic::byId(int id)
{
    return QueryLogic::record<RecipeChange>(QStringLiteral("SELECT * from `recipe_change` WHERE id = ?"), {id});
}

QFuture<QList<int>> RecipeChangeLogic::listChangeId()
{
    // SQLite takes the single-quoted word after FROM as a table name, not as text.
    return QueryLogic::values<int>(QStringLiteral("SELECT id FROM 'recipe_change' WHERE type = 'change'"));
}
