// Quitting while pool work waits: the sign-in flow reloads a large user list and reads it, or
// a print flow waits for its print, and the program quits at that moment. The core's shutdown
// waits for the pool without an event loop; it must still end, within the quit bound.
#include "appcore.h"
#include "printing/iprinterdevice.h"
#include "printing/queuedprinterdevice.h"
#include "printingfixtures.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "shared/threadstorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// How long the shutdown may take once the program quits (the user load it waits for included).
constexpr auto kQuitBound = std::chrono::seconds(120);
constexpr int kUsers = 400000;

// Ends the process when the guarded work does not finish within the bound: a hang would
// otherwise only end with the test runner's time-out.
class Watchdog
{
public:
    explicit Watchdog(const char *what) : m_what(what)
    {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, kQuitBound, [this] { return m_finished; }))
                qFatal("%s did not end within the quit bound", m_what);
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    const char *m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// Bounds waits for conditions; never a pass condition.
constexpr int kWait = 120000;

class PrintingCore : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::printService;
};

QVariant value(const QString &sql)
{
    QSqlQuery q(ThreadStorage::instance()->database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// One order of shift q-shift with one kitchen line not yet in work, and one printer on `port`
// that takes pre-checks, X-reports and the kitchen's tickets. Safe to run again: the line and
// the order are back to unprinted, the printer points at `port`.
bool fillForPrinting(quint16 port)
{
    QSqlQuery q(ThreadStorage::instance()->database());
    const QStringList statements{
        "INSERT OR IGNORE INTO department (id, name) VALUES (901, 'Кухня')",
        "INSERT OR IGNORE INTO menu (id, uuid, department_id, name, price, is_bulk, is_active, is_free_price,"
        " sort_position, measurement, created_at, updated_at) VALUES (901, 'q-menu', 901, 'Суп', 300, 0, 1, 0, 1,"
        " 'порц', 1, 1)",
        "INSERT OR IGNORE INTO shift (uuid, type, number, created_at) VALUES ('q-shift', 'general', 7, 100)",
        "INSERT OR IGNORE INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at, updated_at)"
        " VALUES ('q-order', 'q-shift', '15', 'new', 0, 100, 100)",
        "INSERT OR IGNORE INTO receipt (uuid, shift_uuid, order_uuid) VALUES ('q-receipt', 'q-shift', 'q-order')",
        "INSERT OR IGNORE INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total, in_work)"
        " VALUES ('q-line', 'q-receipt', 901, 300, 1, 300, 0)",
        "UPDATE receipt_item SET in_work = 0 WHERE uuid = 'q-line'",
        "UPDATE `order` SET is_printed_predcheck = 0 WHERE uuid = 'q-order'",
    };
    for (const QString &sql : statements) {
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return false;
        }
    }
    const QJsonObject data{{"ip_address", "127.0.0.1"}, {"ip_port", port}, {"type_print", "text"},
                           {"tape_width", 80}, {"tape_width_pix", 512},
                           // Long enough that the print is still connecting when the program quits.
                           {"connect_timeout_ms", 60000}, {"chunks_delay_ms", 1},
                           {"for_predcheck", true}, {"for_x_report", true}, {"for_department", true},
                           {"dapartment_ids", QJsonArray{901}}};
    q.prepare("INSERT OR REPLACE INTO printer (uuid, terminal_user_id, type, name, data, created_at, updated_at)"
              " VALUES ('q-printer', NULL, 'pos', 'Касса', ?, 100, 100)");
    q.addBindValue(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
    return q.exec();
}

// An order of shift q-shift whose `lines` kitchen lines (department 901) are not in work yet,
// each with a comment of its own, so that each prints on its own line of the ticket.
bool addKitchenOrder(const QString &order, const QString &number, int lines)
{
    QSqlQuery q(ThreadStorage::instance()->database());
    q.prepare("INSERT OR REPLACE INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at, updated_at)"
              " VALUES (?, 'q-shift', ?, 'new', 0, 100, 100)");
    q.addBindValue(order);
    q.addBindValue(number);
    if (!q.exec())
        return false;
    q.prepare("INSERT OR REPLACE INTO receipt (uuid, shift_uuid, order_uuid) VALUES (?, 'q-shift', ?)");
    q.addBindValue(order + "-receipt");
    q.addBindValue(order);
    if (!q.exec())
        return false;
    for (int i = 0; i < lines; ++i) {
        q.prepare("INSERT OR REPLACE INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total, comment,"
                  " in_work) VALUES (?, ?, 901, 300, 1, 300, ?, 0)");
        q.addBindValue(QStringLiteral("%1-line-%2").arg(order).arg(i));
        q.addBindValue(order + "-receipt");
        q.addBindValue(QStringLiteral("гость %1").arg(i + 1));
        if (!q.exec())
            return false;
    }
    return true;
}

// How many lines of the order are in work.
int linesInWork(const QString &order)
{
    QSqlQuery q(ThreadStorage::instance()->database());
    q.prepare("SELECT COUNT(*) FROM receipt_item WHERE receipt_uuid = ? AND in_work = 1");
    q.addBindValue(order + "-receipt");
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

// The printer of fillForPrinting prints kitchen tickets as pictures on `port`.
bool printAsPictures(quint16 port)
{
    const QJsonObject data{{"ip_address", "127.0.0.1"}, {"ip_port", port}, {"type_print", "image"},
                           {"tape_width", 80}, {"tape_width_pix", 512}, {"connect_timeout_ms", 10000},
                           {"chunks_delay_ms", 1}, {"for_department", true}, {"dapartment_ids", QJsonArray{901}}};
    QSqlQuery q(ThreadStorage::instance()->database());
    q.prepare("UPDATE printer SET data = ? WHERE uuid = 'q-printer'");
    q.addBindValue(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
    return q.exec() && q.numRowsAffected() == 1;
}

// The core's printer list, loaded.
Printing::IPrintFactory *loadedPrinters(PrintingCore &core)
{
    Printing::IPrintFactory *printers = core.printService.getPrintFactory();
    QSignalSpy loaded(printers, &QAbstractItemModel::modelReset);
    core.printService.run();
    if (!QTest::qWaitFor([&] { return loaded.count() > 0; }, kWait) || printers->rowCount() != 1)
        return nullptr;
    return printers;
}

QString failureOf(const QFuture<FlowResult> &run)
{
    if (!run.isFinished())
        return QStringLiteral("unfinished");
    try {
        run.result();
    } catch (const AppException &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestAppCoreQuit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void quitWhileSignInReloadsTheUsers();
    void quitWhileAPrintFlowWaits_data();
    void quitWhileAPrintFlowWaits();
    void quitWhileAKitchenTicketIsAtThePrinter();

private:
    QTemporaryDir m_home;
};

void TestAppCoreQuit::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
}

void TestAppCoreQuit::quitWhileSignInReloadsTheUsers()
{
    auto *core = new AppCore;
    {
        QSqlQuery users(ThreadStorage::instance()->database());
        QVERIFY(users.exec("BEGIN"));
        QVERIFY2(users.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                                           " INSERT INTO user_general (id, firstname, lastname, pin, is_active,"
                                           " created_at, updated_at) SELECT i, 'Имя', 'Фамилия', printf('%06d', i), 1,"
                                           " 0, 0 FROM n")
                                .arg(kUsers)),
                 qPrintable(users.lastError().text()));
        QVERIFY(users.exec("COMMIT"));
    }

    // Dispatched and not waited for; the program quits at once.
    const QFuture<FlowResult> signIn = core->dispatch(QStringLiteral("init_user_flow"), {{"code", "000042"}});
    QVERIFY(QMetaObject::invokeMethod(core, "prepareQuit"));
    {
        Watchdog bound("the core's shutdown");
        delete core;
    }
    // The flow ran to its end before the core went.
    QVERIFY(signIn.isFinished());
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
}

void TestAppCoreQuit::quitWhileAPrintFlowWaits_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QJsonObject>("args");
    // true: the printer has the document and is connecting; false: the program quits at once,
    // before the flow's print has reached the printer list on the main thread.
    QTest::addColumn<bool>("printing");
    const QJsonObject kitchen{{"uuid", "q-order"}};
    const QJsonObject xReport{{"shift_uuid", "q-shift"}};
    QTest::newRow("pre-check printing") << "print_precheck" << QJsonObject() << true;
    QTest::newRow("pre-check on its way") << "print_precheck" << QJsonObject() << false;
    QTest::newRow("kitchen ticket printing") << "change_receipt_item_in_work" << kitchen << true;
    QTest::newRow("kitchen ticket on its way") << "change_receipt_item_in_work" << kitchen << false;
    QTest::newRow("X-report printing") << "print_x_report" << xReport << true;
    QTest::newRow("X-report on its way") << "print_x_report" << xReport << false;
}

void TestAppCoreQuit::quitWhileAPrintFlowWaits()
{
    QFETCH(QString, flow);
    QFETCH(QJsonObject, args);
    QFETCH(bool, printing);

    // Takes no connection: a print stays connecting until the program quits.
    SilentListener silent;
    QVERIFY(silent.port() != 0);
    auto core = std::make_unique<PrintingCore>();
    QVERIFY(fillForPrinting(silent.port()));
    Order current;
    current.uuid = QStringLiteral("q-order");
    core->appEnv()->currentOrder.set(current);
    Printing::IPrintFactory *printers = core->printService.getPrintFactory();
    QSignalSpy loaded(printers, &QAbstractItemModel::modelReset);
    core->printService.run();
    QVERIFY(QTest::qWaitFor([&] { return loaded.count() > 0; }, kWait));
    QCOMPARE(printers->rowCount(), 1);

    const QFuture<FlowResult> run = core->dispatch(flow, args);
    if (printing)
        QVERIFY(QTest::qWaitFor([&] { return printers->at(0)->getStatus() == Printing::IPrinterDevice::Printing; },
                                kWait));
    QVERIFY(QMetaObject::invokeMethod(core.get(), "prepareQuit"));
    {
        Watchdog bound("the core's shutdown with a print flow waiting");
        core.reset();
    }

    // The flow answered that nothing was printed, and wrote nothing.
    QVERIFY(run.isFinished());
    QString failure;
    try {
        run.result();
    } catch (const AppException &e) {
        failure = e.message();
    }
    QCOMPARE(failure, QStringLiteral("Не удалось напечатать документ"));
    QCOMPARE(value("SELECT in_work FROM receipt_item WHERE uuid = 'q-line'").toInt(), 0);
    QCOMPARE(value("SELECT is_printed_predcheck FROM `order` WHERE uuid = 'q-order'").toInt(), 0);
}

// A burst of kitchen runs: the program quits while one ticket is going to a printer that takes
// it slowly and the next waits behind it. The one at the printer is printed whole and its lines
// go to work; the one waiting is not printed and its lines stay out of work. After a restart
// the first order's run prints nothing, the second's prints its ticket once.
void TestAppCoreQuit::quitWhileAKitchenTicketIsAtThePrinter()
{
    PrinterSimulatorProcess printer({"--mode", "slow", "--slow-bytes", "512", "--slow-interval-ms", "10"});
    QVERIFY(printer.isRunning());
    auto core = std::make_unique<PrintingCore>();
    QVERIFY(fillForPrinting(printer.port()));
    QVERIFY(printAsPictures(printer.port()));
    // A long ticket: still being sent for a while after its first bytes arrive.
    constexpr int kLongTicket = 40;
    QVERIFY(addKitchenOrder("k-long", "21", kLongTicket));
    QVERIFY(addKitchenOrder("k-next", "22", 1));
    Printing::IPrintFactory *printers = loadedPrinters(*core);
    QVERIFY(printers);
    auto *device = qobject_cast<Printing::QueuedPrinterDevice *>(printers->at(0));
    QVERIFY(device);

    const QFuture<FlowResult> atPrinter = core->dispatch("change_receipt_item_in_work", {{"uuid", "k-long"}});
    QVERIFY(QTest::qWaitFor([&] { return device->getStatus() == Printing::IPrinterDevice::Printing; }, kWait));
    const QFuture<FlowResult> waiting = core->dispatch("change_receipt_item_in_work", {{"uuid", "k-next"}});
    QVERIFY(QTest::qWaitFor([&] { return device->queueLength() == 1; }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return printer.receivedBytes(1) > 0; }, kWait));
    QVERIFY(QMetaObject::invokeMethod(core.get(), "prepareQuit"));
    {
        Watchdog bound("the core's shutdown with a kitchen ticket at the printer");
        core.reset();
    }

    QCOMPARE(failureOf(atPrinter), QString());
    QCOMPARE(linesInWork("k-long"), kLongTicket);
    QCOMPARE(failureOf(waiting), QStringLiteral("Не удалось напечатать документ"));
    QCOMPARE(linesInWork("k-next"), 0);
    QVERIFY(printer.connectionBytes(1).endsWith(QByteArray::fromHex("0a1d5601")));
    QCOMPARE(printer.connections(), 1);

    // The next start.
    core = std::make_unique<PrintingCore>();
    printers = loadedPrinters(*core);
    QVERIFY(printers);
    const QFuture<FlowResult> again = core->dispatch("change_receipt_item_in_work", {{"uuid", "k-long"}});
    QVERIFY(QTest::qWaitFor([&] { return again.isFinished(); }, kWait));
    QCOMPARE(failureOf(again), QString());
    QCOMPARE(printers->at(0)->getStatus(), int(Printing::IPrinterDevice::Unused));
    const QFuture<FlowResult> next = core->dispatch("change_receipt_item_in_work", {{"uuid", "k-next"}});
    QVERIFY(QTest::qWaitFor([&] { return next.isFinished(); }, kWait));
    QCOMPARE(failureOf(next), QString());
    QCOMPARE(linesInWork("k-next"), 1);
    QVERIFY(printer.waitForConnections(2));
    QCOMPARE(printer.connections(), 2);
    QVERIFY(QMetaObject::invokeMethod(core.get(), "prepareQuit"));
    core.reset();
}

QTEST_MAIN(TestAppCoreQuit)
#include "tst_appcorequit.moc"
