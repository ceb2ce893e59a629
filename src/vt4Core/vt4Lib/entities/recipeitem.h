#pragma once

#include "entities/baseentity.h"

// One ingredient line of a recipe (read only).
class RecipeItem : public BaseEntity
{
public:
    int id = 0;
    int recipe_id = 0;
    int nomenclature_id = 0;
    int nomenclature_recipe_id = 0;
    double quantity_writeoff = 0.0;
    double quantity_gross = 0.0;
    double quantity_net = 0.0;
    double cold_percent = 0.0;
    double hot_percent = 0.0;
    double quantity = 0.0;
    bool can_remove = false;
    bool can_modified = false;
    double min_quantity = 0.0;
    double max_quantity = 0.0;
    QString prepare_description;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("recipe_item"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
