/*
 * Builds small printable documents, compares their HTML with exact strings, then renders them to
 * images and checks size, ink and readable codes. Text checks go through body(), which hands
 * primitives to a TestDocument, verifies the fixed page frame and returns what lies inside it.
 * Image checks judge asImage() by separate means: a second layout of the same HTML for the height,
 * a count of dark rows for ink, and a barcode reader for the codes. Codes need an installed
 * renderer, so the tests that expect them set one up before asking for output.
 */
#include "printing/abstractprintabledocument.h"
#include "printing/htmlelements.h"
#include "printingfixtures.h"
#include "zxingrenderer.h"

#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

using namespace Printing;

namespace {

// Compared character by character, double spaces included, so a change to the page style has to be
// repeated here or the rows built through body() fail.
const QString pageStart = QStringLiteral(
    "<html><style>  hr { height: 2px; background-color: #000000; width: 100%;}  body { font-family: Helvetica; "
    "font-size: 23px;} </style><body>");
const QString pageEnd = QStringLiteral("</body></html>");

QString body(const QList<Primitive *> &content)
{
    TestDocument doc(Predcheck, content);
    QString html = doc.asHtml();
    // The whole page goes back under a marker, so the failed comparison shows what was produced
    // instead of a fragment cut at wrong offsets.
    if (!html.startsWith(pageStart) || !html.endsWith(pageEnd))
        return QStringLiteral("not a page: ") + html;
    // The second argument is a length, not an end position, so both frame parts come off it. An
    // empty document leaves length 0 and an empty string.
    return html.mid(pageStart.size(), html.size() - pageStart.size() - pageEnd.size());
}

// The height the rich-text engine gives the HTML at this width.
int laidOutHeight(const QString &html, int width)
{
    QTextDocument document;
    // QTextDocument has a margin of its own by default, which would add to the height.
    document.setDocumentMargin(0);
    document.setTextWidth(width);
    document.setHtml(html);
    // The fixed 40 is added before the cut to int, so a layout 100.6 high gives 140.
    return int(40.0 + document.size().height());
}

// Rows holding at least one dark pixel.
int inkedRows(const QImage &image)
{
    // One byte per pixel lets the row be read directly; RGB16 pixels take two bytes each.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    int rows = 0;
    for (int y = 0; y < gray.height(); ++y) {
        const uchar *line = gray.constScanLine(y);
        for (int x = 0; x < gray.width(); ++x) {
            if (line[x] < 128) {
                ++rows;
                // One dark pixel settles the row, so a solid black line adds 1 and not its width.
                break;
            }
        }
    }
    return rows;
}

// Three levels deep to show the indentation, with markup and an ampersand at the bottom to show
// that cells are escaped. The middle item gets its child before it is added to the top one,
// because adding stores a copy.
Table::Item nested()
{
    Table::Item top("Салат", "350.00");
    Table::Item middle("соус", "");
    middle.children << Table::Item("<i>острый</i>", "& 10.00", true, true);
    top.children << middle;
    return top;
}

} // namespace

class TestPrintHtml : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exactHtml_data();
    void exactHtml();
    void codesBecomePictures();
    void imageIsAsWideAsAskedAndFortyPixelsTaller();
    void markupAndOutsideSourcesPrintAsText();
    void qrCodeReadsBackFromTheImage();
};

// body() runs here, while the rows are being built, and nothing in this method installs a
// renderer; the row about codes without a renderer relies on that.
void TestPrintHtml::exactHtml_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    QTest::newRow("lines keep their breaks")
        << body({new Text("a\nb")})
        << "<div style='text-align:left;font-weight:400;font-size:100%;color: black;'>a<br>b</div>";
    QTest::newRow("markup is escaped")
        << body({new Text("<b>Борщ</b> & %1", Qt::AlignRight)})
        << "<div style='text-align:right;font-weight:400;font-size:100%;color: black;'>&lt;b&gt;Борщ&lt;/b&gt; &amp; "
           "%1</div>";
    QTest::newRow("large centred")
        << body({new Text("ИТОГ", Qt::AlignCenter, true, true)})
        << "<div style='text-align:center;font-weight:700;font-size:200%;color: black;'>ИТОГ</div>";
    // Qt::AlignCenter is AlignHCenter together with AlignVCenter. The horizontal flag alone yields
    // no text-align at all, not even the left one a plain Text gets.
    QTest::newRow("horizontal centre alone has no alignment")
        << body({new Text("x", Qt::AlignHCenter)}) << "<div style='font-weight:400;font-size:100%;color: black;'>x</div>";
    QTest::newRow("line") << body({new Primitive(PrimitiveType::Line)})
                          << "<hr width='100%' style='background-color: black;' >";
    // Left padding grows by 16 px a level: 0, 16, 32. The two true flags of the deepest item
    // become weight 700 and size 200% on both of its cells.
    QTest::newRow("nested table")
        << body({new Table(Table::Inline, {nested()})})
        << "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\" style=\"color:black;\">"
           "<tr><td style=\"color:black;padding-left:0px;text-align:left;\">Салат</td>"
           "<td style=\"color:black;text-align:right;\">350.00</td></tr>"
           "<tr><td style=\"color:black;padding-left:16px;text-align:left;\">соус</td>"
           "<td style=\"color:black;text-align:right;\"></td></tr>"
           "<tr><td style=\"color:black;font-weight:700;font-size:200%;padding-left:32px;text-align:left;\">"
           "&lt;i&gt;острый&lt;/i&gt;</td>"
           "<td style=\"color:black;font-weight:700;font-size:200%;text-align:right;\">&amp; 10.00</td></tr></table>";
    QTest::newRow("unknown tags are skipped")
        << body({new Primitive(PrimitiveType(7)), new Text("x")})
        << "<div style='text-align:left;font-weight:400;font-size:100%;color: black;'>x</div>";
    QTest::newRow("codes without a renderer")
        << body({new QrCode("42", 300, 300), new Text("x")})
        << "<div style='text-align:left;font-weight:400;font-size:100%;color: black;'>x</div>";

    // Returns the bare style string, so the order of its parts can be compared without a tag
    // around it.
    struct Styled : HtmlElement {
        QString toHtml() const override { return style(); }
    } full;
    full.align = QStringLiteral("left");
    full.fontSizePt = 9;
    full.margin = 2;
    full.padding = 3;
    full.fontWeight = 600;
    full.fontSizePercent = 150;
    // Both font sizes are written, points first. In CSS the later declaration of a property wins,
    // so their order matters.
    QTest::newRow("style order") << full.toHtml()
                                 << "text-align:left;font-size:9pt;margin:2px;padding:3px;font-weight:600;font-size:150%;"
                                    "color: black;";
}

void TestPrintHtml::exactHtml()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestPrintHtml::codesBecomePictures()
{
    ZXingTestRenderer renderer;
    // Declared after the renderer it points to, so it is destroyed first and never outlives it.
    ScopedBarcodeRenderer installed(&renderer);
    const QString html = body({new QrCode("https://tips.example/7", 300, 300, Qt::AlignCenter)});
    // Anchored at both ends, so the picture must be the only content. The PNG data is checked by
    // alphabet alone, not by its bytes.
    const QRegularExpression element(QStringLiteral(
        "^<p align=\"center\" style=\"margin:0;color:black;\"><img src=\"data:image/png;base64,[A-Za-z0-9+/=]+\" "
        "width='300' height='300'/></p>$"));
    QVERIFY2(element.match(html).hasMatch(), qPrintable(html));
}

void TestPrintHtml::imageIsAsWideAsAskedAndFortyPixelsTaller()
{
    TestDocument empty(Predcheck, {});
    const QImage blank = empty.asImage(384, QImage::Format_RGB16);
    QCOMPARE(blank.size(), QSize(384, laidOutHeight(empty.asHtml(), 384)));
    QCOMPARE(blank.format(), QImage::Format_RGB16);
    QCOMPARE(inkedRows(blank), 0);

    // A word far wider than the paper does not widen the image.
    TestDocument doc(XReport,
                     {new Text("X-ОТЧЁТ", Qt::AlignCenter, true, true), new Primitive(PrimitiveType::Line),
                      new Table(Table::Cascade, {nested(), Table::Item("Итого", "360.00")}),
                      new Text(QString(200, QLatin1Char('W')))});
    const QImage image = doc.asImage(512, QImage::Format_RGB16);
    QCOMPARE(image.width(), 512);
    QCOMPARE(image.height(), laidOutHeight(doc.asHtml(), 512));
    // Guards against a report that is laid out but comes out nearly empty.
    QVERIFY(image.height() > blank.height() + 100);
    QVERIFY(printedImages().save(image, QStringLiteral("html-report-512.png")));
}

void TestPrintHtml::markupAndOutsideSourcesPrintAsText()
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("black.png"));
    QImage black(400, 400, QImage::Format_RGB32);
    black.fill(Qt::black);
    // The file has to exist, otherwise the picture would be absent just because it could not be
    // loaded.
    QVERIFY(black.save(picture));
    const QString tag = QStringLiteral("<img src=\"file://%1\">").arg(picture);

    // In a text the tag is text: one line of ink, no picture.
    TestDocument asText(Predcheck, {new Text(tag)});
    const QImage printed = asText.asImage(512, QImage::Format_RGB16);
    QVERIFY(printedImages().save(printed, QStringLiteral("html-img-tag-as-text.png")));
    QVERIFY(inkedRows(printed) > 5);
    // A loaded picture would ink about 400 rows, far above this limit; the lower limit shows that
    // the text was drawn.
    QVERIFY(inkedRows(printed) < 100);

    // An image primitive pointing outside draws nothing at all.
    TestDocument outside(Predcheck, {new Image(("file://" + picture).toUtf8(), 400, 400)});
    QVERIFY(!outside.asHtml().contains(QLatin1String("<img")));
    QCOMPARE(inkedRows(outside.asImage(512, QImage::Format_RGB16)), 0);
}

void TestPrintHtml::qrCodeReadsBackFromTheImage()
{
    ZXingTestRenderer renderer;
    ScopedBarcodeRenderer installed(&renderer);
    QImage logo(120, 40, QImage::Format_RGB32);
    logo.fill(Qt::black);
    TestDocument doc(Predcheck, {new Text("Спасибо!", Qt::AlignCenter),
                                 new Image(AbstractPrintableDocument::imageToBase64Png(logo), 0, 0, Qt::AlignRight),
                                 new QrCode("https://tips.example/pay?order=17", 220, 220, Qt::AlignCenter),
                                 new Barcode("4600000000008", Barcode::EAN13, 300, 80, Qt::AlignCenter)});
    const QImage image = doc.asImage(512, QImage::Format_RGB16);
    // Saved before decoding, so a picture that cannot be read is still there to look at.
    QVERIFY(printedImages().save(image, QStringLiteral("html-codes-512.png")));
    const QStringList read = zbarDecode(image);
    QVERIFY2(read.contains(QStringLiteral("https://tips.example/pay?order=17")), qPrintable(read.join('|')));
    // The last digit is the EAN-13 check digit: 4 + 3 * 6 = 22, and 8 brings the sum to 30.
    QVERIFY2(read.contains(QStringLiteral("4600000000008")), qPrintable(read.join('|')));
    // The logo is drawn from its data, right-aligned.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // A 120 px logo at the right edge covers about columns 392 to 511. The centred barcode, 300 px
    // wide, ends near column 406, so darkness at column 505 comes from the logo.
    bool darkAtRight = false;
    for (int y = 0; y < gray.height() && !darkAtRight; ++y)
        darkAtRight = gray.pixelColor(505, y).lightness() < 64;
    QVERIFY(darkAtRight);
}

QTEST_MAIN(TestPrintHtml)
#include "tst_printhtml.moc"
