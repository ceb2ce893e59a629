/*
 * Fills order status and delivery records from a query row, and gives Order its status setter and
 * comparison. The two fromRow methods copy column by column from the row the query stands on, so
 * the caller must have moved it there first; the const reference gives them no way to step it.
 * Order has no such column list here and compares its properties through mapping() instead.
 */
#include "entities/order.h"
#include "entities/orderstatus.h"
#include "entities/orderdelivery.h"

void OrderStatus::fromRow(const QSqlQuery &query)
{
    // An id that cannot be read becomes 0, and isValid() then rejects the record even though the
    // remaining fields are still filled.
    id = query.value(QStringLiteral("id")).toInt();
    name = query.value(QStringLiteral("name")).toString();
    title = query.value(QStringLiteral("title")).toString();
    color = query.value(QStringLiteral("color")).toString();
    is_active = query.value(QStringLiteral("is_active")).toBool();
    created_at = query.value(QStringLiteral("created_at")).toULongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toULongLong();
}

void OrderDelivery::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    uuid = query.value(QStringLiteral("uuid")).toString();
    order_uuid = query.value(QStringLiteral("order_uuid")).toString();
    arrivement_date = query.value(QStringLiteral("arrivement_date")).toULongLong();
    additional_phone_numbers = query.value(QStringLiteral("additional_phone_numbers")).toString();
    client_name = query.value(QStringLiteral("client_name")).toString();
    phone_number = query.value(QStringLiteral("phone_number")).toString();
    pickup_code = query.value(QStringLiteral("pickup_code")).toString();
    real_phone_number = query.value(QStringLiteral("real_phone_number")).toString();
    created_at = query.value(QStringLiteral("created_at")).toULongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toULongLong();
    // NULL and a stored 0 both end up as 0, so the two cannot be told apart after loading.
    deleted_at = query.value(QStringLiteral("deleted_at")).toULongLong();
}

VT_REFLECTIVE_ENTITY_IMPL(Order, false)

void Order::set_status(const QString &value)
{
    // The field is set and then marked by name, with no comparison against the old value, so
    // setting the same status again still marks it. The compiler does not check the text against
    // the field name.
    status = value;
    mark("status");
}

bool Order::deepEqual(const Order &other) const
{
    // The cheap checks come first: && stops at a different uuid or created_at before the property
    // comparison runs.
    return uuid == other.uuid && created_at == other.created_at && mapping().propertiesEqual(this, &other);
}
