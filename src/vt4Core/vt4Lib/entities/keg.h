/*
 * Declares the keg entity as a set of plain members that Qt's meta-object system can also reach by
 * name. Each Q_PROPERTY is bound to the member of the same name, so a new field needs both a
 * property and a member. VT_REFLECTIVE_ENTITY here is paired with VT_REFLECTIVE_ENTITY_IMPL in
 * kegrecords.cpp.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One keg: its quantities, the tap it hangs on, its marking code and dates.
class Keg : public SyncEntityV2
{
    // STORED false can be read at run time through QMetaProperty::isStored(), so it is part of the
    // mapping data and not a mere remark; keep it when editing a line.
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(int menu_id MEMBER menu_id STORED false FINAL)
    Q_PROPERTY(int nomenclature_id MEMBER nomenclature_id STORED false FINAL)
    Q_PROPERTY(double quantity MEMBER quantity STORED false FINAL)
    Q_PROPERTY(double used_quantity MEMBER used_quantity STORED false FINAL)
    Q_PROPERTY(QString tap_id MEMBER tap_id FINAL)
    Q_PROPERTY(QString markcode MEMBER markcode FINAL)
    Q_PROPERTY(QString rr_status MEMBER rr_status FINAL)
    Q_PROPERTY(QString rr_description MEMBER rr_description FINAL)
    Q_PROPERTY(qint64 produced_at MEMBER produced_at FINAL)
    Q_PROPERTY(qint64 opened_at MEMBER opened_at FINAL)
    Q_PROPERTY(qint64 expired_at MEMBER expired_at FINAL)
    Q_PROPERTY(qint64 rotted_at MEMBER rotted_at FINAL)
    Q_PROPERTY(int created_by MEMBER created_by STORED false FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(Keg)

public:
    static inline const QString staticTableName = QStringLiteral("keg");

    int id = 0;
    int menu_id = 0;
    int nomenclature_id = 0;
    double quantity = 0.0;
    double used_quantity = 0.0;
    // These four texts start empty but not null: isEmpty() is true and isNull() is false, whereas
    // a plain QString member would start null.
    QString tap_id = QStringLiteral("");
    QString markcode = QStringLiteral("");
    QString rr_status = QStringLiteral("");
    QString rr_description = QStringLiteral("");
    qint64 produced_at = 0;
    qint64 opened_at = 0;
    qint64 expired_at = 0;
    qint64 rotted_at = 0;
    int created_by = 0;
    qint64 deleted_at = 0;
};
