/*
 * Declares a counted amount as a reflective record, leaving rows, binding and JSON to
 * ReflectiveMapping. Uuid and times come from the base, as no own property replaces them.
 */
#pragma once

#include "entities/reflectivemapping.h"

// The cash counted for one legal entity when a general shift is opened or closed.
class ShiftAmount : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString shift_uuid MEMBER shift_uuid FINAL)
    Q_PROPERTY(int legal_entity_id MEMBER legal_entity_id FINAL)
    Q_PROPERTY(QString type MEMBER type FINAL)
    Q_PROPERTY(int amount MEMBER amount STORED false FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(ShiftAmount)

public:
    static inline const QString staticTableName = QStringLiteral("shift_amount");
    static inline const QString TYPE_CREATED = QStringLiteral("created");
    static inline const QString TYPE_CLOSED = QStringLiteral("closed");

    int id = 0;
    QString shift_uuid;
    int legal_entity_id = 0;
    QString type;
    // Marked STORED false above, so a count of 0 is written as 0, while a legal_entity_id of 0 is
    // written as no value.
    int amount = 0;
    qint64 deleted_at = 0;
};
