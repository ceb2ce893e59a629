/*
 * Records one change to the recipe of a receipt line, with its own price, discount and quantity,
 * so a line can have several such records pointing to it by uuid. The same record type serves an
 * applied modifier and a removed ingredient, and is_removed tells them apart. Comparison goes
 * through the declared properties, so a new field needs a Q_PROPERTY to count in deepEqual.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One modifier applied to a receipt line, or an ingredient removed from it. Declares its own
// created_at and updated_at.
class ReceiptItemRecipeChange : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString receipt_item_uuid MEMBER receipt_item_uuid FINAL)
    Q_PROPERTY(int base_price MEMBER base_price STORED false FINAL)
    Q_PROPERTY(int price MEMBER price STORED false FINAL)
    Q_PROPERTY(int discount_amount MEMBER discount_amount STORED false FINAL)
    Q_PROPERTY(int total MEMBER total STORED false FINAL)
    Q_PROPERTY(int recipe_change_to_id MEMBER recipe_change_to_id FINAL)
    Q_PROPERTY(int discount_receipt_amount MEMBER discount_receipt_amount STORED false FINAL)
    Q_PROPERTY(double step_quantity MEMBER step_quantity STORED false FINAL)
    Q_PROPERTY(double quantity MEMBER quantity STORED false FINAL)
    Q_PROPERTY(bool is_removed MEMBER is_removed STORED false FINAL)
    Q_PROPERTY(QString removed_nomenclature_uuid MEMBER removed_nomenclature_uuid FINAL)
    Q_PROPERTY(QString removed_nomenclature_recipe_uuid MEMBER removed_nomenclature_recipe_uuid FINAL)
    Q_PROPERTY(qint64 created_at MEMBER created_at FINAL)
    Q_PROPERTY(qint64 updated_at MEMBER updated_at FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(ReceiptItemRecipeChange)

public:
    static inline const QString staticTableName = QStringLiteral("receipt_item_recipe_change");

    int id = 0;
    QString receipt_item_uuid;
    int base_price = 0;
    int price = 0;
    int discount_amount = 0;
    int total = 0;
    // RecipeChangeTo::isValid() rejects id 0, so the default of 0 refers to no valid option.
    int recipe_change_to_id = 0;
    int discount_receipt_amount = 0;
    double step_quantity = 0.0;
    double quantity = 0.0;
    // Setting this does not clear or check the other fields; the code that fills the record must
    // keep it in step with the two removed_ uuids below.
    bool is_removed = false;
    QString removed_nomenclature_uuid;
    QString removed_nomenclature_recipe_uuid;
    // Declared here as a property, so deepEqual compares it along with the rest. updated_at is
    // declared too but is excluded by name: records with updated_at 100 and 200 and otherwise
    // equal properties count as equal.
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    // uuid and every declared property except updated_at equal; the mask is ignored.
    bool deepEqual(const ReceiptItemRecipeChange &other) const;
};
