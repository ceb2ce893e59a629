/*
 * Holds the data of one shift and declares it through Q_PROPERTY, so that the shared
 * ReflectiveMapping can derive columns, bound values and JSON from the declarations. A member
 * without a Q_PROPERTY line stays out of all of these. The fields are plain members, so assigning
 * one sets no change bit: a writer calls mark() or markChanged() as well, or changedToJson() gets
 * a mask without that field.
 */
#pragma once

#include "entities/reflectivemapping.h"

// A cash shift: the general shift of the point or a personal shift under it. Declares its own
// created_at and updated_at.
class Shift : public SyncEntityV2
{
    // An integer property without STORED false treats 0 as "no value": closed_at 0 goes out as
    // NULL. With STORED false a zero is a real value, so closed_amount 0 stays 0.
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString parent_uuid MEMBER parent_uuid FINAL)
    Q_PROPERTY(QString type MEMBER type FINAL)
    Q_PROPERTY(QString created_comment MEMBER created_comment FINAL)
    Q_PROPERTY(QString closed_comment MEMBER closed_comment FINAL)
    Q_PROPERTY(int created_amount MEMBER created_amount STORED false FINAL)
    Q_PROPERTY(int closed_amount MEMBER closed_amount STORED false FINAL)
    Q_PROPERTY(int number MEMBER number STORED false FINAL)
    Q_PROPERTY(int user_id MEMBER user_id STORED false FINAL)
    Q_PROPERTY(bool is_fiscal MEMBER is_fiscal STORED false FINAL)
    Q_PROPERTY(int created_by MEMBER created_by FINAL)
    Q_PROPERTY(qint64 created_at MEMBER created_at FINAL)
    Q_PROPERTY(qint64 updated_at MEMBER updated_at FINAL)
    Q_PROPERTY(qint64 closed_at MEMBER closed_at FINAL)
    VT_REFLECTIVE_ENTITY(Shift)

public:
    static inline const QString staticTableName = QStringLiteral("shift");
    static inline const QString GENERAL_TYPE = QStringLiteral("general");
    static inline const QString PERSONAL_TYPE = QStringLiteral("personal");

    int id = 0;
    QString parent_uuid;
    QString type;
    QString created_comment;
    QString closed_comment;
    int created_amount = 0;
    int closed_amount = 0;
    int number = 0;
    int user_id = 0;
    bool is_fiscal = false;
    int created_by = 0;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    // With created_at 1000, isOpened() is true while this is 0 and false once it is 2000.
    qint64 closed_at = 0;

    // Opened (created_at set) and not yet closed.
    bool isOpened() const { return closed_at == 0 && created_at != 0; }
};
