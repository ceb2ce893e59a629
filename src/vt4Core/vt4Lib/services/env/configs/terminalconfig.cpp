/*
 * Maps the terminal's registration record to typed members and back, using the same sixteen keys
 * in both directions. The fallbacks repeat the initializers in the class, so an object read from
 * an empty record starts from the same numbers and switches as a default-built one. A new setting
 * needs a member, a read and a write, or it is lost on the way through JSON.
 */
#include "terminalconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

// Both ids fall back to -1, which keeps a missing id distinct from a stored 0. The member
// rotation_days is not read here and stays at 2.
TermianlConfig::TermianlConfig(const QJsonObject &json)
    : user_id(toInt(json, QStringLiteral("user_id"), -1))
    , point_id(toInt(json, QStringLiteral("point_id"), -1))
    , point_uuid(toString(json, QStringLiteral("point_uuid")))
    , terminalName(toString(json, QStringLiteral("name")))
    , is_master(toBool(json, QStringLiteral("is_master"), true))
    , theme(toString(json, QStringLiteral("theme"), QStringLiteral("dark")))
    , lang(toString(json, QStringLiteral("lang")))
    , max_api_error(toInt(json, QStringLiteral("max_api_error"), 10))
    , check_online_timeout(toInt(json, QStringLiteral("check_online_timeout"), 60000))
    , is_group_receipt_item(toBool(json, QStringLiteral("is_group_receipt_item"), true))
    , is_full_dump(toBool(json, QStringLiteral("is_full_dump"), false))
    , is_winter_design(toBool(json, QStringLiteral("is_winter_design"), true))
    , is_show_non_paid_orders(toBool(json, QStringLiteral("is_show_non_paid_orders"), false))
    , departmentsId(toArray(json, QStringLiteral("departmentsId")))
    , is_packaged(toBool(json, QStringLiteral("is_packaged"), false))
    , is_given(toBool(json, QStringLiteral("is_given"), false))
{
}

// Since rotation_days is left out, a value changed in memory returns to 2 when the written record
// is read again.
QJsonObject TermianlConfig::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("user_id"), user_id},
        {QStringLiteral("point_id"), point_id},
        {QStringLiteral("point_uuid"), point_uuid},
        {QStringLiteral("name"), terminalName},
        {QStringLiteral("is_master"), is_master},
        {QStringLiteral("theme"), theme},
        {QStringLiteral("lang"), lang},
        {QStringLiteral("max_api_error"), max_api_error},
        {QStringLiteral("check_online_timeout"), check_online_timeout},
        {QStringLiteral("is_group_receipt_item"), is_group_receipt_item},
        {QStringLiteral("is_full_dump"), is_full_dump},
        {QStringLiteral("is_winter_design"), is_winter_design},
        {QStringLiteral("is_show_non_paid_orders"), is_show_non_paid_orders},
        {QStringLiteral("departmentsId"), departmentsId},
        {QStringLiteral("is_packaged"), is_packaged},
        {QStringLiteral("is_given"), is_given},
    };
}
