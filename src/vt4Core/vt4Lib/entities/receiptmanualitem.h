/*
 * Holds one line of a manual receipt, linked to it by uuid and carrying its own name, price and
 * tax text.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One line of a manual receipt.
class ReceiptManualItem : public SyncEntityV3
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString receipt_manual_uuid MEMBER receipt_manual_uuid FINAL)
    Q_PROPERTY(QString nomenclature_uuid MEMBER nomenclature_uuid FINAL)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(int quantity MEMBER quantity STORED false FINAL)
    Q_PROPERTY(int price MEMBER price STORED false FINAL)
    Q_PROPERTY(int total MEMBER total STORED false FINAL)
    Q_PROPERTY(QString vat MEMBER vat FINAL)
    Q_PROPERTY(int created_by MEMBER created_by STORED false FINAL)
    Q_PROPERTY(QString deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(ReceiptManualItem)

public:
    static inline const QString staticTableName = QStringLiteral("receipt_manual_item");

    int id = 0;
    QString receipt_manual_uuid;
    QString nomenclature_uuid;
    QString name;
    // Whole units: assigning the 0.5 that a ReceiptItem quantity can hold would leave 0.
    int quantity = 0;
    int price = 0;
    // Not derived from quantity and price, so a change to either needs this set as well.
    int total = 0;
    QString vat;
    int created_by = 0;
    // Text as in ReceiptManual, empty by default, and not a number as in ReceiptItem.
    QString deleted_at;
};
