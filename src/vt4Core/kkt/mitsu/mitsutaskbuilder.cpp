/*
 * Translates register tasks into queues of XML commands. build() chooses the commands by task type
 * and returns them with the positions of the opening command and of the fiscal point, or with an
 * error code and text when the task cannot be expressed. Element assembles and escapes the markup,
 * TaskBuilderHelper writes single commands, and the print form classes write document content. The
 * code tables are filled once in the constructor and only read afterwards, so building leaves the
 * builder unchanged. The order inside a queue matters, because the positions are indexes into it.
 */
#include "mitsutaskbuilder.h"

#include "kkt/kktexception.h"
#include "kkt/mitsu/mitsuprintforms.h"
#include "kktPrintingShared/printabletext.h"
#include "printing/abstractprintabledocument.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace Mitsu {

namespace {

// One element written with double quotes (the link turns them into apostrophes).
class Element
{
public:
    explicit Element(const QString &name) : m_name(name) {}

    // Only the value is escaped; the key is written as given. Attributes keep the order of the
    // calls.
    Element &attr(const QString &key, const QString &value)
    {
        m_attrs += QStringLiteral(" %1=\"%2\"").arg(key, xmlEscape(value));
        return *this;
    }
    Element &text(const QString &child, const QString &value)
    {
        // Passing both arguments in one call substitutes them together, so a placeholder-like
        // sequence inside a value stays as text.
        m_inner += QStringLiteral("<%1>%2</%1>").arg(child, xmlEscape(value));
        return *this;
    }
    Element &child(const Element &element)
    {
        // The child is copied as finished markup, so it must be complete by now; later changes to
        // it do not show up here.
        m_inner += element.toString();
        return *this;
    }
    QString toString() const
    {
        // An element with no children closes itself. A child added with empty text still counts as
        // content.
        if (m_inner.isEmpty())
            return QStringLiteral("<%1%2/>").arg(m_name, m_attrs);
        return QStringLiteral("<%1%2>%3</%1>").arg(m_name, m_attrs, m_inner);
    }
    QByteArray bytes() const { return toString().toUtf8(); }

private:
    QString m_name;
    QString m_attrs;
    QString m_inner;
};

QQueue<QByteArray> commandsOf(std::initializer_list<QByteArray> list)
{
    QQueue<QByteArray> commands;
    for (const QByteArray &command : list)
        commands.append(command);
    return commands;
}

QString unsupportedText()
{
    return QCoreApplication::translate("QObject", "Операция не поддерживается");
}

// A Build that carries an error and no commands, so nothing of a refused task is left to send.
TaskBuilder::Build refused(const QString &text)
{
    TaskBuilder::Build build;
    build.errorCode = KktException::KktUnsupported;
    build.error = text;
    return build;
}

// Turns numeric and named entities back into characters, so that a value can be compared as plain
// text. Both &#80; and &#x50; become P.
QString decodeEntities(QString text)
{
    static const QRegularExpression numeric(QStringLiteral("&#(x?)([0-9a-fA-F]+);"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype pos = 0;
    for (auto it = numeric.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        out += text.mid(pos, match.capturedStart() - pos);
        bool ok = false;
        const uint code = match.captured(2).toUInt(&ok, match.captured(1).isEmpty() ? 10 : 16);
        // A number that does not parse or lies beyond the Unicode range leaves nothing in the
        // output, since the position moves past it either way.
        if (ok && code < 0x110000)
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        pos = match.capturedEnd();
    }
    out += text.mid(pos);
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"), Qt::CaseInsensitive);
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"), Qt::CaseInsensitive);
    out.replace(QStringLiteral("&apos;"), QStringLiteral("'"), Qt::CaseInsensitive);
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""), Qt::CaseInsensitive);
    // The ampersand comes last among the named entities: &amp;lt; must end as &lt; and not be
    // decoded once more into a bracket.
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"), Qt::CaseInsensitive);
    return out;
}

} // namespace

QByteArray TaskBuilderHelper::setCashier(const QString &name, const QString &inn)
{
    return Element(QStringLiteral("SET")).attr(QStringLiteral("CASHIER"), name).attr(QStringLiteral("INN"), inn).bytes();
}

QByteArray TaskBuilderHelper::statusShift(const QString &operation)
{
    return Element(QStringLiteral("Do")).attr(QStringLiteral("SHIFT"), operation).bytes();
}

// The direction is carried by the sign put in front, so the amount itself is expected to be
// non-negative: 500 becomes +500 for a deposit and -500 for a withdrawal.
QByteArray TaskBuilderHelper::addCash(int amount, bool deposit)
{
    return Element(QStringLiteral("Add"))
        .attr(QStringLiteral("CASH"), QStringLiteral("%1%2").arg(deposit ? QStringLiteral("+") : QStringLiteral("-")).arg(amount))
        .bytes();
}

// PA takes the cash sum and PB the cashless one; both are written even when zero.
QByteArray TaskBuilderHelper::checkPay(int cash, int cashless)
{
    return Element(QStringLiteral("DO"))
        .attr(QStringLiteral("CHECK"), QStringLiteral("PAY"))
        .attr(QStringLiteral("PA"), QString::number(cash))
        .attr(QStringLiteral("PB"), QString::number(cashless))
        .bytes();
}

QByteArray TaskBuilderHelper::markGet(const QByteArray &code)
{
    return Element(QStringLiteral("DO"))
        .attr(QStringLiteral("MARK"), QStringLiteral("GET"))
        .attr(QStringLiteral("ITEM"), QStringLiteral("1"))
        .text(QStringLiteral("KM"), hex(code))
        .bytes();
}

// The code does not travel in this command. beginMarkingCodeValidation() queues it after markTry()
// and markGet(), which do carry it.
QByteArray TaskBuilderHelper::markReq(const QByteArray &code, int status)
{
    Q_UNUSED(code)
    return Element(QStringLiteral("DO"))
        .attr(QStringLiteral("MARK"), QStringLiteral("REQ"))
        .attr(QStringLiteral("ITEM"), QStringLiteral("1"))
        .attr(QStringLiteral("ST"), QString::number(status))
        .bytes();
}

QByteArray TaskBuilderHelper::markTry(const QByteArray &code)
{
    return Element(QStringLiteral("DO")).attr(QStringLiteral("MARK"), QStringLiteral("TRY")).text(QStringLiteral("KM"), hex(code)).bytes();
}

QByteArray TaskBuilderHelper::markSet(const QByteArray &code, int status)
{
    return Element(QStringLiteral("DO"))
        .attr(QStringLiteral("MARK"), QStringLiteral("SET"))
        .attr(QStringLiteral("ST"), QString::number(status))
        .text(QStringLiteral("KM"), hex(code))
        .bytes();
}

// Rounds to six decimals and strips what is not needed: 1.5 gives 1.5 and 2.0 gives 2. Stripping
// stops at the decimal point, so 100 keeps its zeros.
QString TaskBuilderHelper::quantity(double value)
{
    QString text = QString::number(value, 'f', 6);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A tiny negative value such as -0.0000001 rounds to minus zero, which is written as a plain
    // 0.
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

TaskBuilder::TaskBuilder()
{
    // Tax names used by receipt lines, mapped to the register's codes. A name missing from the
    // table looks up as an empty string, so a new rate needs an entry here.
    vatCodes = {{QStringLiteral("no"), QStringLiteral("6")},     {QStringLiteral("vat0"), QStringLiteral("5")},
                {QStringLiteral("vat5"), QStringLiteral("7")},   {QStringLiteral("vat7"), QStringLiteral("8")},
                {QStringLiteral("vat10"), QStringLiteral("2")},  {QStringLiteral("vat20"), QStringLiteral("1")},
                {QStringLiteral("vat22"), QStringLiteral("11")}, {QStringLiteral("vat105"), QStringLiteral("9")},
                {QStringLiteral("vat107"), QStringLiteral("10")}, {QStringLiteral("vat110"), QStringLiteral("4")},
                {QStringLiteral("vat120"), QStringLiteral("3")}, {QStringLiteral("vat122"), QStringLiteral("12")}};
    taxationCodes = {{QStringLiteral("osn"), QStringLiteral("0")},
                     {QStringLiteral("usn_income"), QStringLiteral("1")},
                     {QStringLiteral("usn_income_outcome"), QStringLiteral("2")},
                     {QStringLiteral("esn"), QStringLiteral("4")},
                     {QStringLiteral("patent"), QStringLiteral("5")}};
    // Measurement codes of receipt lines on the left, the register's unit codes on the right.
    unitCodes = {{796, QStringLiteral("0")},  {163, QStringLiteral("10")}, {166, QStringLiteral("11")},
                 {168, QStringLiteral("12")}, {4, QStringLiteral("20")},   {5, QStringLiteral("21")},
                 {6, QStringLiteral("22")},   {51, QStringLiteral("30")},  {53, QStringLiteral("31")},
                 {55, QStringLiteral("32")},  {112, QStringLiteral("41")}, {111, QStringLiteral("40")},
                 {0, QStringLiteral("255")}};
    // estimateStatus() returns some of these same numbers directly, so the two have to change
    // together.
    kmStatusCodes = {{Kkt::ITask::itemPieceSold, 1},    {Kkt::ITask::itemDryForSale, 2}, {Kkt::ITask::itemPieceReturn, 3},
                     {Kkt::ITask::itemDryReturn, 4},    {Kkt::ITask::itemPieceForSale, 5}, {Kkt::ITask::itemDrySold, 6},
                     {Kkt::ITask::itemStatusUnchanged, 255}};
    // A correction shares its number with the plain operation; the CHECK attribute, CORR or OPEN,
    // tells them apart.
    operationCodes = {{Kkt::sell, QStringLiteral("1")},           {Kkt::buy, QStringLiteral("3")},
                      {Kkt::sellReturn, QStringLiteral("2")},     {Kkt::buyReturn, QStringLiteral("4")},
                      {Kkt::sellCorrection, QStringLiteral("1")}, {Kkt::buyCorrection, QStringLiteral("3")},
                      {Kkt::sellReturnCorrection, QStringLiteral("2")}, {Kkt::buyReturnCorrection, QStringLiteral("4")}};
}

// Returns the commands alone. The positions and the error text are dropped, so a refused task
// shows only as an empty queue.
QQueue<QByteArray> TaskBuilder::fromITask(const QSharedPointer<Kkt::ITask> &task, int lineLengthPix) const
{
    Q_UNUSED(lineLengthPix)
    return build(task).commands;
}

// The task's type decides which class it is cast to, without a runtime check, so the type and the
// actual class must agree.
TaskBuilder::Build TaskBuilder::build(const QSharedPointer<Kkt::ITask> &task) const
{
    Build result;
    if (!task)
        return refused(unsupportedText());
    switch (task->type) {
    case Kkt::ITask::OpenShift:
        result.commands = _openShift(task->operatorName, task->operatorVatin);
        // The index of the shift command: the cashier is 0, the shift 1 and printing 2. Inserting
        // a command before it in _openShift() or _closeShift() means moving this number.
        result.fiscalPoint = 1;
        break;
    case Kkt::ITask::CloseShift:
        result.commands = _closeShift(task->operatorName, task->operatorVatin);
        result.fiscalPoint = 1;
        break;
    case Kkt::ITask::CashIn:
        result.commands = _cashIn(static_cast<const Kkt::CashInTask *>(task.data())->amount);
        // The text document opens at 0, the cash command is 1, and the closing command at 2 is the
        // fiscal point.
        result.openIndex = 0;
        result.fiscalPoint = 2;
        break;
    case Kkt::ITask::CashOut:
        result.commands = _cashOut(static_cast<const Kkt::CashOutTask *>(task.data())->amount);
        result.openIndex = 0;
        result.fiscalPoint = 2;
        break;
    case Kkt::ITask::XReport:
        result.commands = _xReport();
        result.fiscalPoint = 0;
        break;
    case Kkt::ITask::SyncDateTime:
        // The clock is read when the task is built, so time spent waiting before sending is not
        // accounted for.
        result.commands = _setDateTime(QDateTime::currentDateTime());
        break;
    case Kkt::ITask::OpenCashDraw:
        result.commands = _openCashDrawer();
        break;
    case Kkt::ITask::Print:
        result = _print(*static_cast<const Kkt::PrintTask *>(task.data()));
        break;
    case Kkt::ITask::Sell:
        result = _sell(static_cast<const Kkt::BaseSellTask *>(task.data()));
        break;
    case Kkt::ITask::CheckMarkCode: {
        const auto *check = static_cast<const Kkt::CheckMarkCodeTask *>(task.data());
        // Without saving: the queue ends at the request, and the result is kept or dropped by a
        // separate command.
        result.commands = beginMarkingCodeValidation(check->markCode, check->status, false);
        break;
    }
    case Kkt::ITask::ClearMarkCodeResult:
        result.commands = _clearMarkingCodeValidationResult();
        break;
    case Kkt::ITask::CancelMarkCodeValidation:
        result.commands = _cancelMarkingCodeValidation();
        break;
    case Kkt::ITask::Custom: {
        const QJsonValue body = static_cast<const Kkt::CustomTask *>(task.data())->body;
        // A single object is treated as a list of one. Any other kind of body leaves the list
        // empty and ends in the refusal below.
        QJsonArray elements;
        if (body.isObject())
            elements.append(body);
        else if (body.isArray())
            elements = body.toArray();
        for (const QJsonValue &element : std::as_const(elements)) {
            // An element that is not an object, or has no xml text, yields an empty command and is
            // skipped.
            const QByteArray command = element.toObject().value(QLatin1String("xml")).toString().toUtf8();
            if (command.trimmed().isEmpty())
                continue;
            // A raw task never registers a receipt behind the sale pipeline's back.
            if (!isSafeRawCommand(command))
                return refused(unsupportedText());
            result.commands.append(command);
        }
        break;
    }
    // Types without a case leave the queue empty and are refused below.
    default:
        break;
    }
    // A refusal from _sell() or _print() keeps its own text; the general one is for tasks that
    // produced nothing.
    if (result.errorCode == 0 && result.commands.isEmpty())
        return refused(unsupportedText());
    return result;
}

QQueue<QByteArray> TaskBuilder::_openShift(const QString &cashier, const QString &inn) const
{
    return commandsOf({TaskBuilderHelper::setCashier(cashier, inn), TaskBuilderHelper::statusShift(QStringLiteral("OPEN")), printCommand});
}

QQueue<QByteArray> TaskBuilder::_closeShift(const QString &cashier, const QString &inn) const
{
    return commandsOf({TaskBuilderHelper::setCashier(cashier, inn), TaskBuilderHelper::statusShift(QStringLiteral("CLOSE")), printCommand});
}

QQueue<QByteArray> TaskBuilder::_xReport() const
{
    return commandsOf({QByteArrayLiteral("<MAKE REPORT='X'/>"), printCommand});
}

// Cash movements are wrapped in a text document: open, move the cash, close, print. build() relies
// on these positions.
QQueue<QByteArray> TaskBuilder::_cashIn(int amount) const
{
    return commandsOf({textOpen, TaskBuilderHelper::addCash(amount, true), textClose, printCommand});
}

QQueue<QByteArray> TaskBuilder::_cashOut(int amount) const
{
    return commandsOf({textOpen, TaskBuilderHelper::addCash(amount, false), textClose, printCommand});
}

QQueue<QByteArray> TaskBuilder::_setDateTime(const QDateTime &when) const
{
    return commandsOf({Element(QStringLiteral("SET"))
                .attr(QStringLiteral("DATE"), when.toString(QStringLiteral("yyyy-MM-dd")))
                .attr(QStringLiteral("Time"), when.toString(QStringLiteral("HH:mm:ss")))
                .bytes()});
}

QQueue<QByteArray> TaskBuilder::_openCashDrawer() const
{
    return commandsOf({QByteArrayLiteral("<DEVICE JOB='4'/>")});
}

// The status a marked item is expected to have after the operation: 1 for a piece sold, 3 for a
// piece returned, and 255, unchanged, for the rest. The numbers agree with kmStatusCodes.
int TaskBuilder::estimateStatus(Kkt::PaymentOperation operation) const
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

// Builds a whole receipt. A plain sale of one unmarked item without a client contact gives cashier
// 0, open 1, begin 2, item 3, separator 4, total 5, payment 6, end 7, close 8 and print 9, with
// the fiscal point at 8. A correction has no begin, end or close, so the same item puts printing,
// and the fiscal point, at 6.
TaskBuilder::Build TaskBuilder::_sell(const Kkt::BaseSellTask *task) const
{
    // Payments of one type are added up, because the payment command has one sum for cash and one
    // for cashless. An unsupported type refuses the sale before any command is queued.
    qint64 cash = 0;
    qint64 cashless = 0;
    for (const Kkt::PaymentItem &payment : task->payments) {
        if (payment.type == 0)
            cash += payment.amount;
        else if (payment.type == 1)
            cashless += payment.amount;
        else
            // Prepaid, credit and other payments have no place on this register.
            return refused(QCoreApplication::translate("QObject", "Тип оплаты не поддерживается ККТ"));
    }

    const Kkt::PaymentOperation operation = task->operation();
    Build result;
    result.commands.append(TaskBuilderHelper::setCashier(task->operatorName, task->operatorVatin));

    Element open(QStringLiteral("DO"));
    open.attr(QStringLiteral("CHECK"), task->correction ? QStringLiteral("CORR") : QStringLiteral("OPEN"))
        .attr(QStringLiteral("TYPE"), operationCodes.value(operation))
        .attr(QStringLiteral("TAX"), taxationCodes.value(task->taxation));
    if (task->correction) {
        QString kind;
        // A correction without a stated type counts as the shop's own.
        if (task->correctionType.isEmpty() || task->correctionType == QLatin1String("self"))
            kind = QStringLiteral("0");
        else if (task->correctionType == QLatin1String("instruction"))
            kind = QStringLiteral("1");
        else
            return refused(QCoreApplication::translate("QObject", "Тип коррекции не поддерживается ККТ"));
        // The timestamp is read in local time; without one, today stands in as the base date.
        const QDate date = task->correctionBaseDate > 0
                               ? QDateTime::fromSecsSinceEpoch(task->correctionBaseDate).date()
                               : QDate::currentDate();
        Element base(QStringLiteral("T1174"));
        base.text(QStringLiteral("T1178"), date.toString(QStringLiteral("yyyy-MM-dd")));
        // The document number is optional, and its element is left out when empty.
        if (!task->correctionBaseNumber.isEmpty())
            base.text(QStringLiteral("T1179"), task->correctionBaseNumber);
        open.text(QStringLiteral("T1173"), kind).child(base);
    }
    // Taken before the append, so it is the index of the opening command itself.
    result.openIndex = int(result.commands.size());
    result.commands.append(open.bytes());
    if (!task->correction)
        result.commands.append(checkBegin);

    if (!task->clientPhone.isEmpty() || !task->clientEmail.isEmpty()) {
        static const QRegularExpression nonDigits(QStringLiteral("[^0-9]"));
        // One contact is sent, and the phone wins over the e-mail. The phone is reduced to digits
        // with a plus in front, so spaces, brackets and dashes in the input do not matter.
        const QString contact = !task->clientPhone.isEmpty()
                                    ? QStringLiteral("+%1").arg(QString(task->clientPhone).remove(nonDigits))
                                    : task->clientEmail;
        result.commands.append(Element(QStringLiteral("ADD")).attr(QStringLiteral("DATA"), QString()).text(QStringLiteral("T1008"), contact).bytes());
    }

    // Remembers whether any line carried a marking code, which decides if the codes are cleared at
    // the end.
    bool marked = false;
    for (const Kkt::IItem *item : task->items) {
        if (item->kind == Kkt::IItem::Receipt) {
            const auto *line = static_cast<const Kkt::ReceiptItem *>(item);
            Element add(QStringLiteral("ADD"));
            add.attr(QStringLiteral("Item"), TaskBuilderHelper::quantity(line->quantity))
                .attr(QStringLiteral("Tax"), vatCodes.value(line->vat))
                .attr(QStringLiteral("Price"), QString::number(line->priceAmount))
                .attr(QStringLiteral("Unit"), unitCodes.value(line->measurementCode))
                .attr(QStringLiteral("Type"), QStringLiteral("1"))
                .text(QStringLiteral("Name"), line->name);
            if (line->isMarked()) {
                marked = true;
                // The code is set just ahead of the line it belongs to, so these two commands must
                // stay next to each other in this order.
                result.commands.append(TaskBuilderHelper::markSet(line->markcode.toUtf8(), estimateStatus(operation)));
                QString reference = QStringLiteral("UUID=%1&Time=%2").arg(line->reqId, line->reqTimestamp);
                // Inst and Ver go in as a pair as soon as either is known. The ampersands joining
                // the parts are plain here and get escaped when the text is added to the element.
                if (!line->clInst.isEmpty() || !line->clVersion.isEmpty())
                    reference = QStringLiteral("%1&Inst=%2&Ver=%3").arg(reference, line->clInst, line->clVersion);
                Element industry(QStringLiteral("T1260"));
                industry.text(QStringLiteral("T1262"), QStringLiteral("030"))
                    .text(QStringLiteral("T1263"), QStringLiteral("2023.11.21"))
                    .text(QStringLiteral("T1264"), QStringLiteral("1944"))
                    .text(QStringLiteral("T1265"), reference);
                add.child(industry);
            }
            result.commands.append(add.bytes());
            result.commands.append(separatorLine);
        } else if (item->kind == Kkt::IItem::Attribute) {
            const auto *attribute = static_cast<const Kkt::AttributeItem *>(item);
            result.commands.append(Element(QStringLiteral("ADD")).attr(QStringLiteral("DATA"), QString()).text(QStringLiteral("T1192"), attribute->value).bytes());
            result.commands.append(separatorLine);
        }
    }
    result.commands.append(checkTotal);
    result.commands.append(TaskBuilderHelper::checkPay(int(cash), int(cashless)));
    if (!task->correction) {
        result.commands.append(checkEnd);
        // The fiscal point of a plain receipt is its closing command, appended next.
        result.fiscalPoint = int(result.commands.size());
        result.commands.append(checkClose);
        result.commands.append(printCommand);
    } else {
        // With no closing command in a correction, the fiscal point falls on printing.
        result.fiscalPoint = int(result.commands.size());
        result.commands.append(printCommand);
    }
    // Queued after printing, so the codes are still there while the receipt is being registered.
    if (marked)
        result.commands.append(QByteArrayLiteral("<Do MARK='CLEAR'/>"));
    return result;
}

// Prints a document as a text receipt. A task without a document, or one whose primitives give no
// commands, such as images alone, is refused.
TaskBuilder::Build TaskBuilder::_print(const Kkt::PrintTask &task) const
{
    const QQueue<QByteArray> items = task.document ? buildPrimitivies(task.document->primitives) : QQueue<QByteArray>();
    if (items.isEmpty())
        return refused(QCoreApplication::translate("QObject", "Нет данных для печати"));
    Build result;
    result.openIndex = 0;
    result.commands.append(textOpen);
    result.commands.append(items);
    // The index of the closing command: with three printed lines at 1 to 3 it is 4.
    result.fiscalPoint = int(result.commands.size());
    result.commands.append(checkClose);
    result.commands.append(printCommand);
    return result;
}

// Keeps the order of the primitives. A table can give many commands, while a null entry or an
// image gives none.
QQueue<QByteArray> TaskBuilder::buildPrimitivies(const QList<Printing::Primitive *> &primitives, int lineLengthPix) const
{
    Q_UNUSED(lineLengthPix)
    QQueue<QByteArray> commands;
    for (const Printing::Primitive *primitive : primitives) {
        if (!primitive)
            continue;
        switch (primitive->type) {
        case Printing::PrimitiveType::Text:
            commands.append(TextBlock(*static_cast<const Printing::Text *>(primitive)).wrap(TextBlock::WrapWords).toByteArray());
            break;
        case Printing::PrimitiveType::Line:
            commands.append(TextLine(TextLine::Document).toByteArray());
            break;
        case Printing::PrimitiveType::Table: {
            const auto *table = static_cast<const Printing::Table *>(primitive);
            // Each top row starts at level 0, and its children follow it through recursion.
            for (const Printing::Table::Item &row : table->items)
                appendTableItem(commands, row, table->layout, 0);
            break;
        }
        case Printing::PrimitiveType::Image:
            qInfo().noquote() << Q_FUNC_INFO << "an image is not printed on this register";
            break;
        case Printing::PrimitiveType::Barcode:
            commands.append(Barcode(*static_cast<const Printing::Barcode *>(primitive)).toByteArray());
            break;
        case Printing::PrimitiveType::QrCode:
            commands.append(QrCode(*static_cast<const Printing::QrCode *>(primitive)).toByteArray());
            break;
        }
    }
    return commands;
}

// Writes a row and then its children, depth first, so the paper shows the tree in reading order.
// Each level indents the left text by two spaces.
void TaskBuilder::appendTableItem(QQueue<QByteArray> &queue, const Printing::Table::Item &item,
                                  Printing::Table::Layout layout, int level) const
{
    const QString indent(level * 2, QLatin1Char(' '));
    if (layout == Printing::Table::Inline) {
        // Padded by the length the register prints.
        const QString left = indent + KktPrintingShared::printableText(item.left);
        const QString right = KktPrintingShared::printableText(item.right);
        QString line;
        if (right.isEmpty())
            line = left;
        else if (left.isEmpty())
            line = right;
        else
            line = left + QString(std::max<qsizetype>(1, 50 - left.size() - right.size()), QLatin1Char(' ')) + right;
        queue.append(TextBlock(item.doubleWidth, item.doubleHeight).alignment(Qt::AlignLeft).insert(line).toByteArray());
    } else {
        // In the other layout each side takes a line of its own, the right one aligned by the
        // register and without indent; an empty side prints no line.
        if (!item.left.isEmpty())
            queue.append(TextBlock(item.doubleWidth, item.doubleHeight).alignment(Qt::AlignLeft).insert(indent + item.left).toByteArray());
        if (!item.right.isEmpty())
            queue.append(TextBlock(item.doubleWidth, item.doubleHeight).alignment(Qt::AlignRight).insert(item.right).toByteArray());
    }
    for (const Printing::Table::Item &child : item.children)
        appendTableItem(queue, child, layout, level + 1);
}

// Starts a check of one code: try it, read it back, then request its status. The last step sends
// no code and so depends on the two before it.
QQueue<QByteArray> TaskBuilder::beginMarkingCodeValidation(const QByteArray &code, Kkt::ITask::EstimatedKmStatus status,
                                                           bool save) const
{
    // A status missing from the table is sent as 0.
    QQueue<QByteArray> commands = commandsOf({TaskBuilderHelper::markTry(code), TaskBuilderHelper::markGet(code),
                                              TaskBuilderHelper::markReq(code, kmStatusCodes.value(status, 0))});
    if (save)
        commands.append(markSave);
    return commands;
}

// The counterpart of saveResultMarkingCode(): after a check run without saving, one of the two
// settles what happens to the result.
QQueue<QByteArray> TaskBuilder::declineMarkingCode() const
{
    return commandsOf({QByteArrayLiteral("< Do Mark='RESET'/>")});
}

QQueue<QByteArray> TaskBuilder::saveResultMarkingCode() const
{
    return commandsOf({QByteArrayLiteral("< Do Mark='SAVE'/>")});
}

QQueue<QByteArray> TaskBuilder::_cancelMarkingCodeValidation() const
{
    return commandsOf({QByteArrayLiteral("<Do Mark='CLEAR'/>")});
}

QQueue<QByteArray> TaskBuilder::_clearMarkingCodeValidationResult() const
{
    return commandsOf({QByteArrayLiteral("<Do MARK='CLEAR'/>")});
}

// Counts the elements at the top level, or gives -1 when the text does not hold together. One
// element with another nested inside counts as 1, two side by side as 2, and empty input as 0.
// Nesting is followed by depth alone; tag names are not compared.
int TaskBuilder::elementCount(const QByteArray &command)
{
    int depth = 0;
    int elements = 0;
    for (int i = 0; i < command.size(); ++i) {
        const char c = command.at(i);
        if (c != '<') {
            // Blanks between elements are allowed, and text inside an element is not examined.
            if (depth == 0 && !QChar::isSpace(uchar(c)))
                return -1; // text outside any element
            continue;
        }
        // Finds the end of the tag. A closing bracket inside a quoted attribute value belongs to
        // the value, so A='x>y' does not cut the tag short.
        char quote = 0;
        int j = i + 1;
        for (; j < command.size(); ++j) {
            const char d = command.at(j);
            if (quote) {
                if (d == quote)
                    quote = 0;
            } else if (d == '\'' || d == '"') {
                quote = d;
            } else if (d == '>') {
                break;
            } else if (d == '<') {
                return -1;
            }
        }
        // The input ended inside a tag or inside an open quote.
        if (j >= command.size())
            return -1;
        const QByteArray tag = command.mid(i + 1, j - i - 1).trimmed();
        if (tag.startsWith('/')) {
            // A closing tag with nothing open makes the whole text malformed.
            if (--depth < 0)
                return -1;
            if (depth == 0)
                ++elements;
        } else if (tag.endsWith('/')) {
            if (depth == 0)
                ++elements;
        } else {
            ++depth;
        }
        // Continues from the closing bracket; the loop's own step moves past it.
        i = j;
    }
    // An element left open keeps the depth above zero and is reported as malformed.
    return depth == 0 ? elements : -1;
}

// Accepts a command that is exactly one element, unless its root is DO with a CHECK attribute of
// OPEN or CORR, the two values _sell() opens a receipt with.
bool TaskBuilder::isSafeRawCommand(const QByteArray &command)
{
    if (elementCount(command) != 1)
        return false;
    const QString text = QString::fromUtf8(command);
    static const QRegularExpression root(QStringLiteral("^\\s*<\\s*([A-Za-z0-9_]+)"));
    const auto rootMatch = root.match(text);
    if (!rootMatch.hasMatch())
        return false;
    // Letter case is ignored in the name, as the builder itself writes both Do and DO. Other roots
    // pass without a look at their attributes.
    if (rootMatch.captured(1).compare(QLatin1String("DO"), Qt::CaseInsensitive) != 0)
        return true;
    // Only the root's own attributes count, read the way the register reads them.
    int end = 0;
    // Stops at the bracket that ends the root's start tag, stepping over quoted values, so
    // attributes of nested elements stay out of the search.
    for (QChar quote; end < text.size(); ++end) {
        const QChar c = text.at(end);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            break;
        }
    }
    // The back reference makes the closing quote match the opening one, so a value may contain the
    // other kind.
    static const QRegularExpression check(QStringLiteral("\\bCHECK\\s*=\\s*(['\"])(.*?)\\1"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Every match is tested, not just the first. The value is decoded, trimmed and raised to upper
    // case before comparing, so open in lower case with blanks around it is refused as well.
    for (auto it = check.globalMatch(text.left(end)); it.hasNext();) {
        const QString value = decodeEntities(it.next().captured(2)).trimmed().toUpper();
        if (value == QLatin1String("OPEN") || value == QLatin1String("CORR"))
            return false;
    }
    return true;
}

} // namespace Mitsu
