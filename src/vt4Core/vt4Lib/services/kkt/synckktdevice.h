#pragma once

#include "entities/baseentity.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Kkt {

class IDevice;

// A register's row of table kkt as it is written and journalled: a copy of the register's
// record, taken when the register list stores a change.
class SyncKktDevice : public SyncEntity
{
public:
    static const QString staticTableName;

    int terminal_user_id = 0;
    int legal_entity_id = 0;
    int fiscal_user_id = 0;
    QString name;
    QString type;
    QJsonObject data;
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

    QString tableName() const override { return staticTableName; }
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return !uuid.isEmpty(); }
    QStringList columns() const override;
    // "(v1, v2, …)": texts quoted with their quotes doubled; an empty optional text or a zero
    // optional number is NULL; data and taxation_types as indented JSON text.
    QString toRow() const override;
    QJsonObject toJson() const override;
    // Reads data and taxation_types as an object and an array, or as the JSON text toJson()
    // writes.
    void fromJson(const QJsonObject &json) override;
    QVariantList rowValues() const override;

    void fromIKktDevice(const IDevice *device);

private:
    QStringList rowTexts() const;
};

} // namespace Kkt
