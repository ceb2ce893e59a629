#pragma once

#include "kkt/receiptitem.h"
#include "kkt/tasks.h"
#include "printing/primitive.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace Kkt {

// What the task builders of the registers taking JSON tasks share: the names their requests
// use, the operation of a receipt and its marked lines' status, and the receipt request
// itself. A driver gives the JSON of its positions, attributes and print items, and adds
// what else its receipt request carries. Stateless; any thread may use it at any time.
class JsonTaskBuilder
{
public:
    virtual ~JsonTaskBuilder() = default;

    // The planned status of a marked line: 1 sold, 3 returned, 255 for buys.
    int estimateStatus(PaymentOperation operation, const ReceiptItem *item = nullptr) const;
    bool isCorrection(PaymentOperation operation) const;
    // Receipt operations ("sell" to "buyReturnCorrection"): a raw task of one of these types
    // would register a fiscal document the sale records never see.
    static bool isReceiptType(const QString &type);

    virtual QJsonObject buildItems(const ReceiptItem *item, PaymentOperation operation) const = 0;
    virtual QJsonObject buildAttributeItem(const AttributeItem *item) const = 0;
    // The print items of document elements; lineWidth is the receipt width in pixels.
    virtual QJsonArray buildPrimitivies(const QList<Printing::Primitive *> &elements, int lineWidth) const = 0;

protected:
    // The receipt's operation from its kind text and correction flag; an unknown kind is a
    // sale, correction flag or not.
    static PaymentOperation operationOf(const BaseSellTask &task);

    // "" for a value out of the table unless said otherwise.
    static QString vatName(const QString &vat);
    static QString taxationName(const QString &taxation);
    // "otherUnits" for an unknown code.
    static QString measurementName(int code);
    // "itemStatusUnchanged" for an unknown status.
    static QString estimatedStatusName(ITask::EstimatedKmStatus status);
    static QString operationName(PaymentOperation operation);

    // A request of the given type on behalf of an operator (shifts, reports, cash).
    static QJsonObject operatorRequest(const QString &type, const QString &operatorName, const QString &operatorVatin);
    // A sale, buy, return or correction receipt; "total" is the sum of the positions.
    // {} without a task.
    QJsonObject sellRequest(const BaseSellTask *task, int lineWidth) const;
};

} // namespace Kkt
