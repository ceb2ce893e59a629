/*
 * Translates a register task into the JSON object that is sent to the ATOL driver library as a
 * request. The task's type code picks a builder: some requests hold only a type, some add the
 * operator, and the larger ones describe marking codes, printing or receipts. An empty object is
 * the one sign that there is nothing to send. No state is kept between calls, so a marking-code
 * check, which takes several requests, has to be put in sequence by the caller.
 */
#include "atoltaskbuilder.h"

#include "kkt/atol/atol_primitives.h"

#include "kktPrintingShared/money.h"
#include "printing/abstractprintabledocument.h"

namespace Atol {

namespace {

const QString kType = QStringLiteral("type");

} // namespace

QJsonObject TaskBuilder::fromITask(const QSharedPointer<Kkt::ITask> &task, int lineWidth) const
{
    // A null task ends here, since the reference taken next needs an object. That reference
    // borrows from the shared pointer, which keeps the task alive for the whole call.
    if (!task)
        return {};
    const Kkt::ITask &t = *task;
    // The casts guard against a task whose type code and class disagree: it gets {}.
    switch (t.type) {
    case Kkt::ITask::OpenShift:
        return _openShift(t.operatorName, t.operatorVatin);
    case Kkt::ITask::CloseShift:
        return _closeShift(t.operatorName, t.operatorVatin);
    case Kkt::ITask::CashIn:
        if (const auto *cash = dynamic_cast<const Kkt::CashInTask *>(&t))
            return _cashIn(cash->amount, t.operatorName, t.operatorVatin);
        return {};
    case Kkt::ITask::CashOut:
        if (const auto *cash = dynamic_cast<const Kkt::CashOutTask *>(&t))
            return _cashOut(cash->amount, t.operatorName, t.operatorVatin);
        return {};
    case Kkt::ITask::XReport:
        return _xReport(t.operatorName, t.operatorVatin);
    // The clock is read while the request is built, not when it is sent, so a request that waits
    // before sending carries an old time.
    case Kkt::ITask::SyncDateTime:
        return _setDateTime(QDateTime::currentDateTime());
    case Kkt::ITask::OpenCashDraw:
        return _openCashDrawer();
    case Kkt::ITask::Print:
        if (const auto *print = dynamic_cast<const Kkt::PrintTask *>(&t))
            return _print(*print);
        return {};
    // One case serves every kind of receipt: the cast is to the common base class, and the builder
    // gets a plain pointer that it must not keep after the call.
    case Kkt::ITask::Sell:
        if (const auto *sale = dynamic_cast<const Kkt::BaseSellTask *>(&t))
            return _sell(sale, lineWidth);
        return {};
    // Gives only the request that begins a check. The status polls and the accept or decline that
    // follow have builders of their own, which the caller uses directly because no task type leads
    // to them.
    case Kkt::ITask::CheckMarkCode:
        if (const auto *check = dynamic_cast<const Kkt::CheckMarkCodeTask *>(&t))
            return beginMarkingCodeValidation(check->markCode, check->status);
        return {};
    case Kkt::ITask::ClearMarkCodeResult:
        return _clearMarkingCodeValidationResult();
    case Kkt::ITask::CancelMarkCodeValidation:
        return _cancelMarkingCodeValidation();
    // The body goes out unchanged. No type key is added or checked, so whoever creates the task
    // must supply a complete request.
    case Kkt::ITask::Custom:
        if (const auto *custom = dynamic_cast<const Kkt::CustomTask *>(&t))
            return custom->body.toObject();
        return {};
    default:
        return {};
    }
}

QJsonObject TaskBuilder::typeOnly(const char *type)
{
    return {{kType, QString::fromLatin1(type)}};
}

QJsonObject TaskBuilder::_openShift(const QString &operatorName, const QString &operatorVatin) const
{
    return operatorRequest(QStringLiteral("openShift"), operatorName, operatorVatin);
}

QJsonObject TaskBuilder::_closeShift(const QString &operatorName, const QString &operatorVatin) const
{
    return operatorRequest(QStringLiteral("closeShift"), operatorName, operatorVatin);
}

QJsonObject TaskBuilder::_xReport(const QString &operatorName, const QString &operatorVatin) const
{
    return operatorRequest(QStringLiteral("reportX"), operatorName, operatorVatin);
}

// Takes the type and operator part from operatorRequest and adds the sum. The amount passes
// through Money::toDecimal because the task counts in kopecks; inserting the integer directly
// would send a sum 100 times too large.
QJsonObject TaskBuilder::_cashIn(int amount, const QString &operatorName, const QString &operatorVatin) const
{
    QJsonObject json = operatorRequest(QStringLiteral("cashIn"), operatorName, operatorVatin);
    json.insert(QStringLiteral("cashSum"), Money::toDecimal(amount));
    return json;
}

QJsonObject TaskBuilder::_cashOut(int amount, const QString &operatorName, const QString &operatorVatin) const
{
    QJsonObject json = operatorRequest(QStringLiteral("cashOut"), operatorName, operatorVatin);
    json.insert(QStringLiteral("cashSum"), Money::toDecimal(amount));
    return json;
}

QJsonObject TaskBuilder::_openCashDrawer() const
{
    return typeOnly("openCashDrawer");
}

// Without an AM/PM mark in the format, hh is the 24-hour clock: 5 March 2024, seven minutes past
// two in the afternoon, gives "2024.03.05 14:07:00". The text has no zone or offset, so the
// wall-clock time of the argument is what the register gets.
QJsonObject TaskBuilder::_setDateTime(const QDateTime &time) const
{
    return {{kType, QStringLiteral("setDateTime")},
            {QStringLiteral("dateTime"), time.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"))}};
}

// The caller states the expected status here, while a receipt position works its own out from the
// operation and the item. The code's bytes are read as UTF-8; control characters inside it
// survive, as JSON escapes them.
QJsonObject TaskBuilder::beginMarkingCodeValidation(const QByteArray &markCode,
                                                    Kkt::ITask::EstimatedKmStatus status) const
{
    const QJsonObject params{
        {QStringLiteral("imcType"), QStringLiteral("auto")},
        {QStringLiteral("imc"), QString::fromUtf8(markCode)},
        {QStringLiteral("itemEstimatedStatus"),
         estimatedStatusName(status)},
        {QStringLiteral("imcModeProcessing"), 0},
    };
    return {{kType, QStringLiteral("beginMarkingCodeValidation")}, {QStringLiteral("params"), params}};
}

QJsonObject TaskBuilder::getMarkingCodeValidationStatus() const
{
    return typeOnly("getMarkingCodeValidationStatus");
}

QJsonObject TaskBuilder::acceptMarkingCode() const
{
    return typeOnly("acceptMarkingCode");
}

QJsonObject TaskBuilder::declineMarkingCode() const
{
    return typeOnly("declineMarkingCode");
}

QJsonObject TaskBuilder::_cancelMarkingCodeValidation() const
{
    return typeOnly("cancelMarkingCodeValidation");
}

QJsonObject TaskBuilder::_clearMarkingCodeValidationResult() const
{
    return typeOnly("clearMarkingCodeValidationResult");
}

// Two ways to the same non-fiscal request: the document's elements become separate items, or the
// whole document becomes one picture item. The width matters only for the picture. A document with
// no elements still gives a request, with an empty item list, whereas a picture that can't be made
// gives {}.
QJsonObject TaskBuilder::_print(const Kkt::PrintTask &task) const
{
    if (!task.document)
        return {};
    QJsonArray items;
    if (task.asJson != 0) {
        items = buildPrimitivies(task.document->primitives, task.width);
    } else {
        // A picture of no width, or one that failed to render, is nothing to print; the
        // device refuses such a task rather than printing a blank line.
        if (task.width <= 0)
            return {};
        const QImage picture = task.document->asImage(task.width, QImage::Format_RGB16);
        if (picture.isNull())
            return {};
        items.append(ImageLine(picture, task.width, Qt::AlignLeft).toJSON());
    }
    return {
        {kType, QStringLiteral("nonFiscal")},
        {QStringLiteral("ignoreNonFiscalPrintErrors"), false},
        {QStringLiteral("printFooter"), false},
        {QStringLiteral("items"), items},
    };
}

// The template arguments are the element kinds that can be printed, so a new kind has to be added
// to them or its elements are left out. The width is unused and stays because the overridden
// signature has it.
QJsonArray TaskBuilder::buildPrimitivies(const QList<Printing::Primitive *> &elements, int lineWidth) const
{
    Q_UNUSED(lineWidth)
    return Kkt::JsonPrint::ItemList<TextBlock, ImageLine, Barcode>::build(elements);
}

// sellRequest puts the receipt together. What is particular to ATOL lies in the overrides for
// positions, attributes and print elements, which base class code can reach through virtual calls.
QJsonObject TaskBuilder::_sell(const Kkt::BaseSellTask *task, int lineWidth) const
{
    return sellRequest(task, lineWidth);
}

// Builds one receipt position. Price, amount and discount are each taken from the item as they
// stand; the amount is not worked out again from price and quantity.
QJsonObject TaskBuilder::buildItems(const Kkt::ReceiptItem *item, Kkt::PaymentOperation operation) const
{
    // Looked up once and used twice for a marked item, so the unit of the position and the unit in
    // its marking block can't differ.
    const QString unit = measurementName(item->measurementCode);
    // Object 33 (marked goods) without a code is sent as 32, unmarked goods.
    const int paymentObject = item->paymentObject == 33 && !item->isMarked() ? 32 : item->paymentObject;

    // The payment object travels as text: 33 with a code gives "33", 33 without one gives "32",
    // and 1 gives "1".
    QJsonObject json{
        {kType, QStringLiteral("position")},
        {QStringLiteral("name"), item->name},
        {QStringLiteral("price"), Money::toDecimal(item->priceAmount)},
        {QStringLiteral("quantity"), item->quantity},
        {QStringLiteral("amount"), Money::toDecimal(item->totalAmount)},
        {QStringLiteral("infoDiscountAmount"), Money::toDecimal(item->totalDiscount)},
        {QStringLiteral("piece"), item->isBulk},
        {QStringLiteral("tax"), QJsonObject{{kType, vatName(item->vat)}}},
        {QStringLiteral("measurementUnit"), unit},
        {QStringLiteral("paymentMethod"), QStringLiteral("fullPayment")},
        {QStringLiteral("paymentObject"), QString::number(paymentObject)},
    };

    // The marking block repeats the position's quantity and unit, so a change to either value
    // above must reach both places.
    if (item->isMarked()) {
        json.insert(QStringLiteral("imcParams"),
                    QJsonObject{
                        {QStringLiteral("imcType"), QStringLiteral("auto")},
                        {QStringLiteral("imc"), item->markcode},
                        {QStringLiteral("imcModeProcessing"), 0},
                        {QStringLiteral("itemEstimatedStatus"), estimateStatus(operation, item)},
                        {QStringLiteral("itemQuantity"), item->quantity},
                        {QStringLiteral("itemUnits"), unit},
                    });
    }

    // This branch is tested first, so an item that is both isHoReCa and marked keeps its marking
    // block but gets this fixed entry in place of the one with the check's UUID and time.
    if (item->isHoReCa) {
        json.insert(QStringLiteral("industryInfo"),
                    QJsonArray{QJsonObject{
                        {QStringLiteral("fois"), QStringLiteral("048")},
                        {QStringLiteral("date"), QStringLiteral("2022.12.29")},
                        {QStringLiteral("number"), QStringLiteral("597")},
                        {QStringLiteral("industryAttribute"), QStringLiteral("mode=horeca")},
                    }});
    } else if (item->isMarked()) {
        // Plain concatenation: the check's values go in as they are, whatever they hold.
        QString attribute = QStringLiteral("UUID=") + item->reqId + QStringLiteral("&Time=") + item->reqTimestamp;
        // The two values go in as a pair: one of them is enough for both keys to appear. With
        // reqId "u1", reqTimestamp "17", clInst "A" and no clVersion the result is
        // "UUID=u1&Time=17&Inst=A&Ver=".
        if (!item->clInst.isEmpty() || !item->clVersion.isEmpty())
            attribute += QStringLiteral("&Inst=") + item->clInst + QStringLiteral("&Ver=") + item->clVersion;
        json.insert(QStringLiteral("industryInfo"),
                    QJsonArray{QJsonObject{
                        {QStringLiteral("fois"), QStringLiteral("030")},
                        {QStringLiteral("date"), QStringLiteral("2023.11.21")},
                        {QStringLiteral("number"), QStringLiteral("1944")},
                        {QStringLiteral("industryAttribute"), attribute},
                    }});
    }
    return json;
}

QJsonObject TaskBuilder::buildAttributeItem(const Kkt::AttributeItem *item) const
{
    return {{kType, QStringLiteral("additionalAttribute")},
            {QStringLiteral("value"), item->value},
            {QStringLiteral("print"), item->print}};
}

} // namespace Atol
