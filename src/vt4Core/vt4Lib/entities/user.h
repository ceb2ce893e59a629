#pragma once

#include "entities/baseentity.h"

// A member of staff: names, PIN and permission letters (read only). The PIN is a secret: never
// log it.
class User : public BaseEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("user_general");

    int id = 0;
    QString firstname;
    QString lastname;
    QString patronymic;
    QString pin;
    QString role_description;
    QString access;
    QString email;
    QString phone_number;
    QString inn;
    QString tip_code;
    bool is_active = true;
    quint64 created_at = 0;
    quint64 updated_at = 0;
    quint64 deleted_at = 0;

    QString tableName() const override { return staticTableName; }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
};
