/*
 * Maps a register task to its JSON request, choosing the builder method by the task's type code.
 * The requests share a fixed password, and receipt lines also use a table of payment object names
 * filled once in the constructor. Receipts go through sellRequest() of the base class, while
 * buildItems(), buildAttributeItem() and buildPrimitivies() are overrides that give the parts this
 * device's form. An empty object means there is no request, so nothing may be added to one on the
 * way out.
 */
#include "rrelectrotaskbuilder.h"

#include "kkt/rrelectro/rrelectroprintitems.h"
#include "kktPrintingShared/money.h"
#include "printing/abstractprintabledocument.h"

namespace RRElectro {

namespace {

QJsonValue rubles(qint64 kopecks)
{
    return KktPrintingShared::Money::toDecimal(int(kopecks));
}

} // namespace

TaskBuilder::TaskBuilder()
{
    const char *objects[] = {"commodity", "excise", "job", "service", "gamblingBet", "gamblingPrize", "lottery",
                             "lotteryPrize", "intellectualActivity", "payment", "agentCommission", "pay", "another",
                             "proprietaryLaw", "nonOperatingIncome", "otherContributions", "merchantTax",
                             "touristTax", "deposit", "consumption", "soleProprietorCPIContributions",
                             "cpiContributions", "soleProprietorCMIContributions", "cmiContributions",
                             "csiContributions", "casinoPayment", "fundsIssuance"};
    // Codes 1 to 27 are the array index plus one: code 1 gives commodity, code 27 gives
    // fundsIssuance. A name inserted or dropped in the middle would shift all the later ones.
    for (int code = 1; code <= 27; ++code)
        paymentObjectNames.insert(code, QString::fromLatin1(objects[code - 1]));
    // Codes 28 and 29 have no entry; looking one up gives an empty string.
    paymentObjectNames.insert(30, QStringLiteral("exciseWithoutMarking"));
    paymentObjectNames.insert(31, QStringLiteral("exciseWithMarking"));
    paymentObjectNames.insert(32, QStringLiteral("commodityWithoutMarking"));
    paymentObjectNames.insert(33, QStringLiteral("commodityWithMarking"));
}

QJsonObject TaskBuilder::fromITask(const QSharedPointer<Kkt::ITask> &task, int lineLengthPix) const
{
    if (!task)
        return {};
    Kkt::ITask *t = task.data();
    // The downcasts below are unchecked and rest on the type code alone, which the task classes
    // set in their constructors. A new case must cast to the class that uses its code.
    switch (unsigned(t->type)) {
    case Kkt::ITask::OpenShift:
        return _openShift(t->operatorName, t->operatorVatin);
    case Kkt::ITask::CloseShift:
        return _closeShift(t->operatorName, t->operatorVatin);
    case Kkt::ITask::CashIn:
        return _cashIn(static_cast<Kkt::CashInTask *>(t)->amount, t->operatorName, t->operatorVatin);
    case Kkt::ITask::CashOut:
        return _cashOut(static_cast<Kkt::CashOutTask *>(t)->amount, t->operatorName, t->operatorVatin);
    case Kkt::ITask::XReport:
        return _xReport(t->operatorName, t->operatorVatin);
    case Kkt::ITask::SyncDateTime:
        // The clock is read while the request is built, not when the task was created, so a task
        // that waited does not carry an old time.
        return _setDateTime(QDateTime::currentDateTime());
    case Kkt::ITask::Print: {
        const auto *print = static_cast<Kkt::PrintTask *>(t);
        // A print task can be created without a document; it then gives no request.
        return print->document ? _print(*print) : QJsonObject();
    }
    case Kkt::ITask::Sell:
        return _sell(static_cast<Kkt::BaseSellTask *>(t), lineLengthPix);
    case Kkt::ITask::CheckMarkCode: {
        const auto *check = static_cast<Kkt::CheckMarkCodeTask *>(t);
        return beginMarkingCodeValidation(check->markCode, check->status);
    }
    case Kkt::ITask::Custom: {
        const auto *custom = static_cast<Kkt::CustomTask *>(t);
        // The type and password are members of an object, so a body that is an array, a string or
        // null gives no request.
        if (!custom->body.isObject())
            return {};
        QJsonObject body = custom->body.toObject();
        // A raw receipt would register a fiscal document the sale records never see.
        if (isReceiptType(body.value(QLatin1String("type")).toString()))
            return {};
        // A replayed journal body holds the password masked.
        body.insert(QStringLiteral("password"), password);
        return body;
    }
    default:
        return {};
    }
}

QJsonObject TaskBuilder::service(const QString &type, const QString &name, const QString &vatin) const
{
    // The base class forms the request from type, name and vatin; the password is the one member
    // added here, which keeps it in a single place for shift, report and cash requests.
    QJsonObject request = operatorRequest(type, name, vatin);
    request.insert(QStringLiteral("password"), password);
    return request;
}

QJsonObject TaskBuilder::_openShift(const QString &name, const QString &vatin) const
{
    return service(QStringLiteral("openShift"), name, vatin);
}

QJsonObject TaskBuilder::_closeShift(const QString &name, const QString &vatin) const
{
    return service(QStringLiteral("closeShift"), name, vatin);
}

QJsonObject TaskBuilder::_xReport(const QString &name, const QString &vatin) const
{
    return service(QStringLiteral("reportX"), name, vatin);
}

QJsonObject TaskBuilder::_cashIn(int amount, const QString &name, const QString &vatin) const
{
    QJsonObject request = service(QStringLiteral("cashIn"), name, vatin);
    request.insert(QStringLiteral("cashSum"), rubles(amount));
    return request;
}

QJsonObject TaskBuilder::_cashOut(int amount, const QString &name, const QString &vatin) const
{
    QJsonObject request = service(QStringLiteral("cashOut"), name, vatin);
    request.insert(QStringLiteral("cashSum"), rubles(amount));
    return request;
}

QJsonObject TaskBuilder::_setDateTime(const QDateTime &dateTime) const
{
    // Without an AM/PM marker hh is the 24-hour form, so one in the afternoon is sent as 13.
    return {{"type", "setDateTime"}, {"password", password},
            {"dateTime", dateTime.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"))}};
}

QJsonObject TaskBuilder::beginMarkingCodeValidation(const QByteArray &markCode, Kkt::ITask::EstimatedKmStatus status) const
{
    // The code is raw bytes and may hold control characters, so it travels as Base64. That text is
    // plain ASCII, and fromLatin1() loses nothing.
    return {{"type", "beginMarkingCodeValidation"},
            {"password", password},
            {"params", QJsonObject{{"imcType", "auto"},
                                   {"imc", QString::fromLatin1(markCode.toBase64())},
                                   {"itemEstimatedStatus", estimatedStatusName(status)},
                                   {"imcModeProcessing", 0}}}};
}

QJsonObject TaskBuilder::acceptMarkingCode() const
{
    return {{"type", "acceptMarkingCode"}, {"password", password}};
}

QJsonObject TaskBuilder::declineMarkingCode() const
{
    return {{"type", "declineMarkingCode"}, {"password", password}};
}

QJsonObject TaskBuilder::_sell(const Kkt::BaseSellTask *task, int lineLengthPix) const
{
    QJsonObject request = sellRequest(task, lineLengthPix);
    // Inserting the password into an empty object would make it non-empty, and a receipt that
    // could not be built would pass for a real request.
    if (!request.isEmpty())
        request.insert(QStringLiteral("password"), password);
    return request;
}

// Builds one receipt line as a position object. A line with a marking code gets two more members,
// imcParams and industryInfo; a line without one leaves both out.
QJsonObject TaskBuilder::buildItems(const Kkt::ReceiptItem *item, Kkt::PaymentOperation operation) const
{
    const QString unit = measurementName(item->measurementCode);
    int paymentObject = item->paymentObject;
    // Object 33 says that a marking code is present, so a line without one is sent as 32:
    // commodityWithMarking becomes commodityWithoutMarking. This has to happen before the name
    // lookup below.
    if (paymentObject == 33 && item->markcode.isEmpty())
        paymentObject = 32;
    QJsonObject position{{"type", "position"},
                         {"name", item->name},
                         {"price", rubles(item->priceAmount)},
                         {"quantity", item->quantity},
                         {"amount", rubles(item->totalAmount)},
                         {"infoDiscountAmount", rubles(item->totalDiscount)},
                         {"piece", item->isBulk},
                         {"tax", QJsonObject{{"type", vatName(item->vat)}}},
                         {"measurementUnit", unit},
                         {"paymentMethod", "fullPayment"},
                         {"paymentObject", paymentObjectNames.value(paymentObject)}};
    if (!item->markcode.isEmpty()) {
        // The scanned bytes, group separators included, travel as Base64.
        position.insert(QStringLiteral("imcParams"),
                        QJsonObject{{"imcType", "auto"},
                                    {"imc", QString::fromLatin1(item->markcode.toUtf8().toBase64())},
                                    {"imcModeProcessing", 0},
                                    {"itemEstimatedStatus", estimateStatus(operation, item)},
                                    {"itemQuantity", item->quantity},
                                    {"itemUnits", unit}});
        // The multi-argument arg() replaces its markers in one pass, so a percent sequence inside
        // reqId is not taken for another marker. With reqId a1 and timestamp 5 the text is
        // UUID=a1&Time=5.
        QString attribute = QStringLiteral("UUID=%1&Time=%2").arg(item->reqId, item->reqTimestamp);
        // One of the two is enough to add both parts, and the other stays empty: clVersion 2 with
        // no clInst gives UUID=a1&Time=5&Inst=&Ver=2.
        if (!item->clInst.isEmpty() || !item->clVersion.isEmpty())
            attribute = QStringLiteral("%1&Inst=%2&Ver=%3").arg(attribute, item->clInst, item->clVersion);
        position.insert(QStringLiteral("industryInfo"),
                        QJsonArray{QJsonObject{{"fois", "030"}, {"date", "2023.11.21"}, {"number", "1944"},
                                               {"industryAttribute", attribute}}});
    }
    return position;
}

QJsonObject TaskBuilder::buildAttributeItem(const Kkt::AttributeItem *item) const
{
    return {{"type", "additionalAttribute"}, {"password", password}, {"value", item->value}, {"print", item->print}};
}

QJsonObject TaskBuilder::_print(const Kkt::PrintTask &task) const
{
    // The list holds plain pointers taken from the document, so the document must live until the
    // items are built; the task's shared pointer sees to that. The null test serves direct
    // callers, as fromITask() has already turned such tasks away.
    const QList<Printing::Primitive *> primitives = task.document ? task.document->primitives : QList<Printing::Primitive *>();
    return {{"type", "nonFiscal"},
            {"ignoreNonFiscalPrintErrors", false},
            {"printFooter", false},
            {"items", buildPrimitivies(primitives, task.width)},
            {"password", password}};
}

// The line length stays unnamed because it is ignored here: the width that _print() passes on does
// not change the items.
QJsonArray TaskBuilder::buildPrimitivies(const QList<Printing::Primitive *> &primitives, int) const
{
    return Kkt::JsonPrint::ItemList<TextBlock, ImageLine, Barcode>::build(primitives);
}

} // namespace RRElectro
