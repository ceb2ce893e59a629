/*
 * Checks the bytes a receipt printer receives, and how the printer object behaves while sending
 * them. Most tests build a document from primitives, print it through SPosPrinter to a simulator
 * process on a local port, then compare the bytes of a connection or decode its rasters back into
 * an image. Others call EscPos directly and need no connection. printed() turns the asynchronous
 * finish signal into a result code, while the queue, drawer and retirement tests watch that signal
 * themselves. A barcode renderer has to be registered before any document with a QR code is
 * printed.
 */
#include "printing/escpos.h"
#include "printing/sposprinter.h"
#include "printingfixtures.h"
#include "testsupport.h"
#include "zxingrenderer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using namespace Printing;

namespace {

// The expected opening of a text-form job. It shows up again after a picture inside such a job, so
// a test with a picture looks for it at both ends of the stream.
const QByteArray textInit = QByteArray::fromHex("1b401b52001b74111b6333041b6334001d2100");
const QByteArray textEnd = QByteArray::fromHex("0a0a1b69");
// Opening of a job sent wholly as a raster, for the image form and for the Egais document;
// imageEnd closes the same jobs.
const QByteArray imageStart = QByteArray::fromHex("1b401b3d011d50b4b41b52001b74021b6333041b6334001b321b4a091b4a00");
const QByteArray imageEnd = QByteArray::fromHex("0a1d5601");
// Stands between textInit and the bands of a single picture in a text-form job; it differs from
// imageStart, so the two cannot be swapped in a test.
const QByteArray pictureStart =
    QByteArray::fromHex("1b401b3d011d50b4b41b52001b74111b6333041b6334001b321b4a09000d1b4a00");
const QByteArray pulse = QByteArray::fromHex("1b700019fa");

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The defaults describe a printer that works; failures() breaks one setting at a time. The delay
// of 1 ms between chunks keeps the tall documents from taking long.
QJsonObject posSettings(quint16 port, const QString &form, int widthDots = 512, int timeoutMs = 3000)
{
    return QJsonObject{{"type", "pos"},
                       {"name", "Бар"},
                       {"ip_address", "127.0.0.1"},
                       {"ip_port", port},
                       {"type_print", form},
                       {"tape_width", 80},
                       {"tape_width_pix", widthDots},
                       {"connect_timeout_ms", timeoutMs},
                       {"chunks_delay_ms", 1},
                       {"is_have_cashdraw", true},
                       {"for_predcheck", true}};
}

using Doc = QSharedPointer<AbstractPrintableDocument>;

// Predcheck follows the printer's configured form. The type matters where it is Egais, which is
// sent as a picture whatever the form.
Doc document(QList<Primitive *> content, DocType type = Predcheck)
{
    return Doc(new TestDocument(type, std::move(content)));
}

// A picture large enough that kernel buffers cannot hold it: a sender that is not read
// from must wait.
Doc tallDocument()
{
    // At 512 dots a row takes 64 bytes, so 4000 rows make about 256,000 bytes of raster.
    QImage stripes(512, 4000, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y) {
        // RGB32 keeps each pixel in four bytes laid out as a QRgb, which is what allows the row to
        // be filled through this cast. Rows 0 to 7 come out white, 8 to 15 black, and so on.
        auto *line = reinterpret_cast<QRgb *>(stripes.scanLine(y));
        std::fill_n(line, stripes.width(), (y / 8) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    return document({new Image(AbstractPrintableDocument::imageToBase64Png(stripes))});
}

// Prints and waits for the one report; -1 when none came.
int printed(IPrinterDevice &printer, const Doc &doc, int timeoutMs = 30000)
{
    // Connected before print(), so a report made inside that call is caught as well.
    QSignalSpy spy(&printer, &IPrinterDevice::printingFinished);
    printer.print(doc);
    if (!QTest::qWaitFor([&] { return spy.size() > 0; }, timeoutMs))
        return -1;
    // Leaves time for a wrong second report to arrive; without the pause the size check below
    // could not see one.
    QTest::qWait(50);
    // -2 stands for a repeated report or one about another document, which keeps it apart from 0,
    // the printer's own report of failure.
    if (spy.size() != 1 || spy.first().at(0).value<Doc>() != doc)
        return -2;
    return spy.first().at(1).toBool() ? 1 : 0;
}

} // namespace

class TestEscPosPrinter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void bytesAtThePrinter_data();
    void bytesAtThePrinter();
    void commandBytes_data();
    void commandBytes();
    void imagePageChunks();
    void picturesGoInBandsOfTwentyFourRows();
    void picturesPrintOverWhitePaper_data();
    void picturesPrintOverWhitePaper();
    void imageFormCarriesTheWholeDocument();
    void slowReaderStillGetsEverything();
    void drawerPulseDuringAPrint();
    void failures_data();
    void failures();
    void documentsPrintInTurn();
    void retiredPrinterAnswersItsQueue();
    void printsWhileTheGlobalPoolIsFull_data();
    void printsWhileTheGlobalPoolIsFull();

private:
    // Registered by address, so it is a member and lives as long as the tests that draw codes.
    ZXingTestRenderer m_renderer;
};

void TestEscPosPrinter::initTestCase()
{
    BarcodeRendererRegistry::setRenderer(&m_renderer);
}

// Each row holds only the body; the test adds the common opening and ending. In the alignment row
// Qt::AlignCenter gives 01 after 1b61 and Qt::AlignRight 02, but Qt::AlignHCenter alone gives 00,
// the same as no alignment. The rouble sign comes out as 3f, a question mark.
void TestEscPosPrinter::bytesAtThePrinter_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("form");
    QTest::addColumn<Doc>("doc");
    QTest::addColumn<QByteArray>("body");

    // The separator is 42 characters long at 512 dots and 32 at 384. Both agree with 12 dots a
    // character, rounded down: 512 / 12 is 42.67, 384 / 12 is 32.
    const QByteArray line512 = hex("1b4d001b61001d2100") + QByteArray(42, char(0xC4)) + hex("130a");
    const QByteArray line384 = hex("1b4d001b61001d2100") + QByteArray(32, char(0xC4)) + hex("130a");
    QTest::newRow("separator 512") << 512 << "text" << document({new Primitive(PrimitiveType::Line)}) << line512;
    QTest::newRow("separator 384") << 384 << "text" << document({new Primitive(PrimitiveType::Line)}) << line384;
    // Чек in code page 866: 97 A5 AA; the rouble sign has no place there.
    QTest::newRow("alignment and size")
        << 512 << "text"
        << document({new Text("Чек", Qt::AlignCenter, true), new Text("A\xE2\x82\xBD", Qt::AlignRight, false, true),
                      new Text("b", Qt::AlignHCenter, true, true)})
        << hex("1b4d001b61011b47001d211097a5aa0a") + hex("1b4d001b61021b47001d2101413f20200a")
               + hex("1b4d001b61001b47001d2111620a");
    // Text from the data prints as text: ESC p 0 25 250 (a drawer pulse), GS V 0 (a cut), DEL,
    // CR and tab are dropped, a line feed stays; ú has no place in code page 866.
    const QString injected = QStringLiteral("a") + QChar(0x1B) + QStringLiteral("p") + QChar(0) + QChar(0x19)
        + QChar(0xFA) + QChar(0x1D) + QStringLiteral("V") + QChar(0) + QChar(0x7F) + QChar('\r') + QChar('\t')
        + QStringLiteral("b\nc");
    // Of the injected text a, p, V, b, the line feed and c remain, with a question mark for ú:
    // "ap?Vb\nc". The table value has a further control character in front, dropped in the same
    // way, so text and table cells are both covered.
    QTest::newRow("control characters")
        << 512 << "text"
        << document({new Text(injected), new Table(Table::Cascade, {Table::Item(QString(), QChar(0x07) + injected)})})
        << hex("1b4d001b61001b47001d2100") + "ap?Vb\nc" + hex("0a") + hex("1b4d001b61021b47001d2100")
               + "ap?Vb\nc  " + hex("0a");
    // Name and value are pushed to the two edges of a 32-character line: 3 for "Tea", 25 spaces, 4
    // for "1.00".
    QTest::newRow("inline table at 384")
        << 384 << "text" << document({new Table(Table::Inline, {Table::Item("Tea", "1.00")})})
        << hex("1b4d001b61001b47001d2100") + "Tea" + QByteArray(25, ' ') + "1.00" + hex("0a");
}

void TestEscPosPrinter::bytesAtThePrinter()
{
    QFETCH(int, width);
    QFETCH(QString, form);
    QFETCH(Doc, doc);
    QFETCH(QByteArray, body);
    PrinterSimulatorProcess simulator;
    QVERIFY(simulator.isRunning());
    SPosPrinter printer(posSettings(simulator.port(), form, width));
    QCOMPARE(printed(printer, doc), 1);
    // Connections are numbered from 1, and each document gets its own.
    const QByteArray bytes = simulator.connectionBytes(1);
    // Compared as spaced hex, so that a mismatch prints readable bytes.
    QCOMPARE(bytes.toHex(' '), (textInit + body + textEnd).toHex(' '));
}

// Parameter 17 becomes the byte 11 in hex; a missing one becomes 00. An unknown command gives no
// bytes at all. The separator here has no line feed after it, unlike the one in a document.
void TestEscPosPrinter::commandBytes_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("1 cut") << 1 << QVariantMap() << hex("1b69");
    QTest::newRow("2 cut paper") << 2 << QVariantMap() << hex("1b69");
    QTest::newRow("3 drawer") << 3 << QVariantMap() << pulse;
    QTest::newRow("4 separator") << 4 << QVariantMap() << hex("1b4d00") + QByteArray(42, char(0xC4)) + hex("13");
    QTest::newRow("5 code page") << 5 << QVariantMap{{"codePageByte", 17}} << hex("1b7411");
    QTest::newRow("5 without parameter") << 5 << QVariantMap() << hex("1b7400");
    QTest::newRow("other") << 9 << QVariantMap() << QByteArray();
}

void TestEscPosPrinter::commandBytes()
{
    QFETCH(int, command);
    QFETCH(QVariantMap, params);
    QFETCH(QByteArray, bytes);
    // The rows carry a plain int so that a number outside the known commands, 9, can be cast and
    // tried too.
    QCOMPARE(EscPos::command(PosCommand::Command(command), params, 512).toHex(' '), bytes.toHex(' '));
}

void TestEscPosPrinter::imagePageChunks()
{
    QImage page(512, 130, QImage::Format_RGB16);
    page.fill(Qt::white);
    // One black dot in the first corner and one in the last: if chunks were lost, swapped or
    // shifted, the decoded image would not have both in place.
    page.setPixel(0, 0, qRgb(0, 0, 0));
    page.setPixel(511, 129, qRgb(0, 0, 0));
    const QList<QByteArray> commands = EscPos::imagePage(page, 512);
    const Rasters rasters = decodeRasters(commands.join());
    // 130 rows split into five chunks of 25 and a remainder of 5.
    QCOMPARE(rasters.rows, (QList<int>{25, 25, 25, 25, 25, 5}));
    // After the four command bytes come the width in bytes, 40 hex = 64 = 512 / 8, and the rows,
    // 19 hex = 25, each with its low byte first.
    QCOMPARE(commands.first().left(8).toHex(' '), QByteArray("1d 76 30 00 40 00 19 00"));
    QCOMPARE(rasters.image.size(), QSize(512, 130));
    QCOMPARE(rasters.image.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(rasters.image.pixelColor(511, 129), QColor(Qt::black));
    QCOMPARE(rasters.image.pixelColor(1, 1), QColor(Qt::white));

    QImage narrow(384, 70, QImage::Format_RGB16);
    narrow.fill(Qt::white);
    // A narrower page gets more rows to a chunk: 33 rows of 48 bytes are 1584 bytes, close to the
    // 25 × 64 = 1600 of the wide page, and a 34th row would pass that. 70 rows give 33, 33 and 4.
    QCOMPARE(decodeRasters(EscPos::imagePage(narrow, 384).join()).rows, (QList<int>{33, 33, 4}));
    // Rows that cannot be packed give nothing to send.
    QVERIFY(EscPos::packRows(QImage(8, 8, QImage::Format_RGB32)).isEmpty());
}

void TestEscPosPrinter::picturesGoInBandsOfTwentyFourRows()
{
    PrinterSimulatorProcess simulator;
    SPosPrinter printer(posSettings(simulator.port(), QStringLiteral("text")));
    QImage picture(300, 50, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QCOMPARE(printed(printer, document({new Image(AbstractPrintableDocument::imageToBase64Png(picture), 0, 0,
                                                  Qt::AlignCenter)})),
             1);
    const QByteArray bytes = simulator.connectionBytes(1);
    QVERIFY(bytes.startsWith(textInit + pictureStart));
    // The text setup is sent again after the picture, so that text following it would print
    // normally; here nothing follows but the ending.
    QVERIFY(bytes.endsWith(textInit + textEnd));
    const Rasters rasters = decodeRasters(bytes);
    // 50 rows make two full bands and one of 2. Each band is 64 bytes wide, the whole tape,
    // although the picture has only 300 dots.
    QCOMPARE(rasters.rows, (QList<int>{24, 24, 2}));
    QCOMPARE(rasters.widthsInBytes, (QList<int>{64, 64, 64}));
    // Centred: drawn from x = (512 - 300) / 2.
    QCOMPARE(rasters.image.pixelColor(105, 10), QColor(Qt::white));
    // The left margin is 106 dots, so black runs from 106 to 106 + 299 = 405, and the dots on
    // either side have to be white.
    QCOMPARE(rasters.image.pixelColor(106, 10), QColor(Qt::black));
    QCOMPARE(rasters.image.pixelColor(405, 49), QColor(Qt::black));
    QCOMPARE(rasters.image.pixelColor(406, 10), QColor(Qt::white));
}

void TestEscPosPrinter::picturesPrintOverWhitePaper_data()
{
    QTest::addColumn<QImage>("picture");
    // Left half clear (or white), right half black; a grey picture is how QR codes come.
    QImage clear(16, 24, QImage::Format_ARGB32);
    QImage grey(16, 24, QImage::Format_Grayscale8);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The clear half is black with zero alpha, so code that merely dropped the alpha
            // channel would print it black; it has to be painted over white.
            clear.setPixel(x, y, x < 8 ? qRgba(0, 0, 0, 0) : qRgba(0, 0, 0, 255));
            // Grayscale8 has one byte for a pixel, so x indexes the row directly.
            grey.scanLine(y)[x] = x < 8 ? 255 : 0;
        }
    }
    QTest::newRow("transparent") << clear;
    QTest::newRow("grey") << grey;
}

// On a tape of 64 dots the 16-dot picture lies at 0 to 15 when left-aligned and at 48 to 63 when
// right-aligned. Its right half is the black one, hence black at 8 to 15 and at 56 to 63.
void TestEscPosPrinter::picturesPrintOverWhitePaper()
{
    QFETCH(QImage, picture);
    const Rasters left = decodeRasters(EscPos::picture(picture, PosPicture::Align::Left, 64));
    const Rasters right = decodeRasters(EscPos::picture(picture, PosPicture::Align::Right, 64));
    QCOMPARE(left.image.size(), QSize(64, 24));
    // First and last row of the band.
    for (int y : {0, 23}) {
        QCOMPARE(left.image.pixelColor(7, y), QColor(Qt::white));
        QCOMPARE(left.image.pixelColor(8, y), QColor(Qt::black));
        QCOMPARE(left.image.pixelColor(15, y), QColor(Qt::black));
        QCOMPARE(left.image.pixelColor(16, y), QColor(Qt::white));
        QCOMPARE(right.image.pixelColor(55, y), QColor(Qt::white));
        QCOMPARE(right.image.pixelColor(56, y), QColor(Qt::black));
        QCOMPARE(right.image.pixelColor(63, y), QColor(Qt::black));
    }
    // Wider than the tape and centred: cut on both sides, nothing written past the canvas.
    QImage wide(80, 24, QImage::Format_RGB32);
    wide.fill(Qt::black);
    // Centring gives an offset of (64 - 80) / 2 = -8: eight columns fall off each side, and the
    // tape is black from edge to edge.
    const Rasters cut = decodeRasters(EscPos::picture(wide, PosPicture::Align::Center, 64));
    QCOMPARE(cut.image.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(cut.image.pixelColor(63, 23), QColor(Qt::black));
}

void TestEscPosPrinter::imageFormCarriesTheWholeDocument()
{
    PrinterSimulatorProcess simulator;
    // The alcohol-register receipt goes as a picture even to a text-form printer.
    SPosPrinter printer(posSettings(simulator.port(), QStringLiteral("text")));
    const Doc doc = document({new Text("ЕГАИС", Qt::AlignCenter, true, true),
                              new QrCode("https://check.egais.example/?id=123", 260, 260, Qt::AlignCenter)},
                             Egais);
    QCOMPARE(printed(printer, doc), 1);
    const QByteArray bytes = simulator.connectionBytes(1);
    QVERIFY(bytes.startsWith(imageStart));
    QVERIFY(bytes.endsWith(imageEnd));
    const Rasters rasters = decodeRasters(bytes);
    // Every chunk but the last has to be full; the last holds whatever rows remain.
    for (int rows : rasters.rows.mid(0, rasters.rows.size() - 1))
        QCOMPARE(rows, 25);
    // Rendering the document again at the same width gives the height to expect, so a lost chunk
    // shows as a shorter raster.
    QCOMPARE(rasters.image.height(), doc->asImage(512, QImage::Format_RGB16).height());
    QVERIFY(printedImages().save(rasters.image, QStringLiteral("escpos-egais-raster.png")));
    // Reading the code back shows that the raster is legible, which the size checks alone cannot.
    QCOMPARE(zbarDecode(rasters.image), QStringList{"https://check.egais.example/?id=123"});
}

void TestEscPosPrinter::slowReaderStillGetsEverything()
{
    PrinterSimulatorProcess simulator({"--mode", "slow", "--slow-bytes", "8192", "--slow-interval-ms", "5"});
    SPosPrinter printer(posSettings(simulator.port(), QStringLiteral("image")));
    const Doc doc = tallDocument();
    // The reader takes 8192 bytes at a time with pauses between, so the sender has to wait for it
    // repeatedly; the limit is raised to 60 seconds for that.
    QCOMPARE(printed(printer, doc, 60000), 1);
    const Rasters rasters = decodeRasters(simulator.connectionBytes(1));
    QCOMPARE(rasters.image.height(), doc->asImage(512, QImage::Format_RGB16).height());
}

// The drawer has to open while a long print is still running, over a connection of its own and
// without a byte of the pulse getting into the print's stream.
void TestEscPosPrinter::drawerPulseDuringAPrint()
{
    PrinterSimulatorProcess simulator({"--mode", "slow", "--slow-bytes", "4096", "--slow-interval-ms", "5"});
    SPosPrinter printer(posSettings(simulator.port(), QStringLiteral("image")));
    QSignalSpy finished(&printer, &IPrinterDevice::printingFinished);
    printer.print(tallDocument());
    // Without this wait the pulse could go out before the print starts, and the test would show
    // nothing about the two overlapping.
    QVERIFY(QTest::qWaitFor([&] { return printer.getStatus() == IPrinterDevice::Printing; }, 5000));
    QTest::qWait(200); // the print is under way

    QFuture<bool> drawer = printer.openCashdrawerAsync();
    QVERIFY(waitForFuture(drawer, 20000));
    QVERIFY(drawer.result());
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 1; }, 60000));
    QVERIFY(finished.first().at(1).toBool());

    // Two connections: the pulse on its own, the print undisturbed.
    QVERIFY(simulator.waitForConnections(2));
    const QByteArray first = simulator.connectionBytes(1);
    const QByteArray second = simulator.connectionBytes(2);
    // Which connection the simulator numbers first is not fixed, so they are told apart by
    // content.
    const QByteArray &print = first == pulse ? second : first;
    QCOMPARE((first == pulse ? first : second).toHex(' '), pulse.toHex(' '));
    QVERIFY(print.startsWith(imageStart));
    QVERIFY(print.endsWith(imageEnd));

    // A drawer without a printer behind it.
    SPosPrinter nowhere(posSettings(refusedPort(), QStringLiteral("image")));
    QVERIFY(!nowhere.openCashdrawer());
}

// `tall` picks the document too large for the kernel's buffers, needed where the peer stops
// reading or closes midway. `connects` matters only in the simulator rows: false means that the
// settings have to be refused before a connection is opened.
void TestEscPosPrinter::failures_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QString>("where"); // simulator, refused, silent
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("tall");
    QTest::addColumn<bool>("connects");

    QTest::newRow("refused port") << QStringList() << "refused" << "text" << 512 << false << false;
    QTest::newRow("silent listener") << QStringList() << "silent" << "text" << 512 << false << false;
    QTest::newRow("peer closes mid-document")
        << QStringList{"--mode", "close-after", "--close-after", "100"} << "simulator" << "image" << 512 << true << true;
    QTest::newRow("stalled reader") << QStringList{"--mode", "never-read"} << "simulator" << "image" << 512 << true
                                    << true;
    // The form's name is matched by case: "text" prints, "TEXT" is refused.
    QTest::newRow("print form TEXT") << QStringList() << "simulator" << "TEXT" << 512 << false << false;
    QTest::newRow("tape width 0") << QStringList() << "simulator" << "text" << 0 << false << false;
    QTest::newRow("tape width 100") << QStringList() << "simulator" << "image" << 100 << false << false;
}

void TestEscPosPrinter::failures()
{
    QFETCH(QStringList, mode);
    QFETCH(QString, where);
    QFETCH(QString, form);
    QFETCH(int, width);
    QFETCH(bool, tall);
    QFETCH(bool, connects);

    // Started in every row, even where the printer is pointed at another port; then it simply goes
    // unused.
    PrinterSimulatorProcess simulator(mode);
    SilentListener silent;
    quint16 port = simulator.port();
    if (where == QLatin1String("refused"))
        port = refusedPort();
    else if (where == QLatin1String("silent"))
        port = silent.port();
    // A connect timeout of 500 ms instead of the usual 3000 keeps the rows without an answering
    // peer short.
    SPosPrinter printer(posSettings(port, form, width, 500));
    // Exactly 0: one report, for this document, and false. No report (-1) or a repeated one (-2)
    // fails the row as well.
    QCOMPARE(printed(printer, tall ? tallDocument() : document({new Text("Чек")})), 0);
    if (where == QLatin1String("simulator") && !connects) {
        // Refused before connecting.
        QTest::qWait(300);
        // The report comes before this check, so the pause above gives a late connection time to
        // show itself.
        QCOMPARE(simulator.connections(), 0);
    }
}

void TestEscPosPrinter::documentsPrintInTurn()
{
    PrinterSimulatorProcess simulator;
    SPosPrinter printer(posSettings(simulator.port(), QStringLiteral("text")));
    QSignalSpy finished(&printer, &IPrinterDevice::printingFinished);
    const Doc first = document({new Text("first")});
    const Doc second = document({new Text("second")});
    printer.print(first);
    printer.print(second);
    // The document being printed is not counted, only the one waiting behind it.
    QCOMPARE(printer.queueLength(), 1);
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 2; }, 30000));
    QCOMPARE(finished.at(0).at(0).value<Doc>(), first);
    QCOMPARE(finished.at(1).at(0).value<Doc>(), second);
    QVERIFY(finished.at(0).at(1).toBool() && finished.at(1).at(1).toBool());
    QVERIFY(simulator.connectionBytes(1).contains("first"));
    QVERIFY(simulator.connectionBytes(2).contains("second"));
    QCOMPARE(printer.getStatus(), int(IPrinterDevice::Idle));
    // Past the opening come 12 bytes of line setup, four commands of three bytes, and then the
    // five letters of "first".
    QCOMPARE(iconvFromCp866(simulator.connectionBytes(1).mid(textInit.size() + 12, 5)), QStringLiteral("first"));
}

// Retiring refuses the documents still waiting, lets the running one finish, and then deletes the
// printer.
void TestEscPosPrinter::retiredPrinterAnswersItsQueue()
{
    PrinterSimulatorProcess simulator({"--mode", "slow", "--slow-bytes", "4096", "--slow-interval-ms", "5"});
    // On the heap because a retired printer deletes itself; the QPointer turns null when it does,
    // which is how the test sees it go.
    QPointer<SPosPrinter> printer = new SPosPrinter(posSettings(simulator.port(), QStringLiteral("image")));
    QSignalSpy finished(printer.data(), &IPrinterDevice::printingFinished);
    const Doc running = tallDocument();
    const Doc waiting1 = document({new Text("1")});
    const Doc waiting2 = document({new Text("2")});
    printer->print(running);
    printer->print(waiting1);
    printer->print(waiting2);
    printer->retire();
    // The waiting ones at once, in order, and false.
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished.at(0).at(0).value<Doc>(), waiting1);
    QCOMPARE(finished.at(1).at(0).value<Doc>(), waiting2);
    QVERIFY(!finished.at(0).at(1).toBool() && !finished.at(1).at(1).toBool());
    // Still alive, because the running document has not been reported yet.
    QVERIFY(printer);
    // The running one as it ends; then the printer goes.
    QVERIFY(QTest::qWaitFor([&] { return finished.size() == 3; }, 60000));
    QCOMPARE(finished.at(2).at(0).value<Doc>(), running);
    QVERIFY(finished.at(2).at(1).toBool());
    QVERIFY(QTest::qWaitFor([&] { return printer.isNull(); }, 5000));
    // The two refused documents never reached the printer.
    QCOMPARE(simulator.connections(), 1);
}

void TestEscPosPrinter::printsWhileTheGlobalPoolIsFull_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("text") << "text";
    QTest::newRow("image") << "image";
}

// Every global-pool thread busy, as when flows wait on their prints: the image work Qt hands
// to the global pool under a print (a grey QR code painted onto the tape, separator lines and
// pictures painted into the page) still gets a thread.
void TestEscPosPrinter::printsWhileTheGlobalPoolIsFull()
{
    QFETCH(QString, form);
    PrinterSimulatorProcess simulator;
    QVERIFY(simulator.isRunning());
    SPosPrinter printer(posSettings(simulator.port(), form));
    QThreadPool *pool = QThreadPool::globalInstance();
    // Drained first, so that a leftover task does not hold the single thread in place of the
    // blocker below.
    pool->waitForDone();
    const int size = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore held;
    // Takes the pool's only thread and keeps it until release(), so a print that needed this pool
    // would get no thread. The task refers to a local semaphore and has to end before the function
    // returns.
    pool->start([&held] { held.acquire(); });

    // The result is kept and compared only at the end: a failing QCOMPARE returns at once and
    // would leave the shared pool blocked and reduced to one thread.
    const int result = printed(printer, document({new Text("Счёт"), new Primitive(PrimitiveType::Line),
                                                  new QrCode("https://example/tip", 240, 240, Qt::AlignCenter)}),
                               20000);
    held.release();
    pool->setMaxThreadCount(size);
    // If printed() gave up at its time limit, the print can still be running; it is given time to
    // end now that the pool is free again.
    QVERIFY(QTest::qWaitFor([&] { return printer.getStatus() != IPrinterDevice::Printing; }, 30000));
    pool->waitForDone();
    QCOMPARE(result, 1);
    QCOMPARE(pool->activeThreadCount(), 0);
}

// The full application object rather than the guiless one, since documents are drawn as images and
// drawing text needs Qt's GUI side.
QTEST_MAIN(TestEscPosPrinter)
#include "tst_escposprinter.moc"
