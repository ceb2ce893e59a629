/*
 * Declares a synchronised record whose conversions to and from query rows, SQL values and JSON are
 * written by hand, not derived from properties.
 */
#pragma once

#include "entities/baseentity.h"

#include <QMetaType>

// One entry of the marking-code check log, keyed by req_id; the inherited uuid is unused.
class ChzLog : public SyncEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("chz_logs");

    QString req_id;
    QString req_timestamp; // Unix seconds as decimal text
    QString code;
    QString inst;
    QString version;
    bool is_sync = false;

    ChzLog() = default;
    ChzLog(const QString &req_id, const QString &req_timestamp, const QString &code, const QString &inst,
           const QString &version);
    // Takes the time as a number, while req_timestamp holds it as decimal text.
    ChzLog(const QString &req_id, qint64 req_timestamp, const QString &code, const QString &inst,
           const QString &version);
    ChzLog(const ChzLog &) = default;
    ChzLog &operator=(const ChzLog &) = default;

    QString tableName() const override { return staticTableName; }
    void fromRow(const QSqlQuery &query) override;
    // The req_id alone decides: an entry with an empty code still passes.
    bool isValid() const override { return !req_id.isEmpty(); }
    QStringList columns() const override;
    QString toRow() const override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &object) override;
    QVariantList rowValues() const override;
};

// Lets an entry travel inside a QVariant; the macro needs the complete type, so it stands after
// the class.
Q_DECLARE_METATYPE(ChzLog)
