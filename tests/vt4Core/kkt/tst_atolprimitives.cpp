/*
 * Checks the JSON items that the Atol primitives produce for text, pictures and barcodes, without
 * any device. Each test builds a primitive, applies its chained setters and compares the result of
 * toJSON(). TextLine is a fixed-width row that text is written into, while TextBlock is a string
 * that grows; ImageLine turns a picture into one byte per pixel and falls back to a blank text
 * line when there is nothing to draw. Unknown enum values and bad input are covered too, since
 * they must still give a defined item.
 */
#include "kkt/atol/atol_primitives.h"

#include "printing/abstractprintabledocument.h"
#include "printing/primitive.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using Atol::Barcode;
using Atol::ImageLine;
using Atol::TextBlock;
using Atol::TextLine;

namespace {

// Undoes the base64 step so that tests can compare raw pixel bytes.
QByteArray pixelsOf(const QJsonObject &item)
{
    return QByteArray::fromBase64(item.value("pixels").toString().toLatin1());
}

QString lineText(const TextLine &line)
{
    return line.toJSON().value("text").toString();
}

// Spaces with the text written from position at.
QString expectedLine(int width, int at, const QString &text)
{
    // The text has to fit: with width 64 and position 60, four characters keep the length at 64,
    // while a longer text would stretch the line. Callers therefore pass text that is already cut.
    QString line(width, u' ');
    line.replace(at, text.size(), text);
    return line;
}

} // namespace

class TestAtolPrimitives : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void textLineItem()
    {
        QCOMPARE(TextLine(false, false).toJSON(), (QJsonObject{{"type", "text"},
                                                               {"text", QString(64, u' ')},
                                                               {"wrap", "none"},
                                                               {"doubleWidth", false},
                                                               {"doubleHeight", false}}));
        const QJsonObject wide = TextLine(true, true).toJSON();
        // A double-width line holds half as many characters, 32 instead of 64.
        QCOMPARE(wide.value("text").toString().size(), 32);
        QCOMPARE(wide.value("doubleWidth"), QJsonValue(true));
        QCOMPARE(lineText(TextLine(false, false).fill('_')), QString(64, u'_'));
        // Where char is signed, 0xB0 is negative; the expected U+00B0 shows that it is read as
        // Latin-1 and not sign-extended.
        QCOMPARE(lineText(TextLine(false, false).fill(char(0xB0))), QString(64, QChar(0xB0)));
    }

    void textLineLayout_data()
    {
        QTest::addColumn<bool>("doubleWidth");
        // The position column is used only when this is -1; the aligned rows leave it at 0.
        QTest::addColumn<int>("how"); // -1: at a position; else an alignment
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // Six characters from position 60 would end at 66, so the last two are dropped.
        QTest::newRow("cut at the end") << false << -1 << 60 << "abcdef" << expectedLine(64, 60, "abcd");
        QTest::newRow("at 64 writes nothing") << false << -1 << 64 << "abc" << QString(64, u' ');
        // Characters that would fall before the line are lost, not moved: from -2 the first two
        // vanish and "cd" lands at 0.
        QTest::newRow("negative start keeps the line") << false << -1 << -2 << "abcd" << expectedLine(64, 0, "cd");
        // The start is half the width less half the length, both rounded down: 32 - 2 = 30 for
        // five characters, 32 - 1 = 31 for two or three, and 16 - 2 = 14 on a double-width line.
        // An odd remainder thus shifts the text right.
        QTest::newRow("centre five") << false << int(TextLine::Center) << 0 << "abcde" << expectedLine(64, 30, "abcde");
        QTest::newRow("centre two") << false << int(TextLine::Center) << 0 << "ab" << expectedLine(64, 31, "ab");
        QTest::newRow("centre three") << false << int(TextLine::Center) << 0 << "abc" << expectedLine(64, 31, "abc");
        QTest::newRow("centre five, double width") << true << int(TextLine::Center) << 0 << "abcde"
                                                   << expectedLine(32, 14, "abcde");
        QTest::newRow("right five") << false << int(TextLine::Right) << 0 << "abcde" << expectedLine(64, 59, "abcde");
        // A start of 32 - 40 = -8 must not leave the line empty or longer than 32.
        QTest::newRow("right, longer than the line") << true << int(TextLine::Right) << 0 << QString(40, u'x')
                                                     << QString(32, u'x');
    }

    void textLineLayout()
    {
        QFETCH(bool, doubleWidth);
        QFETCH(int, how);
        QFETCH(int, position);
        QFETCH(QString, text);
        TextLine line(doubleWidth, false);
        if (how < 0)
            line.insert(position, text);
        else
            line.insert(text, TextLine::Aligment(how));
        QTEST(lineText(line), "expected");
    }

    void textLineNumbersCompose()
    {
        TextLine line(false, false);
        // Two inserts share one line without wiping each other: 5 letters, 58 spaces and the digit
        // make 64. A whole double prints without a decimal point.
        line.insert(QStringLiteral("Итого"), TextLine::Left).insert(3.0, TextLine::Right);
        QCOMPARE(lineText(line), QStringLiteral("Итого") + QString(58, u' ') + u'3');
        // Doubles get six significant digits, so 1234567 turns to exponent form; its 11 characters
        // start at 64 - 11 = 53.
        QCOMPARE(lineText(TextLine(false, false).insert(1234567.0, TextLine::Right)), expectedLine(64, 53, "1.23457e+06"));
        QCOMPARE(lineText(TextLine(false, false).insert(-42, TextLine::Left)), expectedLine(64, 0, "-42"));
        // A block appends with no separator, which is why the 7 sticks to 1e-05.
        QCOMPARE(TextBlock(false, false).insert(12.5).insert(QStringLiteral(" ")).insert(0.00001).insert(7).toJSON().value("text").toString(),
                 QStringLiteral("12.5 1e-057"));
    }

    void textBlockItem()
    {
        QCOMPARE(TextBlock(true, true).toJSON(), (QJsonObject{{"type", "text"},
                                                             {"text", ""},
                                                             {"font", 0},
                                                             {"wrap", "none"},
                                                             {"alignment", "left"},
                                                             {"doubleWidth", true},
                                                             {"doubleHeight", true}}));
        // The vertical flag joins the horizontal one, and the combined value matches none of the
        // named alignments. The name is then empty rather than "right".
        const Printing::Text element(QStringLiteral("Стол"), Qt::AlignRight | Qt::AlignVCenter, true, false);
        const QJsonObject fromElement = TextBlock(element).wrap(TextBlock::Chars).font(2).toJSON();
        QCOMPARE(fromElement.value("alignment").toString(), QString()); // 0x82 is no name
        QCOMPARE(fromElement.value("text").toString(), QStringLiteral("Стол"));
        QCOMPARE(fromElement.value("wrap").toString(), QStringLiteral("chars"));
        QCOMPARE(fromElement.value("font").toInt(), 2);
        QCOMPARE(fromElement.value("doubleWidth"), QJsonValue(true));
        QCOMPARE(TextBlock(false, false).aligment(Qt::AlignCenter).toJSON().value("alignment").toString(),
                 QStringLiteral("center"));
        QCOMPARE(TextBlock(false, false).wrap(TextBlock::WrapMode(7)).toJSON().value("wrap").toString(), QString());
        // Traced: "ac", then "abc", then "abcd", then two dashes. Position 99 is past the end and
        // must act as an append, whereas QString::insert would pad the gap with spaces. A negative
        // fill count adds nothing.
        QCOMPARE(TextBlock(false, false).insert("ac").insert(1, "b").insert(99, "d").fill('-', 2).fill('-', -1)
                     .toJSON().value("text").toString(),
                 QStringLiteral("abcd--"));
    }

    void imagePixels_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<char>("byte");
        QTest::newRow("white is light") << QColor(255, 255, 255) << '\0';
        QTest::newRow("black is dark") << QColor(0, 0, 0) << char(0xFF);
        // This row and the next pin the threshold: 128 is still light, 127 is already dark.
        QTest::newRow("grey 128 is light") << QColor(128, 128, 128) << '\0';
        QTest::newRow("grey 127 is dark") << QColor(127, 127, 127) << char(0xFF);
        // Alpha plays no part; only the colour channels decide. The test image uses a format that
        // isn't premultiplied, so a transparent white keeps its 255s.
        QTest::newRow("transparent white by colour") << QColor(255, 255, 255, 0) << '\0';
    }

    void imagePixels()
    {
        QFETCH(QColor, colour);
        QFETCH(char, byte);
        QImage image(3, 2, QImage::Format_ARGB32);
        image.fill(colour);
        const QJsonObject item = ImageLine(image, 576, Qt::AlignCenter).toJSON();
        QCOMPARE(item.value("type").toString(), QStringLiteral("pixels"));
        // The picture is narrower than the 576 limit and stays at 3: pictures are scaled down but
        // not up.
        QCOMPARE(item.value("width").toInt(), 3);
        QCOMPARE(item.value("scale").toInt(), 100);
        QCOMPARE(item.value("alignment").toString(), QStringLiteral("center"));
        QVERIFY(!item.contains("height"));
        // 3 x 2 pixels give exactly 6 bytes. An odd width is used because QImage pads its rows to
        // 4 bytes, and such padding must not reach the item.
        QCOMPARE(pixelsOf(item), QByteArray(6, byte));
    }

    void imageRowsAndScaling()
    {
        // Row order: a dark top row, a light bottom row.
        QImage stripes(2, 2, QImage::Format_RGB32);
        stripes.fill(Qt::white);
        stripes.setPixel(0, 0, qRgb(0, 0, 0));
        stripes.setPixel(1, 0, qRgb(0, 0, 0));
        // The length is given because the literal holds zero bytes, which would otherwise end it
        // after two.
        QCOMPARE(pixelsOf(ImageLine(stripes, 10, Qt::AlignLeft).toJSON()), QByteArray("\xff\xff\0\0", 4));

        QImage wide(600, 100, QImage::Format_RGB32);
        wide.fill(Qt::black);
        const QJsonObject scaled = ImageLine(wide, 576, Qt::AlignLeft).toJSON();
        QCOMPARE(scaled.value("width").toInt(), 576);
        // The aspect ratio is kept: 100 x 576 / 600 = 96 rows.
        QCOMPARE(pixelsOf(scaled).size(), 576 * 96);
        // A width equal to the limit is not scaled.
        QCOMPARE(ImageLine(wide, 600, Qt::AlignLeft).toJSON().value("width").toInt(), 600);
    }

    void unloadableImagesPrintABlankLine_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Without a comma the data is taken for a file name, and no such file exists.
        QTest::newRow("no comma") << QByteArray("data:image/png;base64");
        QTest::newRow("no picture after the comma") << QByteArray("data:image/png;base64,aGVsbG8=");
        QTest::newRow("missing file") << QByteArray("/nonexistent/picture.png");
        QTest::newRow("empty") << QByteArray();
    }

    void unloadableImagesPrintABlankLine()
    {
        QFETCH(QByteArray, data);
        // The full item is compared, so a failed picture can't be told from an ordinary empty line
        // and the rest of the printout keeps its form.
        const QJsonObject blank = TextLine(false, false).toJSON();
        QCOMPARE(ImageLine(data, 576, Qt::AlignLeft).toJSON(), blank);
        QCOMPARE(ImageLine(Printing::Image(data, 576)).toJSON(), blank);
    }

    void imageElementLoads()
    {
        QImage picture(8, 4, QImage::Format_RGB32);
        picture.fill(Qt::black);
        // A data URL, and a file name without a comma.
        const QJsonObject fromUrl =
            ImageLine(Printing::Image(Printing::AbstractPrintableDocument::imageToBase64Png(picture), 4, 0, Qt::AlignRight))
                .toJSON();
        QCOMPARE(fromUrl.value("width").toInt(), 4); // scaled down to the element's width
        QCOMPARE(fromUrl.value("alignment").toString(), QStringLiteral("right"));
        // 8 x 4 shrinks to 4 x 2, hence 8 bytes.
        QCOMPARE(pixelsOf(fromUrl), QByteArray(8, char(0xFF)));

        QTemporaryDir dir;
        const QString path = dir.filePath("logo.png");
        QVERIFY(picture.save(path));
        QCOMPARE(ImageLine(Printing::Image(path.toUtf8(), 576)).toJSON().value("width").toInt(), 8);
        // No width to print into: a blank line rather than an empty picture.
        QCOMPARE(ImageLine(Printing::Image(path.toUtf8(), 0)).toJSON(), TextLine(false, false).toJSON());
    }

    void barcodes_data()
    {
        QTest::addColumn<int>("source"); // -1: a QR code
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("scale");
        QTest::newRow("code 128") << int(Printing::Barcode::CODE128) << "CODE128" << 2;
        QTest::newRow("itf") << int(Printing::Barcode::ITF) << "ITF" << 2;
        // 42 is no known source type and becomes EAN8, while an unknown Atol type in
        // barcodeSetters() yields an empty name.
        QTest::newRow("unknown type is EAN8") << 42 << "EAN8" << 2;
        QTest::newRow("qr always 10") << -1 << "QR" << 10;
    }

    void barcodes()
    {
        QFETCH(int, source);
        // The QR branch asks for scale 4 on purpose, as the item must still say 10. The Cyrillic
        // letter shows that the content isn't narrowed to Latin-1.
        const QJsonObject item =
            source < 0 ? Barcode(Printing::QrCode("https://x/ы", 50, 300, Qt::AlignCenter)).scale(4).toJSON()
                       : Barcode(Printing::Barcode("https://x/ы", Printing::Barcode::Type(source), 50, 300,
                                                   Qt::AlignCenter))
                             .toJSON();
        QCOMPARE(item.value("type").toString(), QStringLiteral("barcode"));
        QCOMPARE(item.value("barcode").toString(), QStringLiteral("https://x/ы"));
        QTEST(item.value("barcodeType").toString(), "type");
        QTEST(item.value("scale").toInt(), "scale");
        QCOMPARE(item.value("height").toInt(), 300);
        QCOMPARE(item.value("alignment").toString(), QStringLiteral("center"));
        QCOMPARE(item.value("printText"), QJsonValue(false));
    }

    void barcodeSetters()
    {
        const QJsonObject item = Barcode("123", Barcode::EAN13, 80, Qt::AlignLeft).printText().scale(4).toJSON();
        // For a linear code the setter does take effect, unlike for a QR code.
        QCOMPARE(item.value("scale").toInt(), 4);
        QCOMPARE(item.value("printText"), QJsonValue(true));
        QCOMPARE(Barcode("1", Barcode::Type(10), 1, Qt::AlignLeft).toJSON().value("barcodeType").toString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestAtolPrimitives)
#include "tst_atolprimitives.moc"
