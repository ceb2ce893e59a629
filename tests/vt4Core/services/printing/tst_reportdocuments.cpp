/*
 * Builds slips, receipt copies and reports from prepared data and compares their content,
 * flattened by rows() into strings, with the expected list. Slips, receipt copies and warehouse
 * reports get their data through the constructor and are finished when init() returns; the X
 * report reads the fixture's database, so its future has to be waited for and can carry an
 * exception. Each test makes its own PrintFixture and fills it before init(). Money goes in as
 * whole hundredths and is printed with two decimals, 15000 as 150.00.
 */
#include "printfixture.h"

#include "printing/printingexception.h"
#include "services/env/configs/pointconfig.h"
#include "services/printing/fakefiscaldocument.h"
#include "services/printing/slipdocuments.h"
#include "services/printing/warehousereportdocument.h"
#include "services/printing/xreportdocument.h"

#include <QJsonArray>
#include <QTest>

using namespace Printing;

namespace {

// A table gives one string per item, "left | right", and a line gives "---". A primitive of
// another type is passed over, so it would not show up in these comparisons.
QStringList rows(const AbstractPrintableDocument &doc)
{
    QStringList list;
    for (const Primitive *p : doc.primitives) {
        if (p->type == PrimitiveType::Text)
            list << static_cast<const Text *>(p)->text;
        else if (p->type == PrimitiveType::Line)
            list << QStringLiteral("---");
        else if (p->type == PrimitiveType::Table)
            for (const Table::Item &item : static_cast<const Table *>(p)->items)
                list << item.left + QStringLiteral(" | ") + item.right;
    }
    return list;
}

} // namespace

class TestReportDocuments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void slipLines_data();
    void slipLines();
    void egaisReceiptKeepsItsText();
    void receiptCopyVatShares_data();
    void receiptCopyVatShares();
    void receiptCopyLayout_data();
    void receiptCopyLayout();
    void warehouseReport();
    void xReportFigures();
    void xReportOfAnEmptyShift();
    void xReportOfUnknownShifts_data();
    void xReportOfUnknownShifts();
};

void TestReportDocuments::slipLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // In a raw string \n is a backslash and an n, the two characters that part the lines of a
    // slip. The middle part holds ~S and goes as a whole, with no empty row left in its place.
    QTest::newRow("marked part dropped") << R"(ОПЛАТА\n~S123\nОДОБРЕНО)" << QStringList{"ОПЛАТА", "ОДОБРЕНО"};
    // The mark need not open the part: "Код ~Q" is dropped too.
    QTest::newRow("~Q anywhere") << R"(a\nКод ~Q\nb)" << QStringList{"a", "b"};
    QTest::newRow("lower case kept") << R"(~s\n~q)" << QStringList{"~s", "~q"};
    // Three spaces come out as an empty text, but the row itself stays and keeps the spacing of
    // the slip.
    QTest::newRow("blank part stays blank") << R"(a\n   \nb)" << QStringList{"a", "", "b"};
    // Empty input still yields one empty row, not an empty document.
    QTest::newRow("empty") << "" << QStringList{""};
    // A doubled backslash is one backslash of the slip; the n after it is text.
    QTest::newRow("literal backslash-n") << R"(C:\\new\nb)" << QStringList{R"(C:\new)", "b"};
    // This string is not raw: an actual line feed stays inside a single text.
    QTest::newRow("real line feed not split") << "a\nb" << QStringList{"a\nb"};
}

void TestReportDocuments::slipLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    PrintFixture f;
    AcquiringSlipDocument slip(text, &f.env);
    QVERIFY(slip.init().isFinished());
    QCOMPARE(slip.type, DocType::Acquiring);
    QCOMPARE(rows(slip), lines);
    // Reached only when the rows matched, so a line, shown as "---", would have ended the test
    // before this cast to Text.
    for (const Primitive *p : slip.primitives)
        QCOMPARE(static_cast<const Text *>(p)->alignment, Qt::Alignment(Qt::AlignCenter));
}

void TestReportDocuments::egaisReceiptKeepsItsText()
{
    PrintFixture f;
    EgaisReceiptDocument receipt(QStringLiteral("  ЕГАИС\nчек  "), &f.env);
    receipt.init();
    QCOMPARE(receipt.type, DocType::Egais);
    // One text with its outer spaces and line feed as given: unlike the slip, this document
    // neither trims nor splits.
    QCOMPARE(rows(receipt), QStringList{"  ЕГАИС\nчек  "});
}

void TestReportDocuments::receiptCopyVatShares_data()
{
    QTest::addColumn<QString>("vat");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("share");
    // The tax is contained in the amount: 1000 x 10 / 110 = 90.9, cut to 90.
    QTest::newRow("vat10 truncates") << "vat10" << 1000 << 90;
    // 1000 x 7 / 107 = 65.4, cut to 65.
    QTest::newRow("vat7 truncates") << "vat7" << 1000 << 65;
    QTest::newRow("vat20") << "vat20" << 30000 << 5000;
    // Here the key carries the divisor: 12200 x 22 / 122 = 2200.
    QTest::newRow("vat122") << "vat122" << 12200 << 2200;
    QTest::newRow("no vat is the whole") << "no" << 10000 << 10000;
    // An unknown key gives 0, while "no" gives back the full amount.
    QTest::newRow("unknown key") << "vat99" << 10000 << 0;
    // amount x 22 would leave 32 bits.
    QTest::newRow("vat22 large") << "vat22" << 2000000000 << 360655737;
    // 2000000000 x 7 = 14000000000 is beyond 32 bits as well; divided by 107 and cut, it gives
    // 130841121.
    QTest::newRow("vat7 large") << "vat107" << 2000000000 << 130841121;
}

void TestReportDocuments::receiptCopyVatShares()
{
    QFETCH(QString, vat);
    QFETCH(int, amount);
    QFETCH(int, share);
    PrintFixture f;
    // Asked without init() and on a receipt with no items or payments, so the share rests on the
    // two arguments.
    QCOMPARE(FakeFiscalDocument(false, 1, {}, {}, {}, &f.env).sumByVat(vat, amount), share);
}

void TestReportDocuments::receiptCopyLayout_data()
{
    QTest::addColumn<QList<int>>("cashAndCashless");
    QTest::addColumn<QStringList>("paymentRows");
    // The items of the test come to 80000, so 100000 in cash leaves 20000 of change.
    QTest::newRow("cash with change") << QList<int>{100000, 0}
                                      << QStringList{"НАЛИЧНЫМИ | 1000.00Р", "ПОЛУЧЕНО НАЛИЧНЫМИ | 800.00Р",
                                                     "СДАЧА | 200.00Р"};
    // 50000 + 30000 meets the total exactly, so no change row is listed.
    QTest::newRow("mixed") << QList<int>{50000, 30000}
                           << QStringList{"НАЛИЧНЫМИ | 500.00Р", "БЕЗНАЛИЧНЫМИ | 300.00Р",
                                          "ПОЛУЧЕНО НАЛИЧНЫМИ | 500.00Р"};
    // With no cash paid, the cashless row is expected straight after the VAT rows.
    QTest::newRow("cashless only") << QList<int>{0, 80000} << QStringList{"БЕЗНАЛИЧНЫМИ | 800.00Р"};
}

void TestReportDocuments::receiptCopyLayout()
{
    QFETCH(QList<int>, cashAndCashless);
    QFETCH(QStringList, paymentRows);
    PrintFixture f;
    User user;
    user.id = 42;
    user.firstname = "Анна";
    user.lastname = "Петрова";
    f.env.user.set(user);
    PointConfig point;
    point.address = "ул. Ленина, 1";
    point.pointName = "Бар";
    f.env.pointConfig.set(point);

    auto line = [](const QString &name, double quantity, int price, int total, const QString &vat) {
        Kkt::ReceiptItem item;
        item.name = name;
        item.quantity = quantity;
        item.priceAmount = price;
        item.totalAmount = total;
        item.vat = vat;
        return item;
    };
    // The first number is the kind of payment, 0 for cash and 1 for cashless. The 99900 of kind 2
    // must alter neither the rows compared below nor the change.
    QList<Kkt::PaymentItem> payments{{0, cashAndCashless[0]}, {1, cashAndCashless[1]}, {2, 99900}};
    FakeFiscalDocument copy(false, 1, "7700000000",
                            {line("Борщ", 2, 15000, 30000, "vat120"), line("Чай", 1, 30000, 30000, "vat20"),
                             line("Вода", 1, 10000, 10000, "no"), line("Хлеб", 1, 10000, 10000, "odd")},
                            payments, &f.env);
    QVERIFY(copy.init().isFinished());
    QCOMPARE(copy.type, DocType::FakeFiscal);
    const QStringList lines = rows(copy);
    QCOMPARE(lines.mid(0, 4), (QStringList{"Кассовый чек", "---", "Борщ | 2 x 150.00Р = 300.00Р", "Чай | 1 x 300.00Р = 300.00Р"}));
    // indexOf() gives -1 for a missing row; the check below stops the test before the offsets
    // after it point at wrong rows. "Чай" at vat20 and "Борщ" at vat120 each hold 30000 x 20 / 120
    // = 5000 of tax, and "Вода" at "no" counts with its full 10000.
    const int total = int(lines.indexOf("ИТОГО | 800.00Р"));
    QVERIFY(total > 0);
    // VAT rows in the fixed order: 20% before 20/120, then "no"; the unknown key adds none.
    QCOMPARE(lines.mid(total + 1, 3), (QStringList{"СУММА НДС 20% | 50.00Р", "СУММА БЕЗ НДС | 100.00Р",
                                                   "СУММА НДС 20/120 | 50.00Р"}));
    // The VAT rows take total + 1 to total + 3, so the payments begin at total + 4. Just as many
    // rows are compared as the data row lists.
    QCOMPARE(lines.mid(total + 4, paymentRows.size()), paymentRows);
    // The receipt copy puts the last name first; the X report prints the same user as "Анна
    // Петрова".
    QVERIFY2(lines.contains("Кассир | Петрова Анна"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("Место расчетов | Бар"));
    QVERIFY(lines.contains("ИНН | 7700000000"));
}

void TestReportDocuments::warehouseReport()
{
    PrintFixture f;
    // A missing or empty category leaves out the brackets, and a missing unit leaves a trailing
    // space. The entry that is not an object reads as an empty one and prints " | 0 " instead of
    // ending the report. 1234567.5 is shown with six significant digits, as 1.23457e+06.
    const QJsonObject report{
        {"title", "Остатки"},
        {"items", QJsonArray{QJsonObject{{"name", "Молоко"}, {"categoryName", "Молочное"}, {"quantity", 2.5},
                                         {"measurement", "л"}},
                             QJsonObject{{"name", "Сахар"}, {"quantity", 3}, {"measurement", "кг"}},
                             QJsonObject{{"name", "Мука"}, {"categoryName", ""}, {"quantity", 1234567.5}},
                             QJsonValue("not an object")}}};
    WarehouseReportDocument doc(&f.env, report);
    QVERIFY(doc.init().isFinished());
    // The warehouse report shares its document type with the X report.
    QCOMPARE(doc.type, DocType::XReport);
    QCOMPARE(rows(doc), (QStringList{"Остатки", "---", "Молоко (Молочное) | 2.5 л", "Сахар | 3 кг",
                                     "Мука | 1.23457e+06 ", " | 0 ", "---"}));

    // Without a title or items the frame remains: an empty heading and the two lines.
    WarehouseReportDocument empty(&f.env, {});
    empty.init();
    QCOMPARE(rows(empty), (QStringList{"", "---", "---"}));
}

void TestReportDocuments::xReportFigures()
{
    PrintFixture f;
    QVERIFY(f.ok());
    QVERIFY(f.db.execAll(PrintFixture::shiftStatements()));
    User user;
    user.id = 42;
    user.firstname = "Анна";
    user.lastname = "Петрова";
    f.env.user.set(user);

    XReportDocument report("shift-1", &f.env);
    QFuture<void> built = report.init();
    QVERIFY(waitForFuture(built));
    // waitForFinished() rethrows an exception held by the future, so a failed build ends the test
    // here and not as a puzzling difference in the rows.
    built.waitForFinished();
    QCOMPARE(report.type, DocType::XReport);
    // The expected figures hang together: 2100.00 + 100.00 - 50.00 = 2150.00 of cash in hand, and
    // 2100.00 + 345.00 - 50.00 returned = 2395.00 of revenue, with the bonuses in neither.
    QStringList lines = rows(report);
    // Just the start of the shift row is checked, and the row is then taken out so that the rest
    // can be compared as a whole.
    QVERIFY(lines.at(2).startsWith(QStringLiteral("Смена №7 | ")));
    lines.removeAt(2);
    // Two departments named "Бар" keep a row each; soft-deleted payments, deleted, unpaid and
    // other shifts' receipts count nowhere.
    QCOMPARE(lines, (QStringList{
                        "X-ОТЧЕТ",
                        "---",
                        "Отчет сформировал | Анна Петрова",
                        "Количество чеков | 4",
                        "Бар | 270.00Р",
                        "Бар | 100.00Р",
                        "Кухня | 2070.00Р",
                        "Оплаты | ",
                        "Приход наличными | 2100.00Р",
                        "Приход безналичными | 345.00Р",
                        "Возвраты | ",
                        "Возврат безналичных | 50.00Р",
                        "Бонусы | ",
                        "Оплачено бонусами  | 30.00Р",
                        "Начислено бонусов | 3.00Р",
                        "Транзакции | ",
                        "Приход наличных | 100.00Р",
                        "Расход наличных | 50.00Р",
                        " | ",
                        "Наличные в кассе | 2150.00Р",
                        "Выручка по доставке | 100.00Р",
                        "ИТОГО ВЫРУЧКА | 2395.00Р",
                    }));
    // The same figures by hand over the fixture.
    QCOMPARE(f.db.scalar("SELECT sum(p.amount) FROM receipt_payment p JOIN receipt r ON r.uuid = p.receipt_uuid"
                         " WHERE r.shift_uuid = 'shift-1' AND r.is_paid = 1 AND r.deleted_at IS NULL"
                         " AND r.type != 'return' AND p.deleted_at IS NULL AND p.payment_type_id = 1")
                 .toInt(),
             210000);
    // The "Кухня" row, 2070.00, reached through the department of each menu entry. Unlike the cash
    // query above, this one does not filter by receipt type.
    QCOMPARE(f.db.scalar("SELECT sum(ri.total) FROM receipt_item ri JOIN receipt r ON r.uuid = ri.receipt_uuid"
                         " JOIN menu m ON m.id = ri.menu_id WHERE r.shift_uuid = 'shift-1' AND r.is_paid = 1"
                         " AND r.deleted_at IS NULL AND ri.deleted_at IS NULL AND m.department_id = 1")
                 .toInt(),
             207000);
}

void TestReportDocuments::xReportOfAnEmptyShift()
{
    PrintFixture f;
    QVERIFY(f.ok());
    // A shift with no receipts; no user is set in the environment either.
    QVERIFY(f.db.execAll({"INSERT INTO shift (uuid, type, number, created_at) VALUES ('shift-9', 'general', 9, 1)"}));
    XReportDocument report("shift-9", &f.env);
    QVERIFY(waitForFuture(report.init()));
    QStringList lines = rows(report);
    lines.removeAt(2);
    // Sections without figures vanish together with their headings, while transactions, cash and
    // total stay at 0.00. The name is a lone space, the one between an empty first and last name.
    QCOMPARE(lines, (QStringList{"X-ОТЧЕТ", "---", "Отчет сформировал |  ", "Количество чеков | 0", "Транзакции | ",
                                 "Приход наличных | 0.00Р", "Расход наличных | 0.00Р", " | ", "Наличные в кассе | 0.00Р",
                                 "ИТОГО ВЫРУЧКА | 0.00Р"}));
}

void TestReportDocuments::xReportOfUnknownShifts_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::newRow("unknown") << "shift-404";
    // The quotes belong to the uuid: compared as plain text it matches no shift, although the
    // fixture holds some.
    QTest::newRow("crafted") << "x' OR '1'='1";
}

void TestReportDocuments::xReportOfUnknownShifts()
{
    QFETCH(QString, uuid);
    PrintFixture f;
    QVERIFY(f.ok());
    QVERIFY(f.db.execAll(PrintFixture::shiftStatements()));
    XReportDocument report(uuid, &f.env);
    // init() itself does not throw here: the failure travels in the future and comes out at
    // waitForFinished().
    QFuture<void> built = report.init();
    QVERIFY(waitForFuture(built));
    try {
        built.waitForFinished();
        QFAIL("a report of no shift");
    } catch (const PrintingException &e) {
        QCOMPARE(e.code(), PrintingException::DocumentDataCorrupted);
    }
    // A failed build leaves no partly filled document behind.
    QVERIFY(report.primitives.isEmpty());
}

QTEST_MAIN(TestReportDocuments)
#include "tst_reportdocuments.moc"
