#pragma once

#include "entities/baseentity.h"

// One option of a modifier, with its price and step limits (read only).
class RecipeChangeTo : public BaseEntity
{
public:
    int id = 0;
    int recipe_change_id = 0;
    int nomenclature_recipe_id = 0;
    int nomenclature_id = 0;
    double step_quantity = 0.0;
    int step_max = 0;
    int step_min = 0;
    bool is_sub_free = false;
    int price = 0;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("recipe_change_to"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
