/*
 * Reads payment types and payment objects from the current query row with hand-written column
 * lists, and invokes the entity macro for three reflective payment and fiscal classes. A new
 * column in either list needs both a field in the class and a line here, because nothing links the
 * two automatically.
 */
#include "entities/kkttask.h"
#include "entities/receiptfiscal.h"
#include "entities/receiptpayment.h"
#include "entities/paymenttype.h"
#include "entities/kktpaymentobject.h"

void PaymentType::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    type = query.value(QStringLiteral("type")).toString();
    name = query.value(QStringLiteral("name")).toString();
    // Overwrites the default of true: when the column is missing or NULL, the payment type ends up
    // inactive.
    is_active = query.value(QStringLiteral("is_active")).toBool();
    is_fiscal = query.value(QStringLiteral("is_fiscal")).toBool();
    icon = query.value(QStringLiteral("icon")).toString();
    image = query.value(QStringLiteral("image")).toString();
    // The three times are read as signed values to match the qint64 fields of PaymentType, while
    // KktPaymentObject below converts to unsigned.
    created_at = query.value(QStringLiteral("created_at")).toLongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toLongLong();
    deleted_at = query.value(QStringLiteral("deleted_at")).toLongLong();
}

void KktPaymentObject::fromRow(const QSqlQuery &query)
{
    id = query.value(QStringLiteral("id")).toInt();
    system_code = query.value(QStringLiteral("system_code")).toInt();
    system_name = query.value(QStringLiteral("system_name")).toString();
    name = query.value(QStringLiteral("name")).toString();
    created_at = query.value(QStringLiteral("created_at")).toULongLong();
    updated_at = query.value(QStringLiteral("updated_at")).toULongLong();
}

VT_REFLECTIVE_ENTITY_IMPL(ReceiptPayment, false)
VT_REFLECTIVE_ENTITY_IMPL(ReceiptFiscal, false)
VT_REFLECTIVE_ENTITY_IMPL(KktTask, false)
