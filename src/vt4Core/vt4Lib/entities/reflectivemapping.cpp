/*
 * Converts records between Qt gadgets, SQL rows, bound statements and JSON, driven by the
 * meta-object of the record type. The constructor turns the properties declared by the type itself
 * into a list, and the readers and writers walk that list with the record passed as an untyped
 * pointer. The base fields travel beside it as a BaseRef of pointers into the record, and give way
 * to an own property of the same name. Row writers put out the properties in list order and then
 * the base fields, so they must stay in step with m_columns. Column positions and property indexes
 * are cached per thread.
 */
#include "entities/reflectivemapping.h"

#include "shared/sqlstatement.h"

#include <QHash>
#include <QSqlRecord>
#include <QSqlResult>

#include <cmath>
#include <limits>

namespace {

// Only exact type ids match: a property of another numeric type, such as uint or float, becomes
// Other, which the constructor asserts against. The raw casts further down rely on this exactness.
ReflectiveMapping::Kind kindOf(const QMetaType &type)
{
    switch (type.id()) {
    case QMetaType::QString:
        return ReflectiveMapping::Kind::Text;
    case QMetaType::Int:
        return ReflectiveMapping::Kind::Int;
    case QMetaType::LongLong:
        return ReflectiveMapping::Kind::LongLong;
    case QMetaType::Bool:
        return ReflectiveMapping::Kind::Bool;
    case QMetaType::Double:
        return ReflectiveMapping::Kind::Double;
    default:
        return ReflectiveMapping::Kind::Other;
    }
}

// Indexed by BaseField, as is m_own, so the order here must match that enum. The names must stay
// lower case, because the column look-ups lower the row's names and compare them with these as
// they are.
const char *const kBaseNames[3] = {"uuid", "created_at", "updated_at"};

// The value of an integer property, read from a variant of the property's own type.
qint64 integerOf(const QVariant &v, ReflectiveMapping::Kind kind)
{
    // Reads the variant's storage without conversion, so the variant must hold exactly an int for
    // Kind::Int and a qlonglong otherwise. Callers therefore reach it only from their Int and
    // LongLong cases.
    return kind == ReflectiveMapping::Kind::Int ? *static_cast<const int *>(v.constData())
                                                : *static_cast<const qlonglong *>(v.constData());
}

// A column value of SQLite's integer type converted as the framework converts it (C++
// conversion), without going through the variant conversion registry; other pairs are
// left to the framework.
QVariant fromIntegerColumn(const QVariant &v, ReflectiveMapping::Kind kind)
{
    // The cast needs a variant that holds a qlonglong; fromRow() tests the type id before it
    // calls.
    const qlonglong n = *static_cast<const qlonglong *>(v.constData());
    switch (kind) {
    case ReflectiveMapping::Kind::Int:
        return QVariant(int(n));
    case ReflectiveMapping::Kind::Bool:
        // Any non-zero number is true, so 2 and -1 read the same as 1.
        return QVariant(n != 0);
    case ReflectiveMapping::Kind::Double:
        return QVariant(double(n));
    // A LongLong property takes the variant as it is; for a Text property writeOnGadget() does the
    // conversion, so 5 becomes "5".
    default:
        return v;
    }
}

} // namespace

ReflectiveMapping::ReflectiveMapping(const QMetaObject *metaObject, bool textTimes)
    : m_meta(metaObject)
    , m_textTimes(textTimes)
{
    // Starting at the offset leaves out inherited properties, so positions in m_props are relative
    // to this class. With an offset of 3, the meta-object's property 5 is m_props[2].
    const int first = metaObject->propertyOffset();
    const int count = metaObject->propertyCount();
    // The limit comes from the change mask, which has one bit for each property in a quint64; bit
    // positions are taken modulo 64, so a 65th property would share bit 0 with the first.
    Q_ASSERT_X(count - first <= 64, "ReflectiveMapping", "a record has at most 64 properties");
    for (int i = first; i < count; ++i) {
        Property p;
        p.meta = metaObject->property(i);
        p.name = QString::fromLatin1(p.meta.name());
        p.kind = kindOf(p.meta.metaType());
        // A property declared STORED false has its integer 0 written as 0; for the others 0 stands
        // for "no value" and is written as null.
        p.stored = p.meta.isStored();
        Q_ASSERT_X(p.kind != Kind::Other, "ReflectiveMapping", p.meta.name());
        m_columns << p.name;
        m_byName.insert(p.name, int(m_props.size()));
        m_props << p;
    }
    // Counts the distinct keys of toJson(): the properties plus those base names that no property
    // already uses. With five properties, one of them updated_at, the count is 5 + 2 = 7.
    m_jsonKeys = m_props.size();
    for (int b = 0; b < 3; ++b) {
        m_own[b] = propertyIndex(kBaseNames[b]);
        // The base names are appended even when a property has the same name, so such a name
        // stands twice in m_columns. The row writers likewise put out a value for both places,
        // which keeps columns and values equal in number.
        m_columns << QString::fromLatin1(kBaseNames[b]);
        if (m_own[b] < 0)
            ++m_jsonKeys;
    }
}

// The result points into the record and must not outlive it. The const_cast lets one BaseRef type
// serve readers and writers; writing through it is valid only when the record itself is not a
// const object. Only the integer time pointers are set here, so this form belongs with a mapping
// whose m_textTimes is false.
ReflectiveMapping::BaseRef ReflectiveMapping::baseOf(const SyncEntityV2 &record)
{
    auto &r = const_cast<SyncEntityV2 &>(record);
    BaseRef ref;
    ref.uuid = &r.SyncEntityV2::uuid;
    ref.createdAt = &r.SyncEntityV2::created_at;
    ref.updatedAt = &r.SyncEntityV2::updated_at;
    return ref;
}

// Sets the text time pointers and leaves the integer ones alone. The mapping must have m_textTimes
// true, otherwise baseInteger() would follow a pointer that was not set here.
ReflectiveMapping::BaseRef ReflectiveMapping::baseOf(const SyncEntityV3 &record)
{
    auto &r = const_cast<SyncEntityV3 &>(record);
    BaseRef ref;
    ref.uuid = &r.SyncEntityV3::uuid;
    ref.createdText = &r.SyncEntityV3::created_at;
    ref.updatedText = &r.SyncEntityV3::updated_at;
    return ref;
}

int ReflectiveMapping::propertyIndex(const char *name) const
{
    // Asked for every change mark: the meta-object's own search compares the name with every
    // property name in turn, so the answers are kept per thread (the mapping is shared).
    thread_local QHash<const ReflectiveMapping *, QHash<QByteArray, int>> known;
    QHash<QByteArray, int> &indexes = known[this];
    // fromRawData() wraps the name without copying it, which is enough for a look-up. The insert
    // further down makes a real copy, because the key has to outlive the caller's string.
    const auto found = indexes.constFind(QByteArray::fromRawData(name, qsizetype(qstrlen(name))));
    if (found != indexes.constEnd())
        return found.value();
    const int index = m_meta->indexOfProperty(name);
    // An unknown name comes back as -1, which is below any offset, so unknown and inherited names
    // both give -1. The answer -1 is cached as well. With an offset of 3, index 5 gives 2 and
    // index 1 gives -1.
    const int own = index < m_meta->propertyOffset() ? -1 : index - m_meta->propertyOffset();
    indexes.insert(QByteArray(name), own);
    return own;
}

quint64 ReflectiveMapping::changedBit(const char *name) const
{
    const int index = propertyIndex(name);
    // The property at index 3 gives 8. A name without an own property gives 0, so OR-ing it into a
    // mask changes nothing; base fields need no bit because appendJson() writes them whatever the
    // mask says.
    return index < 0 ? 0 : quint64(1) << (index % 64);
}

quint64 ReflectiveMapping::checkedBit(const char *name) const
{
    // A zero bit is accepted for the three base names, since a record need not declare them as
    // properties. Any other name without a bit is taken as a misspelling and stops a debug build.
    const quint64 bit = changedBit(name);
    Q_ASSERT_X(bit != 0 || qstrcmp(name, "uuid") == 0 || qstrcmp(name, "created_at") == 0
                   || qstrcmp(name, "updated_at") == 0,
               "mark", qPrintable(QStringLiteral("%1 has no property \"%2\"")
                                      .arg(QLatin1String(m_meta->className()), QLatin1String(name))));
    return bit;
}

quint64 ReflectiveMapping::allChangedBits() const
{
    const auto n = m_props.size();
    // Shifting a 64-bit value by 64 is undefined, so a full set is handled apart. Five properties
    // give (1 << 5) - 1 = 31, bits 0 to 4.
    return n >= 64 ? ~quint64(0) : (quint64(1) << n) - 1;
}

// --- base fields (the record's own property of that name wins) ---

QString ReflectiveMapping::baseText(const void *gadget, const BaseRef &base, BaseField field) const
{
    if (m_own[field] >= 0)
        return m_props.at(m_own[field]).meta.readOnGadget(gadget).toString();
    switch (field) {
    case Uuid:
        return *base.uuid;
    // The text pointer decides the form: if it is set the text is returned, otherwise the integer
    // time in decimal digits.
    case CreatedAt:
        return base.createdText ? *base.createdText : QString::number(*base.createdAt);
    case UpdatedAt:
        return base.updatedText ? *base.updatedText : QString::number(*base.updatedAt);
    }
    return {};
}

// Without an own property this follows an integer time pointer, so the BaseRef must come from a
// record with integer times. Any field other than CreatedAt reads updatedAt, so Uuid must not be
// passed; callers go through baseText() for it.
qint64 ReflectiveMapping::baseInteger(const void *gadget, const BaseRef &base, BaseField field) const
{
    if (m_own[field] >= 0)
        return m_props.at(m_own[field]).meta.readOnGadget(gadget).toLongLong();
    return field == CreatedAt ? *base.createdAt : *base.updatedAt;
}

// An own property receives the text as a variant and converts it to its own type. Otherwise the
// two time cases need a BaseRef with text pointers, which is why callers test m_textTimes before
// they pass a time field.
void ReflectiveMapping::setBaseText(void *gadget, const BaseRef &base, BaseField field, const QString &value) const
{
    if (m_own[field] >= 0) {
        m_props.at(m_own[field]).meta.writeOnGadget(gadget, QVariant(value));
        return;
    }
    switch (field) {
    case Uuid:
        *base.uuid = value;
        break;
    case CreatedAt:
        *base.createdText = value;
        break;
    case UpdatedAt:
        *base.updatedText = value;
        break;
    }
}

// Counterpart of setBaseText() for integer times, with the same condition turned round:
// m_textTimes must be false unless an own property takes the value. Uuid must not be passed, as it
// would land in updatedAt.
void ReflectiveMapping::setBaseInteger(void *gadget, const BaseRef &base, BaseField field, qint64 value) const
{
    if (m_own[field] >= 0) {
        m_props.at(m_own[field]).meta.writeOnGadget(gadget, QVariant(value));
        return;
    }
    *(field == CreatedAt ? base.createdAt : base.updatedAt) = value;
}

// --- writers ---

QString ReflectiveMapping::toRow(const void *gadget, const BaseRef &base) const
{
    QString row;
    // Eight characters for each column plus the two brackets is just an estimate that saves
    // reallocations; longer rows still grow as needed.
    row.reserve(int(m_columns.size()) * 8 + 2);
    row += QLatin1Char('(');
    for (const Property &p : m_props) {
        const QVariant v = p.meta.readOnGadget(gadget);
        switch (p.kind) {
        case Kind::Text:
            row += EntityValues::rowValue(v.toString());
            break;
        case Kind::Int:
        case Kind::LongLong: {
            const qint64 n = integerOf(v, p.kind);
            // A stored 0 becomes NULL, while a property with STORED false keeps the digit 0.
            // rowValues(), bindRow() and propertyJson() follow the same rule and have to change
            // together with this line.
            row += (n == 0 && p.stored) ? QStringLiteral("NULL") : QString::number(n);
            break;
        }
        case Kind::Bool:
            row += v.toBool() ? QLatin1Char('1') : QLatin1Char('0');
            break;
        case Kind::Double:
        case Kind::Other:
            row += v.toString();
            break;
        }
        row += QLatin1Char(',');
    }
    row += EntityValues::quoted(baseText(gadget, base, Uuid));
    for (BaseField f : {CreatedAt, UpdatedAt}) {
        row += QLatin1Char(',');
        row += m_textTimes ? EntityValues::quoted(baseText(gadget, base, f))
                           : QString::number(baseInteger(gadget, base, f));
    }
    row += QLatin1Char(')');
    return row;
}

// Gives the same sequence as m_columns, as a list of variants for binding. An invalid QVariant
// stands for SQL NULL.
QVariantList ReflectiveMapping::rowValues(const void *gadget, const BaseRef &base) const
{
    QVariantList values;
    values.reserve(m_columns.size());
    for (const Property &p : m_props) {
        QVariant v = p.meta.readOnGadget(gadget);
        switch (p.kind) {
        case Kind::Text:
            // The cast is sound because readOnGadget() returns a variant of the property's
            // declared type, and Kind::Text is given to QString alone. Null and empty texts both
            // end up as NULL.
            if (static_cast<const QString *>(v.constData())->isEmpty())
                v = QVariant();
            break;
        case Kind::Int:
        case Kind::LongLong:
            if (p.stored && integerOf(v, p.kind) == 0)
                v = QVariant();
            break;
        case Kind::Bool:
            // Replaces the bool by the integer 1 or 0, the same values toRow() and bindRow()
            // write.
            v = QVariant(*static_cast<const bool *>(v.constData()) ? 1 : 0);
            break;
        case Kind::Double:
        case Kind::Other:
            break;
        }
        values.append(std::move(v));
    }
    values.append(QVariant(EntityValues::nonNull(baseText(gadget, base, Uuid))));
    for (BaseField f : {CreatedAt, UpdatedAt}) {
        if (m_textTimes)
            values.append(QVariant(EntityValues::nonNull(baseText(gadget, base, f))));
        else
            values.append(QVariant(baseInteger(gadget, base, f)));
    }
    return values;
}

// Reads into a typed local for the common kinds, which avoids a variant for each property. Empty
// texts and stored zeros become JSON null, and matchAt() repeats these rules case by case, so a
// change here needs the same change there.
QJsonValue ReflectiveMapping::propertyJson(const void *gadget, qsizetype index) const
{
    const Property &p = m_props.at(index);
    switch (p.kind) {
    case Kind::Text: {
        QString s;
        readProperty(gadget, int(index), &s);
        return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
    }
    case Kind::Int: {
        int n = 0;
        readProperty(gadget, int(index), &n);
        return (n == 0 && p.stored) ? QJsonValue(QJsonValue::Null) : QJsonValue(n);
    }
    case Kind::LongLong: {
        qlonglong n = 0;
        readProperty(gadget, int(index), &n);
        return (n == 0 && p.stored) ? QJsonValue(QJsonValue::Null) : QJsonValue(qint64(n));
    }
    case Kind::Bool: {
        bool b = false;
        readProperty(gadget, int(index), &b);
        return QJsonValue(b);
    }
    case Kind::Double:
    case Kind::Other:
        break;
    }
    return QJsonValue::fromVariant(p.meta.readOnGadget(gadget));
}

// Base fields are not turned into null: an empty uuid is the string "" and a time of 0 is the
// number 0, unlike the own properties in propertyJson().
QJsonValue ReflectiveMapping::baseJson(const void *gadget, const BaseRef &base, BaseField field) const
{
    if (field == Uuid || m_textTimes)
        return QJsonValue(baseText(gadget, base, field));
    return QJsonValue(baseInteger(gadget, base, field));
}

void ReflectiveMapping::appendJson(QJsonObject &object, const void *gadget, const BaseRef &base, quint64 mask) const
{
    for (qsizetype i = 0; i < m_props.size(); ++i) {
        // Bit i selects property i, so a mask of 5 (binary 101) writes the first and the third
        // property.
        if (mask & (quint64(1) << (i % 64)))
            object.insert(m_props.at(i).name, propertyJson(gadget, i));
    }
    // The base keys come last, so they win over an own property of the same name.
    for (BaseField f : {Uuid, CreatedAt, UpdatedAt})
        object.insert(QLatin1String(kBaseNames[f]), baseJson(gadget, base, f));
}

// Looks at the base names first, so that the answer for a key agrees with what toJson() stores
// under it. A key the record does not have gives Undefined, which is distinct from the null of an
// empty property.
QJsonValue ReflectiveMapping::jsonValue(const void *gadget, const BaseRef &base, const QString &key) const
{
    for (BaseField f : {Uuid, CreatedAt, UpdatedAt}) {
        if (key == QLatin1String(kBaseNames[f]))
            return baseJson(gadget, base, f);
    }
    const auto found = m_byName.constFind(key);
    return found == m_byName.constEnd() ? QJsonValue(QJsonValue::Undefined) : propertyJson(gadget, found.value());
}

// Numbers the keys: properties take 0 to n - 1 and base fields without an own property take n +
// field. With five properties and no own created_at, that key gives 6; if the property at index 2
// has that name, it gives 2. An unknown key gives -1.
int ReflectiveMapping::jsonKeyIndex(const QString &key) const
{
    for (BaseField f : {Uuid, CreatedAt, UpdatedAt}) {
        if (key == QLatin1String(kBaseNames[f]))
            return m_own[f] >= 0 ? m_own[f] : int(m_props.size()) + f;
    }
    const auto found = m_byName.constFind(key);
    return found == m_byName.constEnd() ? -1 : found.value();
}

// Gives the verdict of comparing jsonValue() with the given value, without building a JSON value
// for most kinds. Absent is returned just for keys the record does not know.
ReflectiveMapping::JsonMatch ReflectiveMapping::compareJson(const void *gadget, const BaseRef &base, const QString &key,
                                                            const QJsonValue &value) const
{
    for (BaseField f : {Uuid, CreatedAt, UpdatedAt}) {
        if (key == QLatin1String(kBaseNames[f]))
            return matchAt(gadget, base, f, -1, value);
    }
    const auto found = m_byName.constFind(key);
    if (found == m_byName.constEnd())
        return JsonMatch::Absent;
    return matchAt(gadget, base, -1, found.value(), value);
}

void ReflectiveMapping::fromJsonSeen(void *gadget, const BaseRef &base, const QJsonObject &object,
                                     const JsonSeen &seen) const
{
    // Each key is applied first and compared afterwards, so the verdict tells whether the record
    // now holds the value as sent. Null for an integer property that holds 7 leaves the 7 in place
    // and is reported as Different; if the property holds a stored 0, null is Equal.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        int baseField = -1;
        for (BaseField f : {Uuid, CreatedAt, UpdatedAt}) {
            if (key == QLatin1String(kBaseNames[f]))
                baseField = f;
        }
        const auto found = m_byName.constFind(key);
        const qsizetype index = found == m_byName.constEnd() ? -1 : found.value();
        // As fromJson(): the own property, then the base field of the same name.
        if (index >= 0)
            setFromJson(gadget, index, value);
        if (baseField >= 0)
            setBaseFromJson(gadget, base, BaseField(baseField), value);
        if (baseField < 0 && index < 0) {
            // Keys the record does not know are still reported, with place -1, so that the
            // callback sees the whole object.
            seen(key, value, JsonMatch::Absent, -1);
            continue;
        }
        // The same numbering as jsonKeyIndex(), worked out from values already at hand; both must
        // stay in step.
        const int place = baseField < 0 ? int(index)
            : m_own[baseField] >= 0     ? m_own[baseField]
                                        : int(m_props.size()) + baseField;
        seen(key, value, matchAt(gadget, base, baseField, index, value), place);
    }
}

ReflectiveMapping::JsonMatch ReflectiveMapping::matchAt(const void *gadget, const BaseRef &base, int baseField,
                                                        qsizetype index, const QJsonValue &value) const
{
    const auto match = [](bool equal) { return equal ? JsonMatch::Equal : JsonMatch::Different; };
    // A base name reads as the base field, as in toJson(), whose base keys come last.
    if (baseField >= 0) {
        // With a base field given, index is ignored and compareJson() passes -1 for whichever of
        // the two does not apply. At least one of them has to be valid.
        const BaseField f = BaseField(baseField);
        if (f == Uuid || m_textTimes)
            return match(value.isString() && value.toString() == baseText(gadget, base, f));
        return match(QJsonValue(baseInteger(gadget, base, f)) == value);
    }
    const Property &p = m_props.at(index);
    // Each case mirrors propertyJson(): an empty text and a stored integer 0 are null.
    switch (p.kind) {
    case Kind::Text: {
        QString s;
        readProperty(gadget, int(index), &s);
        // An empty property matches null and nothing else, so the JSON text "" counts as
        // Different, because toJson() would have written null.
        return match(s.isEmpty() ? value.isNull() : value.isString() && value.toString() == s);
    }
    case Kind::Int: {
        int n = 0;
        readProperty(gadget, int(index), &n);
        return match((n == 0 && p.stored) ? value.isNull() : QJsonValue(n) == value);
    }
    case Kind::LongLong: {
        qlonglong n = 0;
        readProperty(gadget, int(index), &n);
        return match((n == 0 && p.stored) ? value.isNull() : QJsonValue(qint64(n)) == value);
    }
    case Kind::Bool: {
        bool b = false;
        readProperty(gadget, int(index), &b);
        // The number 1 does not equal true here, although setFromJson() can convert it; the
        // comparison is about the JSON form and not the meaning.
        return match(value.isBool() && value.toBool() == b);
    }
    case Kind::Double:
    case Kind::Other:
        break;
    }
    return match(propertyJson(gadget, index) == value);
}

QJsonObject ReflectiveMapping::toJson(const void *gadget, const BaseRef &base) const
{
    QJsonObject object;
    // With all bits set, each property passes the mask test.
    appendJson(object, gadget, base, ~quint64(0));
    return object;
}

// The mask is made of changedBit() values. A mask of 0 still gives an object with uuid and the two
// times, so the result can be matched to its record.
QJsonObject ReflectiveMapping::changedToJson(const void *gadget, const BaseRef &base, quint64 mask) const
{
    QJsonObject object;
    appendJson(object, gadget, base, mask);
    return object;
}

// --- readers ---

struct ReflectiveMapping::RowColumns
{
    QList<int> ofProperty; // column of each property, -1 when the row has none
    // Indexed by BaseField, with -1 for a base column the row lacks.
    int ofBase[3] = {-1, -1, -1};
};

// Looking columns up by name for every row would dominate reading; the column positions
// are kept per query (result object and statement text) and rebuilt at each first row.
const ReflectiveMapping::RowColumns &ReflectiveMapping::rowColumns(const QSqlQuery &query) const
{
    struct Entry
    {
        const ReflectiveMapping *mapping = nullptr;
        const QSqlResult *result = nullptr;
        QString sql;
        RowColumns columns;
    };
    // Per-thread storage needs no lock although the mapping is shared. A new query takes the next
    // slot in turn, so the returned reference holds until its slot is reused; fromRow() uses it
    // for the current row and does not keep it.
    thread_local Entry cache[8];
    thread_local unsigned next = 0;

    const QSqlResult *result = query.result();
    const QString sql = query.lastQuery();
    Entry *entry = nullptr;
    for (Entry &e : cache) {
        // The result pointer alone is not enough, since one query object can run different
        // statements in turn; the text tells them apart.
        if (e.mapping == this && e.result == result && e.sql == sql) {
            entry = &e;
            break;
        }
    }
    // A hit counts only past the first row. At row 0 the positions are worked out again even for a
    // known query, because the same text can return other columns when it is run again.
    if (entry && query.at() != 0)
        return entry->columns;
    if (!entry) {
        entry = &cache[next++ % 8];
        entry->mapping = this;
        entry->result = result;
        entry->sql = sql;
    }

    const QSqlRecord record = query.record();
    QHash<QString, int> byName;
    byName.reserve(record.count());
    // QHash::insert() replaces an existing entry, so walking backwards leaves the lowest index:
    // for the columns id, name, id the name id is set to 2 and then to 0.
    for (int i = record.count() - 1; i >= 0; --i) // the first of equal names wins
        byName.insert(record.fieldName(i).toLower(), i);
    RowColumns &columns = entry->columns;
    columns.ofProperty.resize(m_props.size());
    // Names are matched without regard to case by lowering both sides. A property without a column
    // gets -1, and fromRow() then leaves it as it is, so a partial SELECT updates part of a
    // record.
    for (qsizetype i = 0; i < m_props.size(); ++i)
        columns.ofProperty[i] = byName.value(m_props.at(i).name.toLower(), -1);
    for (int b = 0; b < 3; ++b)
        columns.ofBase[b] = byName.value(QString::fromLatin1(kBaseNames[b]), -1);
    return columns;
}

// Fills the record from the query's current row and does not move the query. Properties come first
// and the base fields after them, so an own property with a base name is written twice from the
// same column, the second time under the NULL rules of the base fields.
void ReflectiveMapping::fromRow(void *gadget, const BaseRef &base, const QSqlQuery &query) const
{
    // Rows of the statement layer are read from the statement itself.
    if (const SqlStatement *statement = SqlStatement::behind(query)) {
        fromRow(gadget, base, statement->row());
        return;
    }
    const RowColumns &columns = rowColumns(query);
    for (qsizetype i = 0; i < m_props.size(); ++i) {
        const int column = columns.ofProperty.at(i);
        if (column < 0)
            continue;
        const Property &p = m_props.at(i);
        const QVariant v = query.value(column);
        // SQL NULL empties a text and leaves every other kind as it was (it converts to nothing).
        if (v.isNull()) {
            if (p.kind == Kind::Text)
                p.meta.writeOnGadget(gadget, QVariant(QString()));
            continue;
        }
        // The test guards the raw cast in fromIntegerColumn(). Values of other types are converted
        // by writeOnGadget().
        if (v.metaType().id() == QMetaType::LongLong)
            p.meta.writeOnGadget(gadget, fromIntegerColumn(v, p.kind));
        else
            p.meta.writeOnGadget(gadget, v);
    }
    const int uuidColumn = columns.ofBase[Uuid];
    if (uuidColumn >= 0)
        setBaseText(gadget, base, Uuid, query.value(uuidColumn).toString());
    for (BaseField f : {CreatedAt, UpdatedAt}) {
        const int column = columns.ofBase[f];
        if (column < 0)
            continue;
        // Unlike the properties above, a base time is not left alone on NULL: the null variant
        // converts to an empty text or to 0, which overwrites the old value.
        const QVariant v = query.value(column);
        if (m_textTimes)
            setBaseText(gadget, base, f, v.toString());
        else
            setBaseInteger(gadget, base, f, v.toLongLong());
    }
}

// --- the statement layer's rows ---

void ReflectiveMapping::readProperty(const void *gadget, int index, void *value) const
{
    // Calls the accessor generated by moc directly. The index is the class's own one, which is why
    // positions in m_props fit without the offset. Nothing checks types here: value must point to
    // an object of exactly the property's type, so callers choose the local by p.kind first. The
    // cast to QObject* just satisfies the signature; for a gadget the generated code casts back to
    // the gadget type.
    void *argv[] = {value, nullptr, nullptr, nullptr};
    m_meta->d.static_metacall(reinterpret_cast<QObject *>(const_cast<void *>(gadget)), QMetaObject::ReadProperty, index,
                              argv);
}

void ReflectiveMapping::writeProperty(void *gadget, int index, void *value) const
{
    // Status and flags fill further slots of the metacall's argument array; their contents are not
    // looked at afterwards. As in readProperty(), value must have exactly the property's type.
    int status = -1;
    int flags = 0;
    void *argv[] = {value, nullptr, &status, &flags};
    m_meta->d.static_metacall(reinterpret_cast<QObject *>(gadget), QMetaObject::WriteProperty, index, argv);
}

// Kept per prepared statement (its serial) and schema version (SQLite re-prepares a statement
// when the schema changes, which can change what `SELECT *` returns).
const ReflectiveMapping::RowColumns &ReflectiveMapping::rowColumns(const SqlRow &row) const
{
    struct Entry
    {
        const ReflectiveMapping *mapping = nullptr;
        quint64 serial = 0;
        int reprepared = -1;
        RowColumns columns;
    };
    thread_local Entry cache[16];
    thread_local unsigned next = 0;

    const int reprepared = row.reprepareCount();
    for (Entry &e : cache) {
        // The reprepare count is part of the key, so a hit is valid at any row and the first row
        // needs no special treatment as it does in the query form. Unused slots have a null
        // mapping and cannot match.
        if (e.mapping == this && e.serial == row.serial() && e.reprepared == reprepared)
            return e.columns;
    }
    // Slots are overwritten in turn, so a seventeenth combination on a thread replaces the first.
    // The returned reference is good until that happens.
    Entry &entry = cache[next++ % 16];
    entry.mapping = this;
    entry.serial = row.serial();
    entry.reprepared = reprepared;

    const int count = row.columnCount();
    QHash<QString, int> byName;
    byName.reserve(count);
    // Double quotes are dropped from the column name before matching, so a column reported as
    // "uuid" with its quotes still finds the field.
    for (int i = count - 1; i >= 0; --i) // the first of equal names wins
        byName.insert(row.columnName(i).remove(u'"').toLower(), i);
    RowColumns &columns = entry.columns;
    columns.ofProperty.resize(m_props.size());
    for (qsizetype i = 0; i < m_props.size(); ++i)
        columns.ofProperty[i] = byName.value(m_props.at(i).name.toLower(), -1);
    for (int b = 0; b < 3; ++b)
        columns.ofBase[b] = byName.value(QString::fromLatin1(kBaseNames[b]), -1);
    return columns;
}

namespace {

// What QVariant::toString()/toLongLong() give for the driver's value of the column.
QString textOf(const SqlRow &row, int column)
{
    // A Text column is returned without building a variant, and Null gives a null string. Other
    // types go through the variant, so an integer 5 reads as "5".
    switch (row.type(column)) {
    case SqlRow::Type::Text:
        return row.text(column);
    case SqlRow::Type::Null:
        return QString();
    default:
        return row.value(column).toString();
    }
}

qint64 integerOf(const SqlRow &row, int column)
{
    // Null reads as 0. A text column is parsed by the variant: "12" gives 12, and a text that is
    // no number gives 0.
    switch (row.type(column)) {
    case SqlRow::Type::Integer:
        return row.toInt64(column);
    case SqlRow::Type::Null:
        return 0;
    default:
        return row.value(column).toLongLong();
    }
}

} // namespace

// Same results as reading the driver's variants (the QSqlQuery form above): the pairs of column
// type and property kind that need no conversion are written directly, the others go through
// the same variant conversion.
void ReflectiveMapping::fromRow(void *gadget, const BaseRef &base, const SqlRow &row) const
{
    const RowColumns &columns = rowColumns(row);
    for (qsizetype i = 0; i < m_props.size(); ++i) {
        const int column = columns.ofProperty.at(i);
        if (column < 0)
            continue;
        const Property &p = m_props.at(i);
        const int index = int(i);
        // In this switch, continue means the property has been written, and break means the pair
        // has no direct form and goes on to the variant write after the switch. A new case that
        // writes directly must end in continue, or the value would be written a second time.
        switch (row.type(column)) {
        case SqlRow::Type::Null:
            // SQL NULL empties a text and leaves every other kind as it was.
            if (p.kind == Kind::Text) {
                QString empty;
                writeProperty(gadget, index, &empty);
            }
            continue;
        case SqlRow::Type::Integer: {
            const qint64 n = row.toInt64(column);
            switch (p.kind) {
            case Kind::Int: {
                // The narrowing matches fromIntegerColumn(), so both forms of fromRow() store the
                // same int for a column value beyond the int range.
                int v = int(n);
                writeProperty(gadget, index, &v);
                continue;
            }
            case Kind::LongLong: {
                qlonglong v = n;
                writeProperty(gadget, index, &v);
                continue;
            }
            case Kind::Bool: {
                bool v = n != 0;
                writeProperty(gadget, index, &v);
                continue;
            }
            case Kind::Double: {
                double v = double(n);
                writeProperty(gadget, index, &v);
                continue;
            }
            // A Text or Other property with an integer column leaves both switches and is
            // converted from the variant.
            default:
                break;
            }
            break;
        }
        case SqlRow::Type::Float:
            if (p.kind == Kind::Double) {
                double v = row.toDouble(column);
                writeProperty(gadget, index, &v);
                continue;
            }
            break;
        case SqlRow::Type::Text:
            if (p.kind == Kind::Text) {
                QString v = row.text(column);
                writeProperty(gadget, index, &v);
                continue;
            }
            break;
        case SqlRow::Type::Blob:
            break;
        }
        // Reached by the pairs that need a conversion, for example a text column for an integer
        // property or a blob for any kind.
        p.meta.writeOnGadget(gadget, row.value(column));
    }
    const int uuidColumn = columns.ofBase[Uuid];
    if (uuidColumn >= 0)
        setBaseText(gadget, base, Uuid, textOf(row, uuidColumn));
    for (BaseField f : {CreatedAt, UpdatedAt}) {
        const int column = columns.ofBase[f];
        if (column < 0)
            continue;
        // NULL resets a base time to an empty text or 0 through textOf() and integerOf(), as in
        // the query form, while a NULL integer property keeps its old value.
        if (m_textTimes)
            setBaseText(gadget, base, f, textOf(row, column));
        else
            setBaseInteger(gadget, base, f, integerOf(row, column));
    }
}

void ReflectiveMapping::bindRow(const void *gadget, const BaseRef &base, SqlStatement &statement, int first) const
{
    // Binds in the order of m_columns and uses one place for each entry. With first = 1 and five
    // properties, the properties take places 1 to 5, uuid takes 6 and the times take 7 and 8. The
    // null rules are those of rowValues(), so the two must change together.
    int at = first;
    for (qsizetype i = 0; i < m_props.size(); ++i, ++at) {
        const Property &p = m_props.at(i);
        const int index = int(i);
        switch (p.kind) {
        case Kind::Text: {
            QString v;
            readProperty(gadget, index, &v);
            if (v.isEmpty())
                statement.bindNull(at);
            else
                statement.bind(at, v);
            break;
        }
        case Kind::Int: {
            int v = 0;
            readProperty(gadget, index, &v);
            if (p.stored && v == 0)
                statement.bindNull(at);
            else
                statement.bind(at, qint64(v));
            break;
        }
        case Kind::LongLong: {
            qlonglong v = 0;
            readProperty(gadget, index, &v);
            if (p.stored && v == 0)
                statement.bindNull(at);
            else
                statement.bind(at, qint64(v));
            break;
        }
        case Kind::Bool: {
            bool v = false;
            readProperty(gadget, index, &v);
            // Bound as the integer 1 or 0, which reads back through the integer column case of
            // fromRow().
            statement.bind(at, qint64(v ? 1 : 0));
            break;
        }
        case Kind::Double: {
            double v = 0;
            readProperty(gadget, index, &v);
            statement.bind(at, v);
            break;
        }
        case Kind::Other:
            statement.bind(at, p.meta.readOnGadget(gadget));
            break;
        }
    }
    statement.bind(at++, EntityValues::nonNull(baseText(gadget, base, Uuid)));
    for (BaseField f : {CreatedAt, UpdatedAt}) {
        if (m_textTimes)
            statement.bind(at++, EntityValues::nonNull(baseText(gadget, base, f)));
        else
            statement.bind(at++, qint64(baseInteger(gadget, base, f)));
    }
}

void ReflectiveMapping::setFromJson(void *gadget, qsizetype index, const QJsonValue &value) const
{
    const Property &p = m_props.at(index);
    const int i = int(index);
    // Null follows the rule for SQL NULL: it empties a text and leaves other kinds as they were. A
    // stored 0 is sent as null, so reading it back gives 0 only if the property was 0 before.
    if (value.isNull()) {
        if (p.kind == Kind::Text) {
            QString empty;
            writeProperty(gadget, i, &empty);
        }
        return;
    }
    // The common kinds go straight in; anything needing a conversion takes the variant road.
    if (p.kind == Kind::Text && value.isString()) {
        QString v = value.toString();
        writeProperty(gadget, i, &v);
        return;
    }
    if (p.kind == Kind::Bool && value.isBool()) {
        bool v = value.toBool();
        writeProperty(gadget, i, &v);
        return;
    }
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (p.kind == Kind::Double) {
            double v = d;
            writeProperty(gadget, i, &v);
            return;
        }
        // Below 9.0e15, just under 2^53, a double holds whole numbers exactly. The range is tested
        // before the cast because converting an out-of-range double to an integer is undefined;
        // NaN fails the test too. 42.0 passes, while 42.5 differs from 42 and goes the variant
        // way.
        if (p.kind == Kind::LongLong && std::abs(d) < 9.0e15 && d == double(qint64(d))) {
            qlonglong v = qint64(d);
            writeProperty(gadget, i, &v);
            return;
        }
        // The bound lies a little inside the int range of 2147483647, so the cast is defined. A
        // value between the two, such as 2.1e9, still arrives through the variant conversion.
        if (p.kind == Kind::Int && std::abs(d) < 2.0e9 && d == double(int(d))) {
            int v = int(d);
            writeProperty(gadget, i, &v);
            return;
        }
    }
    p.meta.writeOnGadget(gadget, value.toVariant());
}

void ReflectiveMapping::setBaseFromJson(void *gadget, const BaseRef &base, BaseField field, const QJsonValue &value) const
{
    // Null is not skipped for base fields. toString() gives an empty text for anything but a
    // string, and toInteger(0) gives 0 for anything but a whole number, so null, "5" and 1.5 all
    // set an integer time to 0. readsJson() lets a caller find the last two beforehand.
    if (field == Uuid || m_textTimes)
        setBaseText(gadget, base, field, value.toString());
    else
        setBaseInteger(gadget, base, field, value.toInteger(0));
}

namespace {

// A whole number that the double `d` holds exactly, within [low, high].
bool isWholeIn(double d, double low, double high)
{
    // NaN fails the comparisons and infinities fall outside the limits, so neither reaches
    // trunc(). 3.0 passes and 3.5 does not.
    return d >= low && d <= high && std::trunc(d) == d;
}

// Whether `value` (not null) reads as a value of `kind`; mirrors setFromJson() and the variant
// conversions it falls back on, less those that lose the value (a fraction, a text that is no
// number, an object or an array).
bool readsAs(ReflectiveMapping::Kind kind, const QJsonValue &value)
{
    using Kind = ReflectiveMapping::Kind;
    // Stays false unless a text is parsed successfully, so for the integer kinds the final return
    // covers both a good text and a bool.
    bool ok = false;
    switch (kind) {
    case Kind::Text:
        return value.isString() || value.isDouble() || value.isBool();
    case Kind::Int:
        if (value.isDouble())
            return isWholeIn(value.toDouble(), double(std::numeric_limits<int>::min()),
                             double(std::numeric_limits<int>::max()));
        if (value.isString())
            value.toString().toInt(&ok);
        return ok || value.isBool();
    case Kind::LongLong:
        // The same magnitude as in setFromJson(), so a number accepted here is one that a double
        // holds exactly.
        if (value.isDouble())
            return isWholeIn(value.toDouble(), -9.0e15, 9.0e15);
        if (value.isString())
            value.toString().toLongLong(&ok);
        return ok || value.isBool();
    case Kind::Double:
        // The conversion must stand to the left of ok, because it sets ok. Texts that parse to
        // infinity or NaN are refused by isfinite().
        if (value.isString())
            return std::isfinite(value.toString().toDouble(&ok)) && ok;
        return (value.isDouble() && std::isfinite(value.toDouble())) || value.isBool();
    case Kind::Bool:
        // Stricter than a conversion to bool: 2 is refused, although it would turn into true, and
        // so are texts.
        return value.isBool() || (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1));
    case Kind::Other:
        return true;
    }
    return true;
}

} // namespace

bool ReflectiveMapping::readsJson(const QString &key, const QJsonValue &value, Kind *expected) const
{
    const auto found = m_byName.constFind(key);
    int baseField = -1;
    for (BaseField f : {Uuid, CreatedAt, UpdatedAt}) {
        if (key == QLatin1String(kBaseNames[f]))
            baseField = f;
    }
    // fromJson() ignores keys it does not know, so they cannot fail. In this case expected is left
    // untouched.
    if (found == m_byName.constEnd() && baseField < 0)
        return true;
    // The own property of the name, and the base field of the name as well (fromJson() sets both).
    const Kind own = found == m_byName.constEnd() ? Kind::Other : m_props.at(found.value()).kind;
    // Other stands for "no such field" here, and readsAs() accepts anything for it, so a key that
    // is just a base name is judged by the base rules alone.
    const Kind baseKind = baseField < 0                          ? Kind::Other
        : (baseField == Uuid || m_textTimes)                     ? Kind::Text
                                                                 : Kind::LongLong;
    // The kind of the own property is reported in preference to that of the base field, and it is
    // set before the checks, so it is filled in for accepted values too.
    if (expected)
        *expected = own != Kind::Other ? own : baseKind;
    if (value.isNull())
        return true;
    // Both checks have to pass when a name is own property and base field at once. For an own
    // LongLong created_at the text "5" passes here, but the integer base refuses it below, since
    // setBaseFromJson() would store 0.
    if (!readsAs(own, value))
        return false;
    // The base reads texts and whole numbers only (setBaseFromJson()).
    if (baseKind == Kind::Text)
        return value.isString();
    if (baseKind == Kind::LongLong)
        return value.isDouble() && isWholeIn(value.toDouble(), -9.0e15, 9.0e15);
    return true;
}

void ReflectiveMapping::fromJson(void *gadget, const BaseRef &base, const QJsonObject &object) const
{
    // Whichever side is shorter is walked: a row from a peer often carries a few keys only,
    // and each look-up in the object is a search through its keys.
    if (object.size() < m_props.size()) {
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            const auto found = m_byName.constFind(key);
            if (found != m_byName.constEnd())
                setFromJson(gadget, found.value(), it.value());
            for (BaseField f : {Uuid, CreatedAt, UpdatedAt}) {
                if (key == QLatin1String(kBaseNames[f]))
                    setBaseFromJson(gadget, base, f, it.value());
            }
        }
        return;
    }
    for (qsizetype i = 0; i < m_props.size(); ++i) {
        const auto it = object.constFind(m_props.at(i).name);
        if (it != object.constEnd())
            setFromJson(gadget, i, it.value());
    }
    // Runs after the property loop, so for a name that is both, the base rules have the last word,
    // just as in the branch above.
    for (BaseField f : {Uuid, CreatedAt, UpdatedAt}) {
        const auto it = object.constFind(QLatin1String(kBaseNames[f]));
        if (it != object.constEnd())
            setBaseFromJson(gadget, base, f, it.value());
    }
}

// Compares the declared properties alone; base fields count only if the record declares a property
// of that name. Both pointers must be records of the mapped type. Passing a name in except leaves
// that property out, and nullptr compares them all.
bool ReflectiveMapping::propertiesEqual(const void *a, const void *b, const char *except) const
{
    for (const Property &p : m_props) {
        if (except && p.name == QLatin1String(except))
            continue;
        const QVariant va = p.meta.readOnGadget(a);
        const QVariant vb = p.meta.readOnGadget(b);
        switch (p.kind) {
        case Kind::Text:
            if (va.toString() != vb.toString()) // null and empty compare equal
                return false;
            break;
        case Kind::Int:
        case Kind::LongLong:
            if (va.toLongLong() != vb.toLongLong())
                return false;
            break;
        case Kind::Bool:
            if (va.toBool() != vb.toBool())
                return false;
            break;
        case Kind::Double:
            if (!(va.toDouble() == vb.toDouble())) // exact; NaN equals nothing
                return false;
            break;
        case Kind::Other:
            // Left to the variant comparison, since nothing is known about the type beyond its
            // being none of the handled ones.
            if (va != vb)
                return false;
            break;
        }
    }
    return true;
}
