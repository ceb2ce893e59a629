/*
 * Tests the Mitsu register driver, from the XML commands built for a task to the answers read back
 * from an emulator process. The builder, parser and settings page are first checked by direct
 * calls. The later tests create a device through the driver registry, connect it to the emulator
 * over TCP or a pty pair, queue tasks with run() and compare the answer with the emulator's log
 * and state. The driver has to be registered before any device or parser is looked up, which
 * initTestCase does. Faults injected into the emulator show what the device reports when a command
 * fails or gets no reply.
 */
#include "kkt/deviceregistry.h"
#include "kkt/kktexception.h"
#include "kkt/mitsu/mitsuanswerparser.h"
#include "kkt/mitsu/mitsuexception.h"
#include "kkt/mitsu/mitsukktdevice.h"
#include "kkt/mitsu/mitsusettings.h"
#include "kkt/mitsu/mitsutaskbuilder.h"
#include "kktPrintingShared/nativeserialport.h"
#include "mitsuemulatorprocess.h"
#include "printing/abstractprintabledocument.h"
#include "ptypair.h"
#include "registersale.h"
#include "repokktfactory.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"

#include <QtTest>

using PromiseAnswer = Kkt::IDevice::PromiseAnswer;

namespace {

// A minimal printable document: the caller supplies finished primitives, so init() has nothing to
// prepare and returns a future that is already complete.
class TextDocument : public Printing::AbstractPrintableDocument
{
public:
    explicit TextDocument(QList<Printing::Primitive *> items)
        : AbstractPrintableDocument(Printing::Predcheck, QStringLiteral("Р"))
    {
        primitives = std::move(items);
    }
    QFuture<void> init() override { return QtFuture::makeReadyFuture(); }
};

// The total is derived from quantity and price and cut to an int: 0.5 of 1000 gives 500. The
// request id and timestamp are set even for unmarked lines; they appear in the command text as
// UUID=req-1&Time=1700000000. The returned item belongs to the task that takes it.
Kkt::ReceiptItem *line(const QString &name, double quantity, int price, const QString &markcode = QString())
{
    auto *item = new Kkt::ReceiptItem;
    item->name = name;
    item->quantity = quantity;
    item->priceAmount = price;
    item->totalAmount = int(quantity * price);
    item->vat = QStringLiteral("vat20");
    item->measurementCode = 796;
    item->markcode = markcode;
    item->reqId = QStringLiteral("req-1");
    item->reqTimestamp = QStringLiteral("1700000000");
    return item;
}

// Builds a sale with a fixed cashier and tax system. The payments are not derived from the items,
// so each caller must pass amounts that match the lines, unless a mismatch is what it tests.
QSharedPointer<Kkt::BaseSellTask> sale(QList<Kkt::IItem *> items, QList<Kkt::PaymentItem> payments,
                                       const QString &kind = Kkt::BaseSellTask::TYPE_FULL)
{
    auto task = QSharedPointer<Kkt::BaseSellTask>::create();
    task->operationType = kind;
    task->taxation = QStringLiteral("osn");
    task->operatorName = QStringLiteral("Иванова");
    task->operatorVatin = QStringLiteral("500100732259");
    task->items = std::move(items);
    task->payments = std::move(payments);
    return task;
}

// Wraps raw XML as a custom task under the "xml" key, which lets a test hand the driver a command
// that the builder did not write.
QSharedPointer<Kkt::ITask> custom(const QString &xml)
{
    return QSharedPointer<Kkt::ITask>(new Kkt::CustomTask(QStringLiteral("Raw"), QJsonObject{{QStringLiteral("xml"), xml}}, true));
}

// The document takes the primitives into its own list, so callers pass them straight from new.
// Tests that need asJson off pass 0 explicitly.
QSharedPointer<Kkt::ITask> printTask(QList<Printing::Primitive *> items, int asJson = 1)
{
    return QSharedPointer<Kkt::ITask>(new Kkt::PrintTask(QSharedPointer<TextDocument>::create(std::move(items)), 576, asJson));
}

// Queues one task and waits for its answer. A wait that runs out, or a future without exactly one
// result, comes back as code 999, which no test expects, so the caller's comparison fails with a
// readable message instead of blocking in result().
PromiseAnswer run(Kkt::IDevice *device, const QSharedPointer<Kkt::ITask> &task, int timeoutMs = 30000)
{
    QFuture<PromiseAnswer> future = device->addTask(task);
    if (!waitForFuture(future, timeoutMs) || future.resultCount() != 1)
        return PromiseAnswer{QString(), QJsonDocument(), 999, QStringLiteral("no answer")};
    return future.result();
}

QStringList texts(const QQueue<QByteArray> &commands)
{
    QStringList out;
    for (const QByteArray &command : commands)
        out.append(QString::fromUtf8(command));
    return out;
}

// Element names of the logged commands, e.g. "DO CHECK=OPEN", "PRINT".
QStringList steps(const QJsonArray &log)
{
    QStringList out;
    for (const QJsonValue &entry : log) {
        for (const QJsonValue &element : entry.toObject().value(QLatin1String("elements")).toArray()) {
            const QJsonObject node = element.toObject();
            const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
            QString step = node.value(QLatin1String("name")).toString();
            // The chosen attributes are appended in this fixed order and their values upper-cased,
            // so <Do MARK='CLEAR'/> reads as "DO MARK=CLEAR". Other attributes are dropped: <GET
            // INFO='0'/> becomes just "GET", and a text line and a goods line both become "ADD".
            for (const char *key : {"CHECK", "SHIFT", "MARK", "JOB", "REPORT"})
                if (attrs.contains(QLatin1String(key)))
                    step += QStringLiteral(" %1=%2").arg(QLatin1String(key), attrs.value(QLatin1String(key)).toString().toUpper());
            out.append(step);
        }
    }
    return out;
}

} // namespace

class TestMitsuDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void errorTexts();
    void saleCommands();
    void correctionCommands();
    void quantities_data();
    void quantities();
    void refused_data();
    void refused();
    void printForms();
    void parser_data();
    void parser();
    void settingsPage();
    void hostileValues();
    void fiscalPoint_data();
    void fiscalPoint();
    void journal_data();
    void journal();
    void statusRefresh();
    void soldThroughTheRegisterService();
    void endToEnd_data();
    void endToEnd();
    void serialRegister();

private:
    std::unique_ptr<Kkt::IDevice> tcpDevice(int port, int answerTimeoutMs = 1500);
    Mitsu::TaskBuilder m_builder;
};

void TestMitsuDevice::initTestCase()
{
    // QtTest runs initTestCase before the other slots, and tcpDevice(), the parser lookup and the
    // serial tests all find the driver through the registry filled here.
    Mitsu::registerDriver();
}

// Creates the device the way the program does, from a settings object handed to the registry
// entry, and not by naming the driver class. The short default time-out keeps the tests that
// provoke silence quick. The caller owns the result.
std::unique_ptr<Kkt::IDevice> TestMitsuDevice::tcpDevice(int port, int answerTimeoutMs)
{
    const auto entry = Kkt::DeviceRegistry::instance()->find(Kkt::DeviceRegistry::MITSU, false);
    if (!entry)
        return nullptr;
    std::unique_ptr<Kkt::IDevice> device(entry->create(QJsonObject{{"interface", "tcp/ip"},
                                                                   {"ip", "127.0.0.1"},
                                                                   {"ip_port", QString::number(port)},
                                                                   {"answer_timeout_ms", answerTimeoutMs}}));
    device->name = QStringLiteral("Mitsu");
    return device;
}

void TestMitsuDevice::errorTexts()
{
    // The samples take the first and last known codes, 0 and 608, and one between them. The loop
    // then covers a number below the table, a gap inside it and one just past its end, which share
    // a single fallback text.
    QCOMPARE(Mitsu::Exception::parseError(0), QStringLiteral("Нет ошибок"));
    QCOMPARE(Mitsu::Exception::parseError(95), QStringLiteral("Устройство печати занято…"));
    QCOMPARE(Mitsu::Exception::parseError(608), QStringLiteral("Общая ошибка работы с ОКП"));
    for (int unknown : {-1, 9, 609})
        QCOMPARE(Mitsu::Exception::parseError(unknown), QStringLiteral("Неизвестная ошибка"));
}

// Compares the whole command list of a return, including its order. The two payments of type 1 are
// added up, 5000 + 5000 = PB 10000, and the one of type 0 goes to PA. The phone loses its spaces,
// brackets and dashes, and with a phone present the e-mail does not appear. The mark code travels
// as hex, so its separator \x1d shows up as 1d.
void TestMitsuDevice::saleCommands()
{
    auto *attribute = new Kkt::AttributeItem;
    // The attribute is placed after the goods line and gets its own ADD DATA and LINE pair, so
    // list order decides where it lands in the receipt.
    attribute->value = QStringLiteral("fs 123");
    auto task = sale({line(QStringLiteral("Чай"), 2, 15000, QStringLiteral("01046\x1d" "91EE")), attribute},
                     {{0, 20000}, {1, 5000}, {1, 5000}}, Kkt::BaseSellTask::TYPE_RETURN);
    task->clientPhone = QStringLiteral("+7 (900) 123-45-67");
    task->clientEmail = QStringLiteral("a@b.c");
    const Mitsu::TaskBuilder::Build build = m_builder.build(task);
    QCOMPARE(build.errorCode, 0);
    const QStringList expected{
        "<SET CASHIER=\"Иванова\" INN=\"500100732259\"/>",
        "<DO CHECK=\"OPEN\" TYPE=\"2\" TAX=\"0\"/>",
        "<DO CHECK='BEGIN'/>",
        "<ADD DATA=\"\"><T1008>+79001234567</T1008></ADD>",
        "<DO MARK=\"SET\" ST=\"3\"><KM>30313034361d39314545</KM></DO>",
        "<ADD Item=\"2\" Tax=\"1\" Price=\"15000\" Unit=\"0\" Type=\"1\"><Name>Чай</Name><T1260><T1262>030</T1262>"
        "<T1263>2023.11.21</T1263><T1264>1944</T1264><T1265>UUID=req-1&amp;Time=1700000000</T1265></T1260></ADD>",
        "<ADD LINE='0'/>",
        "<ADD DATA=\"\"><T1192>fs 123</T1192></ADD>",
        "<ADD LINE='0'/>",
        "<DO CHECK='TOTAL'/>",
        "<DO CHECK=\"PAY\" PA=\"20000\" PB=\"10000\"/>",
        "<DO CHECK='END'/>",
        "<DO CHECK='CLOSE'/>",
        "<PRINT/>",
        "<Do MARK='CLEAR'/>"};
    QCOMPARE(texts(build.commands), expected);
    // Both numbers index the command list: 1 is CHECK="OPEN" and 12 is CHECK='CLOSE'. The device
    // tests below show what hangs on the second: a failure before that command is cancelled, a
    // failure from there on is not. Adding or moving a command must keep both in step.
    QCOMPARE(build.openIndex, 1);
    QCOMPARE(build.fiscalPoint, 12);
}

void TestMitsuDevice::correctionCommands()
{
    // The kind is the default full sale, which gives TYPE="1" in the opening command; the
    // correction flag is what turns OPEN into CORR.
    auto task = sale({line(QStringLiteral("Чай"), 1, 100)}, {{0, 100}});
    task->correction = true;
    task->correctionType = QStringLiteral("instruction");
    task->correctionBaseNumber = QStringLiteral("7-1");
    // Noon local time is stored as seconds and comes back as a local calendar date, so the
    // expected 2026-03-04 does not depend on the time zone of the machine running the test.
    task->correctionBaseDate = QDateTime(QDate(2026, 3, 4), QTime(12, 0)).toSecsSinceEpoch();
    const Mitsu::TaskBuilder::Build build = m_builder.build(task);
    const QStringList commands = texts(build.commands);
    QCOMPARE(commands.at(1), QStringLiteral("<DO CHECK=\"CORR\" TYPE=\"1\" TAX=\"0\"><T1173>1</T1173><T1174>"
                                            "<T1178>2026-03-04</T1178><T1179>7-1</T1179></T1174></DO>"));
    // A correction skips these three commands, so the final PRINT takes the place of CLOSE: it is
    // the last command, and the fiscal point is its index.
    for (const char *absent : {"<DO CHECK='BEGIN'/>", "<DO CHECK='END'/>", "<DO CHECK='CLOSE'/>"})
        QVERIFY(!commands.contains(QLatin1String(absent)));
    QCOMPARE(commands.last(), QStringLiteral("<PRINT/>"));
    QCOMPARE(build.fiscalPoint, commands.size() - 1);

    // The same task is built again with its correction data cleared. An empty type gives T1173 =
    // 0, a zero date becomes today, and an empty base number leaves T1179 out entirely instead of
    // sending it blank.
    task->correctionType.clear();
    task->correctionBaseDate = 0;
    task->correctionBaseNumber.clear();
    QCOMPARE(texts(m_builder.build(task).commands).at(1),
             QStringLiteral("<DO CHECK=\"CORR\" TYPE=\"1\" TAX=\"0\"><T1173>0</T1173><T1174><T1178>%1</T1178></T1174></DO>")
                 .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
}

void TestMitsuDevice::quantities_data()
{
    QTest::addColumn<double>("quantity");
    QTest::addColumn<QString>("text");
    // Numbers are written in plain decimal form with at most six places and no trailing zeros.
    // 1234567 and 0.000001 are values that a short general format would turn into exponents, and
    // 1.0000004 rounds to 1.000000, which is trimmed to "1".
    QTest::newRow("whole") << 1.0 << "1";
    QTest::newRow("half") << 0.5 << "0.5";
    QTest::newRow("large") << 1234567.0 << "1234567";
    QTest::newRow("six places") << 0.000001 << "0.000001";
    QTest::newRow("rounded past six") << 1.0000004 << "1";
}

void TestMitsuDevice::quantities()
{
    QFETCH(double, quantity);
    QFETCH(QString, text);
    QCOMPARE(Mitsu::TaskBuilderHelper::quantity(quantity), text);
}

void TestMitsuDevice::refused_data()
{
    QTest::addColumn<QSharedPointer<Kkt::ITask>>("task");
    QTest::addColumn<QString>("error");
    const QString unsupported = QStringLiteral("Операция не поддерживается");
    // The two payments do add up to the price of 100, so it is the payment type 2 that causes the
    // refusal and not the sum.
    QTest::newRow("prepaid payment") << QSharedPointer<Kkt::ITask>(sale({line("a", 1, 100)}, {{0, 50}, {2, 50}}))
                                     << QStringLiteral("Тип оплаты не поддерживается ККТ");
    auto odd = sale({line("a", 1, 100)}, {{0, 100}});
    odd->correction = true;
    odd->correctionType = QStringLiteral("other");
    QTest::newRow("unknown correction type") << QSharedPointer<Kkt::ITask>(odd) << QStringLiteral("Тип коррекции не поддерживается ККТ");
    // Raw XML may not open a receipt. The check must ignore letter case, as both the element and
    // the value are in lower case here.
    QTest::newRow("raw receipt open") << custom("<do check='open' TYPE='1'/>") << unsupported;
    // &#67; is the character C, so the attribute value reads CORR once decoded. Comparing the
    // undecoded text would miss it.
    QTest::newRow("raw correction, entity-spelt") << custom("< DO CHECK='&#67;ORR'/>") << unsupported;
    // The first > is inside a quoted value. A search that took it for the end of the element would
    // never reach CHECK="OPEN".
    QTest::newRow("raw open behind a quoted >") << custom("<DO X='>' CHECK=\"OPEN\"/>") << unsupported;
    // The first element is harmless alone; a second one after it is enough for the refusal, as is
    // stray text in front of an element in the next row.
    QTest::newRow("raw two elements") << custom("<GET DEV='?'/><DO CHECK='OPEN'/>") << unsupported;
    QTest::newRow("raw text outside") << custom("x<GET DEV='?'/>") << unsupported;
    // The payload is an empty array and not an object with an "xml" key, so there is no command to
    // send.
    QTest::newRow("empty custom") << QSharedPointer<Kkt::ITask>(new Kkt::CustomTask(QStringLiteral("Raw"), QJsonArray(), true))
                                  << unsupported;
    // Images produce no command for this register, so a document holding nothing else ends up
    // empty and is refused instead of being reported as printed.
    QTest::newRow("print of an image only")
        << printTask({new Printing::Image(QByteArray("data:image/png;base64,AAAA"))}, 0) << QStringLiteral("Нет данных для печати");
}

void TestMitsuDevice::refused()
{
    QFETCH(QSharedPointer<Kkt::ITask>, task);
    QFETCH(QString, error);
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startTcp());
    auto device = tcpDevice(emulator.port());
    const PromiseAnswer answer = run(device.get(), task);
    // The refusal comes through the normal answer with a code and a text; nothing is thrown at the
    // caller.
    QCOMPARE(answer.errorCode, int(KktException::KktUnsupported));
    QCOMPARE(answer.error, error);
    // The emulator was started for this row alone, so an empty log proves that the task was turned
    // down before a single command went out.
    QVERIFY(emulator.raws().isEmpty());
}

void TestMitsuDevice::printForms()
{
    // Inline rows are padded to 50 characters between name and value: 5 + 39 + 6 for the first. A
    // child row follows its parent directly and its two-space indent counts towards the width: 5 +
    // 44 + 1. With an empty value there is no padding at all.
    Printing::Table table(Printing::Table::Inline,
                          {Printing::Table::Item(QStringLiteral("Итого"), QStringLiteral("100.00")),
                           Printing::Table::Item(QStringLiteral("Имя"), QString())});
    table.items[0].children.append(Printing::Table::Item(QStringLiteral("abc"), QStringLiteral("d")));
    QQueue<QByteArray> rows;
    for (const auto &item : table.items)
        m_builder.appendTableItem(rows, item, table.layout, 0);
    QCOMPARE(texts(rows), (QStringList{"<ADD FORM='011100'><TEXT>Итого" + QString(39, ' ') + "100.00</TEXT></ADD>",
                                       "<ADD FORM='011100'><TEXT>  abc" + QString(44, ' ') + "d</TEXT></ADD>",
                                       "<ADD FORM='011100'><TEXT>Имя</TEXT></ADD>"}));

    // The rouble sign is replaced by the letter р, and markup characters are escaped. The wide,
    // centred text shows up only in the FORM digits.
    Printing::Text wide(QStringLiteral("5 ₽ <b> & \"x\""), Qt::AlignCenter, true);
    // The requested height of 300 is capped, as the expected Y is 255; the zero width comes out as
    // X='2'.
    Printing::Barcode ean(QByteArray("4600000000000"), Printing::Barcode::EAN13, 0, 300);
    Printing::QrCode qr(QByteArray("t=1&s=2"), 0, 0, Qt::AlignRight);
    Printing::Image image(QByteArray("data:image/png;base64,AAAA"));
    // These objects live on the stack, so the builder may only read the pointers and must not
    // delete them. Four primitives go in and three commands come out, because the image is
    // skipped.
    const QStringList printed = texts(m_builder.buildPrimitivies({&wide, &image, &ean, &qr}));
    QCOMPARE(printed, (QStringList{"<ADD FORM='021101'><TEXT>5 р &lt;b&gt; &amp; &quot;x&quot;</TEXT></ADD>",
                                   "<ADD BAR='2' X='2' Y='255'><VAL>4600000000000</VAL></ADD>",
                                   "<ADD BAR='9' X='2' Y='13' ALIGN='2'><VAL>t=1&amp;s=2</VAL></ADD>"}));
}

void TestMitsuDevice::parser_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("receipt");
    QTest::addColumn<double>("total");
    QTest::addColumn<int>("fd");
    QTest::addColumn<QString>("fp");
    QTest::addColumn<int>("shift");
    QTest::addColumn<QDateTime>("when");
    // Local date and time without a zone. The test converts it with toSecsSinceEpoch(), so the
    // parser has to read the register's time as local time as well.
    const QDateTime when(QDate(2024, 5, 6), QTime(13, 45, 10));
    // The attribute values are wrapped in doubled apostrophes, and a bare <OK/> comes first; the
    // parser must cope with both. The total is converted to hundredths: 150.29 becomes 15029.
    QTest::newRow("full") << "<OK/> <OK CHECK=''12'' TOTAL=''150.29'' FD=''345'' FP=''321'' DATE=''2024-05-06'' TIME=''13:45:10'' SHIFT=''4''/> "
                          << 12 << 15029.0 << 345 << "321" << 4 << when;
    // A time without seconds is still accepted, and a missing SHIFT gives 0.
    QTest::newRow("no seconds, no shift") << "<OK CHECK='1' TOTAL='1' FD='2' FP='3' DATE='2024-05-06' TIME='13:45'/>"
                                          << 1 << 100.0 << 2 << "3" << 0 << QDateTime(QDate(2024, 5, 6), QTime(13, 45));
    // Answers of several commands arrive joined in one string. Once a receipt has been found, a
    // later OK with CHECK must not overwrite its numbers.
    QTest::newRow("first receipt only") << "<OK CHECK='5' TOTAL='2.5' FD='6' FP='7' DATE='2024-05-06' TIME='13:45:10'/>\x03"
                                           "<OK CHECK='9' TOTAL='9' FD='9' FP='9'/>"
                                        << 5 << 250.0 << 6 << "7" << 0 << when;
    QTest::newRow("nothing") << "<OK/>" << 0 << 0.0 << 0 << "" << 0 << QDateTime();
}

void TestMitsuDevice::parser()
{
    QFETCH(QString, xml);
    QFETCH(int, receipt);
    QFETCH(double, total);
    QFETCH(int, fd);
    QFETCH(QString, fp);
    QFETCH(int, shift);
    QFETCH(QDateTime, when);
    const auto parser = Kkt::DeviceRegistry::instance()->parserFor(Kkt::IDevice::Mitsu);
    QVERIFY(parser);
    // Taken before parsing, because an answer without a date gets the current time. The result can
    // then be checked as not earlier than this moment.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const KktSellResult result = parser->sellAnswereParser(QJsonObject{{"xml", xml}});
    QCOMPARE(result.receiptNumber, receipt);
    QCOMPARE(result.total, total);
    QCOMPARE(result.documentNumber, fd);
    QCOMPARE(result.documentSign, fp);
    QCOMPARE(result.shiftNumber, shift);
    if (when.isValid())
        QCOMPARE(result.dateTime, when.toSecsSinceEpoch());
    else
        QVERIFY(result.dateTime >= before);
}

void TestMitsuDevice::settingsPage()
{
    // realValue() is the value to be stored and value() the one shown: the interface shows "COM"
    // but stores "com". The checks below depend on that difference.
    KktPrintingShared::AMenu menu;
    MitsuSettings page(&menu);
    page.add();
    QVERIFY(menu.byName("interface"));
    QCOMPARE(menu.byName("interface")->realValue().toString(), QStringLiteral("tcp/ip"));
    QCOMPARE(menu.byName("ip")->value().toString(), QStringLiteral("127.0.0.1"));
    // The address is emptied for two reasons: validate() must still pass once the COM interface is
    // chosen, and the later reset() has to be seen restoring 127.0.0.1.
    menu.byName("ip")->setValue(QString());
    menu.byName("interface")->setValue(QStringLiteral("COM"));
    QCOMPARE(menu.byName("interface")->realValue().toString(), QStringLiteral("com"));
    // Supplying the port list also selects its first entry, as the user has not picked a port yet.
    page.setAvailableSerialPorts({QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")});
    QCOMPARE(menu.byName("com_file")->value().toString(), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(menu.byName("com_file")->menuNames().size(), 2);
    QVERIFY(page.validate());
    page.reset();
    QCOMPARE(menu.byName("ip")->value().toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(menu.byName("interface")->realValue().toString(), QStringLiteral("tcp/ip"));
    // The stored number is not the offset itself: 2 is shown as UTC+3.
    QCOMPARE(menu.byName("time_zone")->realValue().toInt(), 2);
    QCOMPARE(menu.byName("time_zone")->value().toString(), QStringLiteral("Часовая зона UTC+3"));
    QCOMPARE(menu.byName("baud_rate")->value().toString(), QStringLiteral("115200"));
}

void TestMitsuDevice::hostileValues()
{
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startTcp());
    // No shift task is sent in this test, so the emulator is put into an open shift directly
    // before the sale.
    QCOMPARE(emulator.control("SET shift 1"), QStringLiteral("OK"));
    auto device = tcpDevice(emulator.port());

    // Puts quotes, angle brackets, an ampersand and an apostrophe into attribute values, element
    // text and barcode data. Checking what the emulator parsed, and not the raw bytes, shows that
    // each value arrives unchanged after escaping and decoding.
    const QString name = QStringLiteral("Pie <\"big\"> & 'co'");
    auto task = sale({line(name, 1, 100)}, {{0, 100}});
    task->operatorName = QStringLiteral("O'Brien");
    QCOMPARE(run(device.get(), task).errorCode, 0);
    // The text closes its own element and adds a command. Left unescaped, it would be parsed as a
    // separate DEVICE element, which the loop below looks for.
    const QString injection = QStringLiteral("</TEXT></ADD><DEVICE JOB='4'/>");
    QCOMPARE(run(device.get(), printTask({new Printing::Text(injection), new Printing::Barcode(QByteArray("<&'\">"))})).errorCode, 0);

    QStringList cashiers;
    QStringList items;
    QStringList printed;
    QStringList bars;
    for (const QJsonValue &entry : emulator.log()) {
        const QJsonArray elements = entry.toObject().value("elements").toArray();
        QCOMPARE(elements.size(), 1); // one element per command, whatever the values held
        const QJsonObject node = elements.at(0).toObject();
        const QString element = node.value("name").toString();
        QVERIFY2(element != QLatin1String("DEVICE"), "an injected element ran");
        const QJsonObject attrs = node.value("attrs").toObject();
        if (attrs.contains("CASHIER"))
            cashiers.append(attrs.value("CASHIER").toString());
        for (const QJsonValue &child : node.value("children").toArray()) {
            const QString childName = child.toObject().value("name").toString();
            const QString text = child.toObject().value("text").toString();
            if (childName == QLatin1String("NAME"))
                items.append(text);
            else if (childName == QLatin1String("TEXT"))
                printed.append(text);
            else if (childName == QLatin1String("VAL"))
                bars.append(text);
        }
    }
    // Each list must hold exactly one entry, so these comparisons also fail if a value was split,
    // sent twice or lost.
    QCOMPARE(cashiers, QStringList{"O'Brien"});
    QCOMPARE(items, QStringList{name});
    QCOMPARE(printed, QStringList{injection});
    QCOMPARE(bars, QStringList{"<&'\">"});
}

void TestMitsuDevice::fiscalPoint_data()
{
    // The columns after the error text answer three separate questions: may the receipt have been
    // registered without our knowing, did the device send a cancel, and did the emulator in fact
    // register a document.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<bool>("cancelSent");
    QTest::addColumn<bool>("registered");
    // The register refused the total with a known error, so the receipt is cancelled and the
    // register's own code reaches the caller.
    QTest::newRow("error before CLOSE") << QStringList{"error ~CHECK='TOTAL' 121"} << 121
                                        << "Ошибка: расчет стоимости по чеку превысил сумму оплат " << false << true << false;
    // A register's number below zero is no code of the channel's: a refusal like any other.
    QTest::newRow("error -1 before CLOSE") << QStringList{"error ~CHECK='TOTAL' -1"} << 1 << "Неизвестная ошибка "
                                           << false << true << false;
    // Minus six is also what the device itself returns for an unknown outcome. Passing the
    // register's number through would mix up the two, so it is replaced by 1 and the outcome stays
    // known.
    QTest::newRow("error -6 on CLOSE") << QStringList{"error ~CHECK='CLOSE' -6"} << 1 << "Неизвестная ошибка "
                                       << false << true << false;
    // Silence alone is not an unknown outcome here: the cancel is answered, so the receipt
    // certainly was not registered and the code is -3. In the next row the cancel gets no answer
    // either, which makes it -6 and unknown.
    QTest::newRow("time-out before CLOSE, cancelled") << QStringList{"silence ~CHECK='TOTAL'"} << -3
                                                      << "Нет ответа от ККТ" << false << true << false;
    QTest::newRow("time-out before CLOSE, cancel unanswered")
        << QStringList{"silence ~CHECK='TOTAL'", "silence ~CANCEL"} << -6 << "Нет ответа от ККТ" << true << true << false;
    // The emulator registers the document but does not reply. No cancel may follow, because the
    // sale may already be final; the caller is told that the outcome is unknown.
    QTest::newRow("silence on CLOSE") << QStringList{"silence ~CHECK='CLOSE'"} << -6 << "Нет ответа от ККТ" << true << false << true;
    // The receipt is already registered when printing fails, so the task succeeds with code 0 and
    // the paper problem is passed on as text only. Reporting a failure could lead to the same sale
    // being made twice.
    QTest::newRow("no paper after CLOSE") << QStringList{"error ~PRINT 500"} << 0 << "Нет бумаги в принтере" << false << false << true;
}

void TestMitsuDevice::fiscalPoint()
{
    QFETCH(QStringList, faults);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(bool, unknown);
    QFETCH(bool, cancelSent);
    QFETCH(bool, registered);
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startTcp());
    QCOMPARE(emulator.control("SET shift 1"), QStringLiteral("OK"));
    for (const QString &fault : faults)
        QVERIFY(emulator.fault(fault));
    auto device = tcpDevice(emulator.port(), 1000);

    const PromiseAnswer answer = run(device.get(), sale({line("a", 1, 10050)}, {{0, 10050}}));
    QCOMPARE(answer.errorCode, code);
    QCOMPARE(answer.error, error);
    QCOMPARE(answer.outcomeUnknown, unknown);
    QCOMPARE(steps(emulator.log()).contains(QStringLiteral("DO CHECK=CANCEL")), cancelSent);
    // A document number above 10 is taken as proof that this sale was registered, so the check
    // does not rely on what the device claims.
    QCOMPARE(emulator.state().value("fd").toInt() > 10, registered);
    // Even where printing failed, the answer must still carry the receipt's fiscal details, since
    // the caller has to store them.
    if (code == 0) {
        const KktSellResult details = Mitsu::AnswerParser().sellAnswereParser(answer.answer.object());
        QCOMPARE(details.receiptNumber, 1);
        QCOMPARE(details.total, 10050.0);
        QVERIFY(!details.documentSign.isEmpty());
    }
    // Rows with an unknown outcome are left out, as a receipt may still be open in the register
    // there.
    if (!unknown) {
        // Nothing is left open: the next sale goes through.
        QCOMPARE(run(device.get(), sale({line("b", 1, 100)}, {{1, 100}})).errorCode, 0);
    }
}

void TestMitsuDevice::journal_data()
{
    QTest::addColumn<QSharedPointer<Kkt::ITask>>("task");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("events");
    // Three codes with an empty one between them lead to two journal entries in the rows below:
    // empty codes are skipped and not sent.
    auto accept = [](bool journaled) {
        auto task = QSharedPointer<Kkt::AcceptMarkCodesTask>::create(QList<QByteArray>{"K1", "", "K2"});
        task->journaled = journaled;
        return QSharedPointer<Kkt::ITask>(task);
    };
    QTest::newRow("user task") << QSharedPointer<Kkt::ITask>(new Kkt::XReportTask) << QString()
                               << QStringList{"start XReport", "end 0", "done 0"};
    // A null task stands for the device's own status command, which journal() fills in once it has
    // a device. That command leaves neither a start nor an end entry.
    QTest::newRow("status query") << QSharedPointer<Kkt::ITask>() << QString() << QStringList{"done 0"};
    QTest::newRow("check") << QSharedPointer<Kkt::ITask>(new Kkt::CheckMarkCodeTask(QByteArray("0104\x1d" "21x")))
                           << QString()
                           << QStringList{"start BeginMarkingCodeValidation", "end 0", "start DeclineMarkingCode", "end 0",
                                          "done 0"};
    // The decline is still sent after the check fails, and it succeeds with 0. The task
    // nevertheless finishes with 402, so the clean-up step must not overwrite the first error.
    QTest::newRow("failed check still declined")
        << QSharedPointer<Kkt::ITask>(new Kkt::CheckMarkCodeTask(QByteArray("0104\x1d" "21x"))) << "error ~TRY 402"
        << QStringList{"start BeginMarkingCodeValidation", "end 402", "start DeclineMarkingCode", "end 0", "done 402"};
    QTest::newRow("acceptance") << accept(true) << QString()
                                << QStringList{"start AcceptMarkingCode", "end 0", "start AcceptMarkingCode", "end 0", "done 0"};
    // With journaled off the start signals are still emitted but the matching ends are not, so a
    // listener cannot count on a pair for such a task.
    QTest::newRow("acceptance, not journalled")
        << accept(false) << QString() << QStringList{"start AcceptMarkingCode", "start AcceptMarkingCode", "done 0"};
}

// The journal signals of each path, in order, each end paired with its own start.
void TestMitsuDevice::journal()
{
    QFETCH(QSharedPointer<Kkt::ITask>, task);
    QFETCH(QString, fault);
    QFETCH(QStringList, events);
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startTcp());
    if (!fault.isEmpty())
        QVERIFY(emulator.fault(fault));
    auto device = tcpDevice(emulator.port());
    if (!task)
        task = device->statusCommand();

    QStringList got;
    QStringList open;
    QList<QJsonDocument> endAnswers;
    connect(device.get(), &Kkt::IDevice::taskStartExecute, this,
            [&](const QString &uuid, const QString &name, const QJsonDocument &body) {
                // Parsing the text and printing it without braces must give back the same string,
                // so the id is a real UUID in the brace-free form. A failed check in this lambda
                // leaves only the lambda, but QtTest still records the failure.
                QCOMPARE(QUuid::fromString(uuid).toString(QUuid::WithoutBraces), uuid);
                QVERIFY(!open.contains(uuid));
                QVERIFY(!body.object().value("xml").toString().isEmpty());
                open.append(uuid);
                got.append(QStringLiteral("start ") + name);
            });
    connect(device.get(), &Kkt::IDevice::taskEndExecute, this,
            [&](const QString &uuid, const QJsonDocument &answer, int code, const QString &) {
                // value() returns an empty string for an index outside the list, so an end with no
                // start before it fails the comparison instead of going out of bounds.
                QCOMPARE(uuid, open.value(open.size() - 1)); // the entry just started
                endAnswers.append(answer);
                got.append(QStringLiteral("end %1").arg(code));
            });
    connect(device.get(), &Kkt::IDevice::_taskExecuted, this,
            [&](const QSharedPointer<Kkt::ITask> &done, const QJsonDocument &, int code, const QString &) {
                if (done == task) // a status refresh may ride along
                    got.append(QStringLiteral("done %1").arg(code));
            });

    const PromiseAnswer answer = run(device.get(), task);
    QCOMPARE(got, events);
    // The task's answer is one the journal recorded.
    QVERIFY(endAnswers.isEmpty() || endAnswers.contains(answer.answer));
}

// Activity after 30 s queues the shift query behind the task; its answer reaches the cached status.
void TestMitsuDevice::statusRefresh()
{
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startTcp());
    // The device reads time through this replaceable clock, so the test can pass the refresh
    // period without waiting. The clock is shared by all devices, hence the guard that puts the
    // default back even when a check fails early.
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    Kkt::IDevice::setClock([&now] { return now; });
    const auto restore = qScopeGuard([] { Kkt::IDevice::setClock({}); });
    auto device = tcpDevice(emulator.port());
    const auto queries = [&] { return emulator.raws().filter(QStringLiteral("<GET INFO='0'/>")).size(); };

    // The first task is inside the refresh period and must bring no extra query. The shift is then
    // opened in the emulator directly, which leaves the device's cached state out of date.
    QCOMPARE(run(device.get(), QSharedPointer<Kkt::ITask>(new Kkt::XReportTask)).errorCode, 0);
    QCOMPARE(queries(), 0);
    QCOMPARE(emulator.control("SET shift 1"), QStringLiteral("OK")); // opened behind the terminal's back

    // One millisecond past the period is enough to make the next task trigger a refresh.
    now += Kkt::IDevice::statusRefreshMs + 1;
    QCOMPARE(run(device.get(), QSharedPointer<Kkt::ITask>(new Kkt::XReportTask)).errorCode, 0);
    // The task's own answer comes before the queued query is finished, so the cached state has to
    // be polled for.
    QTRY_COMPARE_WITH_TIMEOUT(device->shiftStateName(), QStringLiteral("opened"), 30000);
    QCOMPARE(queries(), 1);
    QVERIFY(emulator.raws().last().contains(QLatin1String("INFO='0'")));

    // The next task within the period asks nothing more.
    QCOMPARE(run(device.get(), QSharedPointer<Kkt::ITask>(new Kkt::XReportTask)).errorCode, 0);
    QCOMPARE(queries(), 1);
}

// A paid receipt sold through the register service on a stored register: the parsed fiscal
// details are stored and the sale is journalled.
void TestMitsuDevice::soldThroughTheRegisterService()
{
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startTcp());
    QCOMPARE(emulator.control("SET shift 1"), QStringLiteral("OK"));
    // The register is described by settings only; RegisterSale sets up the rest, and the test
    // reads the results through its database.
    RegisterSale point(QStringLiteral("mitsu"), QJsonObject{{"interface", "tcp/ip"},
                                                            {"ip", "127.0.0.1"},
                                                            {"ip_port", QString::number(emulator.port())},
                                                            {"answer_timeout_ms", 5000}});
    QVERIFY(point.start());
    // An empty string means that the sale went through; otherwise the comparison prints the error
    // text.
    QCOMPARE(point.sell(), QString());

    QCOMPARE(point.scalar("SELECT kkt_total FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toInt(), 1000);
    // Compared with the emulator's own counter and not a fixed number, so the stored value must
    // have come from this register's answer.
    QCOMPARE(point.scalar("SELECT kkt_doc_number FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toInt(),
             emulator.state().value("fd").toInt());
    QVERIFY(!point.scalar("SELECT kkt_doc_sign FROM receipt_fiscal WHERE receipt_uuid = 'r-1'").toString().isEmpty());
    const QStringList sent = steps(emulator.log());
    QVERIFY(sent.contains(QStringLiteral("DO MARK=SET"))); // the marked line
    QVERIFY(sent.contains(QStringLiteral("DO CHECK=CLOSE")));
    // The journal entry may be completed after sell() has returned, so it is polled for. The count
    // must be exactly 1: a second entry for the same sale fails the test too.
    QTRY_COMPARE_WITH_TIMEOUT(
        point.scalar("SELECT COUNT(*) FROM kkt_task WHERE name = 'Sell' AND is_completed = 1 AND IFNULL(error_code, 0) = 0").toInt(),
        1, 30000);
}

void TestMitsuDevice::endToEnd_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("tcp") << false;
    QTest::newRow("serial") << true;
}

void TestMitsuDevice::endToEnd()
{
    QFETCH(bool, serial);
    PtyPair pty;
    MitsuEmulatorProcess emulator;
    // These are the settings both connections share; the branches below add only the keys of their
    // own interface.
    QJsonObject json{{"name", "Касса 1"}, {"type", "mitsu"}, {"legal_entity_id", 1},   {"fiscal_user_id", 7},
                     {"time_zone", 3},    {"answer_timeout_ms", 5000}};
    if (serial) {
        QVERIFY(pty.start());
        QVERIFY(emulator.startSerial(pty.second()));
        // Ptys are not listed as ports: the settings name it directly.
        json.insert("interface", "com");
        json.insert("com_file", pty.first());
        json.insert("baud_rate", "115200");
    } else {
        QVERIFY(emulator.startTcp());
        json.insert("interface", "tcp/ip");
        json.insert("ip", "127.0.0.1");
        json.insert("ip_port", QString::number(emulator.port()));
    }
    // The serial port object is shared and can outlive the device, so it is closed by name. The
    // guard is declared before the factory and after the pty pair: it therefore runs when the
    // factory is gone but the pty still exists.
    const auto closePort = qScopeGuard([&] {
        if (serial)
            KktPrintingShared::NativeSerialPort::instance()->close(pty.first());
    });
    // Leaves a receipt open before the device is added, so the start-up commands have something to
    // cancel. The emptied "doc" state checked further down confirms it.
    QCOMPARE(emulator.control("SET doc CHECK"), QStringLiteral("OK")); // a receipt left open
    TempDatabase db;
    QVERIFY(db.execAll({QStringLiteral("PRAGMA synchronous = OFF")}));
    QVERIFY(CumulativeMigration().up(db.db()));
    RepoKktFactory factory;
    factory.setTerminalUserId(12);
    QFuture<Kkt::IDevice *> added = factory.upsert(json);
    QVERIFY(waitForFuture(added));
    Kkt::IDevice *device = added.result();
    QVERIFY(device);
    QCOMPARE(device->deviceType(), Kkt::IDevice::Mitsu);

    // The scan fills the record and the cached fields, then the start items run.
    QTRY_COMPARE_WITH_TIMEOUT(device->serial_number, QStringLiteral("00000000381002"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(db.scalar("SELECT serial_number FROM kkt").toString(), QStringLiteral("00000000381002"), 30000);
    // JOB='1' is the last start-up command. Waiting for it guarantees that the four commands
    // compared below have all been sent.
    QTRY_COMPARE_WITH_TIMEOUT(emulator.raws().value(emulator.raws().size() - 1), QStringLiteral("<DEVICE JOB='1'/>"), 30000);
    QCOMPARE(device->model_name, QStringLiteral("MITSU-1-F"));
    QCOMPARE(device->fn_number, QStringLiteral("9999078902012345"));
    QCOMPARE(device->organization_name, QStringLiteral("ООО \"Ромашка\""));
    QCOMPARE(device->taxation_types, (QJsonArray{"osn", "usn_income_outcome"}));
    QCOMPARE(device->shiftStateName(), QStringLiteral("closed"));
    QCOMPARE(device->fnFfdVersion(), QStringLiteral("1.2"));
    QVERIFY(device->fn_validity_date > 0);
    const QStringList start = emulator.raws().mid(emulator.raws().size() - 4);
    QCOMPARE(start, (QStringList{"<DO CHECK='CANCEL'/>", "<SET TIMEZONE='3'/>", "<DEVICE JOB='2'/>", "<DEVICE JOB='1'/>"}));
    QCOMPARE(emulator.state().value("doc").toString(), QString());
    // From here on the log holds only what the tasks send, which is what the expected list at the
    // end assumes.
    emulator.clearLog();

    // A bare QVERIFY would show only that a task failed, so its name, code and text are written
    // out first.
    auto expectOk = [&](const QSharedPointer<Kkt::ITask> &task) {
        const PromiseAnswer answer = run(device, task);
        if (answer.errorCode != 0)
            qWarning() << task->getNameTask() << answer.errorCode << answer.error;
        return answer.errorCode == 0;
    };
    QVERIFY(expectOk(QSharedPointer<Kkt::ITask>(new Kkt::OpenShiftTask)));
    // The total is 2 × 15000 + 0.5 × 1000 = 30500, matched by payments of 30000 and 500. Only the
    // first line has a mark code, so the expected steps contain a single MARK=SET for this sale.
    const PromiseAnswer sold = run(device, sale({line("Чай", 2, 15000, QStringLiteral("0104600\x1d" "21abc")), line("Сахар", 0.5, 1000)},
                                                {{0, 30000}, {1, 500}}));
    QCOMPARE(sold.errorCode, 0);
    const auto parser = Kkt::DeviceRegistry::instance()->parserFor(device->deviceType());
    const KktSellResult details = parser->sellAnswereParser(sold.answer.object());
    QCOMPARE(details.receiptNumber, 1);
    QCOMPARE(details.total, 30500.0);
    QCOMPARE(details.shiftNumber, 1);
    QVERIFY(details.documentNumber > 10);
    QVERIFY(expectOk(sale({line("Чай", 1, 15000)}, {{0, 15000}}, Kkt::BaseSellTask::TYPE_RETURN)));
    // No correction type, date or base number is given; the builder's defaults must be enough for
    // the register to accept it.
    auto correction = sale({line("Чай", 1, 100)}, {{0, 100}});
    correction->correction = true;
    QCOMPARE(run(device, correction).errorCode, 0);
    QVERIFY(expectOk(QSharedPointer<Kkt::ITask>(new Kkt::XReportTask)));
    QVERIFY(expectOk(QSharedPointer<Kkt::ITask>(new Kkt::CashInTask(5000))));
    QVERIFY(expectOk(QSharedPointer<Kkt::ITask>(new Kkt::SyncDataTimeTask)));
    QVERIFY(expectOk(QSharedPointer<Kkt::ITask>(new Kkt::OpenCashDrawTask)));
    QVERIFY(expectOk(printTask({new Printing::Text(QStringLiteral("Спасибо"))}, 0)));
    QVERIFY(expectOk(QSharedPointer<Kkt::ITask>(new Kkt::CheckMarkCodeTask(QByteArray("0104\x1d" "21x"), Kkt::ITask::itemPieceReturn))));
    QVERIFY(expectOk(QSharedPointer<Kkt::ITask>(new Kkt::AcceptMarkCodesTask({QByteArray("K1"), QByteArray(), QByteArray("K2")}))));
    // With no codes there is nothing to send: the task succeeds at once with an empty "xml" and
    // leaves no step in the log.
    const PromiseAnswer none = run(device, QSharedPointer<Kkt::ITask>(new Kkt::AcceptMarkCodesTask(QList<QByteArray>())));
    QCOMPARE(none.errorCode, 0);
    QCOMPARE(none.answer.object().value("xml").toString(), QString());
    QVERIFY(expectOk(QSharedPointer<Kkt::ITask>(new Kkt::CloseShiftTask)));

    // One flat list in task order. In a receipt each goods line gives two ADD steps, the line and
    // its LINE='0' separator, so the sale with two lines has four. Cash in and the print task both
    // run as a text document, CHECK=TXT to CLOSE. The two non-empty mark codes at the end each go
    // through TRY, GET, REQ and SAVE.
    const QStringList expected{
        "SET", "DO SHIFT=OPEN", "PRINT",
        // sale
        "SET", "DO CHECK=OPEN", "DO CHECK=BEGIN", "DO MARK=SET", "ADD", "ADD", "ADD", "ADD", "DO CHECK=TOTAL",
        "DO CHECK=PAY", "DO CHECK=END", "DO CHECK=CLOSE", "PRINT", "DO MARK=CLEAR",
        // return
        "SET", "DO CHECK=OPEN", "DO CHECK=BEGIN", "ADD", "ADD", "DO CHECK=TOTAL", "DO CHECK=PAY", "DO CHECK=END",
        "DO CHECK=CLOSE", "PRINT",
        // correction
        "SET", "DO CHECK=CORR", "ADD", "ADD", "DO CHECK=TOTAL", "DO CHECK=PAY", "PRINT",
        "MAKE REPORT=X", "PRINT",
        "DO CHECK=TXT", "ADD", "DO CHECK=CLOSE", "PRINT",
        "SET",
        "DEVICE JOB=4",
        "DO CHECK=TXT", "ADD", "DO CHECK=CLOSE", "PRINT",
        "DO MARK=TRY", "DO MARK=GET", "DO MARK=REQ", "DO MARK=RESET",
        "DO MARK=TRY", "DO MARK=GET", "DO MARK=REQ", "DO MARK=SAVE", "DO MARK=TRY", "DO MARK=GET", "DO MARK=REQ", "DO MARK=SAVE",
        "SET", "DO SHIFT=CLOSE", "PRINT"};
    QStringList got = steps(emulator.log());
    // Status refreshes may come between tasks; they are not this test's business.
    got.removeIf([](const QString &step) { return step == QLatin1String("GET"); });
    QCOMPARE(got, expected);
    const QJsonArray log = emulator.log();
    bool sawReq = false;
    for (const QJsonValue &entry : log) {
        const QString raw = entry.toObject().value("raw").toString();
        // Looks at the first REQ only. That one belongs to the mark code check, which ran before
        // the acceptance task and was created with itemPieceReturn.
        if (raw.contains(QLatin1String("MARK='REQ'")) && !sawReq) {
            sawReq = true;
            QVERIFY2(raw.contains(QLatin1String("ST='3'")), qPrintable(raw)); // the check sends the task's status
        }
    }
    QVERIFY(sawReq);
}

void TestMitsuDevice::serialRegister()
{
    PtyPair pty;
    QVERIFY(pty.start());
    MitsuEmulatorProcess emulator;
    QVERIFY(emulator.startSerial(pty.second()));
    QCOMPARE(emulator.control("SET shift 1"), QStringLiteral("OK"));
    // Same driver entry as for TCP; the settings alone choose the serial line.
    const auto entry = Kkt::DeviceRegistry::instance()->find(Kkt::DeviceRegistry::MITSU, false);
    const QJsonObject settings{{"interface", "com"}, {"com_file", pty.first()}, {"baud_rate", "115200"}, {"answer_timeout_ms", 1500}};
    std::unique_ptr<Kkt::IDevice> device(entry->create(settings));
    const PromiseAnswer sold = run(device.get(), sale({line("Чай", 1, 100)}, {{0, 100}}));
    QCOMPARE(sold.errorCode, 0);
    QCOMPARE(Mitsu::AnswerParser().sellAnswereParser(sold.answer.object()).total, 100.0);

    // A settings change builds a new device on the same port.
    device.reset();
    // The old device was destroyed first, so two devices never exist on one port. The report that
    // follows proves that the port can still be used after the change.
    device.reset(entry->create(settings));
    QCOMPARE(run(device.get(), QSharedPointer<Kkt::ITask>(new Kkt::XReportTask)).errorCode, 0);

    // A silent register frees the device within the time-out.
    QVERIFY(emulator.fault("silence ~DEVICE"));
    // The limit of 15 s is well above the device's own 1.5 s, so the answer has to come from the
    // device's time-out and not from run() giving up with 999.
    const PromiseAnswer silent = run(device.get(), QSharedPointer<Kkt::ITask>(new Kkt::OpenCashDrawTask), 15000);
    // The drawer command went out without a reply, so the device cannot tell whether it was
    // carried out and returns the same -6 as for silence on CLOSE.
    QCOMPARE(silent.errorCode, -6);
    QCOMPARE(silent.error, QStringLiteral("Нет ответа от ККТ"));
    // The busy flag may drop slightly after the answer is delivered, so it is polled for. Only
    // then does the next command show that the silence did not block the device for good.
    QTRY_VERIFY(!device->kktBusy());
    QCOMPARE(run(device.get(), QSharedPointer<Kkt::ITask>(new Kkt::OpenCashDrawTask)).errorCode, 0);
    device.reset();
    // Closed after the device is destroyed and before the pty pair goes away at the end of the
    // function.
    KktPrintingShared::NativeSerialPort::instance()->close(pty.first());
}

QTEST_GUILESS_MAIN(TestMitsuDevice)
#include "tst_mitsudevice.moc"
