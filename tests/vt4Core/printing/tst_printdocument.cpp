/*
 * Checks how a printable document turns into amounts, dates and receipt primitives, and how
 * printing errors carry their texts. Layout cases hand raw primitives to layout(), which gives
 * them to a short-lived TestDocument, asks it for receipt primitives at a given width and turns
 * each into one line through describe(), so a whole receipt compares as a string list. The code
 * cases install a barcode renderer for their scope and decode the drawn images again. The last
 * cases throw errors inside futures and catch them in the waiting thread.
 */
#include "printing/abstractprintabledocument.h"
#include "printing/printingexception.h"
#include "printingfixtures.h"
#include "zxingrenderer.h"

#include <QDateTime>
#include <QtConcurrent>
#include <QtTest>

using namespace Printing;

namespace {

using PosList = QList<QSharedPointer<PosPrimitive>>;

// A text primitive as "<align>|<size>|<text>", the way the cases below read.
QString describe(const QSharedPointer<PosPrimitive> &primitive)
{
    // The tag decides which static cast is valid, as nothing checks the cast at run time. In the
    // size field 1 stands for double width, 2 for double height and 3 for both.
    switch (primitive->type) {
    case PosPrimitive::TextTag: {
        const auto text = primitive.staticCast<PosText>();
        return QStringLiteral("%1|%2|%3").arg(int(text->textAlign())).arg(int(text->fontType())).arg(text->text());
    }
    case PosPrimitive::LineTag: return QStringLiteral("line");
    case PosPrimitive::PictureTag: {
        const auto picture = primitive.staticCast<PosPicture>();
        return QStringLiteral("picture %1 %2x%3")
            .arg(int(picture->align))
            .arg(picture->image->width())
            .arg(picture->image->height());
    }
    // Tags without a case show up by number, so an unexpected primitive fails the comparison with
    // a readable line.
    default: return QStringLiteral("tag %1").arg(primitive->type);
    }
}

// The document takes over the pointers in content and deletes them on return, so each call needs
// freshly allocated primitives and the same list must not be passed twice. The result holds only
// strings and outlives them.
QStringList layout(const QList<Primitive *> &content, int width)
{
    TestDocument doc(Predcheck, content);
    QStringList out;
    for (const auto &primitive : doc.asPos(width))
        out << describe(primitive);
    return out;
}

// Takes the item by value and returns the changed copy, so nested rows can be written as one
// expression in the test data.
Table::Item withChildren(Table::Item item, QList<Table::Item> children)
{
    item.children = std::move(children);
    return item;
}

// The constructor adds one to the live count and the destructor takes one away. Tag 9 also serves
// as a type that the layout passes over. The counter is shared by the whole program, so an
// instance leaked elsewhere would upset the exact counts.
class CountedPrimitive : public Primitive
{
public:
    CountedPrimitive() : Primitive(PrimitiveType(9)) { ++alive; }
    ~CountedPrimitive() override { --alive; }
    static inline int alive = 0;
};

QByteArray pngDataUri(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before encoding.
    image.fill(Qt::black);
    return AbstractPrintableDocument::imageToBase64Png(image);
}

} // namespace

// QtTest runs the private slots in declaration order. A slot ending in _data fills a table first,
// and its partner without the suffix runs once per row, so both names must change together.
class TestPrintDocument : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formatMoneyInMinorUnits_data();
    void formatMoneyInMinorUnits();
    void formatNumbers_data();
    void formatNumbers();
    void formatDateReadsTwoPatterns_data();
    void formatDateReadsTwoPatterns();
    void posHelpers();
    void documentOwnsItsPrimitives();
    void layoutForReceiptPrinters_data();
    void layoutForReceiptPrinters();
    void picturesKeepTheirOwnSize();
    void codesNeedARenderer();
    void concurrentRenderingLeavesTheDocumentAlone();
    void printingExceptionTexts_data();
    void printingExceptionTexts();
    void printingExceptionCrossesFutures();
};

// Amounts are whole hundredths: 12345 splits into 123 and 45. The plain literals fit the QString
// column because QtTest's stream operator converts them.
void TestPrintDocument::formatMoneyInMinorUnits_data()
{
    QTest::addColumn<int>("amount");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << QString() << "0.00";
    QTest::newRow("kopecks") << 7 << QString() << "0.07";
    QTest::newRow("roubles") << 12345 << QString() << "123.45";
    QTest::newRow("negative") << -150 << QString() << "-1.50";
    // Integer division gives -5 / 100 = 0, which has no sign, so the minus cannot come from the
    // whole part.
    QTest::newRow("negative kopecks") << -5 << QString() << "-0.05";
    QTest::newRow("currency follows directly") << 125000 << QStringLiteral("Р") << "1250.00Р";
    // The magnitude 2147483648 is one more than the largest int, so negating the amount as an int
    // would overflow.
    QTest::newRow("lowest int") << std::numeric_limits<int>::min() << QString() << "-21474836.48";
}

void TestPrintDocument::formatMoneyInMinorUnits()
{
    QFETCH(int, amount);
    QFETCH(QString, currency);
    QFETCH(QString, text);
    // The currency belongs to the document, so this form needs an instance, unlike the static one
    // for doubles.
    TestDocument doc(Predcheck, {}, currency);
    QCOMPARE(doc.formatMoney(amount), text);
}

// Money has two decimals and quantity three. Trimming removes trailing zeros and then a bare
// point, but no zeros of the whole part: 100.00 becomes 100, not 1.
void TestPrintDocument::formatNumbers_data()
{
    QTest::addColumn<bool>("money");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("trim");
    QTest::addColumn<QString>("text");
    QTest::newRow("money trimmed half") << true << 12.5 << true << "12.5";
    QTest::newRow("money trimmed whole") << true << 100.0 << true << "100";
    QTest::newRow("money trimmed zero") << true << 0.0 << true << "0";
    QTest::newRow("money untrimmed") << true << 100.0 << false << "100.00";
    QTest::newRow("qty trimmed whole") << false << 2.0 << true << "2";
    QTest::newRow("qty trimmed fraction") << false << 0.125 << true << "0.125";
    QTest::newRow("qty untrimmed") << false << 1.5 << false << "1.500";
}

void TestPrintDocument::formatNumbers()
{
    QFETCH(bool, money);
    QFETCH(double, value);
    QFETCH(bool, trim);
    QFETCH(QString, text);
    QCOMPARE(money ? AbstractPrintableDocument::formatMoney(value, trim) : AbstractPrintableDocument::formatQty(value, trim),
             text);
}

// Input is read as ISO with seconds or as a space-separated form with minutes. Text that fits
// neither comes back unchanged, so a bare date is not completed with midnight.
void TestPrintDocument::formatDateReadsTwoPatterns_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("ISO with seconds") << QVariant(QStringLiteral("2024-03-05T14:07:59")) << "05.03.2024 14:07";
    QTest::newRow("space") << QVariant(QStringLiteral("2024-03-05 14:07")) << "05.03.2024 14:07";
    QTest::newRow("a word") << QVariant(QStringLiteral("вчера")) << "вчера";
    QTest::newRow("too short") << QVariant(QStringLiteral("2024-03-05")) << "2024-03-05";
}

void TestPrintDocument::formatDateReadsTwoPatterns()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(AbstractPrintableDocument::formatDate(value, QStringLiteral("dd.MM.yyyy hh:mm")), text);
}

void TestPrintDocument::posHelpers()
{
    // One character takes 12 units of width: 576 / 12 = 48, and half of that in double width. For
    // 10 the division gives 0, which is raised to 1 so that a line has at least one column.
    QCOMPARE(AbstractPrintableDocument::posCharsForWidth(576, false), 48);
    QCOMPARE(AbstractPrintableDocument::posCharsForWidth(576, true), 24);
    QCOMPARE(AbstractPrintableDocument::posCharsForWidth(10, false), 1);
    QCOMPARE(AbstractPrintableDocument::toPosAlign(Qt::AlignLeft), PosText::TextAlign::Left);
    QCOMPARE(AbstractPrintableDocument::toPosAlign(Qt::AlignRight), PosText::TextAlign::Right);
    QCOMPARE(AbstractPrintableDocument::toPosAlign(Qt::AlignHCenter), PosText::TextAlign::Center);
    QCOMPARE(AbstractPrintableDocument::toPosAlign(Qt::AlignCenter), PosText::TextAlign::Center);
    // Only the exact value 1 means left.
    QCOMPARE(AbstractPrintableDocument::toPosAlign(Qt::AlignLeft | Qt::AlignVCenter), PosText::TextAlign::Center);
    QCOMPARE(AbstractPrintableDocument::posFontSizeFor(true, true), PosText::FontSizeType::DoubleWidthHeight);
    QCOMPARE(AbstractPrintableDocument::posFontSizeFor(false, true), PosText::FontSizeType::DoubleHeight);

    // The formatted time is taken after this reference and cut to whole seconds, so the check
    // allows a window of two minutes instead of asking for equality.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime read = QDateTime::fromString(
        AbstractPrintableDocument::formatDate(QVariant(QStringLiteral("now")), QStringLiteral("yyyy-MM-dd hh:mm:ss")),
        QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY(qAbs(read.secsTo(now)) < 120);
    // Zero is a real time, the epoch, and not a missing value. The expected year is built in local
    // time as well, because zones behind UTC are still in 1969 at that moment.
    QCOMPARE(AbstractPrintableDocument::formatDate(0ull, QStringLiteral("yyyy")),
             QDateTime::fromSecsSinceEpoch(0).toString(QStringLiteral("yyyy")));
}

void TestPrintDocument::documentOwnsItsPrimitives()
{
    {
        // The count must be 0 before this line for the 2 to hold. The inner block ends the
        // document's life, so the check after it sees what the destructor did.
        TestDocument doc(Predcheck, {new CountedPrimitive, new CountedPrimitive});
        QCOMPARE(CountedPrimitive::alive, 2);
    }
    QCOMPARE(CountedPrimitive::alive, 0);
}

// The actual column is computed here: layout() runs while the rows are being built, so a crash in
// the layout surfaces in this function and not in the test that compares the lists.
void TestPrintDocument::layoutForReceiptPrinters_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("actual");

    const auto inlineTable = [](QList<Table::Item> items) { return QList<Primitive *>{new Table(Table::Inline, items)}; };
    const auto cascade = [](QList<Table::Item> items) { return QList<Primitive *>{new Table(Table::Cascade, items)}; };

    // A width of 576 gives 48 columns: 3 for the name, 39 spaces and 6 for the price.
    QTest::newRow("inline fills the line")
        << 576 << QStringList{"0|0|Tea" + QString(39, ' ') + "100.00"}
        << layout(inlineTable({Table::Item("Tea", "100.00")}), 576);
    // Double width halves the line to 24 columns, 3 + 15 + 6, so the padding has to be worked out
    // from the item's own font.
    QTest::newRow("inline double width")
        << 576 << QStringList{"0|1|Tea" + QString(15, ' ') + "100.00"}
        << layout(inlineTable({Table::Item("Tea", "100.00", true)}), 576);
    // Each level indents the name by two spaces, taken out of the padding, so the right edge stays
    // put: 2 + 4 + 37 + 5 and 4 + 4 + 36 + 4 are both 48.
    QTest::newRow("inline child indent counts")
        << 576
        << QStringList{"0|0|Tea" + QString(39, ' ') + "100.00", "0|0|  Milk" + QString(37, ' ') + "20.00",
                       "0|0|    Foam" + QString(36, ' ') + "5.00"}
        << layout(inlineTable({withChildren(Table::Item("Tea", "100.00"),
                                            {withChildren(Table::Item("Milk", "20.00"), {Table::Item("Foam", "5.00")})})}),
                  576);
    // A width of 120 gives 10 columns for 16 characters of text. The padding would be negative and
    // is held at one space; the line overruns and nothing is cut.
    QTest::newRow("inline too long keeps one space")
        << 120 << QStringList{"0|0|Cappuccino 250.00"} << layout(inlineTable({Table::Item("Cappuccino", "250.00")}), 120);
    // Without a left text no padding is added, so the value starts the line.
    QTest::newRow("inline right only") << 576 << QStringList{"0|0|5.00"}
                                        << layout(inlineTable({Table::Item("", "5.00")}), 576);
    // An inline item with two empty sides still yields one empty line, while a cascade drops such
    // an item.
    QTest::newRow("inline both empty") << 576 << QStringList{"0|0|"} << layout(inlineTable({Table::Item("", "")}), 576);
    QTest::newRow("width zero") << 0 << QStringList{"0|0|Tea 1.00"} << layout(inlineTable({Table::Item("Tea", "1.00")}), 0);
    QTest::newRow("cascade") << 576 << QStringList{"0|0|Tea", "2|0|100.00"}
                             << layout(cascade({Table::Item("Tea", "100.00")}), 576);
    // The empty parent prints nothing, yet its child keeps the indent of depth one. Only the name
    // is indented; the price has its own line and alignment.
    QTest::newRow("cascade empty item keeps children")
        << 576 << QStringList{"0|3|  Milk", "2|3|20.00"}
        << layout(cascade({withChildren(Table::Item("", ""), {Table::Item("Milk", "20.00", true, true)})}), 576);
    // Only the exact values AlignCenter and AlignRight give 1 and 2; other values here fall back
    // to 0. AlignHCenter is among them although toPosAlign() centres it, so the two mappings are
    // not interchangeable.
    QTest::newRow("text alignment is exact")
        << 576 << QStringList{"0|0|a", "1|0|b", "2|2|c", "0|0|d"}
        << layout({new Text("a", Qt::AlignHCenter), new Text("b", Qt::AlignCenter), new Text("c", Qt::AlignRight, false, true),
                   new Text("d", Qt::AlignLeft | Qt::AlignVCenter)},
                  576);
    QTest::newRow("unknown tags are skipped")
        << 576 << QStringList{"0|0|a", "line", "0|0|b"}
        << layout({new Text("a"), new CountedPrimitive, new Primitive(PrimitiveType::Line), new Text("b")}, 576);
    // No base64 marker precedes the data, so the picture stays empty, but it keeps its place in
    // the list.
    QTest::newRow("image without marker") << 576 << QStringList{"picture 0 0x0"}
                                          << layout({new Image("iVBORw0KGgo=", 10, 10)}, 576);
    // The prefix "data:image/png;base64," is 22 characters long, so mid(22) leaves the bare data
    // and the marker lands at index 0. That position counts as no marker.
    QTest::newRow("marker at the very start") << 576 << QStringList{"picture 0 0x0"}
                                              << layout({new Image("base64," + pngDataUri(4, 4).mid(22))}, 576);
}

void TestPrintDocument::layoutForReceiptPrinters()
{
    QFETCH(QStringList, expected);
    QFETCH(QStringList, actual);
    QCOMPARE(actual, expected);
}

void TestPrintDocument::picturesKeepTheirOwnSize()
{
    // The asked-for size is not applied; the alignment is exact as for text.
    const QStringList out = layout({new Image(pngDataUri(30, 12), 300, 300, Qt::AlignCenter),
                                    new Image(pngDataUri(30, 12), 0, 0, Qt::AlignRight),
                                    new Image(pngDataUri(30, 12), 0, 0, Qt::AlignHCenter)},
                                   512);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(out, (QStringList{"picture 1 30x12", "picture 2 30x12", "picture 0 30x12"}));
}

void TestPrintDocument::codesNeedARenderer()
{
    // A lambda, because each of the two documents deletes the primitives it is given. The last
    // barcode digit is the EAN-13 check digit: 4 + 3 * 6 = 22, and 8 more makes 30.
    const auto content = [] {
        return QList<Primitive *>{new Text("total"), new QrCode("https://tips.example/42", 200, 200, Qt::Alignment()),
                                  new Barcode("4600000000008", Barcode::EAN13, 300, 80, Qt::AlignLeft)};
    };
    // With no renderer installed both codes are left out without an error, and the text remains.
    QCOMPARE(layout(content(), 512), QStringList{"0|0|total"});

    ZXingTestRenderer renderer;
    // Declared after the renderer and so destroyed before it; in the other order the renderer
    // would go while still installed.
    ScopedBarcodeRenderer installed(&renderer);
    TestDocument doc(Predcheck, content());
    const PosList out = doc.asPos(512);
    QCOMPARE(out.size(), 3);
    const auto qr = out.at(1).staticCast<PosPicture>();
    // Alignment 0 is not left: centred.
    QCOMPARE(qr->align, PosPicture::Align::Center);
    QCOMPARE(zbarDecode(*qr->image), QStringList{"https://tips.example/42"});
    const auto barcode = out.at(2).staticCast<PosPicture>();
    QCOMPARE(barcode->align, PosPicture::Align::Left);
    QCOMPARE(zbarDecode(*barcode->image), QStringList{"4600000000008"});
}

void TestPrintDocument::concurrentRenderingLeavesTheDocumentAlone()
{
    ZXingTestRenderer renderer;
    ScopedBarcodeRenderer installed(&renderer);
    auto doc = QSharedPointer<TestDocument>::create(
        Predcheck, QList<Primitive *>{new Text("Чек"), new Table(Table::Inline, {Table::Item("Tea", "1.00")}),
                                      new QrCode("42", 120, 120)});
    // Uses fresh primitives and omits the QR code, whose drawn size is not fixed here. The runs
    // compare these two lines and merely count the third.
    const QStringList expected = layout({new Text("Чек"), new Table(Table::Inline, {Table::Item("Tea", "1.00")})}, 384);
    QList<QFuture<QStringList>> runs;
    for (int i = 0; i < 8; ++i) {
        // Each task copies the shared pointer, which keeps the document alive until the last run
        // has let go of it.
        runs << QtConcurrent::run([doc] {
            QStringList out;
            for (const auto &primitive : doc->asPos(384))
                out << describe(primitive);
            // Drawing an image after the receipt layout lets both conversions overlap on one
            // document when runs share the time.
            doc->asImage(384, QImage::Format_RGB16);
            return out;
        });
    }
    for (QFuture<QStringList> &run : runs) {
        const QStringList out = run.result();
        QCOMPARE(out.mid(0, 2), expected);
        QCOMPARE(out.size(), 3);
    }
}

// Code 7 lies outside the list and falls back to the text of code 5, so a stray number still gives
// a message.
void TestPrintDocument::printingExceptionTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::newRow("not selected") << 0 << "Принтер не выбран" << "Проверьте настройки принтера";
    QTest::newRow("not connected") << 1 << "Принтер не подключен" << "Проверьте принтер";
    QTest::newRow("no settings") << 2 << "Настройки принтера не найдены" << "";
    QTest::newRow("status") << 3 << "Не удалось запросить состояние принтера" << "";
    QTest::newRow("corrupted") << 4 << "Невозможно создать документ, данные повреждены" << "Проверьте базу данных";
    QTest::newRow("unknown") << 5 << "Неизвестная ошибка принтера" << "";
    QTest::newRow("nothing to print") << 6 << "Нет элементов для печати" << "";
    QTest::newRow("outside the list") << 7 << "Неизвестная ошибка принтера" << "";
}

void TestPrintDocument::printingExceptionTexts()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, description);
    // Braces are needed: with round brackets this would declare a function taking a parameter
    // named code.
    const PrintingException error{PrintingException::PrinterError(code)};
    // clone() hands over a new object, which the unique_ptr deletes. The texts are read from the
    // copy because a future passes on a clone, not the thrown object.
    std::unique_ptr<PrintingException> copy(error.clone());
    QCOMPARE(copy->code(), error.code());
    QCOMPARE(copy->message(), message);
    QCOMPARE(copy->description(), description);
}

void TestPrintDocument::printingExceptionCrossesFutures()
{
    // QtConcurrent keeps a QException through clone() and throws it again through raise() in
    // waitForFinished(). Both must preserve the derived type, or the catch below would not match.
    QFuture<void> failed = QtConcurrent::run([] { throw PrintingException(PrintingException::NoItemsToPrint); });
    // No listed error has the code -1, so an exception that never arrives fails the comparison.
    int code = -1;
    try {
        failed.waitForFinished();
    } catch (const PrintingException &e) {
        code = e.code();
    }
    QCOMPARE(code, 6);

    // Any handler of the family takes it.
    QFuture<void> again = QtConcurrent::run([] { throw PrintingException(PrintingException::DocumentDataCorrupted); });
    QString message;
    try {
        again.waitForFinished();
    } catch (const AppException &e) {
        message = e.description();
    }
    QCOMPARE(message, QStringLiteral("Проверьте базу данных"));
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestPrintDocument)
#include "tst_printdocument.moc"
