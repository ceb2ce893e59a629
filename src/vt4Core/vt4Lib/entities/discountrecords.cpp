/*
 * Loads Discount, DiscountStep and ChzLog objects from SQL query rows, and turns a ChzLog into SQL
 * text, variants and JSON. The discount types are only read here, while ChzLog goes both ways. Its
 * columns(), toRow() and rowValues() are tied together by position, so a column added to one must
 * be added to the others at the same place. The fromRow methods read the record the query stands
 * on and never move it, so the caller has to step the query first.
 */
#include "entities/chzlog.h"
#include "entities/discount.h"
#include "entities/discountstep.h"

// Columns are found by name, so the order of the select list is free, but each name must be in it.
// A misspelt or unselected column does not stop the load; its field just ends up 0, empty or
// false. Each field listed is overwritten, so an object reused in a loop keeps none of these
// values from the previous row.
void Discount::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    type = query.value(QStringLiteral("type")).toString();
    name = query.value(QStringLiteral("name")).toString();
    percent = query.value(QStringLiteral("percent")).toInt();
    sum = query.value(QStringLiteral("sum")).toInt();
    description = query.value(QStringLiteral("description")).toString();
    entity = query.value(QStringLiteral("entity")).toString();
    entity_io_type = query.value(QStringLiteral("entity_io_type")).toString();
    calc_type = query.value(QStringLiteral("calc_type")).toString();
    // The column is called "for", which is a C++ keyword, hence the underscore on the member only.
    for_ = query.value(QStringLiteral("for")).toString();
    is_active = query.value(QStringLiteral("is_active")).toBool();
    is_default = query.value(QStringLiteral("is_default")).toBool();
    is_steps = query.value(QStringLiteral("is_steps")).toBool();
    birthday_bonus = query.value(QStringLiteral("birthday_bonus")).toInt();
    birthday_before_days = query.value(QStringLiteral("birthday_before_days")).toInt();
    birthday_after_days = query.value(QStringLiteral("birthday_after_days")).toInt();
    bonus_expired_days = query.value(QStringLiteral("bonus_expired_days")).toInt();
    maximum_payment_with_bonus = query.value(QStringLiteral("maximum_payment_with_bonus")).toInt();
    welcome_bonus = query.value(QStringLiteral("welcome_bonus")).toInt();
    schedule = query.value(QStringLiteral("schedule")).toString();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    // NULL becomes 0 here, so after loading a NULL and a stored 0 can't be told apart.
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
    is_replenishment_with_expense_bonus = query.value(QStringLiteral("is_replenishment_with_expense_bonus")).toBool();
}

void DiscountStep::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    discount_id = query.value(QStringLiteral("discount_id")).toInt();
    step = query.value(QStringLiteral("step")).toInt();
    percent = query.value(QStringLiteral("percent")).toInt();
    up_amount = query.value(QStringLiteral("up_amount")).toInt();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
}

// Only code is trimmed, and only at its ends: " 12 34 " is kept as "12 34". The other arguments
// are stored as given, and is_sync is left at its class default. fromRow and fromJson do not trim,
// so code loaded through them may still carry outer spaces.
ChzLog::ChzLog(const QString &req_id, const QString &req_timestamp, const QString &code, const QString &inst,
               const QString &version)
    : req_id(req_id)
    , req_timestamp(req_timestamp)
    , code(code.trimmed())
    , inst(inst)
    , version(version)
{
}

// Turns the number into decimal text, 1500 into "1500", and delegates, so both constructors trim
// and store alike.
ChzLog::ChzLog(const QString &req_id, qint64 req_timestamp, const QString &code, const QString &inst,
               const QString &version)
    : ChzLog(req_id, QString::number(req_timestamp), code, inst, version)
{
}

// This order is the contract for toRow() and rowValues(), which give values without names.
QStringList ChzLog::columns() const
{
    return {QStringLiteral("req_id"), QStringLiteral("req_timestamp"), QStringLiteral("code"),
            QStringLiteral("inst"), QStringLiteral("version"), QStringLiteral("is_sync")};
}

// Gives one parenthesised tuple in the order of columns(). The text values go through the
// EntityValues and rowValue helpers because they are pasted into SQL, and a raw quote character in
// code would end the literal early.
QString ChzLog::toRow() const
{
    const QStringList values{EntityValues::quoted(req_id), EntityValues::quoted(req_timestamp),
                             EntityValues::quoted(code), rowValue(inst), rowValue(version),
                             is_sync ? QStringLiteral("1") : QStringLiteral("0")};
    return QLatin1Char('(') + values.join(QLatin1String(", ")) + QLatin1Char(')');
}

QVariantList ChzLog::rowValues() const
{
    // An invalid QVariant binds as SQL NULL, so empty inst and version are stored as NULL; fromRow
    // turns them back into empty strings.
    auto orNull = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    return {EntityValues::nonNull(req_id), EntityValues::nonNull(req_timestamp), EntityValues::nonNull(code),
            orNull(inst), orNull(version), is_sync ? 1 : 0};
}

QJsonObject ChzLog::toJson() const
{
    // req_timestamp is written as a JSON string, the only form fromJson accepts for it.
    return {{QStringLiteral("req_id"), req_id},   {QStringLiteral("req_timestamp"), req_timestamp},
            {QStringLiteral("code"), code},       {QStringLiteral("inst"), inst},
            {QStringLiteral("version"), version}, {QStringLiteral("is_sync"), is_sync}};
}

void ChzLog::fromRow(const QSqlQuery &query)
{
    req_id = query.value(QStringLiteral("req_id")).toString();
    req_timestamp = query.value(QStringLiteral("req_timestamp")).toString();
    code = query.value(QStringLiteral("code")).toString();
    inst = query.value(QStringLiteral("inst")).toString();
    version = query.value(QStringLiteral("version")).toString();
    is_sync = query.value(QStringLiteral("is_sync")).toBool();
}

// toString() does not convert other JSON types: a req_timestamp sent as the number 1500 loads as
// an empty string. An absent key resets its field too, so this replaces the whole record and can't
// be used to merge a partial object.
void ChzLog::fromJson(const QJsonObject &object)
{
    req_id = object.value(QLatin1String("req_id")).toString();
    req_timestamp = object.value(QLatin1String("req_timestamp")).toString();
    code = object.value(QLatin1String("code")).toString();
    inst = object.value(QLatin1String("inst")).toString();
    version = object.value(QLatin1String("version")).toString();
    is_sync = object.value(QLatin1String("is_sync")).toBool(false);
}
