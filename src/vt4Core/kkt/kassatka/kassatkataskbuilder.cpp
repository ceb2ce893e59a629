#include "kassatkataskbuilder.h"

#include "kassatka_primitives.h"
#include "kassatkakkt_driver.h"

#include "kktPrintingShared/printabletext.h"

#include "printing/abstractprintabledocument.h"
#include "printing/primitive.h"

#include <QDebug>

#include <cmath>

namespace Kassatka {

namespace {

const QString kPassword = QStringLiteral("Password");

QJsonObject dateObject(const QDate &date)
{
    return {{QStringLiteral("Day"), date.day()}, {QStringLiteral("Month"), date.month()},
            {QStringLiteral("Year"), date.year()}};
}

QJsonObject timeObject(const QTime &time)
{
    return {{QStringLiteral("Hour"), time.hour()}, {QStringLiteral("Minute"), time.minute()},
            {QStringLiteral("Second"), time.second()}};
}

void appendText(QJsonArray &lines, const QString &text, int alignment, bool doubleWidth)
{
    const int width = TextLine(doubleWidth).width();
    for (const QString &part : TextLine::wrap(text, width))
        lines.append(TextLine(doubleWidth).insert(part, alignment).string());
}

void appendRow(QJsonArray &lines, const Printing::Table::Item &item, Printing::Table::Layout layout, int depth)
{
    const int width = TextLine(item.doubleWidth).width();
    const QString indent(qMin(2 * depth, width / 2), QLatin1Char(' '));
    const QString right = KktPrintingShared::printableText(item.right).trimmed();
    QStringList left = TextLine::wrap(item.left, width - int(indent.size()));
    // Inline: the right text ends the row's last line when both fit there.
    const bool sameLine = layout == Printing::Table::Inline && !right.isEmpty()
                          && int(indent.size() + left.last().size() + 1 + right.size()) <= width;
    for (int i = 0; i < left.size(); ++i) {
        TextLine line(item.doubleWidth, item.doubleHeight);
        line.insert(indent + left.at(i), TextLine::Left);
        if (sameLine && i == left.size() - 1)
            line.insert(right, TextLine::Right);
        lines.append(line.string());
    }
    if (!sameLine && !right.isEmpty()) {
        for (const QString &part : TextLine::wrap(right, width))
            lines.append(TextLine(item.doubleWidth, item.doubleHeight).insert(part, TextLine::Right).string());
    }
    for (const Printing::Table::Item &child : item.children)
        appendRow(lines, child, layout, depth + 1);
}

int alignmentOf(Qt::Alignment alignment)
{
    if (alignment == Qt::AlignCenter)
        return TextLine::Center;
    if (alignment & Qt::AlignRight)
        return TextLine::Right;
    return TextLine::Left;
}

qint64 roundHalfAway(double value)
{
    return qint64(std::round(value));
}

} // namespace

TaskBuilder::TaskBuilder()
{
    m_taxIds = {{QStringLiteral("vat20"), 1}, {QStringLiteral("vat10"), 2},  {QStringLiteral("vat0"), 3},
                {QStringLiteral("no"), 4},    {QStringLiteral("vat120"), 5}, {QStringLiteral("vat110"), 6},
                {QStringLiteral("vat5"), 7},  {QStringLiteral("vat7"), 8},   {QStringLiteral("vat105"), 9},
                {QStringLiteral("vat107"), 10}, {QStringLiteral("vat22"), 11}, {QStringLiteral("vat122"), 12}};
    m_taxModes = {{QStringLiteral("osn"), 1}, {QStringLiteral("usn_income"), 2},
                  {QStringLiteral("usn_income_outcome"), 4}, {QStringLiteral("esn"), 16},
                  {QStringLiteral("patent"), 32}};
    m_units = {{796, 0},  {163, 10}, {166, 11}, {168, 12}, {4, 20},   {5, 21},  {6, 22},
               {51, 30},  {53, 31},  {55, 32},  {112, 41}, {111, 40}, {0, 255}};
    m_vatRates = {{QStringLiteral("vat20"), 20.0},
                  {QStringLiteral("vat10"), 10.0},
                  {QStringLiteral("vat120"), 20.0 / 120.0 * 100.0},
                  {QStringLiteral("vat110"), 10.0 / 110.0 * 100.0},
                  {QStringLiteral("vat0"), 0.0},
                  {QStringLiteral("no"), 0.0}};
    m_taxOrder = {QStringLiteral("vat20"), QStringLiteral("vat10"),  QStringLiteral("vat0"),
                  QStringLiteral("no"),    QStringLiteral("vat120"), QStringLiteral("vat110")};
}

TaskBuilder::Request TaskBuilder::fromITask(const QSharedPointer<Kkt::ITask> &task, int lineWidthPix) const
{
    if (!task)
        return {};
    switch (task->type) {
    case Kkt::ITask::OpenShift:
        return _openShift();
    case Kkt::ITask::CloseShift:
        return _closeShift();
    case Kkt::ITask::XReport:
        return _xReport();
    case Kkt::ITask::SyncDateTime:
        return _setDateTime(QDateTime::currentDateTime());
    case Kkt::ITask::OpenCashDraw:
        return _openCashDrawer();
    case Kkt::ITask::Print:
        return _print(*static_cast<const Kkt::PrintTask *>(task.data()));
    case Kkt::ITask::Sell:
        return _sell(*static_cast<const Kkt::BaseSellTask *>(task.data()), lineWidthPix);
    case Kkt::ITask::CheckMarkCode: {
        const auto *check = static_cast<const Kkt::CheckMarkCodeTask *>(task.data());
        return beginMarkingCodeValidation(check->markCode, check->status);
    }
    case Kkt::ITask::ClearMarkCodeResult:
        return declineMarkingCode();
    case Kkt::ITask::Custom:
        return _custom(*static_cast<const Kkt::CustomTask *>(task.data()));
    default:
        return {};
    }
}

TaskBuilder::Request TaskBuilder::_openShift() const
{
    return {QStringLiteral("OpenTurn"), {{kPassword, KassatkaKkt_driver::ShiftPassword}}};
}

TaskBuilder::Request TaskBuilder::_closeShift() const
{
    return {QStringLiteral("CloseTurn"), {{kPassword, KassatkaKkt_driver::ShiftPassword}}};
}

TaskBuilder::Request TaskBuilder::_xReport() const
{
    return {QStringLiteral("StateReport"), {{kPassword, KassatkaKkt_driver::ServicePassword}}};
}

TaskBuilder::Request TaskBuilder::_openCashDrawer() const
{
    return {QStringLiteral("CashDrawer"),
            {{kPassword, KassatkaKkt_driver::ServicePassword}, {QStringLiteral("Pin"), 1}, {QStringLiteral("Duration"), 15}}};
}

TaskBuilder::Request TaskBuilder::beginMarkingCodeValidation(const QByteArray &code,
                                                             Kkt::ITask::EstimatedKmStatus status) const
{
    const int documentType = status == Kkt::ITask::itemPieceReturn ? 2 : 0;
    const QJsonObject mark{{QStringLiteral("Qty"), 1000},
                           {QStringLiteral("Unit"), 0},
                           {QStringLiteral("DocumentType"), documentType},
                           {QStringLiteral("MarkingCode"), QString::fromUtf8(code)}};
    return {QStringLiteral("PrepareMarkingCodes"),
            {{kPassword, KassatkaKkt_driver::ServicePassword},
             {QStringLiteral("CleanMarkingCodesId"), false},
             {QStringLiteral("MarkingCodes"), QJsonArray{mark}}}};
}

TaskBuilder::Request TaskBuilder::declineMarkingCode() const
{
    return {QStringLiteral("ClearMarkingCodes"), {{kPassword, KassatkaKkt_driver::ServicePassword}}};
}

QJsonObject TaskBuilder::buildDate(const QDateTime &dateTime) const
{
    return {{QStringLiteral("Path"), QStringLiteral("/fr/api/v2/PrepareDate")},
            {QStringLiteral("Request"),
             QJsonObject{{kPassword, KassatkaKkt_driver::ServicePassword},
                         {QStringLiteral("Date"), dateObject(dateTime.date())}}}};
}

QJsonObject TaskBuilder::buildTime(const QDateTime &dateTime) const
{
    return {{QStringLiteral("Path"), QStringLiteral("/fr/api/v2/PrepareTime")},
            {QStringLiteral("Request"),
             QJsonObject{{kPassword, KassatkaKkt_driver::ServicePassword},
                         {QStringLiteral("Time"), timeObject(dateTime.time())}}}};
}

QJsonObject TaskBuilder::confirmDateTime(const QDateTime &dateTime) const
{
    return {{QStringLiteral("Path"), QStringLiteral("/fr/api/v2/ConfirmDate")},
            {QStringLiteral("Request"),
             QJsonObject{{kPassword, KassatkaKkt_driver::ServicePassword},
                         {QStringLiteral("Date"), dateObject(dateTime.date())},
                         {QStringLiteral("Time"), timeObject(dateTime.time())}}}};
}

TaskBuilder::Request TaskBuilder::_setDateTime(const QDateTime &dateTime) const
{
    return {QStringLiteral("Batch"),
            {{QStringLiteral("Requests"),
              QJsonArray{buildDate(dateTime), buildTime(dateTime), confirmDateTime(dateTime)}}}};
}

QJsonArray TaskBuilder::buildPrimitivies(const QList<Printing::Primitive *> &primitives, int width,
                                         bool *unprintable) const
{
    Q_UNUSED(width) // the register's own 64 columns
    QJsonArray lines;
    for (const Printing::Primitive *primitive : primitives) {
        if (!primitive)
            continue;
        switch (primitive->type) {
        case Printing::PrimitiveType::Line:
            lines.append(TextLine().fill('_').string());
            break;
        case Printing::PrimitiveType::Text: {
            const auto *text = static_cast<const Printing::Text *>(primitive);
            appendText(lines, text->text, alignmentOf(text->alignment), text->doubleWidth);
            break;
        }
        case Printing::PrimitiveType::Table: {
            const auto *table = static_cast<const Printing::Table *>(primitive);
            for (const Printing::Table::Item &item : table->items)
                appendRow(lines, item, table->layout, 0);
            break;
        }
        default:
            if (unprintable)
                *unprintable = true;
            break;
        }
    }
    return lines;
}

TaskBuilder::Request TaskBuilder::_print(const Kkt::PrintTask &printTask) const
{
    // Pictures, barcodes and QR codes have no Kassatka request: refused, never half printed.
    if (printTask.asJson != 1 || !printTask.document || printTask.document->primitives.isEmpty())
        return {};
    bool unprintable = false;
    const QJsonArray lines = buildPrimitivies(printTask.document->primitives, printTask.width, &unprintable);
    if (unprintable || lines.isEmpty())
        return {};
    return {QStringLiteral("Batch"), {{QStringLiteral("Requests"), lines}}};
}

bool TaskBuilder::registersReceipt(const QString &command, const QJsonObject &body)
{
    if (command.compare(QLatin1String("Complex"), Qt::CaseInsensitive) == 0)
        return true;
    if (command.compare(QLatin1String("Batch"), Qt::CaseInsensitive) != 0)
        return false;
    for (const QJsonValue &element : body.value(QLatin1String("Requests")).toArray()) {
        if (element.toObject().value(QLatin1String("Path")).toString().contains(QLatin1String("complex"),
                                                                                 Qt::CaseInsensitive))
            return true;
    }
    return false;
}

TaskBuilder::Request TaskBuilder::_custom(const Kkt::CustomTask &customTask) const
{
    const QString command = customTask.name;
    QJsonObject body = customTask.body.toObject();
    if (!KassatkaKkt_driver::isValidCommand(command) || registersReceipt(command, body))
        return {};
    body.insert(kPassword, KassatkaKkt_driver::ServicePassword);
    return {command, body};
}

QJsonObject TaskBuilder::buildItem(const Kkt::ReceiptItem &receiptItem, const Kkt::IItem &item, TaxSums &taxes,
                                   bool first, bool last) const
{
    Q_UNUSED(item)
    Q_UNUSED(first)
    Q_UNUSED(last)
    QJsonObject line;
    line.insert(QStringLiteral("Qty"), double(roundHalfAway(receiptItem.quantity * 1000.0)));
    line.insert(QStringLiteral("Price"), receiptItem.priceAmount);
    line.insert(QStringLiteral("TaxId"), m_taxIds.value(receiptItem.vat, 0));
    line.insert(QStringLiteral("Description"), receiptItem.name);
    line.insert(QStringLiteral("LineAttribute"), receiptItem.paymentObject <= 16 ? receiptItem.paymentObject : 1);
    line.insert(QStringLiteral("PayAttribute"), 1);
    line.insert(QStringLiteral("Unit"), m_units.value(receiptItem.measurementCode, 255));
    if (!receiptItem.markcode.isEmpty())
        line.insert(QStringLiteral("MarkingCode"), receiptItem.markcode);

    const int taxIndex = int(m_taxOrder.indexOf(receiptItem.vat));
    if (taxIndex >= 0) {
        const qint64 sum = roundHalfAway(double(receiptItem.priceAmount) * receiptItem.quantity);
        taxes[taxIndex] += roundHalfAway(double(sum) * m_vatRates.value(receiptItem.vat) / 100.0);
    }

    if (receiptItem.isHoReCa) {
        line.insert(QStringLiteral("IndustryProps"),
                    QJsonArray{QJsonObject{{QStringLiteral("Id"), QStringLiteral("048")},
                                           {QStringLiteral("Number"), QStringLiteral("1944")},
                                           {QStringLiteral("Value"), QStringLiteral("mode=horeca")},
                                           {QStringLiteral("Date"), dateObject(QDate(2022, 12, 29))}}});
    } else if (!receiptItem.markcode.isEmpty()) {
        QString value = QStringLiteral("UUID=%1&Time=%2").arg(receiptItem.reqId, receiptItem.reqTimestamp);
        if (!receiptItem.clInst.isEmpty() || !receiptItem.clVersion.isEmpty())
            value = QStringLiteral("%1&Inst=%2&Ver=%3").arg(value, receiptItem.clInst, receiptItem.clVersion);
        line.insert(QStringLiteral("IndustryProps"),
                    QJsonArray{QJsonObject{{QStringLiteral("Id"), QStringLiteral("030")},
                                           {QStringLiteral("Number"), QStringLiteral("1944")},
                                           {QStringLiteral("Value"), value},
                                           {QStringLiteral("Date"), dateObject(QDate(2023, 11, 21))}}});
    }
    return line;
}

TaskBuilder::Request TaskBuilder::_sell(const Kkt::BaseSellTask &sellTask, int lineWidthPix) const
{
    using Kkt::BaseSellTask;
    static const QHash<QString, int> documentTypes{{BaseSellTask::TYPE_FULL, 0},
                                                   {BaseSellTask::TYPE_BUY, 1},
                                                   {BaseSellTask::TYPE_RETURN, 2},
                                                   {BaseSellTask::TYPE_BUY_RETURN, 3}};
    const bool knownType = documentTypes.contains(sellTask.operationType);
    const bool correction = knownType && sellTask.correction;
    const int documentType = documentTypes.value(sellTask.operationType, 0) + (correction ? 4 : 0);

    // Payments first: a kind the API has no key for would leave the receipt short.
    static const QStringList paymentKeys{QStringLiteral("Cash"), QStringLiteral("NonCash"),
                                         QStringLiteral("AdvancePayment"), QStringLiteral("Credit")};
    QList<qint64> paid(paymentKeys.size(), 0);
    QList<bool> present(paymentKeys.size(), false);
    for (const Kkt::PaymentItem &payment : sellTask.payments) {
        if (payment.type < 0 || payment.type >= paymentKeys.size()) {
            if (payment.amount != 0)
                return {};
            continue;
        }
        paid[payment.type] += payment.amount;
        present[payment.type] = true;
    }

    QString attribute;
    QList<const Kkt::ReceiptItem *> receiptItems;
    for (const Kkt::IItem *item : sellTask.items) {
        if (!item)
            continue;
        if (item->kind == Kkt::IItem::Receipt)
            receiptItems << static_cast<const Kkt::ReceiptItem *>(item);
        else if (item->kind == Kkt::IItem::Attribute && attribute.isEmpty())
            attribute = static_cast<const Kkt::AttributeItem *>(item)->value;
    }

    TaxSums taxes(m_taxOrder.size(), 0);
    QJsonArray lines;
    for (int i = 0; i < receiptItems.size(); ++i) {
        const bool first = i == 0;
        const bool last = i == receiptItems.size() - 1;
        QJsonObject line = buildItem(*receiptItems.at(i), *receiptItems.at(i), taxes, first, last);
        bool skipped = false;
        if (first) {
            line.insert(QStringLiteral("PreText"),
                        buildPrimitivies(sellTask.primitivesBefore, lineWidthPix, &skipped));
            if (!attribute.isEmpty())
                line.insert(QStringLiteral("AdditionalRequisite"), attribute);
        }
        if (last)
            line.insert(QStringLiteral("PostText"),
                        buildPrimitivies(sellTask.primitivesAfter, lineWidthPix, &skipped));
        if (skipped)
            qInfo().noquote() << QStringLiteral("[KKT][KASSATKA] op=receipt picture, barcode or QR code left off the receipt text");
        lines.append(line);
    }

    QJsonObject body;
    body.insert(QStringLiteral("Lines"), lines);
    body.insert(kPassword, KassatkaKkt_driver::ShiftPassword);
    body.insert(QStringLiteral("DocumentType"), documentType);
    for (int kind = 0; kind < paymentKeys.size(); ++kind) {
        if (!present.at(kind))
            continue;
        if (kind == 1)
            body.insert(paymentKeys.at(kind), QJsonArray{double(paid.at(kind))});
        else
            body.insert(paymentKeys.at(kind), double(paid.at(kind)));
    }
    body.insert(QStringLiteral("TaxMode"), m_taxModes.value(sellTask.taxation, 0));
    body.insert(QStringLiteral("Person"), sellTask.operatorName);
    body.insert(QStringLiteral("PersonINN"), sellTask.operatorVatin);
    if (correction) {
        const QString kind = sellTask.correctionType;
        body.insert(QStringLiteral("Correction"), true);
        body.insert(QStringLiteral("CorrectionType"), kind.isEmpty() || kind == QLatin1String("self") ? 0 : 1);
        QJsonArray tax;
        for (qint64 sum : taxes)
            tax.append(double(sum));
        body.insert(QStringLiteral("Tax"), tax);
        const QDate today = QDate::currentDate();
        const QDate baseDate = sellTask.correctionBaseDate > 0
                                   ? QDateTime::fromSecsSinceEpoch(sellTask.correctionBaseDate).date()
                                   : today;
        const QString number = sellTask.correctionBaseNumber.isEmpty() ? today.toString(QStringLiteral("yyyy.MM.dd"))
                                                                       : sellTask.correctionBaseNumber;
        body.insert(QStringLiteral("Reason"), QJsonObject{{QStringLiteral("Name"), number},
                                                          {QStringLiteral("Number"), number},
                                                          {QStringLiteral("Date"), dateObject(baseDate)}});
    }
    if (sellTask.print)
        body.insert(QStringLiteral("FullResponse"), true);
    if (!sellTask.clientPhone.isEmpty())
        body.insert(QStringLiteral("PhoneOrEmail"), sellTask.clientPhone);
    else if (!sellTask.clientEmail.isEmpty())
        body.insert(QStringLiteral("PhoneOrEmail"), sellTask.clientEmail);
    return {QStringLiteral("Complex"), body};
}

} // namespace Kassatka
