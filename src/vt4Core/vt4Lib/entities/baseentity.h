#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

// Root of every record: one class per table of the point database.
class BaseEntity
{
    Q_GADGET
public:
    BaseEntity() = default;
    BaseEntity(const BaseEntity &) = default;
    BaseEntity &operator=(const BaseEntity &) = default;
    virtual ~BaseEntity() = default;

    virtual QString tableName() const = 0;
    virtual void fromRow(const QSqlQuery &query) = 0;
    virtual bool isValid() const = 0;
};

// Rendering helpers shared by the synchronised bases (hand-written mappings use them).
struct EntityValues
{
    static QString rowValue(qint64 v);
    static QString rowValue(const QString &s);
    static QJsonValue jsonValue(qint64 v);
    static QJsonValue jsonValue(const QString &s);
    static QString escapeSql(const QString &s);
    // s between single quotes with inner quotes doubled; '' when empty.
    static QString quoted(const QString &s);
    // A text that binds as '' (never NULL) even when s is null.
    static QString nonNull(const QString &s);
};

// Synchronised rows whose mapping is written by hand.
class SyncEntity : public BaseEntity
{
    Q_GADGET
public:
    QString uuid;

    virtual QStringList columns() const = 0;
    virtual QString toRow() const = 0;
    virtual QJsonObject toJson() const = 0;
    virtual void fromJson(const QJsonObject &object) = 0;
    // The values of toRow() for binding, in the order of columns(): NULL as a null variant.
    virtual QVariantList rowValues() const = 0;

    QString rowValue(qint64 v) const { return EntityValues::rowValue(v); }
    QString rowValue(const QString &s) const { return EntityValues::rowValue(s); }
    QJsonValue jsonValue(qint64 v) const { return EntityValues::jsonValue(v); }
    QJsonValue jsonValue(const QString &s) const { return EntityValues::jsonValue(s); }
    QString escapeSql(const QString &s) const { return EntityValues::escapeSql(s); }
};

class ReflectiveMapping;

// Base of the reflective records whose times are Unix seconds.
class SyncEntityV2 : public BaseEntity
{
    Q_GADGET
public:
    quint64 changedMask = 0;
    QString uuid;
    qint64 created_at = 0;
    qint64 updated_at = 0;

    virtual QStringList columns() const = 0;
    virtual QString toRow() const = 0;
    virtual QJsonObject toJson() const = 0;
    virtual void fromJson(const QJsonObject &object) = 0;
    virtual QJsonObject changedToJson() const = 0;
    // The values of toRow() for binding, in the order of columns(): NULL as a null variant.
    virtual QVariantList rowValues() const = 0;

    QString rowValue(qint64 v) const { return EntityValues::rowValue(v); }
    QString rowValue(const QString &s) const { return EntityValues::rowValue(s); }
    QJsonValue jsonValue(qint64 v) const { return EntityValues::jsonValue(v); }
    QJsonValue jsonValue(const QString &s) const { return EntityValues::jsonValue(s); }
    QString escapeSql(const QString &s) const { return EntityValues::escapeSql(s); }

protected:
    friend class ReflectiveMapping;
};

// Base of the reflective records whose times are text.
class SyncEntityV3 : public BaseEntity
{
    Q_GADGET
public:
    quint64 changedMask = 0;
    QString uuid;
    QString created_at;
    QString updated_at;

    virtual QStringList columns() const = 0;
    virtual QString toRow() const = 0;
    virtual QJsonObject toJson() const = 0;
    virtual void fromJson(const QJsonObject &object) = 0;
    virtual QJsonObject changedToJson() const = 0;
    virtual QVariantList rowValues() const = 0;

    QString rowValue(qint64 v) const { return EntityValues::rowValue(v); }
    QString rowValue(const QString &s) const { return EntityValues::rowValue(s); }
    QJsonValue jsonValue(qint64 v) const { return EntityValues::jsonValue(v); }
    QJsonValue jsonValue(const QString &s) const { return EntityValues::jsonValue(s); }
    QString escapeSql(const QString &s) const { return EntityValues::escapeSql(s); }

protected:
    friend class ReflectiveMapping;
};
