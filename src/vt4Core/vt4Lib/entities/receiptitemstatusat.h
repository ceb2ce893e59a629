#pragma once

#include "entities/reflectivemapping.h"

// Kitchen timestamps of one receipt line.
class ReceiptItemStatusAt : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString receipt_item_uuid MEMBER receipt_item_uuid FINAL)
    // 0 is an unknown start (a line made ready where its start was not known), kept as null.
    Q_PROPERTY(qint64 preparing_at MEMBER preparing_at FINAL)
    Q_PROPERTY(qint64 ready_at MEMBER ready_at FINAL)
    Q_PROPERTY(qint64 created_by MEMBER created_by STORED false FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(ReceiptItemStatusAt)

public:
    static inline const QString staticTableName = QStringLiteral("receipt_item_status_at");

    // The uuid of the kitchen-times record of the line `receiptItemUuid`: one per line, the same
    // on every terminal, so two terminals that each write the line's record write one record.
    static QString uuidFor(const QString &receiptItemUuid);

    int id = 0;
    QString receipt_item_uuid;
    qint64 preparing_at = 0;
    qint64 ready_at = 0;
    qint64 created_by = 0;
    qint64 deleted_at = 0;
};
