/*
 * Describes one receipt line: what was sold, its price and discounts, its kitchen state and the
 * outcome of several marking-code checks. The fields are public and also declared as gadget
 * properties, which is the list deepEqual has mapping() compare. The line points to its receipt by
 * uuid, and kitchen times and recipe changes live in separate records that carry the uuid of the
 * line. Plain assignment to a field runs no code of the class, so nothing is recalculated when a
 * price, quantity or discount changes.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One line of a receipt, with its kitchen state and the results of the marking-code checks.
class ReceiptItem : public SyncEntityV2
{
    // Each property names a member of the class, so renaming a field means changing its MEMBER
    // entry too, or the generated code no longer compiles. STORED false is a flag that Qt reports
    // through QMetaProperty::isStored(), so run-time code can act on it; choose it deliberately
    // when copying a line for a new field.
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString receipt_uuid MEMBER receipt_uuid FINAL)
    Q_PROPERTY(int menu_id MEMBER menu_id FINAL)
    Q_PROPERTY(QString nomenclature_uuid MEMBER nomenclature_uuid FINAL)
    Q_PROPERTY(int menu_price MEMBER menu_price STORED false FINAL)
    Q_PROPERTY(int price MEMBER price STORED false FINAL)
    Q_PROPERTY(int discount_id MEMBER discount_id FINAL)
    Q_PROPERTY(int discount_amount MEMBER discount_amount STORED false FINAL)
    Q_PROPERTY(int discount_receipt MEMBER discount_receipt STORED false FINAL)
    Q_PROPERTY(double quantity MEMBER quantity STORED false FINAL)
    Q_PROPERTY(int expense_bonus MEMBER expense_bonus STORED false FINAL)
    Q_PROPERTY(int total MEMBER total STORED false FINAL)
    Q_PROPERTY(int replenishment_bonus MEMBER replenishment_bonus STORED false FINAL)
    Q_PROPERTY(int created_by MEMBER created_by STORED false FINAL)
    Q_PROPERTY(int discount_base_sum MEMBER discount_base_sum STORED false FINAL)
    Q_PROPERTY(double discount_base_percent MEMBER discount_base_percent STORED false FINAL)
    Q_PROPERTY(bool in_work MEMBER in_work STORED false FINAL)
    Q_PROPERTY(bool is_recipe_change MEMBER is_recipe_change STORED false FINAL)
    Q_PROPERTY(int recipe_id MEMBER recipe_id FINAL)
    Q_PROPERTY(int recipe_price MEMBER recipe_price STORED false FINAL)
    Q_PROPERTY(QString status MEMBER status FINAL)
    Q_PROPERTY(QString return_uuid MEMBER return_uuid FINAL)
    Q_PROPERTY(QString markcode MEMBER markcode FINAL)
    Q_PROPERTY(QString rr_status MEMBER rr_status FINAL)
    Q_PROPERTY(QString rr_description MEMBER rr_description FINAL)
    Q_PROPERTY(QString lmchz_status MEMBER lmchz_status FINAL)
    Q_PROPERTY(QString lmchz_description MEMBER lmchz_description FINAL)
    Q_PROPERTY(QString oism_status MEMBER oism_status FINAL)
    Q_PROPERTY(QString oism_description MEMBER oism_description FINAL)
    Q_PROPERTY(QString egais_status MEMBER egais_status FINAL)
    Q_PROPERTY(QString egais_description MEMBER egais_description FINAL)
    Q_PROPERTY(QString tspiot_status MEMBER tspiot_status FINAL)
    Q_PROPERTY(QString tspiot_description MEMBER tspiot_description FINAL)
    Q_PROPERTY(QString comment MEMBER comment FINAL)
    Q_PROPERTY(QString warehouse_writeoff_reason_uuid MEMBER warehouse_writeoff_reason_uuid FINAL)
    Q_PROPERTY(bool is_writeoff MEMBER is_writeoff STORED false FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(ReceiptItem)

public:
    static inline const QString staticTableName = QStringLiteral("receipt_item");

    int id = 0;
    QString receipt_uuid;
    int menu_id = 0;
    QString nomenclature_uuid;
    int menu_price = 0;
    int price = 0;
    int discount_id = 0;
    int discount_amount = 0;
    int discount_receipt = 0;
    // Can be fractional, such as 0.5, whereas ReceiptManualItem holds whole quantities.
    double quantity = 0.0;
    int expense_bonus = 0;
    int total = 0;
    int replenishment_bonus = 0;
    int created_by = 0;
    int discount_base_sum = 0;
    // A double here but an int in Receipt, so a fractional percentage survives on the line and not
    // on the receipt.
    double discount_base_percent = 0.0;
    bool in_work = false;
    bool is_recipe_change = false;
    // Recipe::isValid() rejects id 0, so the default here cannot name a valid recipe.
    int recipe_id = 0;
    int recipe_price = 0;
    // Takes the values of ReceiptItemStatus. It is empty until set, and an empty status equals
    // none of them, "pending" included.
    QString status;
    QString return_uuid;
    QString markcode;
    // Five checks follow, each as a status with its description. Every status has its own struct
    // of values in receiptitemstatus.h, and the sets differ: "decision" exists just for
    // oism_status, and egais_status has no "cancel".
    QString rr_status;
    QString rr_description;
    QString lmchz_status;
    QString lmchz_description;
    QString oism_status;
    QString oism_description;
    QString egais_status;
    QString egais_description;
    QString tspiot_status;
    QString tspiot_description;
    QString comment;
    QString warehouse_writeoff_reason_uuid = QStringLiteral("");
    bool is_writeoff = false;
    // The class declares no created_at or updated_at property. That is why deepEqual compares
    // created_at by an explicit test, and why a difference in updated_at alone leaves two lines
    // equal.
    qint64 deleted_at = 0;

    // uuid, every declared property and created_at equal; updated_at and the mask are ignored.
    bool deepEqual(const ReceiptItem &other) const;
};
