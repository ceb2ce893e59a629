/*
 * Checks how TaskBuilder turns task objects into the JSON requests for the register, covering
 * service commands, receipts, marking data and non-fiscal printing. Small factories build tasks
 * with amounts in hundredths, build() passes them through fromITask() at width 576, and the tests
 * look at the resulting object. An empty object means that there is no request to send. The last
 * test runs sales through the mock register, where the built request passes the payment checks and
 * comes back as signals and an answer.
 */
#include "kkt/atol/atoltaskbuilder.h"
#include "kkt/mock/mockkkt.h"

#include "printingfixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>

using Atol::TaskBuilder;
using TaskPtr = QSharedPointer<Kkt::ITask>;

namespace {

// The fields are set through the concrete type, before the task disappears behind the shared ITask
// pointer that owns it from then on.
template <typename T>
TaskPtr withOperator(T *task, const QString &name, const QString &vatin)
{
    task->operatorName = name;
    task->operatorVatin = vatin;
    return TaskPtr(task);
}

QJsonObject operatorJson(const QString &name, const QString &vatin)
{
    return {{"name", name}, {"vatin", vatin}};
}

// Price and total are in hundredths. The total is passed in rather than computed, so a test may
// choose values where price times quantity differs.
Kkt::ReceiptItem *line(int price, double quantity, int total)
{
    auto *item = new Kkt::ReceiptItem;
    item->name = QStringLiteral("Чай");
    item->priceAmount = price;
    item->quantity = quantity;
    item->totalAmount = total;
    item->measurementCode = 796;
    item->vat = QStringLiteral("vat20");
    item->paymentObject = 1;
    return item;
}

Kkt::ReceiptItem *markedLine()
{
    Kkt::ReceiptItem *item = line(10050, 1, 10050);
    // The literal is broken after the group separator, as otherwise the hex escape would take in
    // the digits of 93abcd.
    item->markcode = QStringLiteral("0104650118040000215a\x1d" "93abcd");
    item->paymentObject = 33;
    item->reqId = QStringLiteral("id-1");
    item->reqTimestamp = QStringLiteral("1700000000");
    return item;
}

// A cash sale of one line, 100.50 paid in full.
Kkt::BaseSellTask *cashSale(Kkt::ReceiptItem *item = nullptr)
{
    auto *sale = new Kkt::BaseSellTask;
    sale->taxation = QStringLiteral("osn");
    sale->operatorName = QStringLiteral("Кассир");
    sale->items << (item ? item : line(10050, 1, 10050));
    // The payment stays 10050 whatever the item costs. positionTables() passes a line of 100 and
    // still gets a receipt, so the builder doesn't balance the two.
    sale->payments << Kkt::PaymentItem{0, 10050};
    return sale;
}

// Takes over the task, which is released on return: neither it nor its items may be read
// afterwards.
QJsonObject build(Kkt::ITask *task)
{
    return TaskBuilder().fromITask(TaskPtr(task), 576);
}

QJsonObject firstPosition(const QJsonObject &receipt)
{
    return receipt.value("items").toArray().first().toObject();
}

// A cascade table with the rows given; each row's children one level down.
Printing::Table *table(QList<Printing::Table::Item> items)
{
    return new Printing::Table(Printing::Table::Cascade, std::move(items));
}

// Joins alignment and text, as in "left:A", so that one list comparison covers column, indent and
// order.
QStringList texts(const QJsonArray &items)
{
    QStringList out;
    for (const QJsonValue &item : items)
        out << item.toObject().value("alignment").toString() + u':' + item.toObject().value("text").toString();
    return out;
}

} // namespace

class TestAtolTaskBuilder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // West of UTC, so a base date at midnight UTC is the day before on this terminal.
        qputenv("TZ", "EST5");
        // Makes the C library read the new TZ value. In POSIX notation EST5 means five hours
        // behind UTC, and with no summer-time name the offset is the same all year.
        tzset();
    }

    // Each row pairs a task with its complete request, so an extra key fails just as a missing one
    // does. Rows that expect an empty object are tasks for which nothing may be sent.
    void serviceRequests_data()
    {
        QTest::addColumn<TaskPtr>("task");
        QTest::addColumn<QJsonObject>("expected");

        const QString gs = QStringLiteral("01046\x1d" "93ab");
        QTest::newRow("open shift") << withOperator(new Kkt::OpenShiftTask, "Иванов", "123456789012")
                                    << QJsonObject{{"type", "openShift"},
                                                   {"operator", operatorJson("Иванов", "123456789012")}};
        QTest::newRow("close shift, empty cashier")
            << withOperator(new Kkt::CloseShiftTask, "", "")
            << QJsonObject{{"type", "closeShift"}, {"operator", operatorJson("", "")}};
        QTest::newRow("x report") << withOperator(new Kkt::XReportTask, "A", "B")
                                  << QJsonObject{{"type", "reportX"}, {"operator", operatorJson("A", "B")}};
        // Hundredths become whole units with a fraction: 12345 is sent as 123.45 and 100 as 1.
        QTest::newRow("cash in 12345") << withOperator(new Kkt::CashInTask(12345), "A", "")
                                       << QJsonObject{{"type", "cashIn"},
                                                      {"operator", operatorJson("A", "")},
                                                      {"cashSum", 123.45}};
        QTest::newRow("cash out 100") << withOperator(new Kkt::CashOutTask(100), "", "")
                                      << QJsonObject{{"type", "cashOut"}, {"operator", operatorJson("", "")}, {"cashSum", 1}};
        QTest::newRow("cash out 0") << withOperator(new Kkt::CashOutTask(0), "", "")
                                    << QJsonObject{{"type", "cashOut"}, {"operator", operatorJson("", "")}, {"cashSum", 0}};
        QTest::newRow("drawer") << TaskPtr(new Kkt::OpenCashDrawTask) << QJsonObject{{"type", "openCashDrawer"}};
        // Code validation sends the status by name, whereas the position of a receipt carries it
        // as a number, as receiptOperation() shows.
        QTest::newRow("check code, status 2")
            << TaskPtr(new Kkt::CheckMarkCodeTask(gs.toUtf8(), Kkt::ITask::itemPieceReturn))
            << QJsonObject{{"type", "beginMarkingCodeValidation"},
                           {"params", QJsonObject{{"imcType", "auto"},
                                                  {"imc", gs},
                                                  {"itemEstimatedStatus", "itemPieceReturn"},
                                                  {"imcModeProcessing", 0}}}};
        // A status outside the enum falls back to itemStatusUnchanged instead of giving an empty
        // name.
        QTest::newRow("check code, unknown status")
            << TaskPtr(new Kkt::CheckMarkCodeTask("X", Kkt::ITask::EstimatedKmStatus(9)))
            << QJsonObject{{"type", "beginMarkingCodeValidation"},
                           {"params", QJsonObject{{"imcType", "auto"},
                                                  {"imc", "X"},
                                                  {"itemEstimatedStatus", "itemStatusUnchanged"},
                                                  {"imcModeProcessing", 0}}}};
        const QJsonObject raw{{"type", "getDeviceStatus"}, {"extra", QJsonArray{1, "two"}}};
        QTest::newRow("custom object unchanged") << TaskPtr(new Kkt::CustomTask("status", raw)) << raw;
        // Only an object can be a request, so an array payload is dropped even though it holds a
        // valid one.
        QTest::newRow("custom array") << TaskPtr(new Kkt::CustomTask("x", QJsonArray{raw})) << QJsonObject{};
        QTest::newRow("accept codes") << TaskPtr(new Kkt::AcceptMarkCodesTask({"X"})) << QJsonObject{};
        QTest::newRow("print without document") << TaskPtr(new Kkt::PrintTask({}, 576, 1)) << QJsonObject{};

        // There is no separate class for this and the next command here; the type code alone
        // selects the request, and the payload isn't needed.
        auto *clear = new Kkt::CustomTask;
        clear->type = Kkt::ITask::ClearMarkCodeResult;
        QTest::newRow("clear code result") << TaskPtr(clear) << QJsonObject{{"type", "clearMarkingCodeValidationResult"}};
        auto *cancel = new Kkt::CustomTask;
        cancel->type = Kkt::ITask::CancelMarkCodeValidation;
        QTest::newRow("cancel validation") << TaskPtr(cancel) << QJsonObject{{"type", "cancelMarkingCodeValidation"}};
        // For unknown codes the payload must not slip through: it is a proper object, yet the
        // result is empty.
        for (int type : {9, 15, -1}) {
            auto *other = new Kkt::CustomTask(QString(), QJsonObject{{"type", "x"}});
            other->type = type;
            QTest::addRow("type %d", type) << TaskPtr(other) << QJsonObject{};
        }
        // A type code whose class does not match builds nothing.
        auto *mismatched = new Kkt::XReportTask;
        // The code promises a sale but the object is a report, so the builder must check the class
        // before it reads any sale fields.
        mismatched->type = Kkt::ITask::Sell;
        QTest::newRow("sale code on a report") << TaskPtr(mismatched) << QJsonObject{};
    }

    void serviceRequests()
    {
        QFETCH(TaskPtr, task);
        QFETCH(QJsonObject, expected);
        QCOMPARE(TaskBuilder().fromITask(task, 576), expected);
    }

    void clockIsLocalTimeWithDots()
    {
        const TaskBuilder builder;
        // Single digits are padded with zeros, as in 03, 05 and 09.
        QCOMPARE(builder._setDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3))),
                 (QJsonObject{{"type", "setDateTime"}, {"dateTime", "2024.03.05 09:07:03"}}));
        const QJsonObject now = build(new Kkt::SyncDataTimeTask);
        const QDateTime sent = QDateTime::fromString(now.value("dateTime").toString(), "yyyy.MM.dd hh:mm:ss");
        // The two minutes allow for a slow run, yet sending UTC by mistake would be off by five
        // hours, or 18000 seconds.
        QVERIFY(qAbs(sent.secsTo(QDateTime::currentDateTime())) < 120);
    }

    // Two inputs choose the request type, the operation kind and the correction flag. The status
    // of a marked line depends on the kind alone: 1 for a sale, 3 for a return and 255 for both
    // buy kinds.
    void receiptOperation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("correction");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("markedStatus");

        QTest::newRow("sale") << "full" << false << "sell" << 1;
        QTest::newRow("sale correction") << "full" << true << "sellCorrection" << 1;
        QTest::newRow("return") << "return" << false << "sellReturn" << 3;
        QTest::newRow("return correction") << "return" << true << "sellReturnCorrection" << 3;
        QTest::newRow("buy") << "buy" << false << "buy" << 255;
        QTest::newRow("buy correction") << "buy" << true << "buyCorrection" << 255;
        QTest::newRow("buy return") << "buy_return" << false << "buyReturn" << 255;
        QTest::newRow("buy return correction") << "buy_return" << true << "buyReturnCorrection" << 255;
        // Kinds are matched by case, so "Full" is unknown. It falls back to "sell", and the
        // correction flag is ignored with it.
        QTest::newRow("unknown kind is a plain sale") << "Full" << true << "sell" << 1;
    }

    void receiptOperation()
    {
        QFETCH(QString, kind);
        QFETCH(bool, correction);
        QFETCH(QString, type);
        QFETCH(int, markedStatus);

        Kkt::BaseSellTask *sale = cashSale(markedLine());
        sale->operationType = kind;
        sale->correction = correction;
        // Number and date are set for every row, so the plain operations prove that they are left
        // out and not merely empty.
        sale->correctionBaseNumber = QStringLiteral("№7");
        // Midnight UTC on 5 March is 19:00 on 4 March at UTC-5. The date is sent in local time,
        // which explains the 4 expected below.
        sale->correctionBaseDate = QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        const QJsonObject receipt = build(sale);

        QCOMPARE(receipt.value("type").toString(), type);
        const QJsonObject position = firstPosition(receipt);
        QCOMPARE(position.value("imcParams").toObject().value("itemEstimatedStatus"), QJsonValue(markedStatus));
        // Amounts keep their values whatever the operation.
        QCOMPARE(position.value("amount").toDouble(), 100.5);
        QCOMPARE(receipt.value("total").toDouble(), 100.5);

        const bool isCorrection = type.endsWith(QLatin1String("Correction"));
        QCOMPARE(receipt.contains("correctionType"), isCorrection);
        if (isCorrection) {
            QCOMPARE(receipt.value("correctionType").toString(), QStringLiteral("self"));
            QCOMPARE(receipt.value("correctionBaseDate").toString(), QStringLiteral("2024.03.04")); // EST
            QCOMPARE(receipt.value("correctionBaseNumber").toString(), QStringLiteral("№7"));
        } else {
            QVERIFY(!receipt.contains("correctionBaseDate"));
            QVERIFY(!receipt.contains("correctionBaseNumber"));
        }
    }

    // With nothing but the flag and a type given, the base date falls back to today and an empty
    // base number leaves its key out. The type replaces the default "self".
    void correctionDefaults()
    {
        Kkt::BaseSellTask *sale = cashSale();
        sale->correction = true;
        sale->correctionType = QStringLiteral("instruction");
        const QJsonObject receipt = build(sale);
        QCOMPARE(receipt.value("correctionType").toString(), QStringLiteral("instruction"));
        QCOMPARE(receipt.value("correctionBaseDate").toString(), QDate::currentDate().toString("yyyy.MM.dd"));
        QVERIFY(!receipt.contains("correctionBaseNumber"));
    }

    void receiptShape()
    {
        auto *sale = new Kkt::BaseSellTask;
        sale->taxation = QStringLiteral("usn_income");
        sale->operatorName = QStringLiteral("Кассир");
        sale->operatorVatin = QStringLiteral("7700");
        sale->print = false;
        Kkt::ReceiptItem *tea = line(3350, 3, 10050);
        // The discount is for information only: it is sent as 1.5, while the amount stays 100.5.
        tea->totalDiscount = 150;
        // This flag is what puts "piece": true into the position.
        tea->isBulk = true;
        sale->items << tea;
        auto *attribute = new Kkt::AttributeItem;
        attribute->value = QStringLiteral("sign 123");
        attribute->print = true;
        sale->items << attribute;
        sale->items << line(2000, 1, 2000);
        // The payments make 200 while the goods cost 120.5; the total must follow the goods.
        sale->payments << Kkt::PaymentItem{0, 15000} << Kkt::PaymentItem{1, 5000};
        sale->primitivesBefore << new Printing::Text(QStringLiteral("Стол 5"), Qt::AlignCenter);
        // A line primitive has no item of its own and is sent as a text of 64 underscores.
        sale->primitivesAfter << new Printing::Primitive(Printing::PrimitiveType::Line);

        const QJsonObject receipt = build(sale);
        const QJsonArray items = receipt.value("items").toArray();
        QCOMPARE(items.size(), 3);
        // The complete object is compared, so this also proves that an unmarked line has neither
        // imcParams nor industryInfo. The payment object goes out as a string, not a number.
        QCOMPARE(items.at(0).toObject(),
                 (QJsonObject{{"type", "position"},
                              {"name", "Чай"},
                              {"price", 33.5},
                              {"quantity", 3},
                              {"amount", 100.5},
                              {"infoDiscountAmount", 1.5},
                              {"piece", true},
                              {"tax", QJsonObject{{"type", "vat20"}}},
                              {"measurementUnit", "piece"},
                              {"paymentMethod", "fullPayment"},
                              {"paymentObject", "1"}}));
        QCOMPARE(items.at(1).toObject(),
                 (QJsonObject{{"type", "additionalAttribute"}, {"value", "sign 123"}, {"print", true}}));
        QCOMPARE(items.at(2).toObject().value("amount").toDouble(), 20.0);
        // 100.5 + 20 = 120.5.
        QCOMPARE(receipt.value("total").toDouble(), 120.5); // attribute lines add nothing
        QCOMPARE(receipt.value("payments").toArray(),
                 (QJsonArray{QJsonObject{{"type", "0"}, {"sum", 150}}, QJsonObject{{"type", "1"}, {"sum", 50}}}));
        // The tax system is renamed from usn_income to the spelling used in requests.
        QCOMPARE(receipt.value("taxationType").toString(), QStringLiteral("usnIncome"));
        QCOMPARE(receipt.value("operator").toObject(), operatorJson("Кассир", "7700"));
        QCOMPARE(receipt.value("validateMarkingCodes"), QJsonValue(false));
        // The opposite of the task's print flag, which was set to false above.
        QCOMPARE(receipt.value("electronically"), QJsonValue(true));
        QCOMPARE(receipt.value("preItems").toArray().first().toObject().value("text").toString(),
                 QStringLiteral("Стол 5"));
        QCOMPARE(receipt.value("postItems").toArray().first().toObject().value("text").toString(),
                 QString(64, u'_'));
        QVERIFY(!receipt.contains("clientInfo"));

        // A sale with no lines still gives a receipt, with total 0. Its print flag is untouched,
        // and electronically is false, so printing is the default.
        const QJsonObject empty = build(new Kkt::BaseSellTask);
        QCOMPARE(empty.value("items").toArray(), QJsonArray());
        QCOMPARE(empty.value("total"), QJsonValue(0));
        QCOMPARE(empty.value("taxationType").toString(), QString()); // present, empty
        QCOMPARE(empty.value("electronically"), QJsonValue(false));
    }

    // The request has room for one contact. The e-mail wins over the phone, and with neither the
    // whole clientInfo key is missing.
    void customerContact_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("sent"); // empty: no "clientInfo"
        QTest::newRow("both: e-mail") << "a@b.ru" << "+79000000000" << "a@b.ru";
        QTest::newRow("phone only") << "" << "+79000000000" << "+79000000000";
        QTest::newRow("neither") << "" << "" << "";
    }

    void customerContact()
    {
        QFETCH(QString, email);
        QFETCH(QString, phone);
        QFETCH(QString, sent);
        Kkt::BaseSellTask *sale = cashSale();
        sale->clientEmail = email;
        sale->clientPhone = phone;
        const QJsonObject receipt = build(sale);
        QCOMPARE(receipt.contains("clientInfo"), !sent.isEmpty());
        QCOMPARE(receipt.value("clientInfo").toObject().value("emailOrPhone").toString(), sent);
    }

    // Covers the lookups for one position, each with a known and an unknown value where they
    // differ: VAT names are matched by case and give an empty string when unknown, unknown units
    // become "otherUnits".
    void positionTables_data()
    {
        QTest::addColumn<QString>("vat");
        QTest::addColumn<int>("unit");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<int>("paymentObject");
        QTest::addColumn<QString>("tax");
        QTest::addColumn<QString>("unitName");
        QTest::addColumn<QString>("sentObject");

        QTest::newRow("no vat") << "no" << 166 << false << 1 << "none" << "kilogram" << "1";
        QTest::newRow("vat case differs") << "VAT20" << 112 << false << 4 << "" << "liter" << "4";
        QTest::newRow("unknown unit, marked") << "vat122" << 999 << true << 33 << "vat122" << "otherUnits" << "33";
        // 33 is kept only for a line with a marking code; without one it is sent as 32.
        QTest::newRow("object 33 unmarked") << "vat10" << 0 << false << 33 << "vat10" << "otherUnits" << "32";
    }

    void positionTables()
    {
        QFETCH(QString, vat);
        QFETCH(int, unit);
        QFETCH(bool, marked);
        QFETCH(int, paymentObject);
        Kkt::ReceiptItem *item = marked ? markedLine() : line(100, 1, 100);
        item->vat = vat;
        item->measurementCode = unit;
        item->paymentObject = paymentObject;
        // Copied before build(), since the item goes away with its task.
        const QString markCode = item->markcode;
        const QJsonObject position = firstPosition(build(cashSale(item)));

        QTEST(position.value("tax").toObject().value("type").toString(), "tax");
        QTEST(position.value("measurementUnit").toString(), "unitName");
        QTEST(position.value("paymentObject").toString(), "sentObject");
        // The marking block depends on the code being present, not on the payment object.
        QCOMPARE(position.contains("imcParams"), marked);
        if (marked) {
            const QJsonObject imc = position.value("imcParams").toObject();
            QTEST(imc.value("itemUnits").toString(), "unitName");
            // The group separator stays in the code as it was scanned.
            QCOMPARE(imc.value("imc").toString(), markCode);
            // Guards the comparison above: the separator is a control character and easily lost,
            // for example by trimming or cleaning the text.
            QVERIFY(imc.value("imc").toString().contains(QChar(0x1d)));
            QCOMPARE(imc.value("imcModeProcessing"), QJsonValue(0));
            QCOMPARE(imc.value("imcType").toString(), QStringLiteral("auto"));
            QCOMPARE(imc.value("itemQuantity").toDouble(), 1.0);
        }
    }

    // The attribute text depends on the kind of line. HoReCa wins over marking and ignores the
    // check data; a marked line gets UUID and Time even when they are empty; an unmarked ordinary
    // line gets nothing.
    void industryAttribute_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("horeca");
        QTest::addColumn<QString>("reqId");
        QTest::addColumn<QString>("inst");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("fois"); // empty: no "industryInfo"
        QTest::addColumn<QString>("attribute");

        QTest::newRow("unmarked") << false << false << "" << "" << "" << "" << "";
        QTest::newRow("marked") << true << false << "u-1" << "" << "" << "030" << "UUID=u-1&Time=T";
        QTest::newRow("marked, all check data empty") << true << false << "" << "" << "" << "030" << "UUID=&Time=T";
        // Inst and Ver are added as a pair once either one is filled, so the missing one appears
        // with an empty value.
        QTest::newRow("version only") << true << false << "u-1" << "" << "2" << "030" << "UUID=u-1&Time=T&Inst=&Ver=2";
        QTest::newRow("instance and version") << true << false << "u-1" << "i" << "2" << "030"
                                              << "UUID=u-1&Time=T&Inst=i&Ver=2";
        // Values go in as they are: a placeholder-like text is not expanded.
        QTest::newRow("percent texts") << true << false << "%2" << "%1" << "" << "030" << "UUID=%2&Time=T&Inst=%1&Ver=";
        QTest::newRow("horeca unmarked") << false << true << "u-1" << "" << "" << "048" << "mode=horeca";
        QTest::newRow("horeca marked") << true << true << "u-1" << "i" << "2" << "048" << "mode=horeca";
    }

    // Fills in the check data for unmarked lines too, to show that it isn't sent for them. The
    // "%2" rows would fail with chained QString::arg() calls, because a later call also replaces
    // markers inside values that were already inserted.
    void industryAttribute()
    {
        QFETCH(bool, marked);
        QFETCH(bool, horeca);
        QFETCH(QString, fois);
        Kkt::ReceiptItem *item = marked ? markedLine() : line(100, 1, 100);
        item->isHoReCa = horeca;
        QFETCH(QString, reqId);
        QFETCH(QString, inst);
        QFETCH(QString, version);
        item->reqId = reqId;
        item->reqTimestamp = QStringLiteral("T");
        item->clInst = inst;
        item->clVersion = version;
        const QJsonObject position = firstPosition(build(cashSale(item)));

        QCOMPARE(position.contains("industryInfo"), !fois.isEmpty());
        // The remaining checks read an entry that these rows don't have.
        if (fois.isEmpty())
            return;
        const QJsonArray info = position.value("industryInfo").toArray();
        QCOMPARE(info.size(), 1);
        const QJsonObject attribute = info.first().toObject();
        QCOMPARE(attribute.value("fois").toString(), fois);
        // Date and number go with the fois code: one fixed pair for 030, another for 048.
        QCOMPARE(attribute.value("date").toString(), fois == "030" ? QStringLiteral("2023.11.21") : QStringLiteral("2022.12.29"));
        QCOMPARE(attribute.value("number").toString(), fois == "030" ? QStringLiteral("1944") : QStringLiteral("597"));
        QTEST(attribute.value("industryAttribute").toString(), "attribute");
    }

    // A table becomes a flat list: each row gives its left text, then its right one, then its
    // children, before the next row begins. Left texts are indented by two spaces for each level,
    // right texts are not.
    void tablesIndentDepthFirst()
    {
        Printing::Table::Item top(QStringLiteral("A"), QStringLiteral("B"), true, false);
        top.children << Printing::Table::Item(QStringLiteral("C"), QString());
        // A row with no texts gives only its children, a level deeper than itself.
        Printing::Table::Item emptyRow{QString(), QString()};
        // The empty parent still counts as a level, so D is indented by two spaces although
        // nothing is printed above it. E has only a right text and gives one item.
        emptyRow.children << Printing::Table::Item(QStringLiteral("D"), QString())
                          << Printing::Table::Item(QString(), QStringLiteral("E"));
        Printing::Table::Item deep(QStringLiteral("L0"), QString());
        Printing::Table::Item *level = &deep;
        for (int depth = 1; depth <= 4; ++depth) {
            level->children << Printing::Table::Item(QStringLiteral("L%1").arg(depth), QString());
            // The pointer goes into the parent's list, which gets no further entries, so it stays
            // valid. The chain must be finished before deep is copied into the table below.
            level = &level->children.last();
        }

        // The primitive between the tables has an unknown type; it must add no item and must not
        // stop the second table.
        TestDocument document(Printing::Predcheck,
                              {table({top, emptyRow}), new Printing::Primitive(Printing::PrimitiveType(6)),
                               table({deep})});
        // L4 sits four levels down and so gets eight spaces.
        const QJsonArray items = TaskBuilder().buildPrimitivies(document.primitives, 576);
        QCOMPARE(texts(items), (QStringList{"left:A", "right:B", "left:  C", "left:  D", "right:E", "left:L0",
                                            "left:  L1", "left:    L2", "left:      L3", "left:        L4"}));
        const QJsonObject first = items.first().toObject();
        // The row's third argument turns on double width for its text.
        QCOMPARE(first.value("doubleWidth"), QJsonValue(true));
        QCOMPARE(first.value("wrap").toString(), QStringLiteral("words"));
    }

    // Calls _print() directly to compare both modes on one document. Mode 1 turns each primitive
    // into an item of its own; mode 0 draws the page and sends one picture.
    void printModes()
    {
        QImage picture(40, 10, QImage::Format_RGB32);
        picture.fill(Qt::black);
        auto document = QSharedPointer<Printing::AbstractPrintableDocument>(new TestDocument(
            Printing::Predcheck,
            {new Printing::Text(QStringLiteral("Итог"), Qt::AlignRight),
             new Printing::Image(Printing::AbstractPrintableDocument::imageToBase64Png(picture), 576),
             new Printing::Barcode("123", Printing::Barcode::CODE128, 0, 80),
             new Printing::QrCode("https://x", 0, 300)}));
        const TaskBuilder builder;

        const QJsonObject items = builder._print(Kkt::PrintTask(document, 576, 1));
        QCOMPARE(items.value("type").toString(), QStringLiteral("nonFiscal"));
        QCOMPARE(items.value("ignoreNonFiscalPrintErrors"), QJsonValue(false));
        QCOMPARE(items.value("printFooter"), QJsonValue(false));
        QStringList kinds;
        for (const QJsonValue &item : items.value("items").toArray())
            kinds << item.toObject().value("type").toString();
        // QR codes and linear codes share the item type "barcode".
        QCOMPARE(kinds, (QStringList{"text", "pixels", "barcode", "barcode"}));

        const QJsonArray asPicture = builder._print(Kkt::PrintTask(document, 384, 0)).value("items").toArray();
        QCOMPARE(asPicture.size(), 1);
        QCOMPARE(asPicture.first().toObject().value("type").toString(), QStringLiteral("pixels"));
        // The drawn page takes the width of the task, 384, and not the 576 that its picture was
        // created with.
        QCOMPARE(asPicture.first().toObject().value("width").toInt(), 384);
        QCOMPARE(asPicture.first().toObject().value("alignment").toString(), QStringLiteral("left"));

        // Nothing to print gives no request at all.
        QCOMPARE(builder._print(Kkt::PrintTask(document, 0, 0)), QJsonObject());
        // Without a document picture mode has nothing to draw, just as with the zero width above.
        QCOMPARE(builder._print(Kkt::PrintTask({}, 576, 0)), QJsonObject());
    }

    // The mock register takes a sale through the builder and the checks.
    void mockRunsSalesThroughTheBuilder_data()
    {
        QTest::addColumn<int>("paid");
        QTest::addColumn<int>("paymentType");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("paid in full") << 10050 << 0 << 0 << "";
        // Paying less than the total is accepted: 9000 against 10050 gives code 0.
        QTest::newRow("underpaid") << 9000 << 1 << 0 << "";
        // 11000 against 10050 leaves 950 in change, which a card payment can't give.
        QTest::newRow("overpaid by card") << 11000 << 1 << -1 << "Сумма для оплаты превышает чек, сдача невозможна";
        // The amount matches exactly, so it is the payment type alone that gets refused.
        QTest::newRow("prepaid type") << 10050 << 2 << -1 << "Неизвестный тип оплаты";
    }

    void mockRunsSalesThroughTheBuilder()
    {
        QFETCH(int, paid);
        QFETCH(int, paymentType);
        QFETCH(int, code);
        QFETCH(QString, message);

        // A new device for each row, which is why the receipt number expected below is 1 every
        // time.
        Mock::KktDevice device(QJsonObject{{"is_mock", true}});
        QSignalSpy started(&device, &Kkt::IDevice::taskStartExecute);
        QSignalSpy ended(&device, &Kkt::IDevice::taskEndExecute);
        QSignalSpy executed(&device, &Kkt::IDevice::_taskExecuted);
        Kkt::BaseSellTask *sale = cashSale(line(3350, 3, 10050));
        sale->payments = {Kkt::PaymentItem{paymentType, paid}};
        // Runs the task directly instead of through addTask(), so the signals can be counted right
        // after the call without waiting.
        device.taskExecute(TaskPtr(sale));

        QCOMPARE(started.size(), 1);
        // The built request travels with the start signal. It is there for refused sales as well,
        // so the payment check doesn't prevent the request from being reported.
        const QJsonObject request = started.first().at(2).value<QJsonDocument>().object();
        QCOMPARE(request.value("type").toString(), QStringLiteral("sell"));
        QCOMPARE(request.value("total").toDouble(), 100.5);
        QCOMPARE(ended.size(), 1);
        // Argument 0 names the task and must be the same at start and end, also when the sale is
        // refused.
        QCOMPARE(ended.first().at(0).toString(), started.first().at(0).toString());
        QCOMPARE(executed.size(), 1);
        QCOMPARE(executed.first().at(2).toInt(), code);
        QCOMPARE(executed.first().at(3).toString(), message);
        const QJsonObject answer = executed.first().at(1).value<QJsonDocument>().object();
        if (code == 0) {
            // The receipt total comes from the goods, so the underpaid row shows 100.5 as well.
            QCOMPARE(answer.value("fiscalParams").toObject().value("total").toDouble(), 100.5);
            QCOMPARE(answer.value("fiscalParams").toObject().value("fiscalReceiptNumber").toInt(), 1);
        } else {
            // A refusal carries only code and message, with no fiscal data that could be taken for
            // a receipt.
            QCOMPARE(answer, QJsonObject());
        }
        // The busy flag may drop only once the event loop runs, so this check waits instead of
        // comparing at once.
        QTRY_VERIFY(!device.kktBusy());
    }
};

// printModes() draws text into a picture, and fonts need a GUI application object.
QTEST_MAIN(TestAtolTaskBuilder)
#include "tst_atoltaskbuilder.moc"
