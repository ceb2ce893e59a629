// Sending lines to the kitchen on a real point database and the real print service, with
// printer simulators for the kitchen and the bar: which lines go to work, what a failing or
// missing printer leaves, and that two runs for one order print each ticket once.

#include "../../services/printing/printfixture.h"

#include "appservices.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "printingfixtures.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logic/logicservice.h"
#include "services/printing/printservice.h"
#include "shared/flowresult.h"
#include "shared/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

constexpr qint64 kNow = 1700001000;

// Lines of the fixture's order: the kitchen's new ones and its removal with a reason, the
// bar's new ones; ri-8 (removed without a reason), ri-9 (in work) and ri-12 (no department)
// never go.
const QStringList kKitchen = {"ri-1", "ri-2", "ri-3", "ri-4", "ri-5", "ri-6", "ri-7"};
const QStringList kBar = {"ri-10", "ri-11"};

enum class Printer { Works, Refuses, None };

QString printerData(quint16 port, int department)
{
    const QJsonObject data{{"ip_address", "127.0.0.1"}, {"ip_port", port},      {"type_print", "text"},
                           {"tape_width", 80},          {"tape_width_pix", 512}, {"connect_timeout_ms", 5000},
                           {"chunks_delay_ms", 1},      {"for_department", true}, {"dapartment_ids", QJsonArray{department}},
                           {"for_predcheck", false}};
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

struct LogLines
{
    static inline QMutex mutex;
    static inline QStringList critical;
    LogLines()
    {
        QMutexLocker lock(&mutex);
        critical.clear();
        Logger::writeToDb = [](const QString &message, const char *, const char *, int, int level) {
            QMutexLocker lock(&mutex);
            if (level == 3)
                critical << message;
        };
    }
    ~LogLines() { Logger::writeToDb = nullptr; }
    QStringList taken() const
    {
        QMutexLocker lock(&mutex);
        return critical;
    }
};

struct InWorkFixture : PrintFixture
{
    InWorkFixture() : printService(&env, nullptr)
    {
        TermianlConfig terminal;
        terminal.user_id = 12;
        env.terminalConfig.set(terminal);
        services.logicService = &logic;
        services.printService = &printService;
    }
    ~InWorkFixture() { printService.stop(); }

    // A printer of the department aimed at a simulator (or at a port nobody listens on).
    bool addPrinter(Printer kind, int department)
    {
        if (kind == Printer::None)
            return true;
        quint16 port = refusedPort();
        if (kind == Printer::Works) {
            simulators[department] = std::make_unique<PrinterSimulatorProcess>();
            if (!simulators[department]->isRunning())
                return false;
            port = simulators[department]->port();
        }
        QSqlQuery q(db.db());
        q.prepare(QStringLiteral("INSERT INTO printer (uuid, terminal_user_id, type, name, data, created_at, updated_at)"
                                 " VALUES (?, 12, 'pos', ?, ?, 100, 100)"));
        q.addBindValue(QStringLiteral("p-%1").arg(department));
        q.addBindValue(QStringLiteral("Принтер %1").arg(department));
        q.addBindValue(printerData(port, department));
        return q.exec();
    }
    bool startPrinting()
    {
        QSignalSpy reset(printService.getPrintFactory(), &QAbstractItemModel::modelReset);
        printService.run();
        return QTest::qWaitFor([&] { return reset.count() > 0; }, 30000);
    }
    void screens(bool on)
    {
        PointConfig point = env.pointConfig.get();
        point.is_module_screens = on;
        env.pointConfig.set(point);
    }

    QFuture<QList<QJSValue>> start()
    {
        std::shared_ptr<IFlow> flow(
            FlowFactory::create("change_receipt_item_in_work", &env, services, {{"uuid", PrintFixture::orderUuid}}));
        flows << flow;
        return flow->run();
    }
    FlowResult finish(const QFuture<QList<QJSValue>> &future)
    {
        if (!waitForFuture(future, 90000))
            return FlowResult::failure(QStringLiteral("timed out"));
        QCoreApplication::sendPostedEvents();
        return future.result();
    }
    QStringList inWork() const
    {
        QStringList out;
        QSqlQuery q(db.db());
        q.exec(QStringLiteral("SELECT uuid FROM receipt_item WHERE in_work = 1 AND uuid <> 'ri-9' ORDER BY id"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    int connections(int department) const { return simulators.count(department) ? simulators.at(department)->connections() : 0; }

    LogicService logic{&env};
    Printing::PrintService printService;
    AppServices services;
    std::map<int, std::unique_ptr<PrinterSimulatorProcess>> simulators;
    QList<std::shared_ptr<IFlow>> flows;
};

} // namespace

Q_DECLARE_METATYPE(Printer)

class TestReceiptItemInWork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { FlowClock::set([] { return QDateTime::fromSecsSinceEpoch(kNow); }); }
    void cleanup() { FlowClock::set({}); }

    // A ticket and a cancel ticket for the kitchen, one ticket for the bar; only in_work and
    // updated_at of the printed lines change, and a second run finds nothing left.
    void departmentsGoToWork()
    {
        InWorkFixture f;
        QVERIFY(f.ok());
        QVERIFY(f.addPrinter(Printer::Works, 1) && f.addPrinter(Printer::Works, 2));
        QVERIFY(f.startPrinting());

        QCOMPARE(f.finish(f.start()).size(), 0);
        QCOMPARE(f.inWork(), kKitchen + kBar);
        QVERIFY(f.simulators[1]->waitForConnections(2));
        QVERIFY(f.simulators[2]->waitForConnections(1));
        QSqlQuery q(f.db.db());
        QVERIFY(q.exec("SELECT body FROM sync WHERE name = 'receipt_item'"));
        int rows = 0;
        while (q.next()) {
            const QJsonObject body = QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object();
            QCOMPARE(body.value("updated_at").toInteger(), kNow);
            QVERIFY(body.value("in_work").toBool());
            QVERIFY(!body.contains("status") && !body.contains("total"));
            ++rows;
        }
        QCOMPARE(rows, kKitchen.size() + kBar.size());

        QCOMPARE(f.finish(f.start()).size(), 0);
        QCOMPARE(f.connections(1), 2);
        QCOMPARE(f.connections(2), 1);
    }

    void printersDecide_data()
    {
        QTest::addColumn<Printer>("kitchen");
        QTest::addColumn<Printer>("bar");
        QTest::addColumn<bool>("screens");
        QTest::addColumn<QString>("answer"); // "" success, "print" a print failure, else the message
        QTest::addColumn<QStringList>("inWork");
        QTest::addColumn<int>("logged"); // critical lines
        QTest::newRow("the bar's printer fails") << Printer::Works << Printer::Refuses << false << "print" << kKitchen << 1;
        // The kitchen's ticket and its cancel ticket fail apart from the bar's.
        QTest::newRow("both printers fail") << Printer::Refuses << Printer::Refuses << false << "print" << QStringList() << 3;
        QTest::newRow("no printer for the bar") << Printer::Works << Printer::None << false << "" << kKitchen << 0;
        QTest::newRow("screens without printers") << Printer::None << Printer::None << true << "" << kKitchen + kBar << 0;
        QTest::newRow("no printer at all") << Printer::None << Printer::None << false << "Нет принтеров для печати"
                                           << QStringList() << 1;
    }
    void printersDecide()
    {
        QFETCH(Printer, kitchen);
        QFETCH(Printer, bar);
        QFETCH(bool, screens);
        QFETCH(QString, answer);
        QFETCH(QStringList, inWork);
        QFETCH(int, logged);
        InWorkFixture f;
        QVERIFY(f.ok());
        QVERIFY(f.addPrinter(kitchen, 1) && f.addPrinter(bar, 2));
        f.screens(screens);
        QVERIFY(f.startPrinting());
        LogLines log;

        const FlowResult result = f.finish(f.start());
        if (answer.isEmpty()) {
            QCOMPARE(result.size(), 0);
        } else {
            QVERIFY(result.isFailure());
            QCOMPARE(result.size(), 2);
            if (answer != QLatin1String("print")) {
                QCOMPARE(result.at(0).toString(), answer);
                QCOMPARE(result.at(1).toString(), QStringLiteral("Проверьте настройки принтеров"));
            }
        }
        QCOMPARE(f.inWork(), inWork);
        const QStringList lines = log.taken();
        QCOMPARE(lines.size(), logged);
        for (const QString &line : lines)
            QVERIFY2(line.startsWith(QStringLiteral("[FLOW][RECEIPTITEMINWORK] status=error msg=")), qPrintable(line));
    }

    // Nothing to send: no ticket, no printer needed, no failure.
    void nothingForWork_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("all in work") << "UPDATE receipt_item SET in_work = 1 WHERE menu_id <> 4";
        QTest::newRow("removed without a reason") << "UPDATE receipt_item SET in_work = 1 WHERE uuid <> 'ri-8';"
                                                     "UPDATE receipt_item SET warehouse_writeoff_reason_uuid = '' WHERE uuid = 'ri-8'";
        QTest::newRow("an order without lines") << "UPDATE receipt SET order_uuid = 'order-9'";
    }
    void nothingForWork()
    {
        QFETCH(QString, setup);
        InWorkFixture f;
        QVERIFY(f.ok());
        QVERIFY(f.db.execAll(setup.split(';')));
        QVERIFY(f.startPrinting());
        QCOMPARE(f.finish(f.start()).size(), 0);
        QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM sync").toInt(), 0);
    }

    // A line comment set from outside (a peer, a waiter's handset) carrying printer commands:
    // the kitchen ticket prints its text, never a drawer pulse or a cut.
    void commentPrintsAsText()
    {
        InWorkFixture f;
        QVERIFY(f.ok());
        QSqlQuery q(f.db.db());
        q.prepare(QStringLiteral("UPDATE receipt_item SET comment = ? WHERE uuid = 'ri-4'"));
        // ESC p 0 25 (a drawer pulse) and GS V 0 (a cut) inside the text.
        q.addBindValue(QString::fromUtf8(QByteArray("без лука") + QByteArray::fromHex("1b700019c3ba1d5600")
                                         + QByteArray("конец")));
        QVERIFY(q.exec());
        QVERIFY(f.addPrinter(Printer::Works, 1));
        QVERIFY(f.startPrinting());

        QCOMPARE(f.finish(f.start()).size(), 0);
        // The ticket, then the cancel ticket.
        QVERIFY(f.simulators[1]->waitForConnections(2));
        const QByteArray ticket = f.simulators[1]->connectionBytes(1);
        QVERIFY(!ticket.contains(QByteArray::fromHex("1b700019")));
        QVERIFY(!ticket.contains(QByteArray::fromHex("1d5600")));
        const QString text = iconvFromCp866(ticket);
        QVERIFY2(text.contains(QStringLiteral("без лука")) && text.contains(QStringLiteral("конец")), qPrintable(text));
    }

    // Two runs at once: the second waits for the first and finds its lines in work, so every
    // ticket prints once.
    void twoRunsPrintOnce()
    {
        InWorkFixture f;
        QVERIFY(f.ok());
        QVERIFY(f.addPrinter(Printer::Works, 1) && f.addPrinter(Printer::Works, 2));
        QVERIFY(f.startPrinting());

        const QFuture<QList<QJSValue>> first = f.start();
        const QFuture<QList<QJSValue>> second = f.start();
        QCOMPARE(f.finish(first).size(), 0);
        QCOMPARE(f.finish(second).size(), 0);
        QCOMPARE(f.inWork(), kKitchen + kBar);
        QVERIFY(f.simulators[1]->waitForConnections(2));
        QVERIFY(f.simulators[2]->waitForConnections(1));
        QCOMPARE(f.connections(1), 2);
        QCOMPARE(f.connections(2), 1);
        QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM sync WHERE name = 'receipt_item'").toInt(), kKitchen.size() + kBar.size());
    }
};

QTEST_GUILESS_MAIN(TestReceiptItemInWork)
#include "tst_receiptiteminwork.moc"
