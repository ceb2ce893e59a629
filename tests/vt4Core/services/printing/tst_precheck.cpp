/*
 * Checks the pre-check document and the pieces it rests on: the tip link, the block of primitives
 * built around it, the code renderer and the finished picture. The link and renderer tests call
 * their classes directly, while the document tests build a PrintFixture, adjust its configs or
 * database rows and then run PredCheckDocument::init(). The adjustments come before init(), so the
 * layout sees them. The layout is read back as primitives through texts() and table(), and the
 * last test instead decodes the QR code from the drawn image.
 */
#include "printfixture.h"

#include "printing/barcoderenderer.h"
#include "printingfixtures.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/printconfig.h"
#include "services/env/configs/tipsconfig.h"
#include "services/printing/labeltipfactory.h"
#include "services/printing/predcheckdocument.h"
#include "services/printing/qzxingbarcoderenderer.h"
#include "shared/appexception.h"

#include <QTest>

#include <memory>

using namespace Printing;

namespace {

// Flattens the texts and separator lines in layout order, a separator standing as "---", so a test
// can ask what is next to a text. Tables, images and codes are left out, so an index here is not
// an index into doc.primitives.
QStringList texts(const AbstractPrintableDocument &doc)
{
    QStringList list;
    for (const Primitive *p : doc.primitives) {
        if (p->type == PrimitiveType::Text)
            list << static_cast<const Text *>(p)->text;
        else if (p->type == PrimitiveType::Line)
            list << QStringLiteral("---");
    }
    return list;
}

// Counts tables from zero. The n-- runs only for a table, because the type test short-circuits:
// with text, table, line, table and n = 1, the first table lowers n to 0 and the second is
// returned. Too few tables give an empty list.
QList<Table::Item> table(const AbstractPrintableDocument &doc, int n)
{
    for (const Primitive *p : doc.primitives) {
        if (p->type == PrimitiveType::Table && n-- == 0)
            return static_cast<const Table *>(p)->items;
    }
    return {};
}

// Takes the host from the factory under test, so the rows below pin just the path and query. The
// host is checked in tipBlockPerService().
QString url(const QString &system, const QString &path)
{
    return QStringLiteral("https://") + LabelTipFactory::host(system) + path;
}

} // namespace

class TestPrecheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tipLinks_data();
    void tipLinks();
    void tipBlockPerService();
    void rendererSizes();
    void precheckLayout();
    void precheckOptionalLines();
    void precheckFailsWithoutLiveLines_data();
    void precheckFailsWithoutLiveLines();
    void tipsQrDecodesFromTheImage();
};

void TestPrecheck::tipLinks_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("userCode");
    QTest::addColumn<int>("sum");
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QString>("expected");
    // Sums are in hundredths: 150000 becomes s=1500.00.
    QTest::newRow("netmonet, sum and table") << "netmonet" << "A1" << 150000 << "5"
                                             << url("netmonet", "/tip/A1?o=3&s=1500.00&Tn=5");
    // With no user code the link falls back to the general code G7 given in tipLinks(). A zero sum
    // and an empty table name drop their parameters, but o=3 stays.
    QTest::newRow("netmonet bare") << "netmonet" << "" << 0 << "" << url("netmonet", "/tip/G7?o=3");
    // The question mark stays even when no parameter follows it.
    QTest::newRow("plavno bare") << "plavno" << "A1" << 0 << "" << url("plavno", "/tip/A1?");
    QTest::newRow("plavno sum") << "plavno" << "A1" << 125000 << "" << url("plavno", "/tip/A1?orderSum=1250.00");
    // The table name is percent-encoded as UTF-8. The final "%201" is an encoded space, %20,
    // followed by the digit 1.
    QTest::newRow("yandex cyrillic table") << "yandex" << "A1" << 0 << "Стол 1"
                                           << url("yandex", "/guest/payment/A1?table_name=%D0%A1%D1%82%D0%BE%D0%BB%201");
    // A sum and a table name are passed, yet neither reaches this service's link.
    QTest::newRow("sber no query") << "sber" << "A1" << 5000 << "5" << url("sber", "/tip/A1");
    // Unescaped, these characters would split the code into a path segment, a query and a
    // fragment.
    QTest::newRow("code with slash, query and fragment") << "sber" << "a/b?c#d" << 0 << ""
                                                         << url("sber", "/tip/a%2Fb%3Fc%23d");
    // Service names match by exact case. An unknown one yields this plain text in place of a link,
    // so url() is not used.
    QTest::newRow("capitals are unknown") << "SBER" << "A1" << 0 << "" << "unknown tip system";
}

void TestPrecheck::tipLinks()
{
    QFETCH(QString, system);
    QFETCH(QString, userCode);
    QFETCH(int, sum);
    QFETCH(QString, tableName);
    QFETCH(QString, expected);
    QCOMPARE(LabelTipFactory(system, "G7", userCode, sum, tableName).buildUrl(), expected);
}

void TestPrecheck::tipBlockPerService()
{
    // These services end the block with a text naming the host and a text with the code, at
    // positions 6 and 7. The size is compared first, because at() needs a valid index. build()
    // hands its primitives to the caller, hence qDeleteAll().
    for (const QString &system : QStringList{"netmonet", "yandex", "sber"}) {
        const QList<Primitive *> block = LabelTipFactory(system, "G7", "", 0, "").build();
        QCOMPARE(block.size(), 8);
        QCOMPARE(static_cast<const Text *>(block.at(7))->text, QStringLiteral("G7"));
        QVERIFY(static_cast<const Text *>(block.at(6))->text.contains(LabelTipFactory::host(system)));
        qDeleteAll(block);
    }
    // Here the block stops after six primitives. "other" is not a known service and still gets a
    // block with a QR code.
    for (const QString &system : QStringList{"plavno", "other"}) {
        const QList<Primitive *> block = LabelTipFactory(system, "G7", "", 0, "").build();
        QCOMPARE(block.size(), 6);
        const auto *code = static_cast<const QrCode *>(block.at(3));
        QCOMPARE(code->type, PrimitiveType::QrCode);
        QCOMPARE(code->width, 300);
        qDeleteAll(block);
    }
    // Hosts are placeholders: nothing points off this test network.
    for (const QString &system : QStringList{"netmonet", "plavno", "yandex", "sber"})
        QVERIFY(LabelTipFactory::host(system).endsWith(QStringLiteral(".example")));
}

void TestPrecheck::rendererSizes()
{
    QZXingBarcodeRenderer renderer;
    QCOMPARE(renderer.renderQrCode("https://example/tip", 300, 300).size(), QSize(300, 300));
    // The code stays square and the smaller side decides: 300 by 150 gives 150 by 150.
    QCOMPARE(renderer.renderQrCode("https://example/tip", 300, 150).size(), QSize(150, 150));
    // Zero width and height select the default side of 240.
    const QImage plain = renderer.renderQrCode("Чаевые", 0, 0);
    QCOMPARE(plain.size(), QSize(240, 240));
    // Cyrillic read back unchanged shows that the encoding survives. If nothing decodes, value(0)
    // gives an empty string and the comparison fails without an invalid index.
    QCOMPARE(zbarDecode(plain.copy().scaled(480, 480)).value(0), QStringLiteral("Чаевые"));
    // A CODE128 request is drawn as a QR code, pixel for pixel the same.
    QCOMPARE(renderer.renderBarcode("12345", Barcode::CODE128, 200, 200), renderer.renderQrCode("12345", 200, 200));
    QCOMPARE(renderer.mapFormat(Barcode::ITF), QZXingBarcodeRenderer::DecoderFormat_ITF);
    QCOMPARE(renderer.mapFormat(Barcode::Type(9)), QZXingBarcodeRenderer::DecoderFormat_None);
    // Too long for any QR code: a null image, nothing thrown.
    QVERIFY(renderer.renderQrCode(QByteArray(8000, 'x'), 300, 300).isNull());
}

void TestPrecheck::precheckLayout()
{
    PrintFixture f;
    QVERIFY(f.ok());
    PredCheckDocument doc(PrintFixture::orderUuid, &f.env);
    QVERIFY(waitForFuture(doc.init()));
    QCOMPARE(doc.type, DocType::Predcheck);

    // The layout holds three tables in this order: header, order lines, totals.
    const QList<Table::Item> header = table(doc, 0);
    QCOMPARE(header.size(), 5);
    QCOMPARE(header.at(0).right, QStringLiteral("15"));
    QCOMPARE(header.at(4).left + "/" + header.at(4).right, QStringLiteral("Основной/7"));

    const QList<Table::Item> lines = table(doc, 1);
    QCOMPARE(lines.size(), 10); // the twelve lines less the two deleted ones
    QCOMPARE(lines.at(0).left, QStringLiteral("Борщ , Большой"));
    QCOMPARE(lines.at(0).right, QStringLiteral("1  x 300.00Р = 300.00Р"));
    // The changed line: unit price less the changes' totals.
    const Table::Item changed = lines.at(5);
    QCOMPARE(changed.right, QStringLiteral("1  x 300.00Р = 300.00Р"));
    QCOMPARE(changed.children.size(), 3);
    QCOMPARE(changed.children.at(0).left, QStringLiteral("+ Сметана"));
    QCOMPARE(changed.children.at(0).right, QStringLiteral("2  x 10.00Р = 20.00Р"));
    QCOMPARE(changed.children.at(1).left, QStringLiteral("- Чеснок"));
    // The removed ingredient has no quantity or unit price, but the separators stay, which leaves
    // two spaces on both sides of the "x".
    QCOMPARE(changed.children.at(1).right, QStringLiteral("  x  = 0.00Р"));
    QCOMPARE(changed.children.at(2).left, QStringLiteral("* Гренки"));
    QCOMPARE(lines.at(7).right, QStringLiteral("0.35 л x 200.00Р = 70.00Р")); // bulk: the unit shows

    const QList<Table::Item> totals = table(doc, 2);
    QCOMPARE(totals.size(), 2); // no discount row
    QCOMPARE(totals.last().left, QStringLiteral("К оплате:"));
    // The same sum, as 234500 hundredths, goes into the tip link in tipsQrDecodesFromTheImage().
    QCOMPARE(totals.last().right, QStringLiteral("2345.00Р"));
    QVERIFY(texts(doc).contains(QStringLiteral("Комментарий: Быстрее")));
}

void TestPrecheck::precheckOptionalLines()
{
    PrintFixture f;
    QVERIFY(f.ok());
    PrintConfig print;
    print.is_print_wifi = true;
    print.wifi_name = "Guest";
    // The %1 must come out as typed. If the text were filled in by another QString::arg() call
    // after the password, that call would replace it.
    print.wifi_password = "p%1ss";
    f.env.printConfig.set(print);
    // The part after the last comma is the bare data, since Base64 contains no comma. The layout
    // has to put a data prefix in front again, which is checked on the first primitive.
    CommonConfig common;
    // Bare Base64 of a one-pixel PNG, as the back office may store it.
    common.receipt_image_base64 = QString::fromLatin1(AbstractPrintableDocument::imageToBase64Png(QImage(1, 1, QImage::Format_RGB32)).split(',').last());
    f.env.commonConfig.set(common);
    f.env.currency.set(QStringLiteral("Р"));
    QVERIFY(f.db.execAll({"UPDATE receipt_item SET quantity = 0 WHERE uuid = 'ri-11'"}));

    PredCheckDocument doc(PrintFixture::orderUuid, &f.env);
    QFuture<void> laid = doc.init();
    QVERIFY(waitForFuture(laid));
    // Rethrows an exception stored by init(), so a failed layout ends the test before the
    // primitives are read.
    laid.waitForFinished();
    QCOMPARE(doc.primitives.first()->type, PrimitiveType::Image);
    QVERIFY(static_cast<const Image *>(doc.primitives.first())->data.startsWith("data:image;base64,"));
    const QStringList t = texts(doc);
    const int wifi = int(t.indexOf(QStringLiteral("Сеть wifi: Guest пароль: p%1ss")));
    // indexOf() gives -1 for a missing text, and 0 would leave no entry before it for the next
    // check.
    QVERIFY(wifi > 0);
    QCOMPARE(t.at(wifi - 1), QStringLiteral("---"));
    // Quantity 0: the price stands as the unit price.
    QCOMPARE(table(doc, 1).at(8).right, QStringLiteral("0  x 100.00Р = 200.00Р"));
}

void TestPrecheck::precheckFailsWithoutLiveLines_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    // Lines marked as deleted count as no lines, so this row and the next expect the same message.
    QTest::newRow("every line deleted") << "UPDATE receipt_item SET deleted_at = 5" << "Нет элементов для печати";
    QTest::newRow("no lines") << "DELETE FROM receipt_item" << "Нет элементов для печати";
    // The backticks are needed because ORDER is an SQL keyword. A missing order gives the default
    // message of AppException.
    QTest::newRow("unknown order") << "DELETE FROM `order`" << AppException().message();
}

void TestPrecheck::precheckFailsWithoutLiveLines()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    PrintFixture f;
    QVERIFY(f.ok());
    QVERIFY(f.db.execAll({setup}));
    PredCheckDocument doc(PrintFixture::orderUuid, &f.env);
    QFuture<void> laid = doc.init();
    QVERIFY(waitForFuture(laid));
    try {
        // Throws the exception that init() stored. QFAIL is reached only if the layout succeeded.
        laid.waitForFinished();
        QFAIL("laid out");
    } catch (const AppException &e) {
        QCOMPARE(e.message(), message);
    }
}

void TestPrecheck::tipsQrDecodesFromTheImage()
{
    PrintFixture f;
    QVERIFY(f.ok());
    TipsConfig tips;
    tips.is_active = true;
    tips.type = "netmonet";
    tips.general_code = "G7";
    f.env.tipsConfig.set(tips);
    auto renderer = std::make_shared<QZXingBarcodeRenderer>();
    // Drawing the QR code in asImage() goes through this shared registry, so the renderer is
    // installed before the image is made.
    BarcodeRendererRegistry::setShared(renderer);

    PredCheckDocument doc(PrintFixture::orderUuid, &f.env);
    QVERIFY(waitForFuture(doc.init()));
    // The waiter's own code wins; the sum to pay goes into the link.
    const QString expected = LabelTipFactory("netmonet", "G7", "A/B?1#2", 234500, "7").buildUrl();
    const QImage image = doc.asImage(512, QImage::Format_RGB32);
    // Saved before the comparison, so the picture is there to look at when decoding fails.
    printedImages().save(image, QStringLiteral("precheck.png"));
    // Cleared before the comparison, because a failing QCOMPARE returns at once and would leave
    // the renderer installed.
    BarcodeRendererRegistry::setShared(nullptr);
    // Comparing the whole list also fails if a second code is found.
    QCOMPARE(zbarDecode(image), QStringList{expected});
}

QTEST_MAIN(TestPrecheck)
#include "tst_precheck.moc"
