/*
 * Converts the venue's settings between the stored "point" JSON object and typed fields. The
 * constructor supplies a fallback for values the record lacks, and toJSON writes each field back
 * under the key it was read from, so the two key lists have to change together.
 */
#include "pointconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

// Leaves check_markcode_mode and type_numbering_orders empty, since the header gives them no
// initial value. An object built from empty JSON differs: it holds "basic" and
// "shift_without_deleted".
PointConfig::PointConfig() = default;

// Each flag falls back to false, so a module stays off until the record turns it on. The mode,
// numbering and payment strings are stored without being checked against known values, so code
// that compares them needs a branch for an unknown one. The numbering fallback repeats the text of
// NUMBERING_SHIFT_WITHOUT_DELETED as its own literal; change both together.
PointConfig::PointConfig(const QJsonObject &json)
    : id(toInt(json, QStringLiteral("id"), -1))
    , pointName(toString(json, QStringLiteral("name")))
    , address(toString(json, QStringLiteral("address")))
    , timezone(toString(json, QStringLiteral("timezone")))
    , receipt_image_base64(toString(json, QStringLiteral("receipt_image_base64")))
    , check_markcode_mode(toString(json, QStringLiteral("check_markcode_mode"), QStringLiteral("basic")))
    , type_numbering_orders(toString(json, QStringLiteral("type_numbering_orders"), QStringLiteral("shift_without_deleted")))
    , is_module_tables(toBool(json, QStringLiteral("is_module_tables"), false))
    , is_send_to_work(toBool(json, QStringLiteral("is_send_to_work"), false))
    , is_module_finance(toBool(json, QStringLiteral("is_module_finance"), false))
    , is_skip_markcode(toBool(json, QStringLiteral("is_skip_markcode"), false))
    , is_module_screens(toBool(json, QStringLiteral("is_module_screens"), false))
    , is_print_order_number_on_fiscal(toBool(json, QStringLiteral("is_print_order_number_on_fiscal"), false))
    , markcode_online_is_test(toBool(json, QStringLiteral("markcode_online_is_test"), false))
    , markcode_online_timeout(toInt(json, QStringLiteral("markcode_online_timeout"), 1500))
    , is_module_waiter(toBool(json, QStringLiteral("is_module_waiter"), false))
    , payment_schema(toString(json, QStringLiteral("payment_schema"), QStringLiteral("standard")))
{
}

QJsonObject PointConfig::toJSON() const
{
    // pointName goes out under "name", the key it was read from; name() is not part of the object.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), pointName},
        {QStringLiteral("address"), address},
        {QStringLiteral("timezone"), timezone},
        {QStringLiteral("receipt_image_base64"), receipt_image_base64},
        {QStringLiteral("check_markcode_mode"), check_markcode_mode},
        {QStringLiteral("type_numbering_orders"), type_numbering_orders},
        {QStringLiteral("is_module_tables"), is_module_tables},
        {QStringLiteral("is_send_to_work"), is_send_to_work},
        {QStringLiteral("is_module_finance"), is_module_finance},
        {QStringLiteral("is_skip_markcode"), is_skip_markcode},
        {QStringLiteral("is_module_screens"), is_module_screens},
        {QStringLiteral("is_print_order_number_on_fiscal"), is_print_order_number_on_fiscal},
        {QStringLiteral("markcode_online_is_test"), markcode_online_is_test},
        {QStringLiteral("markcode_online_timeout"), markcode_online_timeout},
        {QStringLiteral("is_module_waiter"), is_module_waiter},
        {QStringLiteral("payment_schema"), payment_schema},
    };
}
