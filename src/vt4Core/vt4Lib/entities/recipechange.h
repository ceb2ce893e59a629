#pragma once

#include "entities/baseentity.h"

// One modifier: an entry of a modifier group that changes a recipe (read only).
class RecipeChange : public BaseEntity
{
public:
    int id = 0;
    QString uuid;
    int recipe_change_group_id = 0;
    int nomenclature_recipe_id = 0;
    int nomenclature_id = 0;
    bool is_required = false;
    bool is_multiple = false;
    int max_steps = 0;
    QString name;
    QString type;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("recipe_change"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
