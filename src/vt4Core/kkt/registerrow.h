#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace Kkt {

// One row of table kkt: a register's record, in the one form in which it is stored and
// journalled for the cloud and the other terminals. An optional text or number is NULL when
// empty or 0; uuid, name and type are always texts; data and taxation_types travel as
// indented JSON text; not_sent_count, created_at and updated_at are always numbers.
struct RegisterRow {
    QString uuid;
    int terminal_user_id = 0;
    int legal_entity_id = 0;
    int fiscal_user_id = 0;
    QString name;
    QString type;
    QJsonObject data; // the register's settings object
    QString configuration_version;
    QString serial_number;
    QString model_name;
    QString ffd_version;
    QString fn_number;
    qint64 fn_validity_date = 0;
    QString fn_version;
    QString organization_name;
    QString organization_inn;
    QString organization_address;
    QString registration_number;
    QString ofd_name;
    QJsonArray taxation_types;
    qint64 last_success_connection_at = 0;
    qint64 not_sent_first_doc_number = 0;
    qint64 not_sent_count = 0;
    QString network_error;
    QString ofd_error;
    QString fn_error;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    bool isValid() const { return !uuid.isEmpty(); }

    // The 29 column names; values(), literals() and toJson() follow this order.
    static QStringList columns();
    // The values to bind: NULL as a null variant.
    QVariantList values() const;
    // The SQL literals of values(): NULL, a number, or a text in single quotes with its quotes
    // doubled.
    QStringList literals() const;
    // The journal body: the values with NULL as null, except legal_entity_id, which peers and
    // the cloud read as a number also when it is 0.
    QJsonObject toJson() const;
    // Reads every key; data and taxation_types as the JSON text toJson() writes, or as an
    // object and an array. A missing key gives an empty value.
    void fromJson(const QJsonObject &json);
    // Reads every column by name; a missing column gives an empty value.
    void fromRecord(const QSqlRecord &record);
};

} // namespace Kkt
