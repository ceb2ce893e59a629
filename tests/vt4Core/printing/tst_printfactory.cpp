/*
 * Checks the list of printers: a Qt item model that picks the devices for a document, hands it to
 * them and joins their reports into one future. Many tests fill the list with ManualPrinter, which
 * keeps what it is given and reports when told to; others send real bytes to a simulator process.
 * The list lives on the test's thread, calls from other threads are carried over to it by the
 * event loop, and after close() they are answered without one. Each test gets a new list, and a
 * model tester watches it as rows come and go.
 */
#include "kkt/kktprinter.h"
#include "kkt/mock/mockkkt.h"
#include "printing/printingexception.h"
#include "printing/sposprinter.h"
#include "printing/zplprinter.h"
#include "printingfixtures.h"
#include "repokktfactory.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "testsupport.h"
#include "zxingrenderer.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <thread>

using namespace Printing;
using Doc = QSharedPointer<AbstractPrintableDocument>;

namespace {

// A printer whose reports the test gives.
class ManualPrinter : public IPrinterDevice
{
public:
    using IPrinterDevice::IPrinterDevice;
    int actions() const override { return data.value("is_have_cashdraw").toBool() ? CashDrawer : 0; }
    void print(Doc doc) override
    {
        // Holds on to the document, so a test can check what arrived and report on it later.
        given << doc;
        // printFromAnyThread() compares this with the thread of the list.
        callers << QThread::currentThread();
        // Reports before print() returns, the hardest moment for the list, which is then still
        // handing the document out.
        if (data.value("answer_at_once").toBool())
            Q_EMIT printingFinished(doc, false);
    }
    bool openCashdrawer() override { return data.value("drawer_opens").toBool(); }
    void report(const Doc &doc, bool ok) { Q_EMIT printingFinished(doc, ok); }
    void sayError(const QString &text) { Q_EMIT error(text); }
    void sayChanged(bool save) { Q_EMIT changed(save); }

    QList<Doc> given;
    QList<QThread *> callers;
};

// By default the printer takes a Predcheck, which is also the default type of document(), so a
// test that names neither gets a match. Passing an empty object makes a printer that takes nothing
// from the fan-out. The type and name given here replace those in flags.
QJsonObject manual(const QString &name, QJsonObject flags = {{"for_predcheck", true}})
{
    flags.insert("type", "manual");
    flags.insert("name", name);
    return flags;
}

Doc document(DocType type = Predcheck, QList<Primitive *> content = {new Text("x")})
{
    return Doc(new TestDocument(type, std::move(content)));
}

// Turns the end of a future into text that can be compared: "ok", "unfinished" after 30 seconds,
// "code N" for a PrintingException, or the message of another AppException. An exception of any
// other type passes through to the caller.
template <typename T>
QString failure(QFuture<T> future)
{
    if (!waitForFuture(future, 30000))
        return QStringLiteral("unfinished");
    try {
        // Throws the exception stored in the future, and unlike result() it also serves a
        // QFuture<void> with no value to fetch.
        future.waitForFinished();
    } catch (const PrintingException &e) {
        return QStringLiteral("code %1").arg(e.code());
    } catch (const AppException &e) {
        return e.message();
    }
    return QStringLiteral("ok");
}

// A document holding one primitive of every kind.
Doc everything()
{
    QImage logo(160, 48, QImage::Format_RGB32);
    logo.fill(Qt::white);
    // Paints a black box of 144 by 32 pixels, x from 8 to 151 and y from 8 to 39, which leaves a
    // white margin of 8 pixels on each side.
    for (int y = 8; y < 40; ++y)
        for (int x = 8; x < 152; ++x)
            logo.setPixel(x, y, qRgb(0, 0, 0));
    Table::Item item("Капучино", "250.00");
    // The child line is what endToEnd() looks for, indented by two spaces, in the text form.
    item.children << Table::Item("сироп", "30.00");
    return document(
        Predcheck,
        {new Text("ПРЕДЧЕК № 17", Qt::AlignCenter, true, true), new Primitive(PrimitiveType::Line),
         new Table(Table::Cascade, {item}), new Table(Table::Inline, {Table::Item("ИТОГО", "280.00", true)}),
         new Image(AbstractPrintableDocument::imageToBase64Png(logo), 160, 48, Qt::AlignCenter),
         new Barcode("4600000000008", Barcode::EAN13, 300, 80, Qt::AlignCenter),
         new QrCode("https://tips.example/pay?check=17", 240, 240, Qt::AlignCenter)});
}

// Settings for a receipt printer on this machine that takes a Predcheck. The form is "text" or
// "image" in these tests.
QJsonObject posAt(quint16 port, const QString &form, QJsonObject extra = {})
{
    QJsonObject json{{"type", "pos"},        {"name", "Pos " + form}, {"ip_address", "127.0.0.1"},
                     {"ip_port", port},      {"type_print", form},    {"tape_width", 80},
                     {"tape_width_pix", 512}, {"connect_timeout_ms", 3000}, {"chunks_delay_ms", 1},
                     {"for_predcheck", true}};
    // Copied last, so extra can replace a default, such as the 3000 ms connect timeout, as well as
    // add keys.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

} // namespace

class TestPrinterList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void emptyList();
    void fanOutWaitsForEveryPrinter();
    void reportsOnlyCountFromPrintersGivenTheDocument();
    void sameDocumentTwice();
    void onePrinterByUuid();
    void printerSelection_data();
    void printerSelection();
    void upsertAndRemove();
    void failedStoreKeepsTheList();
    void rolesAndSignals();
    void printFromAnyThread();
    void printsFinishWhileTheGlobalPoolWaits();
    void closedListAnswersWithoutItsEventLoop();
    void closedListWaitsForTheDocumentBeingSent();
    void closedListStopsTheDocumentStillConnecting();
    void cashDrawers();
    void endToEnd();

private:
    // Declared before the tester, so it is destroyed after it; the tester observes this model and
    // must not outlive its use.
    std::unique_ptr<::TestPrintFactory> m_factory;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void TestPrinterList::initTestCase()
{
    // Makes "manual" a type the list can create from settings like any other. The second argument,
    // the register list, is of no use to this printer.
    BasePrintFactory::registerKind(QStringLiteral("manual"), [](const QJsonObject &settings, Kkt::IFactory *) {
        return new ManualPrinter(settings);
    });
    registerKktPrinter();
    Mock::registerDriver();
}

void TestPrinterList::init()
{
    // No register list is given; the one test that prints through a register builds its own
    // factory.
    m_factory = std::make_unique<::TestPrintFactory>(nullptr);
    // The number upsertAndRemove() expects to find on a label printer.
    m_factory->setTerminalUserId(12);
    // In this mode a breach of the model rules, such as a row inserted without its signals, fails
    // the test that caused it.
    m_tester = std::make_unique<QAbstractItemModelTester>(m_factory.get(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestPrinterList::cleanup()
{
    m_tester.reset();
    m_factory.reset();
    // One turn of the event loop, so that objects waiting for deletion are gone before the next
    // test starts.
    QTest::qWait(0);
}

void TestPrinterList::emptyList()
{
    // With nobody to print it, the document is answered false at once, and the future is finished
    // on return.
    QFuture<bool> future = m_factory->printDocument(document());
    QVERIFY(future.isFinished());
    QVERIFY(!future.result());
    QVERIFY(!m_factory->canPrintDoc(document()));
    QVERIFY(!m_factory->canOpenCashdraw());
    QVERIFY(!m_factory->at(0));
    // Stays -1 if nothing is thrown, and the comparison below then fails. A drawer request on an
    // empty list throws on the list's own thread, whereas printing only yields false.
    int code = -1;
    try {
        m_factory->openCashdrawer();
    } catch (const PrintingException &e) {
        code = e.code();
    }
    QCOMPARE(code, int(PrintingException::SettingsNotFound));
}

void TestPrinterList::fanOutWaitsForEveryPrinter()
{
    auto *a = static_cast<ManualPrinter *>(m_factory->add(manual("A")));
    auto *b = static_cast<ManualPrinter *>(m_factory->add(manual("B")));
    auto *other = static_cast<ManualPrinter *>(m_factory->add(manual("X-report", {{"for_x_report", true}})));
    QVERIFY(a && b && other);
    const Doc doc = document();
    QVERIFY(m_factory->canPrintDoc(doc));
    QFuture<bool> future = m_factory->printDocument(doc);
    // Called on the list's thread, printDocument() hands the document over before it returns, so
    // no wait is needed here.
    QCOMPARE(a->given.size(), 1);
    QCOMPARE(b->given.size(), 1);
    QCOMPARE(other->given.size(), 0);

    a->report(doc, true);
    // One good report is not enough: the future waits for each printer that got the document, and
    // a single false makes the result false.
    QVERIFY(!future.isFinished());
    b->report(doc, false);
    QVERIFY(future.isFinished());
    QVERIFY(!future.result());

    // Both succeed: true, and the tracker is gone (the document may be printed again).
    QFuture<bool> again = m_factory->printDocument(doc);
    a->report(doc, true);
    b->report(doc, true);
    QVERIFY(again.isFinished() && again.result());
}

void TestPrinterList::reportsOnlyCountFromPrintersGivenTheDocument()
{
    auto *a = static_cast<ManualPrinter *>(m_factory->add(manual("A")));
    auto *bystander = static_cast<ManualPrinter *>(m_factory->add(manual("X", {{"for_x_report", true}})));
    const Doc doc = document();
    QFuture<bool> future = m_factory->printDocument(doc);
    // This printer was not given the document, so its report must neither finish the future nor
    // spoil the result.
    bystander->report(doc, false);
    QVERIFY(!future.isFinished());
    a->report(doc, true);
    QVERIFY(future.isFinished() && future.result());
    // A late second report of the same printer changes nothing.
    a->report(doc, false);
    QVERIFY(future.result());

    // The only printer answers within print(): the future is finished on return, and no
    // tracker is left (the same document may go again at once).
    m_factory->add(manual("At once", {{"for_acquring", true}, {"answer_at_once", true}}));
    // Of the three printers only the one added last takes this type, so the single answer given
    // inside print() settles the future.
    const Doc slip = document(Acquiring);
    QFuture<bool> atOnce = m_factory->printDocument(slip);
    QVERIFY(atOnce.isFinished());
    QVERIFY(!atOnce.result());
    QFuture<bool> again = m_factory->printDocument(slip);
    QVERIFY(again.isFinished());
}

void TestPrinterList::sameDocumentTwice()
{
    auto *a = static_cast<ManualPrinter *>(m_factory->add(manual("A")));
    const Doc doc = document();
    QFuture<bool> first = m_factory->printDocument(doc);
    // The test fails if this warning does not appear, so the refusal must be logged as well as
    // answered.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("still being printed"));
    QFuture<bool> second = m_factory->printDocument(doc);
    // The second request is answered false at once and does not reach the printer, while the first
    // keeps waiting for its own report.
    QVERIFY(second.isFinished());
    QVERIFY(!second.result());
    QCOMPARE(a->given.size(), 1);
    a->report(doc, true);
    QVERIFY(first.isFinished() && first.result());
}

void TestPrinterList::onePrinterByUuid()
{
    auto *a = static_cast<ManualPrinter *>(m_factory->add(manual("A", {})));
    const Doc test = document(Test);
    // No printer takes a test page through the fan-out.
    QFuture<bool> fanned = m_factory->printDocument(test);
    QVERIFY(fanned.isFinished() && !fanned.result());
    // Naming the printer skips the selection: this one has no flags at all and still gets the
    // page.
    QFuture<bool> direct = m_factory->printDocument(a->uuid, test);
    QCOMPARE(a->given, QList<Doc>{test});
    a->report(test, true);
    QVERIFY(direct.isFinished() && direct.result());

    int code = -1;
    try {
        // An unknown uuid is thrown to a caller on the list's thread; printFromAnyThread() shows
        // the same mistake arriving in the future.
        m_factory->printDocument(QStringLiteral("no-such-printer"), test);
    } catch (const PrintingException &e) {
        code = e.code();
    }
    QCOMPARE(code, int(PrintingException::PrinterNotSelected));
}

void TestPrinterList::printerSelection_data()
{
    // The flags go into the printer's settings as they stand, and taken is what the selection must
    // answer for a document of this type and department.
    QTest::addColumn<QJsonObject>("flags");
    QTest::addColumn<int>("docType");
    QTest::addColumn<int>("department");
    QTest::addColumn<bool>("taken");

    const QJsonObject egais{{"for_egais", true}};
    const QJsonObject fake{{"for_fake_fiscal", true}};
    // A department document needs both the switch and its number in the list: 3 is taken and 4 is
    // not. Two rows below leave out one half each and expect false.
    const QJsonObject kitchen{{"for_department", true}, {"dapartment_ids", QJsonArray{3, 5}}};
    QTest::newRow("egais takes a receipt copy") << egais << int(FakeFiscal) << 0 << true;
    QTest::newRow("fake fiscal takes an egais receipt") << fake << int(Egais) << 0 << true;
    QTest::newRow("its department") << kitchen << int(Department) << 3 << true;
    QTest::newRow("another department") << kitchen << int(Department) << 4 << false;
    QTest::newRow("department without ids")
        << QJsonObject{{"for_department", true}} << int(Department) << 3 << false;
    QTest::newRow("ids without the switch") << QJsonObject{{"dapartment_ids", QJsonArray{3}}} << int(Department) << 3
                                            << false;
    // A string is not a JSON boolean, and toBool() gives false for it, so the text "true" does not
    // switch a printer on.
    QTest::newRow("flag as text") << QJsonObject{{"for_predcheck", "true"}} << int(Predcheck) << 0 << false;
    // With the six flags all set, a test page is still refused; it goes out only to a printer
    // named by its uuid.
    QTest::newRow("test page never")
        << QJsonObject{{"for_predcheck", true}, {"for_department", true}, {"for_x_report", true},
                       {"for_acquring", true}, {"for_fake_fiscal", true}, {"for_egais", true}}
        << int(Test) << 0 << false;
    QTest::newRow("no keys") << QJsonObject() << int(Acquiring) << 0 << false;
}

void TestPrinterList::printerSelection()
{
    QFETCH(QJsonObject, flags);
    QFETCH(int, docType);
    QFETCH(int, department);
    QFETCH(bool, taken);
    IPrinterDevice *printer = m_factory->add(manual("P", flags));
    QVERIFY(printer);
    const Doc doc = document(DocType(docType));
    doc->departmentId = department;
    // The device and the list must agree; the list holds just this printer, so its answer is the
    // printer's own.
    QCOMPARE(printer->canHandleDocument(doc), taken);
    QCOMPARE(m_factory->canPrintDoc(doc), taken);
}

void TestPrinterList::upsertAndRemove()
{
    IPrinterDevice *label = m_factory->add(QJsonObject{{"type", "zpl"}, {"name", "Этикетки"}, {"ip_port", 9100}});
    QVERIFY(qobject_cast<ZplPrinter *>(label));
    // Parsing the uuid and writing it again must give the same text, which holds only for a valid
    // uuid in the plain form without braces.
    QCOMPARE(QUuid::fromString(label->uuid).toString(QUuid::WithoutBraces), label->uuid);
    QCOMPARE(label->created_at, label->updated_at);
    QVERIFY(label->created_at > 0);
    QCOMPARE(label->terminal_user_id, 12);
    // The type and name are moved out into fields of their own, so data keeps only the remaining
    // settings.
    QCOMPARE(label->data, (QJsonObject{{"ip_port", 9100}}));
    QCOMPARE(label->name, QStringLiteral("Этикетки"));

    // A receipt printer is shared by every terminal.
    IPrinterDevice *pos = m_factory->add(posAt(9100, "text"));
    QCOMPARE(pos->terminal_user_id, 0);

    // Replacing keeps the identity and the row; the old object goes.
    QPointer<IPrinterDevice> old = label;
    const QString uuid = label->uuid;
    // Set back by 100 so that a creation time carried over can be told from one stamped anew;
    // without the shift both could be equal.
    const qint64 created = label->created_at - 100;
    label->created_at = created;
    // A uuid already in the list means replace: a new object takes row 0 with the old uuid and
    // creation time.
    IPrinterDevice *renamed = m_factory->add(
        QJsonObject{{"uuid", label->uuid}, {"type", "zpl"}, {"name", "Склад"}, {"ip_port", 9101}});
    QVERIFY(renamed && renamed != old);
    QCOMPARE(m_factory->at(0), renamed);
    QCOMPARE(renamed->uuid, uuid);
    QCOMPARE(renamed->created_at, created);
    // The old object may outlive the call for a while, so its end is waited for with the event
    // loop running.
    QVERIFY(QTest::qWaitFor([&] { return old.isNull(); }, 5000));

    QCOMPARE(failure(m_factory->upsert(QJsonObject{{"type", "fax"}, {"name", "?"}})),
             QStringLiteral("Неизвестный тип устройства"));
    // A known uuid does not help an unknown type, and a known type does not help an unknown uuid.
    // The row count and the object at row 0 are checked afterwards to show that refused calls
    // change nothing.
    QCOMPARE(failure(m_factory->upsert(QJsonObject{{"uuid", renamed->uuid}, {"type", "fax"}})),
             QStringLiteral("Неизвестный тип устройства"));
    QCOMPARE(failure(m_factory->upsert(QJsonObject{{"uuid", "nope"}, {"type", "zpl"}})),
             QStringLiteral("Устройство не найдено"));
    QCOMPARE(failure(m_factory->remove(QStringLiteral("nope"))), QStringLiteral("Устройство не найдено"));
    QCOMPARE(m_factory->rowCount(), 2);
    QCOMPARE(m_factory->at(0), renamed);

    QPointer<IPrinterDevice> removed = renamed;
    QCOMPARE(failure(m_factory->remove(renamed->uuid)), QStringLiteral("ok"));
    QCOMPARE(m_factory->rowCount(), 1);
    // As with a replaced printer, the row is gone first and the object follows later.
    QVERIFY(QTest::qWaitFor([&] { return removed.isNull(); }, 5000));
}

void TestPrinterList::failedStoreKeepsTheList()
{
    IPrinterDevice *a = m_factory->add(manual("A"));
    // From here on the store fails, for a new printer and for a change to an existing one. In both
    // cases the list must keep the same object with its old name, so memory does not run ahead of
    // what was stored.
    m_factory->failStores = true;
    QCOMPARE(failure(m_factory->upsert(manual("B"))), QStringLiteral("disk full"));
    QJsonObject change = manual("A2");
    change.insert("uuid", a->uuid);
    QCOMPARE(failure(m_factory->upsert(change)), QStringLiteral("disk full"));
    QCOMPARE(m_factory->getList(), QList<IPrinterDevice *>{a});
    QCOMPARE(a->name, QStringLiteral("A"));
}

void TestPrinterList::rolesAndSignals()
{
    auto *p = static_cast<ManualPrinter *>(m_factory->add(manual("Бар", {{"is_have_cashdraw", true}})));
    m_factory->add(QJsonObject{{"type", "zpl"}, {"name", "Z"}});
    const QHash<int, QByteArray> roles = m_factory->roleNames();
    // The roles are checked as bare numbers, so renumbering them breaks this test even if the
    // names stay. 257 is Qt::UserRole + 1.
    QCOMPARE(roles.value(257), QByteArray("uuid"));
    QCOMPARE(roles.value(262), QByteArray("info"));
    const QModelIndex first = m_factory->index(0);
    QCOMPARE(m_factory->data(first, 258).toString(), QStringLiteral("Бар"));
    QCOMPARE(m_factory->data(first, 259).toString(), QStringLiteral("manual"));
    QCOMPARE(m_factory->data(first, 261).toJsonObject(), (QJsonObject{{"cashdrawer", true}}));
    QCOMPARE(m_factory->data(m_factory->index(1), 261).toJsonObject(), (QJsonObject{{"cashdrawer", false}}));
    QCOMPARE(m_factory->data(first, 262).toJsonArray(), QJsonArray());
    // An unknown role gives an invalid value and not an empty text or object.
    QVERIFY(!m_factory->data(first, 300).isValid());
    QVERIFY(m_factory->canOpenCashdraw());

    QSignalSpy errors(m_factory.get(), &BasePrintFactory::error);
    p->sayError(QStringLiteral("нет бумаги"));
    QCOMPARE(errors.size(), 1);
    // The list passes the error on with the printer's name in front, since the text alone does not
    // tell which printer failed.
    QCOMPARE(errors.first().first().toString(), QStringLiteral("\"Бар\" произошла ошибка: нет бумаги"));

    QSignalSpy changed(m_factory.get(), &QAbstractItemModel::dataChanged);
    // Both calls notify the views, but only true also saves: savedChanges is 1 after the two of
    // them.
    p->sayChanged(false);
    QCOMPARE(changed.size(), 1);
    p->sayChanged(true);
    QCOMPARE(m_factory->savedChanges, 1);
}

void TestPrinterList::printFromAnyThread()
{
    auto *a = static_cast<ManualPrinter *>(m_factory->add(manual("A")));
    const Doc doc = document();
    // run() yields a future that holds the future of the print; unwrap() joins the two, so waiting
    // covers the report as well.
    QFuture<bool> future = QtConcurrent::run([this, doc] { return m_factory->printDocument(doc); }).unwrap();
    // The request from the pool thread is handled when this thread's event loop turns, so the test
    // has to wait and not just look.
    QVERIFY(QTest::qWaitFor([&] { return a->given.size() == 1; }, 10000));
    // Wherever the call came from, print() must run on the thread of the list.
    QCOMPARE(a->callers, QList<QThread *>{QThread::currentThread()});
    a->report(doc, true);
    QVERIFY(waitForFuture(future));
    QVERIFY(future.result());

    // Off the factory's thread the errors of a call arrive in the future.
    QFuture<bool> unknown =
        QtConcurrent::run([this, doc] { return m_factory->printDocument(QStringLiteral("nope"), doc); }).unwrap();
    QCOMPARE(failure(unknown), QStringLiteral("code 0"));
    m_factory->remove(a->uuid);
    // The list is empty by now, so this is the error emptyList() catches directly, here delivered
    // through the future.
    QFuture<void> drawer = QtConcurrent::run([this] { return m_factory->openCashdrawer(); }).unwrap();
    QCOMPARE(failure(drawer), QStringLiteral("code 2"));
}

void TestPrinterList::printsFinishWhileTheGlobalPoolWaits()
{
    PrinterSimulatorProcess simulator;
    QVERIFY(m_factory->add(posAt(simulator.port(), "image")));
    QThreadPool *pool = QThreadPool::globalInstance();
    // As many callers as the pool has threads. Each blocks, so a print that itself needed a thread
    // of this pool could never finish.
    const int callers = pool->maxThreadCount();
    // Every global-pool thread blocks on its own print.
    QList<QFuture<bool>> waits;
    for (int i = 0; i < callers; ++i) {
        waits << QtConcurrent::run(pool, [this, i] {
            QFuture<bool> printed = m_factory->printDocument(
                document(Predcheck, {new Text(QStringLiteral("caller %1").arg(i))}));
            // Blocks the pool thread until the printer has reported; the test's own thread stays
            // free to run the event loop.
            return printed.result();
        });
    }
    QVERIFY(QTest::qWaitFor(
        [&] { return std::all_of(waits.begin(), waits.end(), [](const QFuture<bool> &f) { return f.isFinished(); }); },
        callers * 3000 + 30000));
    for (const QFuture<bool> &wait : waits)
        QVERIFY(wait.result());
    // One connection for each document.
    QCOMPARE(simulator.connections(), callers);
}

void TestPrinterList::closedListAnswersWithoutItsEventLoop()
{
    auto *a = static_cast<ManualPrinter *>(m_factory->add(manual("A", {{"for_predcheck", true}, {"is_have_cashdraw", true}})));
    // One document at the printer, one asked for from another thread and not arrived yet.
    const Doc atPrinter = document();
    const QFuture<bool> printing = m_factory->printDocument(atPrinter);
    QCOMPARE(a->given.size(), 1);
    QFuture<bool> onItsWay;
    // join() means the call has returned, but this thread has run no event loop since, so the
    // request has not reached the printer yet.
    std::thread([&] { onItsWay = m_factory->printDocument(document()); }).join();

    // From here on no event loop runs, as at the program's end.
    m_factory->close();
    QVERIFY(printing.isFinished());
    QVERIFY(!printing.result());
    QVERIFY(onItsWay.isFinished());
    QVERIFY(!onItsWay.result());

    QFuture<bool> later;
    QFuture<void> drawer;
    // After close() a call from another thread may not be left waiting for an event loop; it has
    // to come back with its answer ready.
    std::thread([&] {
        later = m_factory->printDocument(document());
        drawer = m_factory->openCashdrawer();
    }).join();
    QVERIFY(later.isFinished());
    QVERIFY(!later.result());
    QVERIFY(drawer.isFinished());
    QCOMPARE(failure(drawer), QStringLiteral("Не удалось открыть денежный ящик"));
    QVERIFY(!m_factory->printDocument(document()).result());
    // Nothing else reached the printer; its late report changes nothing.
    QCOMPARE(a->given.size(), 1);
    a->report(atPrinter, true);
    QVERIFY(!printing.result());
}

void TestPrinterList::closedListWaitsForTheDocumentBeingSent()
{
    // The slow reader keeps the transfer going. At one bit a dot the picture below is 512 * 4000 /
    // 8 = 256000 bytes, or 125 portions of 2048; at 10 ms each that is more than a second.
    PrinterSimulatorProcess simulator({"--mode", "slow", "--slow-bytes", "2048", "--slow-interval-ms", "10"});
    QVERIFY(simulator.isRunning());
    QVERIFY(m_factory->add(posAt(simulator.port(), "image")));
    // A picture the kernel buffers cannot hold: it is still being sent when the list closes.
    QImage stripes(512, 4000, QImage::Format_RGB32);
    // Bands of 8 rows, rows 0 to 7 white, 8 to 15 black and so on. RGB32 stores a pixel in 32
    // bits, which is why a scan line can be filled as QRgb values.
    for (int y = 0; y < stripes.height(); ++y)
        std::fill_n(reinterpret_cast<QRgb *>(stripes.scanLine(y)), stripes.width(),
                    (y / 8) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    const QFuture<bool> sending =
        m_factory->printDocument(document(Predcheck, {new Image(AbstractPrintableDocument::imageToBase64Png(stripes))}));
    const QFuture<bool> waiting = m_factory->printDocument(document());
    // The first bytes have to arrive before the list closes; otherwise close() would find a
    // document still connecting, the case of the next test.
    QVERIFY(QTest::qWaitFor([&] { return simulator.receivedBytes(1) > 0; }, 30000));

    // Returns only when the document being sent has ended, so the futures are checked below
    // without waiting.
    m_factory->close();
    // Reported as it ended, the whole picture at the printer; the one behind it never sent.
    QVERIFY(sending.isFinished());
    QVERIFY(sending.result());
    QVERIFY(waiting.isFinished());
    QVERIFY(!waiting.result());
    const QByteArray sent = simulator.connectionBytes(1);
    // The expected closing bytes and the full picture height show that the transfer was not cut
    // short.
    QVERIFY(sent.endsWith(QByteArray::fromHex("0a1d5601")));
    QVERIFY(decodeRasters(sent).image.height() >= stripes.height());
    // The second document did not even open a connection.
    QCOMPARE(simulator.connections(), 1);
}

void TestPrinterList::closedListStopsTheDocumentStillConnecting()
{
    SilentListener listener;
    QVERIFY(listener.port() != 0);
    // The connect timeout of 60 seconds is far longer than the test needs, so it is close() and
    // not the timeout that ends the attempt.
    QVERIFY(m_factory->add(posAt(listener.port(), "text", {{"connect_timeout_ms", 60000}})));
    const QFuture<bool> connecting = m_factory->printDocument(document());

    m_factory->close();
    QVERIFY(connecting.isFinished());
    QVERIFY(!connecting.result());
    // The printer answers after all: told false, the document must not reach it.
    const std::optional<QByteArray> sent = listener.admitNext(40000);
    QVERIFY(sent.has_value());
    // The connection itself may still come about, but it must carry no bytes.
    QCOMPARE(*sent, QByteArray());
}

void TestPrinterList::cashDrawers()
{
    PrinterSimulatorProcess simulator;
    m_factory->add(posAt(simulator.port(), "image", {{"is_have_cashdraw", true}}));
    m_factory->add(QJsonObject{{"type", "zpl"}, {"name", "Z"}});
    // The label printer has no drawer and is left out, so it does not make the request fail.
    QCOMPARE(failure(m_factory->openCashdrawer()), QStringLiteral("ok"));
    QCOMPARE(simulator.connectionBytes(1).toHex(' '), QByteArray("1b 70 00 19 fa"));

    // One drawer that does not open fails the whole request, after every answer.
    m_factory->add(posAt(refusedPort(), "image", {{"is_have_cashdraw", true}, {"name", "Dead"}}));
    QCOMPARE(failure(m_factory->openCashdrawer()), QStringLiteral("Не удалось открыть денежный ящик"));
    // The working drawer was opened a second time although the request as a whole failed: one dead
    // printer does not keep the others from being asked.
    QVERIFY(simulator.waitForConnections(2));
}

void TestPrinterList::endToEnd()
{
    ZXingTestRenderer renderer;
    // Installed for this scope only. The renderer is declared first, so it is still there when
    // this object is destroyed.
    ScopedBarcodeRenderer installed(&renderer);
    PrinterSimulatorProcess textSimulator;
    PrinterSimulatorProcess imageSimulator;
    PrivateCupsd cupsd;
    QVERIFY2(cupsd.isRunning(), qPrintable(cupsd.failure()));
    QVERIFY(cupsd.addQueue(QStringLiteral("Kitchen_A4")));

    TempDatabase db;
    QVERIFY(CumulativeMigration().up(db.db()));
    // This test needs real registers, so it has its own database, register list and factory and
    // leaves m_factory empty. The factory holds a pointer to registers and is declared after it,
    // so it is destroyed before it.
    RepoKktFactory registers;
    QFuture<Kkt::IDevice *> stored = registers.upsert(
        QJsonObject{{"type", "atol"}, {"is_mock", true}, {"name", "Касса 1"}, {"legal_entity_id", 1}});
    QVERIFY(waitForFuture(stored));
    Kkt::IDevice *cash = stored.result();
    QVERIFY(cash);

    ::TestPrintFactory factory(&registers);
    QVERIFY(factory.add(posAt(textSimulator.port(), "text")));
    QVERIFY(factory.add(posAt(imageSimulator.port(), "image")));
    QVERIFY(factory.add(
        QJsonObject{{"type", "system"}, {"name", "A4"}, {"printer_name", "Kitchen_A4"}, {"for_predcheck", true}}));
    QVERIFY(factory.add(QJsonObject{
        {"type", "kkt"}, {"name", "Касса"}, {"kkt_uuid", cash->uuid}, {"type_print", "image"}, {"for_predcheck", true}}));
    QCOMPARE(factory.rowCount(), 4);

    QFuture<bool> printed = factory.printDocument(everything());
    QVERIFY(waitForFuture(printed, 120000));
    // True only if all four printers reported true: text, image, system queue and register.
    QVERIFY(printed.result());

    // Text form: the lines in code page 866 and the codes as pictures.
    const QByteArray text = textSimulator.connectionBytes(1);
    const QString readable = iconvFromCp866(text);
    QVERIFY2(readable.contains(QStringLiteral("ПРЕДЧЕК № 17")), qPrintable(readable));
    // 5 letters, 10 spaces and 6 characters make a line of 21, with the amount pushed to the right
    // edge.
    QVERIFY(readable.contains(QStringLiteral("ИТОГО") + QString(10, QLatin1Char(' ')) + QStringLiteral("280.00")));
    QVERIFY(readable.contains(QStringLiteral("  сироп")));
    const Rasters pictures = decodeRasters(text);
    // The pictures are saved before they are decoded, so they can be looked at when a check below
    // fails.
    QVERIFY(printedImages().save(pictures.image, QStringLiteral("end-to-end-text-pictures.png")));
    QVERIFY(zbarDecode(pictures.image).contains(QStringLiteral("https://tips.example/pay?check=17")));

    // Image form: the QR code reads back from the raster.
    const Rasters page = decodeRasters(imageSimulator.connectionBytes(1));
    QVERIFY(printedImages().save(page.image, QStringLiteral("end-to-end-raster.png")));
    const QStringList fromRaster = zbarDecode(page.image);
    QVERIFY2(fromRaster.contains(QStringLiteral("https://tips.example/pay?check=17")), qPrintable(fromRaster.join('|')));
    QVERIFY(fromRaster.contains(QStringLiteral("4600000000008")));

    // The operating system's printer: one page holding one picture 512 pixels wide.
    const QString pdf = cupsd.outputPath(QStringLiteral("Kitchen_A4"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            int code = -1;
            // The file may be written after the print was reported, so pdfinfo is run again and
            // again until it can read the document and exits with 0, for at most 60 seconds.
            runTool(QStringLiteral("pdfinfo"), {pdf}, &code);
            return code == 0;
        },
        60000));
    QVERIFY(runTool(QStringLiteral("pdfinfo"), {pdf}).contains(QRegularExpression("Pages:\\s+1\\n")));
    // pdfimages prints two heading lines before its table; mid(2) drops them and leaves one line
    // for each picture.
    const QStringList images = runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                   .mid(2);
    QCOMPARE(images.size(), 1);
    // simplified() turns the padding between columns into single spaces, so section 3, counted
    // from 0, is the width column after page, number and type.
    QCOMPARE(images.first().simplified().section(QLatin1Char(' '), 3, 3), QStringLiteral("512"));
    // Without an extension, because pdftoppm adds .png itself; the calls below add it by hand.
    const QString pagePng = printedImages().filePath(QStringLiteral("end-to-end-pdf"));
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"),
                                         QStringLiteral("-singlefile"), pdf, pagePng});
    printedImages().publish(QStringLiteral("end-to-end-pdf.png"));
    // The page is drawn at 150 dots per inch and the QR code read back, so the code must survive
    // scaling to the paper and not just be present in the file.
    QVERIFY(zbarDecodeFile(pagePng + QStringLiteral(".png")).contains(QStringLiteral("https://tips.example/pay?check=17")));
}

QTEST_MAIN(TestPrinterList)
#include "tst_printfactory.moc"
