/*
 * Checks the JSON requests built for a cash register from sales, print jobs and raw commands, and
 * how a sale answer is read back. Tasks are assembled in memory from small helpers and passed to a
 * TaskBuilder, which returns a pair of request name and JSON body; an empty name means the task
 * was refused. The tests then compare single keys of the body, so a renamed key or a changed code
 * fails here. The driver class is used only for its two password constants, and the answer parser
 * is fed a hand-made JSON object.
 */
#include "kkt/kassatka/kassatka_primitives.h"
#include "kkt/kassatka/kassatkaanswereparser.h"
#include "kkt/kassatka/kassatkakkt_driver.h"
#include "kkt/kassatka/kassatkataskbuilder.h"
#include "printing/abstractprintabledocument.h"
#include "printing/primitive.h"

#include <QJsonArray>
#include <QtTest>

using Kassatka::TaskBuilder;
using Kassatka::TextLine;

namespace {

// Prices are integers and go into the request unscaled, while the quantity is a fraction that the
// request multiplies by 1000. The default rate matters to the correction sums, where vat20 fills
// the first tax slot.
Kkt::ReceiptItem *line(const QString &name, int price, double quantity, const QString &vat = QStringLiteral("vat20"))
{
    auto *item = new Kkt::ReceiptItem;
    item->name = name;
    item->priceAmount = price;
    item->quantity = quantity;
    item->vat = vat;
    return item;
}

// Only the value is set. The builder turns such an item into a requisite of a receipt line, not
// into a line of its own.
Kkt::AttributeItem *attribute(const QString &value)
{
    auto *item = new Kkt::AttributeItem;
    item->value = value;
    return item;
}

// A document of ready primitives (nothing to render).
class Document : public Printing::AbstractPrintableDocument
{
public:
    // The primitives are stored directly and init() returns an already finished future, so no step
    // has to run before the builder reads the list.
    explicit Document(QList<Printing::Primitive *> list)
        : AbstractPrintableDocument(Printing::XReport, QStringLiteral("Р"))
    {
        primitives = list;
    }
    QFuture<void> init() override { return QtFuture::makeReadyFuture(); }
};

// The 576 here is the same width the tests pass to fromITask. The asJson value decides whether the
// builder accepts the task: with 0 even a plain text is refused.
QSharedPointer<Kkt::ITask> printTask(QList<Printing::Primitive *> list, int asJson = 1)
{
    return QSharedPointer<Kkt::ITask>(new Kkt::PrintTask(QSharedPointer<Document>::create(list), 576, asJson));
}

// A task known by its type code only.
class TypedTask : public Kkt::ITask
{
public:
    explicit TypedTask(int type) : ITask(type, false) {}
    QString getNameTask() const override { return QStringLiteral("Typed"); }
};

} // namespace

class TestKassatkaRequests : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs each slot with the one of the same name plus _data, and runs it once per row
    // of that table. Renaming one of the two breaks the pair.
    void textLineLayout_data();
    void textLineLayout();
    void receiptLines();
    void preTextAndAttributeGoOnReceiptLines();
    void correctionKeys_data();
    void correctionKeys();
    void payments_data();
    void payments();
    void printRequest();
    void rawTasks_data();
    void rawTasks();
    void serviceRequestsCarryTheirPasswords();
    void parser_data();
    void parser();
};

void TestKassatkaRequests::textLineLayout_data()
{
    QTest::addColumn<bool>("doubleWidth");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("kept");

    // Seventy characters with distinct ends, six more than the widest line, so a cut shows which
    // side was dropped.
    const QString seventy = QString("L") + QString(68, 'm') + QString("R");
    QTest::newRow("32 right") << true << "abc" << int(TextLine::Right) << 29 << "abc";
    // The odd space goes to the left: 32 - 3 leaves 29 blanks, and the text starts at 15, not 14.
    QTest::newRow("32 center") << true << "abc" << int(TextLine::Center) << 15 << "abc";
    QTest::newRow("64 center") << false << "abcd" << int(TextLine::Center) << 30 << "abcd";
    // 7 stands for an alignment value outside the handled ones; the text must still be placed,
    // from column 0.
    QTest::newRow("unknown alignment is left") << false << "ab" << 7 << 0 << "ab";
    QTest::newRow("too long, left") << false << seventy << int(TextLine::Left) << 0 << seventy.left(64);
    // Right alignment keeps the tail of a text that is too long: the last 64 characters stay and
    // the first six are lost.
    QTest::newRow("too long, right") << false << seventy << int(TextLine::Right) << 0 << seventy.right(64);
}

void TestKassatkaRequests::textLineLayout()
{
    QFETCH(bool, doubleWidth);
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(int, start);
    QFETCH(QString, kept);
    const QString result = TextLine(doubleWidth).insert(text, alignment).string();
    // The line is padded to its full width whatever the text, 32 columns in double width and 64
    // otherwise.
    QCOMPARE(result.size(), doubleWidth ? 32 : 64);
    QCOMPARE(result.mid(start, kept.size()), kept);
    // Together with the position check this proves that nothing but blanks surrounds the kept
    // text.
    QCOMPARE(result.trimmed(), kept.trimmed());
    // A number is written with six significant digits, so 1234567 comes out in exponent form.
    // Callers that need every digit must pass text.
    QCOMPARE(TextLine().insert(1234567.0, TextLine::Left).string().left(11), QStringLiteral("1.23457e+06"));
}

void TestKassatkaRequests::receiptLines()
{
    TaskBuilder builder;
    Kkt::BaseSellTask sale;
    auto *third = line("Чай", 29, 0.333);
    third->measurementCode = 112;
    third->paymentObject = 26;
    // The literal is split after \x1d because a hex escape takes in every hex digit that follows,
    // and "93abc" would become part of it. The group separator must reach the request unchanged.
    third->markcode = QStringLiteral("01046\x1d" "93abc");
    third->reqId = QStringLiteral("req");
    third->reqTimestamp = QStringLiteral("1700");
    third->clInst = QStringLiteral("inst");
    auto *horeca = line("Суп", 12345, 2);
    // Has a mark code but no check result (reqId and the rest), so the only industry entry
    // expected for it is the 048 one.
    horeca->markcode = QStringLiteral("X");
    horeca->isHoReCa = true;
    // A measure code outside the table, which must fall back to unit 255. The first item shows a
    // known one, 112 becoming 41.
    horeca->measurementCode = 999;
    horeca->paymentObject = 4;
    sale.items << third << horeca;

    const TaskBuilder::Request request = builder._sell(sale, 576);
    QCOMPARE(request.first, QStringLiteral("Complex"));
    const QJsonArray lines = request.second.value("Lines").toArray();
    QCOMPARE(lines.size(), 2);
    const QJsonObject a = lines.at(0).toObject();
    QCOMPARE(a.value("Qty").toDouble(), 333.0); // 0.333 x 1000 rounded, not 332
    QCOMPARE(a.value("Price").toDouble(), 29.0);
    QCOMPARE(a.value("Unit").toInt(), 41);
    QCOMPARE(a.value("LineAttribute").toInt(), 1);
    // The item is read again after the build, so it has to outlive the _sell call.
    QCOMPARE(a.value("MarkingCode").toString(), third->markcode);
    const QJsonObject props = a.value("IndustryProps").toArray().first().toObject();
    QCOMPARE(props.value("Id").toString(), QStringLiteral("030"));
    // The four parts have a fixed order, and a part without a value keeps its key: no version was
    // set, so the text ends in "Ver=".
    QCOMPARE(props.value("Value").toString(), QStringLiteral("UUID=req&Time=1700&Inst=inst&Ver="));
    const QJsonObject b = lines.at(1).toObject();
    QCOMPARE(b.value("Qty").toDouble(), 2000.0);
    QCOMPARE(b.value("Unit").toInt(), 255);
    QCOMPARE(b.value("LineAttribute").toInt(), 4);
    QCOMPARE(b.value("IndustryProps").toArray().size(), 1);
    QCOMPARE(b.value("IndustryProps").toArray().first().toObject().value("Id").toString(), QStringLiteral("048"));
    QCOMPARE(request.second.value("Password").toInt(), KassatkaKkt_driver::ShiftPassword);
    // A plain sale must leave the key out altogether, not send it as false.
    QVERIFY(!request.second.contains("Correction"));
}

void TestKassatkaRequests::preTextAndAttributeGoOnReceiptLines()
{
    TaskBuilder builder;
    Kkt::BaseSellTask sale;
    sale.operationType = Kkt::BaseSellTask::TYPE_RETURN;
    // The return's reference to the sale leads the list; a picture in the header is left out.
    sale.items << attribute(QStringLiteral("4321")) << line("a", 100, 1) << line("b", 100, 1) << attribute("x");
    sale.primitivesBefore << new Printing::Text(QStringLiteral("Добро пожаловать"), Qt::AlignCenter)
                          << new Printing::QrCode("q");
    sale.primitivesAfter << new Printing::Primitive(Printing::PrimitiveType::Line);

    const TaskBuilder::Request request = builder._sell(sale, 576);
    QCOMPARE(request.second.value("DocumentType").toInt(), 2);
    const QJsonArray lines = request.second.value("Lines").toArray();
    // Four items give two lines, since attributes take no line. The leading one lands on the first
    // receipt line, and the trailing "x" must not appear on the last.
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = lines.at(0).toObject();
    QCOMPARE(first.value("AdditionalRequisite").toString(), QStringLiteral("4321"));
    const QJsonArray pre = first.value("PreText").toArray();
    // Two primitives went in and one text comes out: inside a receipt an unprintable picture is
    // dropped, whereas a print task holding one is refused as a whole.
    QCOMPARE(pre.size(), 1);
    QCOMPARE(pre.at(0).toString().trimmed(), QStringLiteral("Добро пожаловать"));
    QCOMPARE(pre.at(0).toString().size(), 64);
    QVERIFY(!first.contains("PostText"));
    const QJsonObject last = lines.at(1).toObject();
    // The text after the receipt hangs on the last line only, and a Line primitive becomes a full
    // row of 64 underscores.
    QCOMPARE(last.value("PostText").toArray(), QJsonArray{QString(64, '_')});
    QVERIFY(!last.contains("AdditionalRequisite"));
}

void TestKassatkaRequests::correctionKeys_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("vat");
    QTest::addColumn<int>("price");
    QTest::addColumn<double>("quantity");
    QTest::addColumn<int>("documentType");
    QTest::addColumn<int>("correctionType");
    // Six sums, one slot per tax rate: vat20 goes to slot 0 and vat120 to slot 4.
    QTest::addColumn<QList<double>>("tax");

    // vat20 is charged on top of the amount: 1000 x 20 / 100 = 200.
    QTest::newRow("sale, self") << "full" << "self" << "vat20" << 1000 << 1.0 << 4 << 0
                                << QList<double>{200, 0, 0, 0, 0, 0};
    // vat120 is taken out of the amount: 1200 x 20 / 120 = 200. An empty kind counts as "self",
    // code 0.
    QTest::newRow("buy return, empty kind") << "buy_return" << "" << "vat120" << 1200 << 1.0 << 7 << 0
                                            << QList<double>{0, 0, 0, 0, 200, 0};
    // 333 x 0.5 is 166.5, and 20 percent of that is about 33.3, sent as the whole number 33.
    QTest::newRow("by order, half away") << "full" << "instruction" << "vat20" << 333 << 0.5 << 4 << 1
                                         << QList<double>{33, 0, 0, 0, 0, 0};
    // The request is still built for a rate without a slot, with all six sums left at zero.
    QTest::newRow("vat22 adds nothing") << "buy" << "self" << "vat22" << 1000 << 1.0 << 5 << 0
                                        << QList<double>{0, 0, 0, 0, 0, 0};
}

void TestKassatkaRequests::correctionKeys()
{
    QFETCH(QString, operation);
    QFETCH(QString, kind);
    QFETCH(QString, vat);
    QFETCH(int, price);
    QFETCH(double, quantity);
    QFETCH(int, documentType);
    QFETCH(int, correctionType);
    QFETCH(QList<double>, tax);

    TaskBuilder builder;
    // Sales built before count nothing in the correction's sums.
    Kkt::BaseSellTask before;
    // If the builder kept its sums between calls, this line would add 1000 to the first tax slot
    // of every row below.
    before.items << line("x", 5000, 1);
    builder._sell(before, 0);

    Kkt::BaseSellTask sale;
    sale.operationType = operation;
    sale.correction = true;
    sale.correctionType = kind;
    sale.correctionBaseNumber = QStringLiteral("П-17");
    // Midday keeps the calendar day the same even if the seconds are read back in a zone a few
    // hours away.
    sale.correctionBaseDate = QDateTime(QDate(2024, 1, 5), QTime(12, 0)).toSecsSinceEpoch();
    sale.items << line("x", price, quantity, vat);
    const QJsonObject body = builder._sell(sale, 0).second;
    QCOMPARE(body.value("DocumentType").toInt(), documentType);
    QCOMPARE(body.value("Correction").toBool(), true);
    QCOMPARE(body.value("CorrectionType").toInt(), correctionType);
    QJsonArray expected;
    for (double sum : tax)
        expected.append(sum);
    QCOMPARE(body.value("Tax").toArray(), expected);
    const QJsonObject reason = body.value("Reason").toObject();
    QCOMPARE(reason.value("Number").toString(), QStringLiteral("П-17"));
    QCOMPARE(reason.value("Date").toObject(), (QJsonObject{{"Day", 5}, {"Month", 1}, {"Year", 2024}}));

    // A type text outside the table is a plain sale, whatever the flag says.
    sale.operationType = QStringLiteral("Full");
    const QJsonObject plain = builder._sell(sale, 0).second;
    QCOMPARE(plain.value("DocumentType").toInt(), 0);
    QVERIFY(!plain.contains("Correction") && !plain.contains("Tax") && !plain.contains("Reason"));
}

void TestKassatkaRequests::payments_data()
{
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QList<int>>("amounts");
    QTest::addColumn<QJsonObject>("keys"); // empty: refused

    // Cash is a single number, but NonCash is an array even for one sum.
    QTest::newRow("cash and card") << QList<int>{0, 1} << QList<int>{1000, 500}
                                   << QJsonObject{{"Cash", 1000}, {"NonCash", QJsonArray{500}}};
    // Payments of one kind are merged: 300 + 200 gives 500 in Cash, and 100 + 50 gives a single
    // NonCash element of 150.
    QTest::newRow("one kind adds up") << QList<int>{0, 0, 1, 1} << QList<int>{300, 200, 100, 50}
                                      << QJsonObject{{"Cash", 500}, {"NonCash", QJsonArray{150}}};
    // Kind 4 has no key of its own, but with a zero amount it is skipped instead of causing a
    // refusal.
    QTest::newRow("prepaid, credit, zero other") << QList<int>{2, 3, 4} << QList<int>{10, 20, 0}
                                                 << QJsonObject{{"AdvancePayment", 10}, {"Credit", 20}};
    // A non-zero amount of kind 4 refuses the whole sale, even though the cash part could be sent.
    QTest::newRow("other refused") << QList<int>{0, 4} << QList<int>{100, 50} << QJsonObject();
}

void TestKassatkaRequests::payments()
{
    QFETCH(QList<int>, kinds);
    QFETCH(QList<int>, amounts);
    QFETCH(QJsonObject, keys);
    Kkt::BaseSellTask sale;
    sale.items << line("x", 100, 1);
    // The two lists run in parallel and must be equally long, because amounts is indexed by the
    // size of kinds.
    for (int i = 0; i < kinds.size(); ++i)
        sale.payments << Kkt::PaymentItem{kinds.at(i), amounts.at(i)};
    const TaskBuilder::Request request = TaskBuilder()._sell(sale, 0);
    if (keys.isEmpty()) {
        QVERIFY(request.first.isEmpty());
        return;
    }
    // Looking up an absent key gives an undefined value on both sides, so kinds that were not paid
    // must be missing from the request, not sent as zero.
    for (const QString &key : QStringList{"Cash", "NonCash", "AdvancePayment", "Credit"})
        QCOMPARE(request.second.value(key), keys.value(key));
}

void TestKassatkaRequests::printRequest()
{
    TaskBuilder builder;
    Printing::Table::Item row(QStringLiteral("Пицца"), QStringLiteral("450.00"));
    row.children << Printing::Table::Item(QStringLiteral("сыр"), QStringLiteral("50.00"));
    const QString longText = QString("слово ").repeated(15).trimmed(); // 89 characters
    const auto request = builder.fromITask(
        printTask({new Printing::Text(longText, Qt::AlignRight), new Printing::Primitive(Printing::PrimitiveType::Line),
                   new Printing::Table(Printing::Table::Inline, {row}),
                   new Printing::Text(QStringLiteral("ИТОГ"), Qt::AlignLeft, true)}),
        576);
    QCOMPARE(request.first, QStringLiteral("Batch"));
    QStringList lines;
    // Printed rows are plain strings here, unlike the path and request objects in the date and
    // time batch. toString() on an object would give an empty text and fail the checks below.
    for (const QJsonValue &value : request.second.value("Requests").toArray())
        lines << value.toString();
    // Two rows for the wrapped text, one for the rule, two for the table and one for the wide
    // text. Ten words take 59 columns and an eleventh would need 65, so the first row holds ten
    // words and the second five.
    QCOMPARE(lines.size(), 6);
    // Wrapped at words, each part right-aligned.
    QVERIFY(lines.at(0).endsWith(QStringLiteral("слово")) && lines.at(0).size() == 64);
    QVERIFY(!lines.at(0).contains(QStringLiteral("сло ")));
    QVERIFY(lines.at(1).endsWith(QStringLiteral("слово")));
    QCOMPARE(lines.at(2), QString(64, '_'));
    // Name and price share one row and the blanks between them fill it: 5 + 53 + 6 = 64.
    QCOMPARE(lines.at(3), QStringLiteral("Пицца") + QString(64 - 5 - 6, ' ') + QStringLiteral("450.00"));
    // A child row is indented by two blanks, which count towards the name's width.
    QCOMPARE(lines.at(4), QStringLiteral("  сыр") + QString(64 - 5 - 5, ' ') + QStringLiteral("50.00"));
    // The wide text has only 32 columns to fill, 4 letters and 28 blanks.
    QCOMPARE(lines.at(5), QStringLiteral("ИТОГ") + QString(28, ' '));

    // What the register cannot print is refused whole.
    QVERIFY(builder.fromITask(printTask({new Printing::Text("a"), new Printing::Image("data:base64,")}), 576).first.isEmpty());
    QVERIFY(builder.fromITask(printTask({new Printing::Text("a")}, 0), 576).first.isEmpty());
    QVERIFY(builder.fromITask(printTask({}), 576).first.isEmpty());
}

void TestKassatkaRequests::rawTasks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<bool>("sent");

    // Stands for a receipt request hidden inside a batch; the report path next to it is the
    // harmless counterpart.
    const QJsonObject complexPath{{"Path", "/fr/api/v2/Complex"}, {"Request", QJsonObject{}}};
    const QJsonObject reportPath{{"Path", "/fr/api/v2/StateReport"}, {"Request", QJsonObject{}}};
    QTest::newRow("status") << "LongDeviceStatus" << QJsonObject{{"Password", 1}} << true;
    QTest::newRow("digits") << "Get2Table" << QJsonObject() << true;
    // The limit on the name is 64 characters: 1 + 63 passes here, and one more is refused in the
    // next row.
    QTest::newRow("64 characters") << ("A" + QString(63, 'b')) << QJsonObject() << true;
    QTest::newRow("65 characters") << ("A" + QString(64, 'b')) << QJsonObject() << false;
    QTest::newRow("empty") << "" << QJsonObject() << false;
    // This row and those after it, up to the Cyrillic one, pin the accepted alphabet: Latin
    // letters and digits with a letter first. Dots, slashes and question marks would alter a
    // request path.
    QTest::newRow("dot dot") << "../x" << QJsonObject() << false;
    QTest::newRow("slash") << "a/b" << QJsonObject() << false;
    QTest::newRow("query") << "x?y" << QJsonObject() << false;
    QTest::newRow("leading digit") << "1x" << QJsonObject() << false;
    QTest::newRow("cyrillic") << "Отчёт" << QJsonObject() << false;
    // A well-formed name that is refused all the same, so a raw task cannot send a receipt
    // directly.
    QTest::newRow("complex") << "Complex" << QJsonObject() << false;
    QTest::newRow("batch without complex") << "Batch" << QJsonObject{{"Requests", QJsonArray{reportPath}}} << true;
    // Every element has to be looked at, not just the first: the forbidden path comes second.
    QTest::newRow("batch with complex")
        << "Batch" << QJsonObject{{"Requests", QJsonArray{reportPath, complexPath}}} << false;
}

void TestKassatkaRequests::rawTasks()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, body);
    QFETCH(bool, sent);
    const auto request = TaskBuilder().fromITask(QSharedPointer<Kkt::ITask>(new Kkt::CustomTask(name, body)), 0);
    QCOMPARE(!request.first.isEmpty(), sent);
    if (sent) {
        QCOMPARE(request.first, name);
        // The password is set by the builder even if the caller gave one: the status row passes 1,
        // and the service password must replace it.
        QCOMPARE(request.second.value("Password").toInt(), KassatkaKkt_driver::ServicePassword);
    }
}

void TestKassatkaRequests::serviceRequestsCarryTheirPasswords()
{
    TaskBuilder builder;
    const int shift = KassatkaKkt_driver::ShiftPassword;
    const int service = KassatkaKkt_driver::ServicePassword;
    // The shift password has one digit and the service password two; the ranges cannot overlap, so
    // a mix-up of the two shows in the checks below.
    QVERIFY(shift >= 0 && shift <= 9 && service >= 10 && service <= 99);
    QCOMPARE(builder._openShift(), TaskBuilder::Request("OpenTurn", QJsonObject{{"Password", shift}}));
    QCOMPARE(builder._closeShift().second.value("Password").toInt(), shift);
    // The whole pair is compared, so an extra key in the body would fail too.
    QCOMPARE(builder._xReport(), TaskBuilder::Request("StateReport", QJsonObject{{"Password", service}}));
    QCOMPARE(builder.fromITask(QSharedPointer<Kkt::ITask>(new TypedTask(Kkt::ITask::ClearMarkCodeResult)), 0).first,
             QStringLiteral("ClearMarkingCodes"));
    // Types without a matching request, known or not, must give a default pair with both name and
    // body empty.
    for (int type : {int(Kkt::ITask::CashIn), int(Kkt::ITask::CancelMarkCodeValidation), 9, 99})
        QCOMPARE(builder.fromITask(QSharedPointer<Kkt::ITask>(new TypedTask(type)), 0), TaskBuilder::Request());

    // Single-digit parts show that numbers are sent as they are, without zero padding.
    const QDateTime when(QDate(2024, 1, 5), QTime(9, 7, 3));
    const QJsonArray batch = builder._setDateTime(when).second.value("Requests").toArray();
    // The order counts: first the date, then the time, then a confirmation that repeats both.
    QCOMPARE(batch.size(), 3);
    const QJsonObject date{{"Day", 5}, {"Month", 1}, {"Year", 2024}};
    const QJsonObject time{{"Hour", 9}, {"Minute", 7}, {"Second", 3}};
    QCOMPARE(batch.at(0)["Request"]["Date"].toObject(), date);
    QCOMPARE(batch.at(1)["Request"]["Time"].toObject(), time);
    QCOMPARE(batch.at(2)["Path"].toString(), QStringLiteral("/fr/api/v2/ConfirmDate"));
    QCOMPARE(batch.at(2)["Request"]["Date"].toObject(), date);
    QCOMPARE(batch.at(2)["Request"]["Time"].toObject(), time);
    // Each element of the batch carries its own password within its inner request.
    for (const QJsonValue &element : batch)
        QCOMPARE(element["Request"]["Password"].toInt(), service);

    const QByteArray code("0104\x1d" "91ab");
    const QJsonObject mark = builder.beginMarkingCodeValidation(code, Kkt::ITask::itemPieceReturn)
                                 .second.value("MarkingCodes").toArray().first().toObject();
    QCOMPARE(mark.value("MarkingCode").toString(), QString::fromUtf8(code));
    // A returned piece is validated under the same document type, 2, as a return receipt.
    QCOMPARE(mark.value("DocumentType").toInt(), 2);
}

void TestKassatkaRequests::parser_data()
{
    // The sign is a raw JSON value because the answer may hold it as a number or as text.
    QTest::addColumn<QJsonValue>("sign");
    QTest::addColumn<QString>("documentSign");

    QTest::newRow("number") << QJsonValue(4321) << "4321";
    // Text must stay text: going through a number would drop the two zeros.
    QTest::newRow("text with leading zeros") << QJsonValue("0012345678") << "0012345678";
    // This is 2^32 - 1, beyond a signed 32-bit integer, so a conversion through int would lose it.
    QTest::newRow("large number") << QJsonValue(4294967295.0) << "4294967295";
    QTest::newRow("missing") << QJsonValue() << "0";
    // Anything but a whole number or pure digits reads as "0"; leading digits such as the 12 here
    // are not salvaged.
    QTest::newRow("not digits") << QJsonValue("12a") << "0";
    QTest::newRow("fraction") << QJsonValue(12.5) << "0";
}

void TestKassatkaRequests::parser()
{
    QFETCH(QJsonValue, sign);
    QFETCH(QString, documentSign);
    // The year comes with two digits, 24 for 2024, and date and time are nested one level below an
    // outer "Date".
    QJsonObject answer{{"Date", QJsonObject{{"Date", QJsonObject{{"Year", 24}, {"Month", 1}, {"Day", 5}}},
                                            {"Time", QJsonObject{{"Hour", 9}, {"Minute", 7}, {"Second", 3}}}}},
                       {"FiscalDocNumber", 12.5},
                       {"GrandTotal", 12345},
                       {"Response", QJsonObject{{"Error", 0}}}};
    // For the "missing" row the key is left out entirely, so the parser meets an absent field and
    // not a null one.
    if (!sign.isNull())
        answer.insert("FiscalSign", sign);
    const KktSellResult result = KassatkaAnswereParser().sellAnswereParser(answer);
    QCOMPARE(result.documentSign, documentSign);
    // The answer's clock is read as UTC, so the result does not depend on the time zone of the
    // machine running the test.
    QCOMPARE(result.dateTime, QDateTime(QDate(2024, 1, 5), QTime(9, 7, 3), Qt::UTC).toSecsSinceEpoch());
    // The fractional 12.5 is not cut to 12 but gives 0, the same value that the absent shift and
    // receipt numbers get below.
    QCOMPARE(result.documentNumber, 0);
    QCOMPARE(result.total, 12345.0);
    QCOMPARE(result.shiftNumber, 0);
    QCOMPARE(result.receiptNumber, 0);
}

// Runs the tests on a core application without a window system. The moc file has to be included at
// the end because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestKassatkaRequests)
#include "tst_kassatkarequests.moc"
