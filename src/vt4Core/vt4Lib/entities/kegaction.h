/*
 * Declares the record of one keg event, with its type held as text and its members exposed as Qt
 * properties for the reflective mapping.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One event in the life of a keg: attached, detached, a sale poured or a spill.
class KegAction : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString keg_uuid MEMBER keg_uuid FINAL)
    Q_PROPERTY(QString type MEMBER type FINAL)
    Q_PROPERTY(double quantity MEMBER quantity STORED false FINAL)
    Q_PROPERTY(QString receipt_item_uuid MEMBER receipt_item_uuid FINAL)
    Q_PROPERTY(QString tap_id MEMBER tap_id FINAL)
    Q_PROPERTY(int created_by MEMBER created_by STORED false FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(KegAction)

public:
    static inline const QString staticTableName = QStringLiteral("keg_action");
    // The type member is an ordinary QString, so nothing in this class limits it to these four
    // values; use the constants when setting or comparing it.
    static inline const QString TYPE_ATTACH = QStringLiteral("attach");
    static inline const QString TYPE_DETACH = QStringLiteral("detach");
    // The stored text is "sale", although the constant is named SELL.
    static inline const QString TYPE_SELL = QStringLiteral("sale");
    static inline const QString TYPE_SPILL = QStringLiteral("spill");

    int id = 0;
    // keg_uuid and type start as null strings, unlike receipt_item_uuid and tap_id, which start
    // empty but not null; they have to be filled in for each event.
    QString keg_uuid;
    QString type;
    double quantity = 0.0;
    QString receipt_item_uuid = QStringLiteral("");
    QString tap_id = QStringLiteral("");
    int created_by = 0;
    qint64 deleted_at = 0;
};
