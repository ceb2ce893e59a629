/*
 * Builds the receipt request shared by the JSON drivers and translates task values into the words
 * used in it. The operation is worked out once from the task's kind and correction flag, and it
 * then decides the request type, is handed to the driver's position builder and tells whether
 * correction members are added. The lookups are constant tables, created on first use and only
 * read afterwards. Positions, attributes and print items come from the virtual methods of the
 * driver, so sellRequest fixes only the frame around them.
 */
#include "jsontaskbuilder.h"

#include "kktPrintingShared/money.h"

#include <QDateTime>
#include <QHash>

namespace Kkt {

int JsonTaskBuilder::estimateStatus(PaymentOperation operation, const ReceiptItem *item) const
{
    // The operation alone decides the status; the item has no influence on it.
    Q_UNUSED(item)
    switch (operation) {
    case sell:
    case sellCorrection:
        return 1;
    case sellReturn:
    case sellReturnCorrection:
        return 3;
    default:
        return 255;
    }
}

bool JsonTaskBuilder::isCorrection(PaymentOperation operation) const
{
    // Relies on the four correction operations being neighbours in the enum, with sellCorrection
    // first and buyReturnCorrection last. An ordinary operation placed between them would be
    // treated as a correction.
    return operation >= sellCorrection && operation <= buyReturnCorrection;
}

PaymentOperation JsonTaskBuilder::operationOf(const BaseSellTask &task)
{
    struct Row {
        const QString &kind;
        PaymentOperation plain;
        PaymentOperation corrected;
    };
    const Row rows[] = {
        {BaseSellTask::TYPE_FULL, sell, sellCorrection},
        {BaseSellTask::TYPE_RETURN, sellReturn, sellReturnCorrection},
        {BaseSellTask::TYPE_BUY, buy, buyCorrection},
        {BaseSellTask::TYPE_BUY_RETURN, buyReturn, buyReturnCorrection},
    };
    // A task of TYPE_RETURN gives sellReturn, or sellReturnCorrection when its correction flag is
    // set.
    for (const Row &row : rows) {
        if (task.operationType == row.kind)
            return task.correction ? row.corrected : row.plain;
    }
    return sell;
}

QString JsonTaskBuilder::vatName(const QString &vat)
{
    // Rates map to themselves, so for them the table works as a list of accepted names; only "no"
    // is renamed, to "none". A rate without an entry, such as "vat18", gives an empty string.
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> all{{QStringLiteral("no"), QStringLiteral("none")}};
        for (const char *rate : {"vat0", "vat5", "vat7", "vat10", "vat20", "vat22", "vat105", "vat107", "vat110",
                                 "vat120", "vat122"})
            all.insert(QString::fromLatin1(rate), QString::fromLatin1(rate));
        return all;
    }();
    return names.value(vat);
}

QString JsonTaskBuilder::taxationName(const QString &taxation)
{
    // Two of the names change their form, for example "usn_income" to "usnIncome"; the other three
    // pass as they are.
    static const QHash<QString, QString> names{
        {QStringLiteral("osn"), QStringLiteral("osn")},
        {QStringLiteral("usn_income"), QStringLiteral("usnIncome")},
        {QStringLiteral("usn_income_outcome"), QStringLiteral("usnIncomeOutcome")},
        {QStringLiteral("esn"), QStringLiteral("esn")},
        {QStringLiteral("patent"), QStringLiteral("patent")},
    };
    return names.value(taxation);
}

QString JsonTaskBuilder::measurementName(int code)
{
    // 166 gives "kilogram". A code without an entry, such as 3, ends up with the same name as 0.
    static const QHash<int, QString> names{
        {796, QStringLiteral("piece")},
        {163, QStringLiteral("gram")},
        {166, QStringLiteral("kilogram")},
        {168, QStringLiteral("ton")},
        {4, QStringLiteral("centimeter")},
        {5, QStringLiteral("decimeter")},
        {6, QStringLiteral("meter")},
        {51, QStringLiteral("squareCentimeter")},
        {53, QStringLiteral("squareDecimeter")},
        {55, QStringLiteral("squareMeter")},
        {112, QStringLiteral("liter")},
        {111, QStringLiteral("milliliter")},
        {0, QStringLiteral("otherUnits")},
    };
    return names.value(code, QStringLiteral("otherUnits"));
}

QString JsonTaskBuilder::estimatedStatusName(ITask::EstimatedKmStatus status)
{
    static const QHash<int, QString> names{
        {ITask::itemPieceSold, QStringLiteral("itemPieceSold")},
        {ITask::itemDryForSale, QStringLiteral("itemDryForSale")},
        {ITask::itemPieceReturn, QStringLiteral("itemPieceReturn")},
        {ITask::itemDryReturn, QStringLiteral("itemDryReturn")},
        {ITask::itemPieceForSale, QStringLiteral("itemPieceForSale")},
        {ITask::itemDrySold, QStringLiteral("itemDrySold")},
        {ITask::itemStatusUnchanged, QStringLiteral("itemStatusUnchanged")},
    };
    return names.value(int(status), QStringLiteral("itemStatusUnchanged"));
}

namespace {

const QHash<int, QString> &operationNames()
{
    // Both operationName and isReceiptType read this table: an entry added here gives an operation
    // its request type and also makes isReceiptType recognise that type.
    static const QHash<int, QString> names{
        {sell, QStringLiteral("sell")},
        {buy, QStringLiteral("buy")},
        {sellReturn, QStringLiteral("sellReturn")},
        {buyReturn, QStringLiteral("buyReturn")},
        {sellCorrection, QStringLiteral("sellCorrection")},
        {buyCorrection, QStringLiteral("buyCorrection")},
        {sellReturnCorrection, QStringLiteral("sellReturnCorrection")},
        {buyReturnCorrection, QStringLiteral("buyReturnCorrection")},
    };
    return names;
}

} // namespace

QString JsonTaskBuilder::operationName(PaymentOperation operation)
{
    return operationNames().value(int(operation));
}

bool JsonTaskBuilder::isReceiptType(const QString &type)
{
    // Iterating a QHash this way yields its values, here the names. The comparison is exact and
    // case-sensitive, so "Sell" is not a receipt type.
    for (const QString &name : operationNames()) {
        if (name == type)
            return true;
    }
    return false;
}

QJsonObject JsonTaskBuilder::operatorRequest(const QString &type, const QString &operatorName,
                                             const QString &operatorVatin)
{
    // Both operator members are written even when the name or the tax number is empty.
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("operator"),
         QJsonObject{{QStringLiteral("name"), operatorName}, {QStringLiteral("vatin"), operatorVatin}}},
    };
}

QJsonObject JsonTaskBuilder::sellRequest(const BaseSellTask *task, int lineWidth) const
{
    if (!task)
        return {};
    // Taken once and reused below, so the request type, the positions and the correction members
    // cannot disagree. An unknown kind with the correction flag set counts as a plain sale and
    // gets no correction members.
    const PaymentOperation operation = operationOf(*task);

    QJsonArray items;
    qint64 total = 0;
    // Items keep the order of the task. Only receipt positions add to the total; attributes are
    // sent without an amount, and an item of another kind is left out of the request.
    for (const IItem *item : task->items) {
        if (!item)
            continue;
        if (item->kind == IItem::Receipt) {
            // The cast is unchecked and rests on kind, so an item marked Receipt must really be a
            // ReceiptItem; the same holds for Attribute below.
            const auto *line = static_cast<const ReceiptItem *>(item);
            items.append(buildItems(line, operation));
            total += line->totalAmount;
        } else if (item->kind == IItem::Attribute) {
            items.append(buildAttributeItem(static_cast<const AttributeItem *>(item)));
        }
    }

    QJsonArray payments;
    for (const PaymentItem &payment : task->payments) {
        // The payment type goes out as text, so type 1 becomes "1".
        payments.append(QJsonObject{{QStringLiteral("type"), QString::number(payment.type)},
                                    {QStringLiteral("sum"), Money::toDecimal(payment.amount)}});
    }

    // The request starts with the type and the operator, as for shifts and reports; the receipt
    // members are added to that object.
    QJsonObject json = operatorRequest(operationName(operation), task->operatorName, task->operatorVatin);
    json.insert(QStringLiteral("validateMarkingCodes"), false);
    json.insert(QStringLiteral("taxationType"), taxationName(task->taxation));
    // The task says whether to print and the request whether to stay electronic, hence the
    // negation.
    json.insert(QStringLiteral("electronically"), !task->print);
    json.insert(QStringLiteral("items"), items);
    json.insert(QStringLiteral("preItems"), buildPrimitivies(task->primitivesBefore, lineWidth));
    json.insert(QStringLiteral("postItems"), buildPrimitivies(task->primitivesAfter, lineWidth));
    json.insert(QStringLiteral("payments"), payments);
    json.insert(QStringLiteral("total"), Money::toDecimal(int(total)));

    if (isCorrection(operation)) {
        json.insert(QStringLiteral("correctionType"),
                    task->correctionType.isEmpty() ? QStringLiteral("self") : task->correctionType);
        // A base date of 0 means none was given, and today is used. Otherwise the seconds are
        // turned into a date in local time: 1700000000 is "2023.11.14" in UTC but "2023.11.15"
        // three hours east of it.
        const QDate baseDate = task->correctionBaseDate == 0
                                   ? QDate::currentDate()
                                   : QDateTime::fromSecsSinceEpoch(task->correctionBaseDate).date();
        json.insert(QStringLiteral("correctionBaseDate"), baseDate.toString(QStringLiteral("yyyy.MM.dd")));
        // Left out rather than sent empty when the task has no number.
        if (!task->correctionBaseNumber.isEmpty())
            json.insert(QStringLiteral("correctionBaseNumber"), task->correctionBaseNumber);
    }

    // The e-mail goes first; the phone only when there is no e-mail.
    const QString contact = !task->clientEmail.isEmpty() ? task->clientEmail : task->clientPhone;
    if (!contact.isEmpty())
        json.insert(QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("emailOrPhone"), contact}});
    return json;
}

} // namespace Kkt
