#pragma once

#include "entities/recipechangeto.h"

#include <QFuture>

// Reads one option of a recipe change by its id.
class RecipeChangeToLogic
{
public:
    explicit RecipeChangeToLogic(int id) : m_id(id) {}

    QFuture<RecipeChangeTo> recipeChangeTo();

private:
    int m_id;
};
