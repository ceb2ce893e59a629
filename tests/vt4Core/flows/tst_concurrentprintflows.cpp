// Pre-checks, kitchen tickets and X-reports printed by flows running together on a two-core
// terminal whose global pool is smaller than the number of flows: every flow body waits on
// its print from a global-pool thread, and Qt's image work under the print (scaling a QR
// code, painting separator lines and pictures) wants global-pool threads too.

#include "../services/printing/printfixture.h"

#include "appservices.h"
#include "flows/flowfactory.h"
#include "printingfixtures.h"
#include "services/env/configs/terminalconfig.h"
#include "services/env/configs/tipsconfig.h"
#include "services/logic/logicservice.h"
#include "services/printing/printservice.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <sched.h>

#include <algorithm>
#include <memory>

namespace {

// The first two cores this process may use, as `taskset -c 0,1` would give it. Threads made
// afterwards (the pools', the simulators') inherit the set.
bool keepToTwoCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    return sched_setaffinity(0, sizeof two, &two) == 0;
}

struct ConcurrentFixture : PrintFixture
{
    ConcurrentFixture() : printService(&env, nullptr)
    {
        m_ready = ok() && db.execAll(shiftStatements())
            // A second order with a line for each department.
            && db.execAll({QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, total, in_work)"
                                          " VALUES ('ri-20', 'receipt-2', 1, 1, 30000, 0), ('ri-21', 'receipt-2', 3, 1,"
                                          " 10000, 0)")});
        TermianlConfig terminal;
        terminal.user_id = 12;
        env.terminalConfig.set(terminal);
        TipsConfig tips;
        tips.is_active = true;
        tips.type = QStringLiteral("netmonet");
        tips.general_code = QStringLiteral("G-1");
        env.tipsConfig.set(tips);
        User cashier;
        cashier.id = 42;
        env.user.set(cashier);
        Order current;
        current.uuid = orderUuid;
        env.currentOrder.set(current);
        services.logicService = &logic;
        services.printService = &printService;
    }
    ~ConcurrentFixture()
    {
        printService.stop();
        QThreadPool::globalInstance()->waitForDone();
    }

    // The renderer installed and the (empty) printer list loaded.
    bool startPrinting()
    {
        QSignalSpy reset(printService.getPrintFactory(), &QAbstractItemModel::modelReset);
        printService.run();
        return m_ready && QTest::qWaitFor([&] { return reset.count() > 0; }, 30000);
    }

    bool addPrinter(quint16 port, const QString &form, const QJsonObject &kinds)
    {
        QJsonObject json{{"type", "pos"},          {"name", QStringLiteral("Принтер %1").arg(printers++)},
                         {"ip_address", "127.0.0.1"}, {"ip_port", port},
                         {"type_print", form},      {"tape_width", 80},
                         {"tape_width_pix", 512},   {"connect_timeout_ms", 5000},
                         {"chunks_delay_ms", 1}};
        for (auto it = kinds.begin(); it != kinds.end(); ++it)
            json.insert(it.key(), it.value());
        QFuture<Printing::IPrinterDevice *> added = printService.factory()->upsert(json);
        return waitForFuture(added) && added.resultCount() == 1 && added.result();
    }

    QFuture<QList<QJSValue>> start(const QString &name, const QJsonObject &args = {})
    {
        std::shared_ptr<IFlow> flow(FlowFactory::create(name, &env, services, args));
        flows << flow;
        return flow->run();
    }

    LogicService logic{&env};
    Printing::PrintService printService;
    AppServices services;
    QList<std::shared_ptr<IFlow>> flows;
    int printers = 0;

private:
    bool m_ready = false;
};

} // namespace

class TestConcurrentPrintFlows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(keepToTwoCores());
        m_poolSize = QThreadPool::globalInstance()->maxThreadCount();
    }
    void cleanup() { QThreadPool::globalInstance()->setMaxThreadCount(m_poolSize); }

    void everyPrintFinishes_data()
    {
        QTest::addColumn<int>("poolSize");
        QTest::addColumn<QString>("form");
        QTest::newRow("pool of 2, text") << 2 << "text";
        QTest::newRow("pool of 2, image") << 2 << "image";
        QTest::newRow("pool of 1, text") << 1 << "text";
        QTest::newRow("pool of 1, image") << 1 << "image";
    }
    void everyPrintFinishes()
    {
        QFETCH(int, poolSize);
        QFETCH(QString, form);
        ConcurrentFixture f;
        QVERIFY(f.startPrinting());
        PrinterSimulatorProcess simulator;
        QVERIFY(simulator.isRunning());
        QVERIFY(f.addPrinter(simulator.port(), form, {{"for_predcheck", true}}));
        QVERIFY(f.addPrinter(simulator.port(), form, {{"for_x_report", true}}));
        QVERIFY(f.addPrinter(simulator.port(), form, {{"for_department", true}, {"dapartment_ids", QJsonArray{1}}}));
        QVERIFY(f.addPrinter(simulator.port(), form, {{"for_department", true}, {"dapartment_ids", QJsonArray{2}}}));

        QThreadPool::globalInstance()->setMaxThreadCount(poolSize);
        // The pre-checks first: their bodies take the pool's threads before anything else.
        const QList<QFuture<QList<QJSValue>>> runs = {
            f.start("print_precheck"),
            f.start("print_precheck"),
            f.start("change_receipt_item_in_work", {{"uuid", "order-1"}}),
            f.start("change_receipt_item_in_work", {{"uuid", "order-2"}}),
            f.start("print_x_report", {{"shift_uuid", "shift-1"}}),
            f.start("print_x_report", {{"shift_uuid", "shift-2"}}),
        };
        // Stuck is when nothing moves for a long while: no flow ends, no print reaches the printer.
        int progress = -1;
        QElapsedTimer still;
        bool stuck = false;
        const bool finished = QTest::qWaitFor(
            [&] {
                const int ended =
                    int(std::count_if(runs.begin(), runs.end(), [](const auto &run) { return run.isFinished(); }));
                if (ended == runs.size())
                    return true;
                const int now = ended + simulator.connections();
                if (now != progress) {
                    progress = now;
                    still.start();
                }
                stuck = still.elapsed() > 30000;
                return stuck;
            },
            600000);
        if (!finished || stuck) {
            // Let the stuck work through so that the fixture can end.
            QThreadPool::globalInstance()->setMaxThreadCount(m_poolSize + 8);
            QVERIFY(QTest::qWaitFor(
                [&] { return std::all_of(runs.begin(), runs.end(), [](const auto &run) { return run.isFinished(); }); },
                120000));
            QFAIL("the flows were stuck");
        }
        for (const QFuture<QList<QJSValue>> &run : runs)
            QCOMPARE(run.result().size(), 0);
        // Two pre-checks, two X-reports; the kitchen's and the bar's tickets of both orders and
        // the kitchen's cancel ticket of the first.
        QVERIFY(simulator.waitForConnections(9));
        QCOMPARE(simulator.connections(), 9);
        QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM receipt_item WHERE in_work = 0 AND uuid IN ('ri-20', 'ri-21')").toInt(),
                 0);
    }

private:
    int m_poolSize = 0;
};

QTEST_MAIN(TestConcurrentPrintFlows)
#include "tst_concurrentprintflows.moc"
