/*
 * Fills finance categories, users and legal entities from query rows by hand, and generates the
 * reflective operations of the three shift records by macro. The handwritten readers look up each
 * column by name, so the order of columns in the SELECT does not matter. They only read the
 * current row: the caller must have moved the query onto a valid record first.
 */
#include "entities/shift.h"
#include "entities/shiftamount.h"
#include "entities/shifttransaction.h"
#include "entities/financecategory.h"
#include "entities/user.h"
#include "entities/legalentity.h"

// A column that is NULL or absent from the result yields an empty variant, which converts to 0,
// false or empty text. A NULL parent_id therefore can't be told from a stored 0.
void FinanceCategory::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    parent_id = query.value(QStringLiteral("parent_id")).toInt();
    name = query.value(QStringLiteral("name")).toString();
    is_active = query.value(QStringLiteral("is_active")).toBool();
    allow_replenishment = query.value(QStringLiteral("allow_replenishment")).toBool();
    allow_expense = query.value(QStringLiteral("allow_expense")).toBool();
    allow_transfer = query.value(QStringLiteral("allow_transfer")).toBool();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

// Assigns every field of the record, so an object reused for another row keeps nothing from the
// previous one.
void User::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    firstname = query.value(QStringLiteral("firstname")).toString();
    lastname = query.value(QStringLiteral("lastname")).toString();
    patronymic = query.value(QStringLiteral("patronymic")).toString();
    pin = query.value(QStringLiteral("pin")).toString();
    role_description = query.value(QStringLiteral("role_description")).toString();
    access = query.value(QStringLiteral("access")).toString();
    email = query.value(QStringLiteral("email")).toString();
    phone_number = query.value(QStringLiteral("phone_number")).toString();
    // Replaces the member's default of true: a NULL or missing column makes the user inactive, so
    // a query for users has to select it.
    is_active = query.value(QStringLiteral("is_active")).toBool();
    inn = query.value(QStringLiteral("inn")).toString();
    tip_code = query.value(QStringLiteral("tip_code")).toString();
    // The three times are unsigned in this record, hence toULongLong() here where the other
    // readers use toLongLong().
    created_at = query.value(QStringLiteral("created_at")).toULongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toULongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toULongLong();
}

// The uuid is read as plain data next to the integer id; like the other texts it ends up empty
// when the column is NULL.
void LegalEntity::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    parent_id = query.value(QStringLiteral("parent_id")).toInt();
    type = query.value(QStringLiteral("type")).toString();
    taxation = query.value(QStringLiteral("taxation")).toString();
    name = query.value(QStringLiteral("name")).toString();
    reverse_name = query.value(QStringLiteral("reverse_name")).toString();
    inn = query.value(QStringLiteral("inn")).toString();
    kpp = query.value(QStringLiteral("kpp")).toString();
    legal_address = query.value(QStringLiteral("legal_address")).toString();
    post_address = query.value(QStringLiteral("post_address")).toString();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

// The false argument selects integer times, matching the SyncEntityV2 base. Each line defines the
// members that VT_REFLECTIVE_ENTITY declared, so it must stand in one source file only, or the
// linker meets duplicates. The mapping is a function-local static, built on the first call and
// shared by all records of the class.
VT_REFLECTIVE_ENTITY_IMPL(Shift, false)
VT_REFLECTIVE_ENTITY_IMPL(ShiftAmount, false)
VT_REFLECTIVE_ENTITY_IMPL(ShiftTransaction, false)
