#include "atoltaskbuilder.h"

#include "kkt/atol/atol_primitives.h"

#include "kktPrintingShared/money.h"
#include "printing/abstractprintabledocument.h"

#include <cmath>

namespace Atol {

namespace {

const QString kType = QStringLiteral("type");

// The receipt's operation from its kind text and correction flag; an unknown kind is a sale,
// correction flag or not.
Kkt::PaymentOperation operationOf(const Kkt::BaseSellTask &task)
{
    struct Row {
        const QString &kind;
        Kkt::PaymentOperation plain;
        Kkt::PaymentOperation corrected;
    };
    const Row rows[] = {
        {Kkt::BaseSellTask::TYPE_FULL, Kkt::sell, Kkt::sellCorrection},
        {Kkt::BaseSellTask::TYPE_RETURN, Kkt::sellReturn, Kkt::sellReturnCorrection},
        {Kkt::BaseSellTask::TYPE_BUY, Kkt::buy, Kkt::buyCorrection},
        {Kkt::BaseSellTask::TYPE_BUY_RETURN, Kkt::buyReturn, Kkt::buyReturnCorrection},
    };
    for (const Row &row : rows) {
        if (task.operationType == row.kind)
            return task.correction ? row.corrected : row.plain;
    }
    return Kkt::sell;
}

} // namespace

TaskBuilder::TaskBuilder()
{
    for (const char *vat : {"vat0", "vat5", "vat7", "vat10", "vat20", "vat22", "vat105", "vat107", "vat110",
                            "vat120", "vat122"})
        m_vatNames.insert(QString::fromLatin1(vat), QString::fromLatin1(vat));
    m_vatNames.insert(QStringLiteral("no"), QStringLiteral("none"));

    m_taxationNames = {
        {QStringLiteral("osn"), QStringLiteral("osn")},
        {QStringLiteral("usn_income"), QStringLiteral("usnIncome")},
        {QStringLiteral("usn_income_outcome"), QStringLiteral("usnIncomeOutcome")},
        {QStringLiteral("esn"), QStringLiteral("esn")},
        {QStringLiteral("patent"), QStringLiteral("patent")},
    };

    m_measurementNames = {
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

    m_estimatedStatusNames = {
        {Kkt::ITask::itemPieceSold, QStringLiteral("itemPieceSold")},
        {Kkt::ITask::itemDryForSale, QStringLiteral("itemDryForSale")},
        {Kkt::ITask::itemPieceReturn, QStringLiteral("itemPieceReturn")},
        {Kkt::ITask::itemDryReturn, QStringLiteral("itemDryReturn")},
        {Kkt::ITask::itemPieceForSale, QStringLiteral("itemPieceForSale")},
        {Kkt::ITask::itemDrySold, QStringLiteral("itemDrySold")},
        {Kkt::ITask::itemStatusUnchanged, QStringLiteral("itemStatusUnchanged")},
    };

    m_operationNames = {
        {Kkt::sell, QStringLiteral("sell")},
        {Kkt::buy, QStringLiteral("buy")},
        {Kkt::sellReturn, QStringLiteral("sellReturn")},
        {Kkt::buyReturn, QStringLiteral("buyReturn")},
        {Kkt::sellCorrection, QStringLiteral("sellCorrection")},
        {Kkt::buyCorrection, QStringLiteral("buyCorrection")},
        {Kkt::sellReturnCorrection, QStringLiteral("sellReturnCorrection")},
        {Kkt::buyReturnCorrection, QStringLiteral("buyReturnCorrection")},
    };
}

TaskBuilder::~TaskBuilder() = default;

QJsonObject TaskBuilder::fromITask(const QSharedPointer<Kkt::ITask> &task, int lineWidth) const
{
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
    case Kkt::ITask::SyncDateTime:
        return _setDateTime(QDateTime::currentDateTime());
    case Kkt::ITask::OpenCashDraw:
        return _openCashDrawer();
    case Kkt::ITask::Print:
        if (const auto *print = dynamic_cast<const Kkt::PrintTask *>(&t))
            return _print(*print);
        return {};
    case Kkt::ITask::Sell:
        if (const auto *sale = dynamic_cast<const Kkt::BaseSellTask *>(&t))
            return _sell(sale, lineWidth);
        return {};
    case Kkt::ITask::CheckMarkCode:
        if (const auto *check = dynamic_cast<const Kkt::CheckMarkCodeTask *>(&t))
            return beginMarkingCodeValidation(check->markCode, check->status);
        return {};
    case Kkt::ITask::ClearMarkCodeResult:
        return _clearMarkingCodeValidationResult();
    case Kkt::ITask::CancelMarkCodeValidation:
        return _cancelMarkingCodeValidation();
    case Kkt::ITask::Custom:
        if (const auto *custom = dynamic_cast<const Kkt::CustomTask *>(&t))
            return custom->body.toObject();
        return {};
    default:
        return {};
    }
}

QJsonObject TaskBuilder::withOperator(const char *type, const QString &operatorName, const QString &operatorVatin)
{
    return {
        {kType, QString::fromLatin1(type)},
        {QStringLiteral("operator"),
         QJsonObject{{QStringLiteral("name"), operatorName}, {QStringLiteral("vatin"), operatorVatin}}},
    };
}

QJsonObject TaskBuilder::typeOnly(const char *type)
{
    return {{kType, QString::fromLatin1(type)}};
}

QJsonObject TaskBuilder::_openShift(const QString &operatorName, const QString &operatorVatin) const
{
    return withOperator("openShift", operatorName, operatorVatin);
}

QJsonObject TaskBuilder::_closeShift(const QString &operatorName, const QString &operatorVatin) const
{
    return withOperator("closeShift", operatorName, operatorVatin);
}

QJsonObject TaskBuilder::_xReport(const QString &operatorName, const QString &operatorVatin) const
{
    return withOperator("reportX", operatorName, operatorVatin);
}

QJsonObject TaskBuilder::_cashIn(int amount, const QString &operatorName, const QString &operatorVatin) const
{
    QJsonObject json = withOperator("cashIn", operatorName, operatorVatin);
    json.insert(QStringLiteral("cashSum"), Money::toDecimal(amount));
    return json;
}

QJsonObject TaskBuilder::_cashOut(int amount, const QString &operatorName, const QString &operatorVatin) const
{
    QJsonObject json = withOperator("cashOut", operatorName, operatorVatin);
    json.insert(QStringLiteral("cashSum"), Money::toDecimal(amount));
    return json;
}

QJsonObject TaskBuilder::_openCashDrawer() const
{
    return typeOnly("openCashDrawer");
}

QJsonObject TaskBuilder::_setDateTime(const QDateTime &time) const
{
    return {{kType, QStringLiteral("setDateTime")},
            {QStringLiteral("dateTime"), time.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"))}};
}

QJsonObject TaskBuilder::beginMarkingCodeValidation(const QByteArray &markCode,
                                                    Kkt::ITask::EstimatedKmStatus status) const
{
    const QJsonObject params{
        {QStringLiteral("imcType"), QStringLiteral("auto")},
        {QStringLiteral("imc"), QString::fromUtf8(markCode)},
        {QStringLiteral("itemEstimatedStatus"),
         m_estimatedStatusNames.value(status, QStringLiteral("itemStatusUnchanged"))},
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

QJsonArray TaskBuilder::buildPrimitivies(const QList<Printing::Primitive *> &elements, int lineWidth) const
{
    Q_UNUSED(lineWidth)
    QJsonArray out;
    for (const Printing::Primitive *element : elements) {
        if (!element)
            continue;
        switch (element->type) {
        case Printing::PrimitiveType::Text:
            out.append(
                TextBlock(static_cast<const Printing::Text &>(*element)).wrap(TextBlock::Words).toJSON());
            break;
        case Printing::PrimitiveType::Line:
            out.append(TextLine(false, false).fill('_').toJSON());
            break;
        case Printing::PrimitiveType::Table:
            for (const Printing::Table::Item &item : static_cast<const Printing::Table &>(*element).items)
                appendTableItem(out, item, 0);
            break;
        case Printing::PrimitiveType::Image:
            out.append(ImageLine(static_cast<const Printing::Image &>(*element)).toJSON());
            break;
        case Printing::PrimitiveType::Barcode:
            out.append(Barcode(static_cast<const Printing::Barcode &>(*element)).toJSON());
            break;
        case Printing::PrimitiveType::QrCode:
            out.append(Barcode(static_cast<const Printing::QrCode &>(*element)).toJSON());
            break;
        default:
            break;
        }
    }
    return out;
}

void TaskBuilder::appendTableItem(QJsonArray &out, const Printing::Table::Item &item, int depth) const
{
    if (!item.left.isEmpty()) {
        out.append(TextBlock(item.doubleWidth, item.doubleHeight)
                       .insert(QString(2 * depth, QChar(u' ')) + item.left)
                       .aligment(Qt::AlignLeft)
                       .wrap(TextBlock::Words)
                       .toJSON());
    }
    if (!item.right.isEmpty()) {
        out.append(TextBlock(item.doubleWidth, item.doubleHeight)
                       .insert(item.right)
                       .aligment(Qt::AlignRight)
                       .wrap(TextBlock::Words)
                       .toJSON());
    }
    for (const Printing::Table::Item &child : item.children)
        appendTableItem(out, child, depth + 1);
}

QJsonObject TaskBuilder::_sell(const Kkt::BaseSellTask *task, int lineWidth) const
{
    if (!task)
        return {};
    const Kkt::PaymentOperation operation = operationOf(*task);

    QJsonArray items;
    double total = 0.0;
    for (const Kkt::IItem *item : task->items) {
        if (!item)
            continue;
        if (item->kind == Kkt::IItem::Receipt) {
            const auto *line = static_cast<const Kkt::ReceiptItem *>(item);
            items.append(buildItems(line, operation));
            total += line->totalAmount;
        } else if (item->kind == Kkt::IItem::Attribute) {
            items.append(buildAttributeItem(static_cast<const Kkt::AttributeItem *>(item)));
        }
    }

    QJsonArray payments;
    for (const Kkt::PaymentItem &payment : task->payments) {
        payments.append(QJsonObject{{kType, QString::number(payment.type)},
                                    {QStringLiteral("sum"), Money::toDecimal(payment.amount)}});
    }

    QJsonObject json{
        {kType, m_operationNames.value(operation)},
        {QStringLiteral("validateMarkingCodes"), false},
        {QStringLiteral("taxationType"), m_taxationNames.value(task->taxation)},
        {QStringLiteral("operator"),
         QJsonObject{{QStringLiteral("name"), task->operatorName}, {QStringLiteral("vatin"), task->operatorVatin}}},
        {QStringLiteral("electronically"), !task->print},
        {QStringLiteral("items"), items},
        {QStringLiteral("preItems"), buildPrimitivies(task->primitivesBefore, lineWidth)},
        {QStringLiteral("postItems"), buildPrimitivies(task->primitivesAfter, lineWidth)},
        {QStringLiteral("payments"), payments},
        {QStringLiteral("total"), Money::toDecimal(int(std::llround(total)))},
    };

    if (isCorrection(operation)) {
        json.insert(QStringLiteral("correctionType"),
                    task->correctionType.isEmpty() ? QStringLiteral("self") : task->correctionType);
        const QDate baseDate = task->correctionBaseDate == 0
                                   ? QDate::currentDate()
                                   : QDateTime::fromSecsSinceEpoch(task->correctionBaseDate).toLocalTime().date();
        json.insert(QStringLiteral("correctionBaseDate"), baseDate.toString(QStringLiteral("yyyy.MM.dd")));
        if (!task->correctionBaseNumber.isEmpty())
            json.insert(QStringLiteral("correctionBaseNumber"), task->correctionBaseNumber);
    }

    // The e-mail goes first; the phone only when there is no e-mail.
    const QString contact = !task->clientEmail.isEmpty() ? task->clientEmail : task->clientPhone;
    if (!contact.isEmpty())
        json.insert(QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("emailOrPhone"), contact}});
    return json;
}

QJsonObject TaskBuilder::buildItems(const Kkt::ReceiptItem *item, Kkt::PaymentOperation operation) const
{
    const QString unit = m_measurementNames.value(item->measurementCode, QStringLiteral("otherUnits"));
    // Object 33 (marked goods) without a code is sent as 32, unmarked goods.
    const int paymentObject = item->paymentObject == 33 && !item->isMarked() ? 32 : item->paymentObject;

    QJsonObject json{
        {kType, QStringLiteral("position")},
        {QStringLiteral("name"), item->name},
        {QStringLiteral("price"), Money::toDecimal(item->priceAmount)},
        {QStringLiteral("quantity"), item->quantity},
        {QStringLiteral("amount"), Money::toDecimal(item->totalAmount)},
        {QStringLiteral("infoDiscountAmount"), Money::toDecimal(item->totalDiscount)},
        {QStringLiteral("piece"), item->isBulk},
        {QStringLiteral("tax"), QJsonObject{{kType, m_vatNames.value(item->vat)}}},
        {QStringLiteral("measurementUnit"), unit},
        {QStringLiteral("paymentMethod"), QStringLiteral("fullPayment")},
        {QStringLiteral("paymentObject"), QString::number(paymentObject)},
    };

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

int TaskBuilder::estimateStatus(Kkt::PaymentOperation operation, const Kkt::ReceiptItem *item) const
{
    Q_UNUSED(item)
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

bool TaskBuilder::isCorrection(Kkt::PaymentOperation operation) const
{
    return operation >= Kkt::sellCorrection && operation <= Kkt::buyReturnCorrection;
}

} // namespace Atol
