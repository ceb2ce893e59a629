#pragma once

#include "entities/baseentity.h"

#include <QHash>
#include <QList>
#include <QMetaProperty>

#include <functional>
#include <initializer_list>

class SqlRow;
class SqlStatement;

// The one mapping of the reflective records (SyncEntityV2 / SyncEntityV3): columns, SQL row,
// bound values, JSON and reading from rows and JSON, all derived from the record's own
// gadget properties. One instance per record class, built on first use and read-only after.
class ReflectiveMapping
{
public:
    // Pointers to the base part of a record (the base's own uuid and times).
    struct BaseRef
    {
        QString *uuid = nullptr;
        qint64 *createdAt = nullptr; // integer times (SyncEntityV2)
        qint64 *updatedAt = nullptr;
        QString *createdText = nullptr; // text times (SyncEntityV3)
        QString *updatedText = nullptr;
    };

    enum class Kind { Text, Int, LongLong, Bool, Double, Other };
    struct Property
    {
        QMetaProperty meta;
        QString name;
        Kind kind = Kind::Other;
        bool stored = true; // integer 0 means "no value" (NULL / null)
    };

    ReflectiveMapping(const QMetaObject *metaObject, bool textTimes);

    static BaseRef baseOf(const SyncEntityV2 &record);
    static BaseRef baseOf(const SyncEntityV3 &record);

    const QList<Property> &properties() const { return m_props; }
    const QStringList &columns() const { return m_columns; }
    // Position of an own property by name, -1 when the record has none of that name.
    int propertyIndex(const char *name) const;
    quint64 changedBit(const char *name) const;
    // The same for a name a writer marks: one the record does not have is a programming error
    // (it asserts in debug builds, and marks nothing otherwise). The base names uuid,
    // created_at and updated_at are always carried, so they need no bit of their own.
    quint64 checkedBit(const char *name) const;
    quint64 allChangedBits() const;

    QString toRow(const void *gadget, const BaseRef &base) const;
    QVariantList rowValues(const void *gadget, const BaseRef &base) const;
    QJsonObject toJson(const void *gadget, const BaseRef &base) const;
    // The value toJson() writes under `key` (undefined when it writes no such key), without
    // building the whole object; and how many keys toJson() writes.
    QJsonValue jsonValue(const void *gadget, const BaseRef &base, const QString &key) const;
    qsizetype jsonKeyCount() const { return m_jsonKeys; }
    // The place of `key` among the keys toJson() writes (one number per key, below
    // properties().size() + 3), or -1 when it writes no such key.
    int jsonKeyIndex(const QString &key) const;
    // How `value` compares (as QJsonValue's ==) with what toJson() writes under `key`, read
    // from the record's own fields without building a JSON value for the common kinds.
    enum class JsonMatch { Absent, Equal, Different };
    JsonMatch compareJson(const void *gadget, const BaseRef &base, const QString &key, const QJsonValue &value) const;
    // fromJson() and compareJson() in one walk of the object: each key's value is set, then
    // `seen` hears how it compares with what the record now holds under that key, and the
    // key's jsonKeyIndex().
    using JsonSeen = std::function<void(const QString &key, const QJsonValue &value, JsonMatch match, int place)>;
    void fromJsonSeen(void *gadget, const BaseRef &base, const QJsonObject &object, const JsonSeen &seen) const;
    QJsonObject changedToJson(const void *gadget, const BaseRef &base, quint64 mask) const;
    void fromRow(void *gadget, const BaseRef &base, const QSqlQuery &query) const;
    // The same, straight from the statement's columns (no variant unless a column's type
    // differs from the property's).
    void fromRow(void *gadget, const BaseRef &base, const SqlRow &row) const;
    // Binds the values of rowValues() to the parameters first, first + 1, ... of the statement.
    void bindRow(const void *gadget, const BaseRef &base, SqlStatement &statement, int first) const;
    void fromJson(void *gadget, const BaseRef &base, const QJsonObject &object) const;
    // Whether fromJson() reads `value` under `key` as a value of that field's own type, where
    // anything else leaves the field as it was or takes it only in part. Null always reads (it
    // clears the field or leaves it). A text takes a text, a number or true/false; an integer a
    // whole number in its range, true/false or a text holding such a number; a real number a
    // number, true/false or a text holding one; true/false true, false, 0 or 1. The uuid and
    // the times of the base take what they are stored as: a text, or a whole number. A key
    // the record has no field of is not read: true. `expected`, when given, is set to the kind
    // of the field (a base integer time is Kind::LongLong).
    bool readsJson(const QString &key, const QJsonValue &value, Kind *expected = nullptr) const;

    // Equal declared properties (texts by content, null equal to empty), skipping `except`.
    bool propertiesEqual(const void *a, const void *b, const char *except = nullptr) const;

private:
    enum BaseField { Uuid, CreatedAt, UpdatedAt };
    struct RowColumns;

    QString baseText(const void *gadget, const BaseRef &base, BaseField field) const;
    qint64 baseInteger(const void *gadget, const BaseRef &base, BaseField field) const;
    void setBaseText(void *gadget, const BaseRef &base, BaseField field, const QString &value) const;
    void setBaseInteger(void *gadget, const BaseRef &base, BaseField field, qint64 value) const;
    void appendJson(QJsonObject &object, const void *gadget, const BaseRef &base, quint64 mask) const;
    QJsonValue propertyJson(const void *gadget, qsizetype index) const;
    void setFromJson(void *gadget, qsizetype index, const QJsonValue &value) const;
    void setBaseFromJson(void *gadget, const BaseRef &base, BaseField field, const QJsonValue &value) const;
    QJsonValue baseJson(const void *gadget, const BaseRef &base, BaseField field) const;
    // compareJson() of a key already found: a base field (-1 for none), else an own property.
    JsonMatch matchAt(const void *gadget, const BaseRef &base, int baseField, qsizetype index,
                      const QJsonValue &value) const;
    const RowColumns &rowColumns(const QSqlQuery &query) const;
    const RowColumns &rowColumns(const SqlRow &row) const;
    // Reads or writes an own property through the class's static meta-call, with a value of
    // the property's own type (what QMetaProperty does, less the variant around the value).
    void readProperty(const void *gadget, int index, void *value) const;
    void writeProperty(void *gadget, int index, void *value) const;

    const QMetaObject *m_meta;
    bool m_textTimes;
    QList<Property> m_props;
    QStringList m_columns;
    int m_own[3] = {-1, -1, -1}; // own property standing in for uuid / created_at / updated_at
    QHash<QString, int> m_byName; // own property by name
    qsizetype m_jsonKeys = 0;
};

// Declares the reflective operations of a record class; place it in the class body after
// Q_GADGET. The definitions come from VT_REFLECTIVE_ENTITY_IMPL in one source file.
#define VT_REFLECTIVE_ENTITY(Class)                                                          \
public:                                                                                      \
    QString tableName() const override;                                                      \
    void fromRow(const QSqlQuery &query) override;                                           \
    void fromRow(const SqlRow &row);                                                         \
    /* Binds rowValues() to the statement's parameters from `first` on. */                   \
    void bindRow(SqlStatement &statement, int first = 0) const;                              \
    bool isValid() const override;                                                           \
    QStringList columns() const override;                                                    \
    QString toRow() const override;                                                          \
    QJsonObject toJson() const override;                                                     \
    void fromJson(const QJsonObject &object) override;                                       \
    QJsonObject changedToJson() const override;                                              \
    QVariantList rowValues() const override;                                                 \
    /* Sets the change bit of the named property; false when the record has no such one. */ \
    bool markChanged(const char *propertyName);                                              \
    /* Marks properties changed; a name the record lacks asserts (checkedBit()). */          \
    void mark(const char *propertyName);                                                     \
    void mark(std::initializer_list<const char *> propertyNames);                           \
    /* Sets the change bit of every declared property. */                                    \
    void markAllChanged();                                                                   \
    /* The change bit of the named property, 0 when the record has no such one. */           \
    static quint64 changedBit(const char *propertyName);                                     \
    static const ReflectiveMapping &mapping();

#define VT_REFLECTIVE_ENTITY_IMPL(Class, TextTimes)                                                \
    const ReflectiveMapping &Class::mapping()                                                      \
    {                                                                                              \
        static const ReflectiveMapping m(&Class::staticMetaObject, TextTimes);                     \
        return m;                                                                                  \
    }                                                                                              \
    QString Class::tableName() const { return staticTableName; }                                   \
    bool Class::isValid() const { return !uuid.isEmpty(); }                                        \
    QStringList Class::columns() const { return mapping().columns(); }                             \
    QString Class::toRow() const { return mapping().toRow(this, ReflectiveMapping::baseOf(*this)); } \
    QVariantList Class::rowValues() const                                                          \
    {                                                                                              \
        return mapping().rowValues(this, ReflectiveMapping::baseOf(*this));                        \
    }                                                                                              \
    QJsonObject Class::toJson() const { return mapping().toJson(this, ReflectiveMapping::baseOf(*this)); } \
    QJsonObject Class::changedToJson() const                                                       \
    {                                                                                              \
        return mapping().changedToJson(this, ReflectiveMapping::baseOf(*this), changedMask);       \
    }                                                                                              \
    void Class::fromRow(const QSqlQuery &query)                                                    \
    {                                                                                              \
        mapping().fromRow(this, ReflectiveMapping::baseOf(*this), query);                          \
    }                                                                                              \
    void Class::fromRow(const SqlRow &row) { mapping().fromRow(this, ReflectiveMapping::baseOf(*this), row); } \
    void Class::bindRow(SqlStatement &statement, int first) const                                  \
    {                                                                                              \
        mapping().bindRow(this, ReflectiveMapping::baseOf(*this), statement, first);               \
    }                                                                                              \
    void Class::fromJson(const QJsonObject &object)                                                \
    {                                                                                              \
        mapping().fromJson(this, ReflectiveMapping::baseOf(*this), object);                        \
    }                                                                                              \
    bool Class::markChanged(const char *propertyName)                                              \
    {                                                                                              \
        const quint64 bit = mapping().changedBit(propertyName);                                    \
        changedMask |= bit;                                                                        \
        return bit != 0;                                                                           \
    }                                                                                              \
    void Class::mark(const char *propertyName) { changedMask |= mapping().checkedBit(propertyName); } \
    void Class::mark(std::initializer_list<const char *> propertyNames)                           \
    {                                                                                              \
        for (const char *name : propertyNames)                                                     \
            changedMask |= mapping().checkedBit(name);                                             \
    }                                                                                              \
    void Class::markAllChanged() { changedMask = mapping().allChangedBits(); }                     \
    quint64 Class::changedBit(const char *propertyName) { return mapping().changedBit(propertyName); }
