/*
 * Loads the menu's reference records from query rows, answers which kind of drink a stock item is,
 * and converts promo images between rows and JSON. Menu itself gets its implementation from the
 * reflective macro. The fromRow methods look columns up by name on the query's current record, so
 * the caller must have positioned it. Most types here hold times as integers; PromoImage holds
 * them as QDateTime, and two file-local helpers translate those from and to ISO text.
 */
#include "entities/menu.h"
#include "entities/promoimage.h"

#include "entities/menucategories.h"
#include "entities/nomenclature.h"
#include "entities/department.h"
#include "entities/barcode.h"
#include "entities/warehousewriteoffreason.h"

#include <QJsonDocument>

// parent_id links a category to another one in the same table. A NULL parent loads as 0, which is
// no valid category id, so walking up the tree can stop there.
void MenuCategories::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    parent_id = query.value(QStringLiteral("parent_id")).toInt();
    name = query.value(QStringLiteral("name")).toString();
    image = query.value(QStringLiteral("image")).toString();
    icon = query.value(QStringLiteral("icon")).toString();
    icon_color = query.value(QStringLiteral("icon_color")).toString();
    background_color = query.value(QStringLiteral("background_color")).toString();
    sort_position = query.value(QStringLiteral("sort_position")).toInt();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

// sale_specification is taken over as it stands, without checking it against the known constants.
// An unknown or NULL value is therefore accepted, and all four drink tests below then return
// false.
void Nomenclature::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    category_id = query.value(QStringLiteral("category_id")).toInt();
    type = query.value(QStringLiteral("type")).toString();
    name = query.value(QStringLiteral("name")).toString();
    sale_specification = query.value(QStringLiteral("sale_specification")).toString();
    // The default quantities and percents are held as whole numbers, while the nutrition values
    // further down are doubles and keep their fractions.
    default_quantity_gross = query.value(QStringLiteral("default_quantity_gross")).toInt();
    default_quantity_net = query.value(QStringLiteral("default_quantity_net")).toInt();
    default_quantity = query.value(QStringLiteral("default_quantity")).toInt();
    default_quantity_writeoff = query.value(QStringLiteral("default_quantity_writeoff")).toInt();
    default_cold_percent = query.value(QStringLiteral("default_cold_percent")).toInt();
    default_hot_percent = query.value(QStringLiteral("default_hot_percent")).toInt();
    description = query.value(QStringLiteral("description")).toString();
    compound = query.value(QStringLiteral("compound")).toString();
    allergens = query.value(QStringLiteral("allergens")).toString();
    carbohydrate = query.value(QStringLiteral("carbohydrate")).toDouble();
    fat = query.value(QStringLiteral("fat")).toDouble();
    protein = query.value(QStringLiteral("protein")).toDouble();
    kilocalories = query.value(QStringLiteral("kilocalories")).toDouble();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
    image = query.value(QStringLiteral("image")).toString();
    measurement = query.value(QStringLiteral("measurement")).toString();
    // Kept as text, while Menu holds its measurement_code as an int.
    measurement_code = query.value(QStringLiteral("measurement_code")).toString();
}

void Department::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    name = query.value(QStringLiteral("name")).toString();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

void Barcode::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    menu_id = query.value(QStringLiteral("menu_id")).toInt();
    // Kept as bytes and not as a number, so leading zeros in a text column survive: "0046" stays
    // four characters.
    barcode = query.value(QStringLiteral("barcode")).toByteArray();
    created_at = query.value(QStringLiteral("created_at")).toULongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toULongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toULongLong();
}

void WarehouseWriteoffReason::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    name = query.value(QStringLiteral("name")).toString();
    // The two flags are read separately, so a reason may apply to write-offs, to receipt items, to
    // both or to neither.
    for_writeoff = query.value(QStringLiteral("for_writeoff")).toBool();
    for_receipt_item = query.value(QStringLiteral("for_receipt_item")).toBool();
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

// Menu has no handwritten fromRow here, so a new Menu field is added as a property and a member in
// its header, not in this file.
VT_REFLECTIVE_ENTITY_IMPL(Menu, false)

bool Nomenclature::isAlcohol() const
{
    // Alcohol on tap counts as well: "keg_alcohol" passes both this test and isKeg(), while
    // "keg_non_alcohol" passes only isKeg(). A new alcoholic specification has to be added here by
    // hand, or its items will be treated as alcohol-free.
    return sale_specification == SALE_SPECIFICATION_KEG_ALCOHOL
        || sale_specification == SALE_SPECIFICATION_STRONG_ALCOHOL
        || sale_specification == SALE_SPECIFICATION_LIGHT_ALCOHOL;
}

bool Nomenclature::isKeg() const
{
    // Tells how the drink is supplied, not whether it is alcoholic; combine it with isAlcohol() to
    // tell the two keg kinds apart.
    return sale_specification == SALE_SPECIFICATION_KEG_ALCOHOL
        || sale_specification == SALE_SPECIFICATION_KEG_NON_ALCOHOL;
}

bool Nomenclature::isStrongAlcohol() const
{
    // Draught alcohol is not included, so an item can be alcohol while being neither strong nor
    // light: "keg_alcohol" gives false here and in isLightAlcohol().
    return sale_specification == SALE_SPECIFICATION_STRONG_ALCOHOL;
}

bool Nomenclature::isLightAlcohol() const
{
    return sale_specification == SALE_SPECIFICATION_LIGHT_ALCOHOL;
}

namespace {

// NULL, a missing column and text that is not ISO format all give an invalid QDateTime, so callers
// test isValid() and can't tell the three cases apart.
QDateTime isoDateTime(const QVariant &value)
{
    return value.isNull() ? QDateTime() : QDateTime::fromString(value.toString(), Qt::ISODate);
}

// The counterpart of isoDateTime: an invalid time becomes an empty string. Qt::ISODate writes
// whole seconds, so 10:00:00.250 comes out as 10:00:00.
QString isoText(const QDateTime &value)
{
    return value.isValid() ? value.toString(Qt::ISODate) : QStringLiteral("");
}

} // namespace

// The record is identified by uuid; no integer id is read. The five time columns must hold ISO
// text, because an integer timestamp would not parse as a date and would leave the field invalid.
void PromoImage::fromRow(const QSqlQuery &query)
{
    uuid = query.value(QStringLiteral("uuid")).toString();
    name = query.value(QStringLiteral("name")).toString();
    is_active = query.value(QStringLiteral("is_active")).toBool();
    image = query.value(QStringLiteral("image")).toString();
    is_order_screen = query.value(QStringLiteral("is_order_screen")).toBool();
    is_queue = query.value(QStringLiteral("is_queue")).toBool();
    start_at = isoDateTime(query.value(QStringLiteral("start_at")));
    end_at = isoDateTime(query.value(QStringLiteral("end_at")));
    // Malformed JSON, NULL or a top-level array all end as an empty object, since the parse error
    // is not asked for and object() returns an empty one when the document holds no object.
    schedule = QJsonDocument::fromJson(query.value(QStringLiteral("schedule")).toByteArray()).object();
    created_by = query.value(QStringLiteral("created_by")).toInt();
    created_at = isoDateTime(query.value(QStringLiteral("created_at")));
    updated_at = isoDateTime(query.value(QStringLiteral("updated_at")));
    deleted_at = isoDateTime(query.value(QStringLiteral("deleted_at")));
    timeout = query.value(QStringLiteral("timeout")).toInt();
}

// Each key is written every time, so a reader must take an empty start_at, end_at or deleted_at as
// "not set" and not look for a null or an absent key. schedule is nested as a real JSON object,
// not as text.
QJsonObject PromoImage::toJson() const
{
    return {{QStringLiteral("uuid"), EntityValues::nonNull(uuid)},
            {QStringLiteral("name"), EntityValues::nonNull(name)},
            {QStringLiteral("is_active"), is_active},
            {QStringLiteral("image"), EntityValues::nonNull(image)},
            {QStringLiteral("is_order_screen"), is_order_screen},
            {QStringLiteral("is_queue"), is_queue},
            {QStringLiteral("start_at"), isoText(start_at)},
            {QStringLiteral("end_at"), isoText(end_at)},
            {QStringLiteral("schedule"), schedule},
            {QStringLiteral("created_by"), created_by},
            {QStringLiteral("created_at"), isoText(created_at)},
            {QStringLiteral("updated_at"), isoText(updated_at)},
            {QStringLiteral("deleted_at"), isoText(deleted_at)},
            {QStringLiteral("timeout"), timeout}};
}
