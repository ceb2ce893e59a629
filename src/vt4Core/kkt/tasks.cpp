/*
 * Builds the task objects that drivers work through and answers what each one is: its name, its
 * operation and whether it counts as a fiscal document. The type code handed to the ITask
 * constructor decides the default answer and lets drivers downcast, so it must match the class.
 * The sale task also owns its lines and print elements through raw pointers; release() deletes
 * them, and both the destructor and move assignment go through it.
 */
#include "tasks.h"

#include "printing/abstractprintabledocument.h"
#include "printing/primitive.h"

#include <utility>

namespace Kkt {

ITask::ITask(int type, bool journaled)
    : type(type)
    , journaled(journaled)
{
}

ITask::~ITask() = default;

bool ITask::isFiscalDocument() const
{
    // Types not listed answer false, so a new type that can register a document has to be added
    // here or override the method.
    switch (type) {
    case OpenShift:
    case CloseShift:
    case CashIn:
    case CashOut:
    case Sell:
    case Custom: // a raw request may be any document
        return true;
    default:
        return false;
    }
}

PrintTask::PrintTask(QSharedPointer<Printing::AbstractPrintableDocument> document, int width, int asJson)
    : ITask(Print, true)
    , document(std::move(document))
    , width(width)
    , asJson(asJson)
{
}

PrintTask::~PrintTask() = default;

CustomTask::CustomTask(QString name, QJsonValue body, bool journaled)
    : ITask(Custom, journaled)
    , name(std::move(name))
    , body(std::move(body))
{
}

QString CustomTask::getNameTask() const
{
    return name.isEmpty() ? QStringLiteral("Custom") : name;
}

CheckMarkCodeTask::CheckMarkCodeTask(QByteArray markCode, EstimatedKmStatus status)
    : ITask(CheckMarkCode, false)
    , markCode(std::move(markCode))
    , status(status)
{
}

AcceptMarkCodesTask::AcceptMarkCodesTask(QList<QByteArray> markCodes, EstimatedKmStatus status)
    : ITask(AcceptMarkCodes, false)
    , markCodes(std::move(markCodes))
    , status(status)
{
}

// operationType takes its default from TYPE_FULL, so a sale task must not be a global in another
// source file: it could be constructed before these strings.
const QString BaseSellTask::TYPE_FULL = QStringLiteral("full");
const QString BaseSellTask::TYPE_RETURN = QStringLiteral("return");
const QString BaseSellTask::TYPE_BUY = QStringLiteral("buy");
const QString BaseSellTask::TYPE_BUY_RETURN = QStringLiteral("buy_return");

BaseSellTask::BaseSellTask()
    : ITask(Sell, true)
{
}

BaseSellTask::~BaseSellTask()
{
    release();
}

// The base can be neither copied nor moved, so it is built anew with type Sell. The lists start
// out empty, and the release() inside the assignment finds nothing to delete.
BaseSellTask::BaseSellTask(BaseSellTask &&other) noexcept
    : ITask(Sell, other.journaled)
{
    *this = std::move(other);
}

BaseSellTask &BaseSellTask::operator=(BaseSellTask &&other) noexcept
{
    // On a self-move, release() would destroy the very lines that are about to be taken over.
    if (this == &other)
        return *this;
    release();
    operatorName = std::move(other.operatorName);
    operatorVatin = std::move(other.operatorVatin);
    journaled = other.journaled;
    operationType = std::move(other.operationType);
    correction = other.correction;
    taxation = std::move(other.taxation);
    clientEmail = std::move(other.clientEmail);
    clientPhone = std::move(other.clientPhone);
    correctionType = std::move(other.correctionType);
    correctionBaseNumber = std::move(other.correctionBaseNumber);
    correctionBaseDate = other.correctionBaseDate;
    payments = std::move(other.payments);
    // std::exchange leaves the source list empty for certain, so the source's destructor cannot
    // delete the same objects again.
    items = std::exchange(other.items, {});
    printAttribute = other.printAttribute;
    print = other.print;
    primitivesBefore = std::exchange(other.primitivesBefore, {});
    primitivesAfter = std::exchange(other.primitivesAfter, {});
    return *this;
}

void BaseSellTask::release()
{
    // Each list is emptied before its objects are deleted, so a second call finds nothing.
    // Deleting primitives needs their full type, which the header just forward-declares.
    qDeleteAll(std::exchange(items, {}));
    qDeleteAll(std::exchange(primitivesBefore, {}));
    qDeleteAll(std::exchange(primitivesAfter, {}));
}

QString BaseSellTask::getNameTask() const
{
    // The correction flag does not show in the name: a return correction is also called
    // SellReturn, and operation() tells the two apart.
    if (operationType == TYPE_RETURN)
        return QStringLiteral("SellReturn");
    if (operationType == TYPE_BUY)
        return QStringLiteral("Buy");
    if (operationType == TYPE_BUY_RETURN)
        return QStringLiteral("BuyReturn");
    return QStringLiteral("Sell");
}

// A kind text that matches none of the tests counts as a sale. The return kind with correction set
// gives sellReturnCorrection, which is 6.
PaymentOperation BaseSellTask::operation() const
{
    if (operationType == TYPE_RETURN)
        return correction ? sellReturnCorrection : sellReturn;
    if (operationType == TYPE_BUY)
        return correction ? buyCorrection : buy;
    if (operationType == TYPE_BUY_RETURN)
        return correction ? buyReturnCorrection : buyReturn;
    return correction ? sellCorrection : sell;
}

qint64 BaseSellTask::itemsTotal() const
{
    // Summed in 64 bits, since a 32-bit int ends at 2147483647 kopecks, about 21.5 million rubles.
    qint64 total = 0;
    for (const IItem *item : items) {
        // Attribute lines share this list, so the kind is checked before the cast; null entries
        // are skipped.
        if (item && item->kind == IItem::Receipt)
            total += static_cast<const ReceiptItem *>(item)->totalAmount;
    }
    return total;
}

} // namespace Kkt
