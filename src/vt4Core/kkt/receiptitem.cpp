/*
 * Fills a ReceiptItem from a JSON object or from a database row, using the same keys for both. The
 * two lists of assignments must be kept alike, or a field would depend on where the item came
 * from. Members without a key, such as number, text and isHoReCa, keep the value they had.
 */
#include "receiptitem.h"

#include <QVariant>

namespace Kkt {

IItem::~IItem() = default;

// JSON values are not converted between kinds: a price sent as the text "1500" reads as 0.
void ReceiptItem::fromRow(const QJsonObject &row)
{
    name = row.value(QLatin1String("name")).toString();
    priceAmount = row.value(QLatin1String("price_amount")).toInt();
    totalAmount = row.value(QLatin1String("total_amount")).toInt();
    isBulk = row.value(QLatin1String("is_bulk")).toBool();
    quantity = row.value(QLatin1String("quantity")).toDouble();
    markcode = row.value(QLatin1String("markcode")).toString();
    measurementCode = row.value(QLatin1String("measurement_code")).toInt();
    vat = row.value(QLatin1String("vat")).toString();
    menuPrice = row.value(QLatin1String("menu_price")).toInt();
    totalDiscount = row.value(QLatin1String("total_discount")).toInt();
    recipeName = row.value(QLatin1String("recipe_name")).toString();
    // The one key in mixed case; JSON keys are matched by exact case, so it must be spelled this
    // way.
    reqId = row.value(QLatin1String("reqId")).toString();
    reqTimestamp = row.value(QLatin1String("req_timestamp")).toString();
    clVersion = row.value(QLatin1String("cl_version")).toString();
    clInst = row.value(QLatin1String("cl_inst")).toString();
    paymentObject = row.value(QLatin1String("payment_object")).toInt();
}

void ReceiptItem::fromRow(const QSqlQuery &row)
{
    // On a valid row the record carries the row's values.
    fromRow(row.record());
}

// Unlike JSON values, variants convert: a column holding the text "1500" gives 1500.
void ReceiptItem::fromRow(const QSqlRecord &row)
{
    // A query need not select every column: a missing one gives an empty variant, which turns into
    // an empty text, 0 or false.
    auto value = [&row](const char *key) {
        const int index = row.indexOf(QLatin1String(key));
        return index < 0 ? QVariant() : row.value(index);
    };
    name = value("name").toString();
    priceAmount = value("price_amount").toInt();
    totalAmount = value("total_amount").toInt();
    isBulk = value("is_bulk").toBool();
    quantity = value("quantity").toDouble();
    markcode = value("markcode").toString();
    measurementCode = value("measurement_code").toInt();
    vat = value("vat").toString();
    menuPrice = value("menu_price").toInt();
    totalDiscount = value("total_discount").toInt();
    recipeName = value("recipe_name").toString();
    reqId = value("reqId").toString();
    reqTimestamp = value("req_timestamp").toString();
    clVersion = value("cl_version").toString();
    clInst = value("cl_inst").toString();
    paymentObject = value("payment_object").toInt();
}

} // namespace Kkt
