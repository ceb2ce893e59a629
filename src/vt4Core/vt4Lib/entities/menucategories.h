#pragma once

#include "entities/baseentity.h"

// One category of the menu tree (read only).
class MenuCategories : public BaseEntity
{
public:
    int id = 0;
    QString uuid;
    int parent_id = 0;
    QString name;
    QString image;
    QString icon;
    QString icon_color;
    QString background_color;
    int sort_position = 0;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return QStringLiteral("menu_category"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
