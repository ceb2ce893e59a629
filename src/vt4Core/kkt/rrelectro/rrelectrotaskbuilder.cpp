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

QJsonObject operatorOf(const QString &name, const QString &vatin)
{
    return {{"name", name}, {"vatin", vatin}};
}

} // namespace

TaskBuilder::TaskBuilder()
{
    vatNames.insert(QStringLiteral("no"), QStringLiteral("none"));
    for (const char *vat : {"vat110", "vat0", "vat5", "vat7", "vat10", "vat20", "vat22", "vat105", "vat107", "vat120", "vat122"})
        vatNames.insert(QString::fromLatin1(vat), QString::fromLatin1(vat));
    taxationTypeNames = {{"osn", "osn"}, {"usn_income", "usnIncome"}, {"usn_income_outcome", "usnIncomeOutcome"},
                         {"esn", "esn"}, {"patent", "patent"}};
    measurementUnitNames = {{796, "piece"}, {163, "gram"}, {166, "kilogram"}, {168, "ton"}, {4, "centimeter"},
                            {5, "decimeter"}, {6, "meter"}, {51, "squareCentimeter"}, {53, "squareDecimeter"},
                            {55, "squareMeter"}, {112, "liter"}, {111, "milliliter"}, {0, "otherUnits"}};
    estimatedStatusNames = {{0, "itemPieceSold"}, {1, "itemDryForSale"}, {2, "itemPieceReturn"}, {3, "itemDryReturn"},
                            {4, "itemPieceForSale"}, {5, "itemDrySold"}, {6, "itemStatusUnchanged"}};
    operationNames = {{0, "sell"}, {1, "buy"}, {2, "sellReturn"}, {3, "buyReturn"}, {4, "sellCorrection"},
                      {5, "buyCorrection"}, {6, "sellReturnCorrection"}, {7, "buyReturnCorrection"}};
    const char *objects[] = {"commodity", "excise", "job", "service", "gamblingBet", "gamblingPrize", "lottery",
                             "lotteryPrize", "intellectualActivity", "payment", "agentCommission", "pay", "another",
                             "proprietaryLaw", "nonOperatingIncome", "otherContributions", "merchantTax",
                             "touristTax", "deposit", "consumption", "soleProprietorCPIContributions",
                             "cpiContributions", "soleProprietorCMIContributions", "cmiContributions",
                             "csiContributions", "casinoPayment", "fundsIssuance"};
    for (int code = 1; code <= 27; ++code)
        paymentObjectNames.insert(code, QString::fromLatin1(objects[code - 1]));
    paymentObjectNames.insert(30, QStringLiteral("exciseWithoutMarking"));
    paymentObjectNames.insert(31, QStringLiteral("exciseWithMarking"));
    paymentObjectNames.insert(32, QStringLiteral("commodityWithoutMarking"));
    paymentObjectNames.insert(33, QStringLiteral("commodityWithMarking"));
}

bool TaskBuilder::isReceiptType(const QString &type)
{
    static const QStringList receipts{"sell", "buy", "sellReturn", "buyReturn", "sellCorrection",
                                      "buyCorrection", "sellReturnCorrection", "buyReturnCorrection"};
    return receipts.contains(type);
}

QJsonObject TaskBuilder::fromITask(const QSharedPointer<Kkt::ITask> &task, int lineLengthPix) const
{
    if (!task)
        return {};
    Kkt::ITask *t = task.data();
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
        return _setDateTime(QDateTime::currentDateTime());
    case Kkt::ITask::Print: {
        const auto *print = static_cast<Kkt::PrintTask *>(t);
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
    return {{"type", type}, {"password", password}, {"operator", operatorOf(name, vatin)}};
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
    return {{"type", "setDateTime"}, {"password", password},
            {"dateTime", dateTime.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"))}};
}

QJsonObject TaskBuilder::beginMarkingCodeValidation(const QByteArray &markCode, Kkt::ITask::EstimatedKmStatus status) const
{
    return {{"type", "beginMarkingCodeValidation"},
            {"password", password},
            {"params", QJsonObject{{"imcType", "auto"},
                                   {"imc", QString::fromLatin1(markCode.toBase64())},
                                   {"itemEstimatedStatus", estimatedStatusNames.value(int(status), QStringLiteral("itemStatusUnchanged"))},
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

bool TaskBuilder::isCorrection(Kkt::PaymentOperation operation) const
{
    return operation >= Kkt::sellCorrection && operation <= Kkt::buyReturnCorrection;
}

int TaskBuilder::estimateStatus(Kkt::PaymentOperation operation, const Kkt::ReceiptItem *) const
{
    switch (operation) {
    case Kkt::sell:
    case Kkt::sellCorrection:
        return 1;
    case Kkt::sellReturn:
    case Kkt::sellReturnCorrection:
        return 3;
    default:
        return 255;
    }
}

QJsonObject TaskBuilder::_sell(const Kkt::BaseSellTask *task, int lineLengthPix) const
{
    Kkt::PaymentOperation operation = Kkt::sell;
    const QString &kind = task->operationType;
    if (kind == Kkt::BaseSellTask::TYPE_FULL)
        operation = task->correction ? Kkt::sellCorrection : Kkt::sell;
    else if (kind == Kkt::BaseSellTask::TYPE_RETURN)
        operation = task->correction ? Kkt::sellReturnCorrection : Kkt::sellReturn;
    else if (kind == Kkt::BaseSellTask::TYPE_BUY)
        operation = task->correction ? Kkt::buyCorrection : Kkt::buy;
    else if (kind == Kkt::BaseSellTask::TYPE_BUY_RETURN)
        operation = task->correction ? Kkt::buyReturnCorrection : Kkt::buyReturn;

    QJsonArray items;
    qint64 total = 0;
    for (const Kkt::IItem *item : task->items) {
        if (!item)
            continue;
        if (item->kind == Kkt::IItem::Receipt) {
            const auto *receiptItem = static_cast<const Kkt::ReceiptItem *>(item);
            items.append(buildItems(receiptItem, operation));
            total += receiptItem->totalAmount;
        } else if (item->kind == Kkt::IItem::Attribute) {
            items.append(buildAttributeItem(static_cast<const Kkt::AttributeItem *>(item)));
        }
    }
    QJsonArray payments;
    for (const Kkt::PaymentItem &payment : task->payments)
        payments.append(QJsonObject{{"type", QString::number(payment.type)}, {"sum", rubles(payment.amount)}});

    QJsonObject request{{"type", operationNames.value(operation)},
                        {"password", password},
                        {"validateMarkingCodes", false},
                        {"taxationType", taxationTypeNames.value(task->taxation)},
                        {"operator", operatorOf(task->operatorName, task->operatorVatin)},
                        {"electronically", !task->print},
                        {"items", items},
                        {"preItems", buildPrimitivies(task->primitivesBefore, lineLengthPix)},
                        {"postItems", buildPrimitivies(task->primitivesAfter, lineLengthPix)},
                        {"payments", payments},
                        {"total", rubles(total)}};
    if (isCorrection(operation)) {
        request.insert(QStringLiteral("correctionType"),
                       task->correctionType.isEmpty() ? QStringLiteral("self") : task->correctionType);
        const QDate baseDate = task->correctionBaseDate == 0
                                   ? QDate::currentDate()
                                   : QDateTime::fromSecsSinceEpoch(task->correctionBaseDate).date();
        request.insert(QStringLiteral("correctionBaseDate"), baseDate.toString(QStringLiteral("yyyy.MM.dd")));
        if (!task->correctionBaseNumber.isEmpty())
            request.insert(QStringLiteral("correctionBaseNumber"), task->correctionBaseNumber);
    }
    const QString contact = !task->clientEmail.isEmpty() ? task->clientEmail : task->clientPhone;
    if (!contact.isEmpty())
        request.insert(QStringLiteral("clientInfo"), QJsonObject{{"emailOrPhone", contact}});
    return request;
}

QJsonObject TaskBuilder::buildItems(const Kkt::ReceiptItem *item, Kkt::PaymentOperation operation) const
{
    const QString unit = measurementUnitNames.value(item->measurementCode, QStringLiteral("otherUnits"));
    int paymentObject = item->paymentObject;
    if (paymentObject == 33 && item->markcode.isEmpty())
        paymentObject = 32;
    QJsonObject position{{"type", "position"},
                         {"name", item->name},
                         {"price", rubles(item->priceAmount)},
                         {"quantity", item->quantity},
                         {"amount", rubles(item->totalAmount)},
                         {"infoDiscountAmount", rubles(item->totalDiscount)},
                         {"piece", item->isBulk},
                         {"tax", QJsonObject{{"type", vatNames.value(item->vat)}}},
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
        QString attribute = QStringLiteral("UUID=%1&Time=%2").arg(item->reqId, item->reqTimestamp);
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
    const QList<Printing::Primitive *> primitives = task.document ? task.document->primitives : QList<Printing::Primitive *>();
    return {{"type", "nonFiscal"},
            {"ignoreNonFiscalPrintErrors", false},
            {"printFooter", false},
            {"items", buildPrimitivies(primitives, task.width)},
            {"password", password}};
}

QJsonArray TaskBuilder::buildPrimitivies(const QList<Printing::Primitive *> &primitives, int) const
{
    QJsonArray items;
    for (const Printing::Primitive *primitive : primitives) {
        if (!primitive)
            continue;
        switch (primitive->type) {
        case Printing::PrimitiveType::Text:
            items.append(TextBlock(*static_cast<const Printing::Text *>(primitive)).wrap(TextBlock::Words).toJSON());
            break;
        case Printing::PrimitiveType::Line:
            items.append(TextLine(false, false).fill('_').toJSON());
            break;
        case Printing::PrimitiveType::Table:
            for (const Printing::Table::Item &row : static_cast<const Printing::Table *>(primitive)->items)
                appendTableItem(items, row, 0);
            break;
        case Printing::PrimitiveType::Image:
            items.append(ImageLine(*static_cast<const Printing::Image *>(primitive)).toJSON());
            break;
        case Printing::PrimitiveType::Barcode:
            items.append(Barcode(*static_cast<const Printing::Barcode *>(primitive)).toJSON());
            break;
        case Printing::PrimitiveType::QrCode:
            items.append(Barcode(*static_cast<const Printing::QrCode *>(primitive)).toJSON());
            break;
        }
    }
    return items;
}

void TaskBuilder::appendTableItem(QJsonArray &items, const Printing::Table::Item &row, int depth) const
{
    const QString indent(2 * depth, QLatin1Char(' '));
    if (!row.left.isEmpty())
        items.append(TextBlock(row.doubleWidth, row.doubleHeight)
                         .insert(indent + row.left)
                         .aligment(Qt::AlignLeft)
                         .wrap(TextBlock::Words)
                         .toJSON());
    if (!row.right.isEmpty())
        items.append(TextBlock(row.doubleWidth, row.doubleHeight)
                         .insert(row.right)
                         .aligment(Qt::AlignRight)
                         .wrap(TextBlock::Words)
                         .toJSON());
    for (const Printing::Table::Item &child : row.children)
        appendTableItem(items, child, depth + 1);
}

} // namespace RRElectro
