/*
 * Fetches one recipe row by id, whatever its state.
 */
#include "recipelogic.h"

#include "shared/querylogic.h"

QFuture<Recipe> RecipeLogic::recipe()
{
    return QueryLogic::record<Recipe>(QStringLiteral(" SELECT r.*  FROM recipe r  WHERE r.id = ?"), {m_id});
}
