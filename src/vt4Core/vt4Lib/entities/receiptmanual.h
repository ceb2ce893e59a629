/*
 * Holds a manual receipt: its type, the basis of a correction where there is one, and its sums
 * split by kind of payment. Its lines are separate ReceiptManualItem records that carry the uuid
 * of the receipt. The class computes and checks nothing, so whoever fills it must keep the sums
 * and the total in agreement.
 */
#pragma once

#include "entities/reflectivemapping.h"

// A manual receipt for a fiscal register, with its sums by kind of payment.
class ReceiptManual : public SyncEntityV3
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString shift_uuid MEMBER shift_uuid FINAL)
    Q_PROPERTY(QString legal_entity_uuid MEMBER legal_entity_uuid FINAL)
    Q_PROPERTY(QString type MEMBER type FINAL)
    Q_PROPERTY(QString invoice_uuid MEMBER invoice_uuid FINAL)
    Q_PROPERTY(QString taxation MEMBER taxation FINAL)
    Q_PROPERTY(QString correction_type MEMBER correction_type FINAL)
    Q_PROPERTY(QString correction_base_date MEMBER correction_base_date FINAL)
    Q_PROPERTY(int correction_base_number MEMBER correction_base_number STORED false FINAL)
    Q_PROPERTY(int cash MEMBER cash STORED false FINAL)
    Q_PROPERTY(int cashless MEMBER cashless STORED false FINAL)
    Q_PROPERTY(int total MEMBER total STORED false FINAL)
    Q_PROPERTY(int other MEMBER other STORED false FINAL)
    Q_PROPERTY(int credit MEMBER credit STORED false FINAL)
    Q_PROPERTY(int prepay MEMBER prepay STORED false FINAL)
    Q_PROPERTY(int created_by MEMBER created_by STORED false FINAL)
    Q_PROPERTY(QString deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(ReceiptManual)

public:
    static inline const QString staticTableName = QStringLiteral("receipt_manual");
    static inline const QString TYPE_SELL = QStringLiteral("sell");
    // Written with underscores, unlike ReceiptFiscal: "sell_return" here is "sellReturn" there,
    // and "sell_correction" is "sellCorrection". A direct string comparison between the two
    // classes matches just for "sell" and "buy".
    static inline const QString TYPE_SELL_RETURN = QStringLiteral("sell_return");
    static inline const QString TYPE_BUY = QStringLiteral("buy");
    static inline const QString TYPE_BUY_RETURN = QStringLiteral("buy_return");
    static inline const QString TYPE_SELL_CORRECTION = QStringLiteral("sell_correction");
    static inline const QString TYPE_BUY_CORRECTION = QStringLiteral("buy_correction");

    int id = 0;
    QString shift_uuid;
    QString legal_entity_uuid;
    QString type;
    QString invoice_uuid;
    QString taxation;
    QString correction_type;
    // Kept as text, and the class neither parses nor checks its format.
    QString correction_base_date;
    int correction_base_number = 0;
    int cash = 0;
    int cashless = 0;
    // A stored value, not a sum worked out from the neighbouring fields: changing cash from 100 to
    // 150 leaves total as it was.
    int total = 0;
    int other = 0;
    int credit = 0;
    int prepay = 0;
    int created_by = 0;
    // Text, unlike the qint64 deleted_at of Receipt, so test it with isEmpty() and not against 0.
    QString deleted_at;
};
