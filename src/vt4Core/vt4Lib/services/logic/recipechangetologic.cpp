/*
 * Fetches one recipe_change_to row by its numeric id with a single bound query.
 */
#include "recipechangetologic.h"

#include "shared/querylogic.h"

QFuture<RecipeChangeTo> RecipeChangeToLogic::recipeChangeTo()
{
    return QueryLogic::record<RecipeChangeTo>(QStringLiteral("SELECT * from `recipe_change_to` WHERE id = ?"),
                                              {m_id});
}
