/*
 * Decides, without touching storage, which of two rows of a record prevails and which changes a
 * version already covers. Values are first brought to a common form, so JSON type differences
 * alone don't decide a conflict. A version is read from the row or, failing that, derived from a
 * hash of its content, and versions are then compared by the counts they hold. Ties fall to the
 * cloud first, then to progress in status, then to the first differing field by name. The
 * functions share only constant tables, so the same inputs give the same answer whatever order
 * rows arrive in.
 */
#include "services/syncdb/shared/recordrule.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A value as the rule compares it: a boolean as 0 or 1, a whole number as an integer, an empty
// text (or a missing field) as null.
QJsonValue comparable(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return QJsonValue(qint64(value.toBool() ? 1 : 0));
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // The bound lies under 2^53, so a whole double in range converts to qint64 exactly. It is
        // tested before the cast because casting an out-of-range or non-finite double is
        // undefined. 5.0 becomes 5, while 5.5 stays a double.
        if (std::isfinite(d) && std::abs(d) < 9.0e15 && std::trunc(d) == d)
            return QJsonValue(qint64(d));
        return value;
    }
    case QJsonValue::String:
        return value.toString().isEmpty() ? QJsonValue(QJsonValue::Null) : value;
    case QJsonValue::Undefined:
        return QJsonValue(QJsonValue::Null);
    default:
        return value;
    }
}

// A 64-bit FNV-style hash over the row's keys and values (its version aside), the same on every view and build:
// the name of a version that came without one. Every change a terminal takes without a version
// is named so, without writing it out as text.
constexpr quint64 kFnvOffset = 14695981039346656037ull;
constexpr quint64 kFnvPrime = 1099511628211ull;

void hashBytes(quint64 &hash, const void *data, std::size_t size)
{
    // Eight bytes a step: a row's text is most of what is hashed.
    const auto *bytes = static_cast<const unsigned char *>(data);
    // The index is shared by both loops: 11 bytes take one eight-byte step, then three single-byte
    // steps.
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        // Copied rather than read through a cast pointer, since UTF-16 text need not be aligned
        // for a 64-bit read.
        std::memcpy(&word, bytes + i, 8);
        hash ^= word;
        hash *= kFnvPrime;
        // Multiplication carries bits only upwards, so the high bits are folded back down for the
        // next step to mix.
        hash ^= hash >> 29;
    }
    for (; i < size; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
}

void hashText(quint64 &hash, QStringView text)
{
    // The length goes in first to mark where a text ends. Without it the key "ab" followed by "c"
    // would feed the same bytes as "a" followed by "bc".
    const quint64 size = quint64(text.size());
    hashBytes(hash, &size, sizeof size);
    hashBytes(hash, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
}

void hashValue(quint64 &hash, const QJsonValue &value)
{
    // The type is hashed ahead of the value, so a null, which adds nothing more, still leaves a
    // mark. Unlike sameValue(), this tells true from 1 and null from empty text.
    const unsigned char type = static_cast<unsigned char>(value.type());
    hashBytes(hash, &type, 1);
    switch (value.type()) {
    case QJsonValue::Bool: {
        const unsigned char b = value.toBool() ? 1 : 0;
        hashBytes(hash, &b, 1);
        break;
    }
    case QJsonValue::Double: {
        const double d = value.toDouble();
        hashBytes(hash, &d, sizeof d);
        break;
    }
    case QJsonValue::String:
        hashText(hash, value.toString());
        break;
    case QJsonValue::Array:
        hashText(hash, QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
        break;
    case QJsonValue::Object:
        hashText(hash, QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
        break;
    default:
        break;
    }
}

quint64 contentHash(const QJsonObject &row)
{
    quint64 hash = kFnvOffset;
    // QJsonObject keeps its keys in order.
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString key = it.key();
        // A version that is present but unreadable is left out too, so the name depends on the
        // row's other fields alone.
        if (key == QLatin1String(RecordRule::kChangesKey))
            continue;
        hashText(hash, key);
        hashValue(hash, *it);
    }
    return hash;
}

// Compact JSON text of one value as compared: the order in which equal-time conflicts settle.
QByteArray mergeText(const QJsonValue &value)
{
    // QJsonDocument takes only an array or an object at its top, so the value is wrapped and the
    // two brackets cut off again: [5] gives 5. The result is compared as bytes, not by size: "9"
    // is greater than "10", which still settles a tie alike everywhere.
    const QByteArray text = QJsonDocument(QJsonArray{comparable(value)}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// How far a record of the kinds whose state moves one way has come. 0 for any other.
int progressOf(const QString &table, const QJsonObject &record)
{
    static const QHash<QString, QHash<QString, int>> steps = {
        {QStringLiteral("order"),
         {{QStringLiteral("created"), 1}, {QStringLiteral("production"), 2}, {QStringLiteral("preparation"), 3},
          {QStringLiteral("produced"), 4}, {QStringLiteral("packaged"), 5}, {QStringLiteral("to_client"), 6},
          {QStringLiteral("given"), 7}, {QStringLiteral("closed"), 8}}},
        {QStringLiteral("receipt_item"),
         {{QStringLiteral("pending"), 1}, {QStringLiteral("preparing"), 2}, {QStringLiteral("ready"), 3}}},
    };
    const auto found = steps.constFind(table);
    if (found == steps.cend())
        return 0;
    // A missing or unlisted status counts as 0, so any listed status of the same table is further
    // on.
    return found->value(record.value(QLatin1String("status")).toString(), 0);
}

// Fields every created record holds, by table; created_at for every table besides.
const QHash<QString, QStringList> &fieldsEveryRecordHolds()
{
    static const QHash<QString, QStringList> fields = {
        {QStringLiteral("order"), {QStringLiteral("number"), QStringLiteral("shift_uuid")}},
        {QStringLiteral("receipt"),
         {QStringLiteral("shift_uuid"), QStringLiteral("order_uuid"), QStringLiteral("type"), QStringLiteral("taxation")}},
        {QStringLiteral("receipt_item"), {QStringLiteral("receipt_uuid"), QStringLiteral("status")}},
        {QStringLiteral("receipt_item_recipe_change"), {QStringLiteral("receipt_item_uuid")}},
        {QStringLiteral("receipt_item_status_at"), {QStringLiteral("receipt_item_uuid")}},
        {QStringLiteral("receipt_payment"), {QStringLiteral("receipt_uuid"), QStringLiteral("payment_type_id")}},
        {QStringLiteral("shift"), {QStringLiteral("type")}},
        {QStringLiteral("shift_transaction"), {QStringLiteral("shift_uuid"), QStringLiteral("type")}},
        {QStringLiteral("keg_action"), {QStringLiteral("keg_uuid"), QStringLiteral("type")}},
    };
    return fields;
}

const QLatin1String kCreatedAt("created_at");

} // namespace

namespace RecordRule {

bool isValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return false;
    case QJsonValue::String:
        return !value.toString().isEmpty();
    default:
        return true;
    }
}

bool sameValue(const QJsonValue &a, const QJsonValue &b)
{
    return comparable(a) == comparable(b);
}

qint64 rankOf(const Version &version)
{
    // Saturating: counts come from other places.
    qint64 rank = 0;
    // The room left is checked before adding, because signed overflow is undefined. This relies on
    // counts not being negative, which readVersion() ensures by refusing those below 1.
    for (auto it = version.holds.constBegin(); it != version.holds.constEnd(); ++it)
        rank = it.value() > std::numeric_limits<qint64>::max() - rank ? std::numeric_limits<qint64>::max() : rank + it.value();
    return rank;
}

QString tagOf(const Version &version)
{
    // QJsonObject keeps its keys sorted, so equal versions give the same text however their counts
    // were gathered.
    return QString::fromUtf8(QJsonDocument(toJson(version)).toJson(QJsonDocument::Compact));
}

bool standsOver(const QString &table, const QJsonObject &a, const QJsonObject &b)
{
    const int progressA = progressOf(table, a);
    const int progressB = progressOf(table, b);
    // Progress outweighs every field: an order "given" (7) stands over one "packaged" (5) whatever
    // else differs.
    if (progressA != progressB)
        return progressA > progressB;
    // The fields of both rows are gathered and sorted, so swapping the arguments walks the same
    // fields and reaches the same deciding one. A field only one row has reads as no value in the
    // other.
    QStringList fields = a.keys();
    for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
        if (!a.contains(it.key()))
            fields.append(it.key());
    }
    std::sort(fields.begin(), fields.end());
    for (const QString &field : std::as_const(fields)) {
        const QJsonValue valueA = a.value(field);
        const QJsonValue valueB = b.value(field);
        if (sameValue(valueA, valueB))
            continue;
        if (isValue(valueA) != isValue(valueB))
            return isValue(valueA);
        return mergeText(valueA) > mergeText(valueB);
    }
    // Rows alike in every field stand over each other in neither direction.
    return false;
}

bool isRequired(const QString &table, const QString &field)
{
    if (field == kCreatedAt)
        return true;
    const auto found = fieldsEveryRecordHolds().constFind(table);
    return found != fieldsEveryRecordHolds().cend() && found->contains(field);
}

bool isSetOnce(const QString &table, const QString &field)
{
    if (field == QLatin1String("id") || field == QLatin1String("created_by"))
        return true;
    if (table == QLatin1String("receipt_item_status_at")
        && (field == QLatin1String("preparing_at") || field == QLatin1String("ready_at")))
        return true;
    // Required fields are thereby set-once too, created_at in every table among them.
    return isRequired(table, field);
}

bool holdsOnce(const QString &field, const QJsonValue &value)
{
    if (!isValue(value))
        return false;
    // A creator of 0 counts as not yet set, so a later real one can still be taken. Zero in other
    // fields is a value.
    return field != QLatin1String("created_by") || !sameValue(value, QJsonValue(0));
}

bool readVersion(const QJsonValue &value, Version *version)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    Version read;
    read.by = object.value(QLatin1String("by")).toString();
    if (read.by.isEmpty())
        return false;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() == QLatin1String("by"))
            continue;
        // Anything that is not a number reads as -1 and fails the range check below. The upper
        // bound keeps counts exactly representable as doubles, which is how toJson() writes them.
        const double count = it->toDouble(-1);
        if (!std::isfinite(count) || count < 1 || count > 9.0e15 || std::trunc(count) != count)
            return false;
        read.holds.insert(it.key(), qint64(count));
    }
    // A version must hold at least one count. The output is assigned only after every check, so a
    // refused version leaves the caller's object as it was.
    if (read.holds.isEmpty())
        return false;
    *version = read;
    return true;
}

Version versionOf(const QJsonObject &row, bool fromCloud)
{
    Version version;
    if (readVersion(row.value(QLatin1String(kChangesKey)), &version))
        return version;
    // Zero-padded to 16 hex digits after the tilde: a hash of 0xab gives "~00000000000000ab". The
    // same row sent again gets the same name, so holdsAll() recognises it as already held.
    const QString name = QLatin1Char('~') + QString::number(contentHash(row), 16).rightJustified(16, QLatin1Char('0'));
    // The cloud flag changes only who made the version; what it holds is named by the content hash
    // either way.
    version.by = fromCloud ? QString::fromLatin1(kCloudPlace) : name;
    version.holds = {{name, 1}};
    return version;
}

QJsonObject toJson(const Version &version)
{
    QJsonObject object{{QStringLiteral("by"), version.by}};
    for (auto it = version.holds.constBegin(); it != version.holds.constEnd(); ++it)
        object.insert(it.key(), double(it.value()));
    return object;
}

bool holdsAll(const Holdings &a, const Holdings &b)
{
    // A place missing from a reads as 0. {A:3, B:1} holds all of {A:2} but not {C:1}; when each
    // side has something the other lacks, neither holds the other. Empty holdings are held by any.
    for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
        if (a.value(it.key()) < it.value())
            return false;
    }
    return true;
}

void join(Holdings &into, const Holdings &other)
{
    for (auto it = other.constBegin(); it != other.constEnd(); ++it) {
        // The subscript adds a missing place with 0. Taking the greater count rather than the sum
        // makes joining the same holdings twice harmless: {A:3} with {A:2, B:1} gives {A:3, B:1}.
        qint64 &held = into[it.key()];
        held = std::max(held, it.value());
    }
}

bool foldsInto(const QJsonObject &earlier, const QJsonObject &later)
{
    const QJsonValue earlierTime = earlier.value(QLatin1String("updated_at"));
    const QJsonValue laterTime = later.value(QLatin1String("updated_at"));
    // Without a numeric time on both rows there are no seconds to keep apart, and the rows fold
    // without their versions being compared.
    if (!earlierTime.isDouble() || !laterTime.isDouble())
        return true;
    // Each second's changes are laid in it: none folds into another second's.
    if (laterTime.toDouble() != earlierTime.toDouble())
        return false;
    // Within one second, the later row must hold every count of the earlier: {A:2} takes in {A:1},
    // but not {B:1}. The cloud flag is irrelevant here, since only the holdings are read.
    return holdsAll(versionOf(later, false).holds, versionOf(earlier, false).holds);
}

bool standsOverInATie(const QString &table, const QJsonObject &a, const QString &byA, const QJsonObject &b,
                      const QString &byB)
{
    const bool cloudA = byA == QLatin1String(kCloudPlace);
    const bool cloudB = byB == QLatin1String(kCloudPlace);
    // The cloud's side wins before progress or fields are looked at. Only when both or neither are
    // the cloud's does standsOver() decide.
    if (cloudA != cloudB)
        return cloudA;
    return standsOver(table, a, b);
}

Version firstOf(const QString &place)
{
    return {place, {{place, 1}}};
}

bool holdsRequired(const QString &table, const QJsonObject &record)
{
    // Checked ahead of the table lookup because it applies to every table; one without an entry
    // needs nothing more.
    if (!isValue(record.value(kCreatedAt)))
        return false;
    const auto found = fieldsEveryRecordHolds().constFind(table);
    if (found == fieldsEveryRecordHolds().cend())
        return true;
    return std::all_of(found->cbegin(), found->cend(), [&record](const QString &field) { return isValue(record.value(field)); });
}

} // namespace RecordRule
