#pragma once

#include "entities/recipe.h"

#include <QFuture>

// Reads one recipe by its id, soft-deleted and inactive ones included.
class RecipeLogic
{
public:
    explicit RecipeLogic(int id) : m_id(id) {}

    QFuture<Recipe> recipe();

private:
    int m_id;
};
