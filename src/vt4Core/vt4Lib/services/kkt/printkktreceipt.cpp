/*
 * Turns one receipt, read from the database or from JSON, into the payments, items and closing
 * print lines of a sale task. Both init() forms run a reader on a pool thread, and the two readers
 * fill the same lists through the same helpers. Each line passes through ItemsAggregator, which
 * may replace it by two. Fields such as change, horecaMode and orderNumber must be set before
 * init(), because the readers use them; a SellTask is built after the future has finished and
 * takes over the items and print lines.
 */
#include "services/kkt/printkktreceipt.h"

#include "kktPrintingShared/money.h"
#include "printing/primitive.h"
#include "shared/asyncsqlquery.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace Kkt {

namespace {

// Payments by kind: cash (with the change handed back) and everything else as cashless.
const QString kPaymentsSql = QStringLiteral(
    "SELECT SUM(rp.amount) AS amount, pt.type AS type FROM receipt_payment rp "
    "LEFT JOIN payment_type pt ON pt.id = rp.payment_type_id "
    "WHERE rp.receipt_uuid = ? AND rp.deleted_at IS NULL GROUP BY type");

const QString kSaleSignSql =
    QStringLiteral("SELECT kkt_doc_sign FROM receipt_fiscal WHERE receipt_uuid = ? AND type = 'sell'");

// Items of one menu position and price merge into one line; weighed, recipe-changed and marked
// items stay one line each. A marked line carries its code's newest check (one row per code,
// so a tie on the time cannot duplicate the line).
const QString kLinesSql = QStringLiteral(
    "SELECT"
    " CASE WHEN (m.is_bulk OR ri.is_recipe_change OR ri.markcode NOT NULL) THEN ri.uuid ELSE ri.menu_id END"
    " AS group_id,"
    " m.is_bulk, m.measurement_code, m.vat, m.name, recipe.name AS recipe_name, ri.uuid, ri.markcode,"
    " SUM(ri.menu_price) AS menu_price, SUM(ri.quantity) AS quantity,"
    " SUM(ri.discount_amount) + SUM(ri.discount_receipt) AS total_discount,"
    " SUM(ri.total) AS total_amount, SUM(ri.total)/SUM(ri.quantity) AS price_amount,"
    " kpo.system_code AS payment_object, r.taxation,"
    " cl.req_id AS reqId, cl.req_timestamp AS req_timestamp, cl.inst AS cl_inst, cl.version AS cl_version"
    " FROM receipt_item ri"
    " LEFT JOIN menu m ON m.id = ri.menu_id"
    " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
    " LEFT JOIN chz_logs cl ON cl.req_id = (SELECT c.req_id FROM chz_logs c WHERE c.code = ri.markcode"
    " ORDER BY c.req_timestamp DESC LIMIT 1)"
    " LEFT JOIN kkt_payment_object kpo ON kpo.id = m.kkt_payment_object_id"
    " LEFT JOIN recipe ON recipe.id = ri.recipe_id"
    " WHERE ri.receipt_uuid = ? AND ri.deleted_at IS NULL"
    " GROUP BY ri.price, group_id ORDER BY ri.created_at ASC");

// Half away from zero, as the register rounds.
long long roundHalfAway(double value)
{
    return std::llround(value);
}

// Works in roubles but rounds to whole kopecks: 99.99 times 0.1 is 9.999, so 999.9 kopecks round
// to 1000 and the amount is 10.00.
double amountOf(double price, double quantity)
{
    return double(roundHalfAway(price * quantity * 100)) / 100;
}

} // namespace

// --- ItemsAggregator ---

ItemsAggregator::ItemsAggregator(QObject *parent) : QObject(parent) {}

SplitPrices ItemsAggregator::splite(int price, double quantity, int total)
{
    const double p = Money::toDecimal(price);
    const double t = Money::toDecimal(total);
    // Listed in ascending order, so the first match is also the one with the lowest first price
    // for that m.
    const double candidates[] = {Money::round(p - 0.01), p, Money::round(p + 0.01)};
    // The negated test also turns away NaN. At 0.01 or less no step leaves a positive quantity for
    // both parts.
    if (!(quantity > 0) || quantity <= 0.01)
        return {};
    const double step = quantity >= 1 ? 0.1 : 0.01;
    for (double m = step; m < quantity; m += step) {
        const double d = quantity - m;
        for (double a : candidates) {
            for (double b : candidates) {
                // The amounts are whole kopecks held as doubles, so they are compared within a
                // tenth of a kopeck; an exact comparison could miss a match through binary error.
                if (std::abs(amountOf(a, m) + amountOf(b, d) - t) < 0.001)
                    return {true, a, m, b, d};
            }
        }
    }
    return {};
}

AggregatedItems ItemsAggregator::aggreateItems(ReceiptItem item)
{
    if (!item.recipeName.isEmpty())
        item.name = QStringLiteral("%1(%2)").arg(item.name, item.recipeName);
    // Both parts start as full copies of the line, so that only quantity, price and total need
    // changing below. The discount is thus in both until splitDiscount() divides it.
    AggregatedItems result{false, item, item};

    const double quantity = item.quantity;
    if (!item.isBulk) {
        // A merged line: the register would charge its unit price times the quantity.
        const double whole = std::floor(quantity);
        // A single unit cannot be divided into two whole parts, and a fractional or too large
        // quantity cannot be used as the int divisor below.
        if (quantity < 2 || whole != quantity || whole > double(std::numeric_limits<int>::max()))
            return result;
        const int q = int(whole);
        const int r = item.totalAmount % q;
        if (item.totalAmount < 0 || r == 0)
            return result;
        // The r kopecks left over by the division are spread one per unit over r units. For total
        // 1000 and quantity 3, base is 333 and r is 1: two units at 333 make 666, one at 334 makes
        // 334, together 1000.
        const int base = item.totalAmount / q;
        result.split = true;
        result.first.quantity = q - r;
        result.first.priceAmount = base;
        result.first.totalAmount = base * (q - r);
        result.second.quantity = r;
        result.second.priceAmount = base + 1;
        result.second.totalAmount = (base + 1) * r;
        return result;
    }

    // The product is not rounded, so a fraction of a kopeck also leads to the search: 333 * 1.5 is
    // 499.5, which differs from a total of 500.
    if (double(item.totalAmount) == double(item.priceAmount) * quantity)
        return result;
    // When no pair is found, the line stays whole with its stored price and total.
    const SplitPrices prices = splite(item.priceAmount, quantity, item.totalAmount);
    if (!prices.found)
        return result;
    result.split = true;
    result.first.quantity = prices.firstQuantity;
    result.first.priceAmount = int(roundHalfAway(prices.firstPrice * 100));
    // The total is computed again from the found price and quantity. The product in kopecks is
    // rounded, not cast directly, because a double just below a whole number would lose a kopeck.
    result.first.totalAmount = int(roundHalfAway(Money::round(prices.firstPrice * prices.firstQuantity) * 100));
    result.second.quantity = prices.secondQuantity;
    result.second.priceAmount = int(roundHalfAway(prices.secondPrice * 100));
    result.second.totalAmount = int(roundHalfAway(Money::round(prices.secondPrice * prices.secondQuantity) * 100));
    return result;
}

void ItemsAggregator::splitDiscount(ReceiptItem &first, ReceiptItem &second)
{
    const int discount = first.totalDiscount;
    const int sum = first.totalAmount + second.totalAmount;
    // With a zero sum there is no ratio to take, so the second part gets the whole discount.
    const float ratio = sum == 0 ? 0.0f : float(first.totalAmount) / float(sum);
    first.totalDiscount = int(float(discount) * ratio);
    // Taking the remainder keeps the sum exact whatever the truncation did. A discount of 100 over
    // totals 666 and 334 gives 66 to the first part and 34 to the second.
    second.totalDiscount = discount - first.totalDiscount;
}

// --- PrintKktReceipt ---

PrintKktReceipt::~PrintKktReceipt()
{
    // Covers a model that was never handed over; after takeInto() both lists are empty and nothing
    // is deleted twice.
    qDeleteAll(items);
    qDeleteAll(primitives);
}

QFuture<void> PrintKktReceipt::init()
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [this] { readDatabase(); });
}

// The JSON is captured by value, so the caller's object may go away at once, while the model
// itself is captured by pointer and must stay.
QFuture<void> PrintKktReceipt::init(const QJsonObject &json)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [this, json] { readJson(json); });
}

void PrintKktReceipt::readDatabase()
{
    // Issued on a pool thread, each statement runs at once on that thread's connection.
    QSqlQuery paymentRows = AsyncSQLQuery::exec(kPaymentsSql, {receiptUuid}).result();
    while (paymentRows.next()) {
        const bool cash = paymentRows.value(QStringLiteral("type")).toString() == QLatin1String("cash");
        const int amount = paymentRows.value(QStringLiteral("amount")).toInt();
        // Kind 0 is cash and 1 is cashless; a payment without a known type counts as cashless.
        // With 75000 stored as cash and a change of 25000, the register is told 100000.
        payments.append({cash ? 0 : 1, cash ? amount + change : amount});
    }

    if (!sellReceiptUuid.isEmpty() || waitingCorrection) {
        // A correction refers to the sale sign of this same receipt, and this takes precedence
        // over sellReceiptUuid when both are set. If no row is found, no sign is added.
        const QString signOf = waitingCorrection ? receiptUuid : sellReceiptUuid;
        QSqlQuery sign = AsyncSQLQuery::exec(kSaleSignSql, {signOf}).result();
        if (sign.next())
            addSign(sign.value(QStringLiteral("kkt_doc_sign")).toString());
    }

    QSqlQuery lines = AsyncSQLQuery::exec(kLinesSql, {receiptUuid}).result();
    while (lines.next()) {
        ReceiptItem line;
        line.isHoReCa = horecaMode;
        line.fromRow(lines.record());
        addLine(line);
    }
    addOrderNumber();
}

void PrintKktReceipt::readJson(const QJsonObject &json)
{
    // The position in this list is the kind number sent to the task, so the order must not change;
    // the first two match the 0 and 1 used by readDatabase().
    static const QStringList kinds{QStringLiteral("cash"), QStringLiteral("cashless"), QStringLiteral("prepaid"),
                                   QStringLiteral("credit"), QStringLiteral("other")};
    for (const QJsonValue &value : json.value(QLatin1String("payments")).toArray()) {
        const QJsonObject payment = value.toObject();
        const int kind = int(kinds.indexOf(payment.value(QLatin1String("type")).toString()));
        if (kind < 0)
            continue; // a payment of no known kind is not sent
        const int amount = payment.value(QLatin1String("amount")).toInt();
        payments.append({kind, kind == 0 ? amount + change : amount});
    }
    // Added before the lines, so the sign stands first in items, as it does when read from the
    // database.
    addSign(json.value(QLatin1String("kkt_doc_sign")).toString());
    for (const QJsonValue &value : json.value(QLatin1String("items")).toArray()) {
        ReceiptItem line;
        line.isHoReCa = horecaMode;
        line.fromRow(value.toObject());
        addLine(line);
    }
    addOrderNumber();
}

// An empty sign adds no item, so callers can pass a missing value straight on.
void PrintKktReceipt::addSign(const QString &sign)
{
    if (sign.isEmpty())
        return;
    auto *attribute = new AttributeItem;
    attribute->value = sign;
    attribute->print = printAttribute;
    items.append(attribute);
}

void PrintKktReceipt::addLine(ReceiptItem line)
{
    AggregatedItems aggregated = ItemsAggregator::aggreateItems(line);
    if (!aggregated.split) {
        items.append(new ReceiptItem(line));
        return;
    }
    // Must run before the parts are copied to the heap, as each still carries the whole discount
    // and the receipt would otherwise count it twice.
    ItemsAggregator::splitDiscount(aggregated.first, aggregated.second);
    items.append(new ReceiptItem(aggregated.first));
    items.append(new ReceiptItem(aggregated.second));
}

void PrintKktReceipt::addOrderNumber()
{
    if (orderNumber.isEmpty())
        return;
    primitives.append(new Printing::Text(QStringLiteral("\n"), Qt::AlignCenter, false, false));
    primitives.append(new Printing::Text(QObject::tr("ЗАКАЗ №%1").arg(orderNumber), Qt::AlignCenter, true, true));
    primitives.append(new Printing::Text(QStringLiteral("\n"), Qt::AlignCenter, false, false));
}

void PrintKktReceipt::takeInto(BaseSellTask &task)
{
    // Payments are plain values and are copied. The items and print lines are owning pointers, so
    // exchange() empties the model's lists and leaves the task as the only holder.
    task.payments = payments;
    task.items = std::exchange(items, {});
    task.primitivesAfter = std::exchange(primitives, {});
}

// --- SellTask ---

SellTask::SellTask(PrintKktReceipt &model)
{
    operatorName = model.cashierName;
    operatorVatin = model.cashierInn;
    operationType = model.type;
    correction = model.waitingCorrection;
    taxation = model.taxation;
    printAttribute = model.printAttribute;
    model.takeInto(*this);
}

// SellTask has no fields of its own, so moving the base moves everything.
SellTask::SellTask(SellTask &&other) noexcept : BaseSellTask(std::move(other)) {}

} // namespace Kkt

#include "moc_printkktreceipt.cpp"
