/*
 * Ties the numbers and the sign of a fiscal registration to the receipt or the manual receipt it
 * belongs to. Both links start empty and the class does not choose between them, so the code that
 * fills a record decides which one to set.
 */
#pragma once

#include "entities/reflectivemapping.h"

// The result of registering a receipt or a manual receipt on a fiscal register.
class ReceiptFiscal : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString receipt_uuid MEMBER receipt_uuid FINAL)
    Q_PROPERTY(QString receipt_manual_uuid MEMBER receipt_manual_uuid FINAL)
    Q_PROPERTY(QString type MEMBER type FINAL)
    Q_PROPERTY(int kkt_doc_number MEMBER kkt_doc_number STORED false FINAL)
    Q_PROPERTY(QString kkt_doc_sign MEMBER kkt_doc_sign FINAL)
    Q_PROPERTY(int kkt_receipt_number MEMBER kkt_receipt_number STORED false FINAL)
    Q_PROPERTY(int kkt_total MEMBER kkt_total STORED false FINAL)
    Q_PROPERTY(int kkt_shift_number MEMBER kkt_shift_number STORED false FINAL)
    VT_REFLECTIVE_ENTITY(ReceiptFiscal)

public:
    static inline const QString staticTableName = QStringLiteral("receipt_fiscal");
    static inline const QString TYPE_SELL = QStringLiteral("sell");
    static inline const QString TYPE_BUY = QStringLiteral("buy");
    // From here on the spelling differs from the ReceiptManual constants: "sellReturn" here is
    // "sell_return" there. Just "sell" and "buy" are the same in both classes, so any other type
    // has to be translated before it is copied or compared.
    static inline const QString TYPE_SELL_RETURN = QStringLiteral("sellReturn");
    static inline const QString TYPE_BUY_RETURN = QStringLiteral("buyReturn");
    static inline const QString TYPE_SELL_CORRECTION = QStringLiteral("sellCorrection");
    static inline const QString TYPE_BUY_CORRECTION = QStringLiteral("buyCorrection");
    // The two return corrections have no counterpart among the type constants of ReceiptManual.
    static inline const QString TYPE_SELL_RETURN_CORRECTION = QStringLiteral("sellReturnCorrection");
    static inline const QString TYPE_BUY_RETURN_CORRECTION = QStringLiteral("buyReturnCorrection");

    int id = 0;
    QString receipt_uuid;
    QString receipt_manual_uuid;
    QString type;
    // Starts at 0, like the other register numbers below, so 0 does not show whether a value was
    // ever filled in.
    int kkt_doc_number = 0;
    QString kkt_doc_sign;
    int kkt_receipt_number = 0;
    int kkt_total = 0;
    int kkt_shift_number = 0;
};
