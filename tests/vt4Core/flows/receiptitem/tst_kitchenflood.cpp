// A waiter on this terminal's WebSocket link sends a burst of kitchen runs (several orders, each
// asked for several times) while the kitchen printer is a fast stand-in. Every run is answered
// and every order's lines reach the kitchen once, and the process gains no more threads than
// the kitchen runs' turns, the global pool and the printing pool account for: a run waiting
// for its turn holds no thread.

#include "appcore.h"
#include "appenv.h"
#include "flows/flowbody.h"
#include "loopbackpeer.h"
#include "printing/printingpool.h"
#include "printingfixtures.h"
#include "rawwebsocket.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/localsyncdbservice.h"
#include "services/syncdb/websocket/websocketpeer.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int kWait = 180000; // a bound on waits, never a pass condition
constexpr int kOrders = 16;
constexpr int kRunsPerOrder = 4;
// Threads Qt or the services may start on their own while the burst runs.
constexpr int kSpareThreads = 8;

class TestCore : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::localSyncDBService;
    using AppCore::printService;

protected:
    void runService() override {}
};

// The process's thread count as the kernel reports it.
int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

bool exec(const QStringList &statements)
{
    QSqlQuery q(ThreadStorage::instance()->database());
    for (const QString &sql : statements) {
        if (!q.exec(sql)) {
            qWarning() << sql << q.lastError().text();
            return false;
        }
    }
    return true;
}

QVariant value(const QString &sql)
{
    QSqlQuery q(ThreadStorage::instance()->database());
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// Orders o-1 .. o-N of shift g1, one kitchen line each, and the kitchen printer on `port`.
bool fill(quint16 port)
{
    QStringList statements{
        "INSERT INTO department (id, name) VALUES (1, 'Кухня')",
        "INSERT INTO menu (id, uuid, department_id, name, price, is_bulk, is_active, is_free_price, sort_position,"
        " measurement, created_at, updated_at) VALUES (1, 'm1', 1, 'Суп', 300, 0, 1, 0, 1, 'порц', 1, 1)",
    };
    for (int i = 1; i <= kOrders; ++i) {
        statements << QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at,"
                                     " updated_at) VALUES ('o-%1', 'g1', '%1', 'new', 0, 100, 100)")
                          .arg(i)
                   << QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid) VALUES ('r-%1', 'g1', 'o-%1')").arg(i)
                   << QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total, in_work)"
                                     " VALUES ('ri-%1', 'r-%1', 1, 300, 1, 300, 0)")
                          .arg(i);
    }
    if (!exec(statements))
        return false;
    const QJsonObject data{{"ip_address", "127.0.0.1"}, {"ip_port", port},      {"type_print", "text"},
                           {"tape_width", 80},          {"tape_width_pix", 512}, {"connect_timeout_ms", 5000},
                           {"chunks_delay_ms", 1},      {"for_department", true}, {"dapartment_ids", QJsonArray{1}}};
    QSqlQuery q(ThreadStorage::instance()->database());
    q.prepare("INSERT INTO printer (uuid, terminal_user_id, type, name, data, created_at, updated_at)"
              " VALUES ('p1', 12, 'pos', 'Кухня', ?, 100, 100)");
    q.addBindValue(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
    return q.exec();
}

QJsonObject runFlow(const QString &id, const QString &order)
{
    return {{"type", "request"},
            {"cmd", "runFlow"},
            {"request_id", id},
            {"from", "wt-flood"},
            {"flow_name", "change_receipt_item_in_work"},
            {"args", QJsonObject{{"uuid", order}}}};
}

} // namespace

class TestKitchenFlood : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
        QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    }

    void waiterBurstHoldsNoThreadPerRun()
    {
        TestCore core;
        AppEnv &env = *core.appEnv();
        PrinterSimulatorProcess kitchen;
        QVERIFY(kitchen.isRunning());
        QVERIFY(fill(kitchen.port()));

        env.terminalUuid.set(QStringLiteral("u-core"));
        env.domain.set(QStringLiteral("cafe"));
        PointConfig point = env.pointConfig.get();
        point.id = 7;
        env.pointConfig.set(point);
        TermianlConfig terminal = env.terminalConfig.get();
        terminal.user_id = 12;
        terminal.terminalName = QStringLiteral("u-core");
        env.terminalConfig.set(terminal);

        QSignalSpy printers(core.printService.getPrintFactory(), &QAbstractItemModel::modelReset);
        core.printService.run();
        QVERIFY(QTest::qWaitFor([&] { return printers.count() > 0; }, kWait));
        QCOMPARE(core.printService.getPrintFactory()->rowCount(), 1);

        WebSocketPeer::Options options = loopbackPeerOptions(freeTcpPort(), freeUdpPort());
        options.batchDelayMs = 100;
        core.localSyncDBService.setPeerOptions(options);
        core.localSyncDBService.run();
        auto *link = qobject_cast<WebSocketPeer *>(core.localSyncDBService.transport());
        QVERIFY(link);

        RawWebSocket waiter;
        QVERIFY(waiter.open(QHostAddress(QStringLiteral("127.0.0.2")), link->port()));
        waiter.send(waiterHandshake("wt-flood"));
        // One run for an order without lines: the road answers, and the pools have started.
        waiter.send(runFlow("warm-up", "o-none"));
        const QJsonObject warm = waiter.waitFor(
            [](const QJsonObject &m) { return m.value("type") == QLatin1String("response") && m.value("request_id") == "warm-up"; },
            kWait);
        QCOMPARE(warm.value("status").toString(), QStringLiteral("ok"));

        const int before = threadCount();
        QVERIFY(before > 0);
        // Runs of one order are spread over the burst: the later ones wait for the order's lock.
        const int total = kOrders * kRunsPerOrder;
        for (int run = 0; run < total; ++run)
            waiter.send(runFlow(QStringLiteral("flood-%1").arg(run), QStringLiteral("o-%1").arg(run % kOrders + 1)));

        int most = before;
        QHash<QString, QString> statuses;
        const auto answered = [&] {
            most = std::max(most, threadCount());
            for (const QJsonObject &m : waiter.messages()) {
                const QString id = m.value("request_id").toString();
                if (m.value("type") == QLatin1String("response") && id.startsWith(QLatin1String("flood-")))
                    statuses.insert(id, m.value("status").toString());
            }
            return statuses.size() == total;
        };
        QVERIFY2(QTest::qWaitFor(answered, kWait), qPrintable(QStringLiteral("%1 of %2 answered").arg(statuses.size()).arg(total)));
        most = std::max(most, threadCount());

        QCOMPARE(statuses.values().count(QStringLiteral("ok")), total);
        // Each order's line was ticketed once, and all of them are in work.
        QVERIFY(kitchen.waitForConnections(kOrders, kWait));
        QCOMPARE(kitchen.connections(), kOrders);
        QCOMPARE(value("SELECT COUNT(*) FROM receipt_item WHERE in_work = 0").toInt(), 0);

        // Kitchen runs in turn (each may lend its pool place while it waits), the global pool's
        // own threads and the printers' threads; not one per run.
        const int allowed = FlowBody::Turns::defaultLimit + QThreadPool::globalInstance()->maxThreadCount()
            + Printing::PrintingPool::defaultThreads + kSpareThreads;
        qInfo("threads: %d before the burst, %d at most during it, %d more allowed", before, most, allowed);
        QVERIFY2(most - before <= allowed,
                 qPrintable(QStringLiteral("%1 threads before the burst of %2 runs, %3 at most during it (at most %4 more "
                                           "expected)")
                                .arg(before)
                                .arg(total)
                                .arg(most)
                                .arg(allowed)));

        core.localSyncDBService.stop();
        core.printService.stop();
    }
};

QTEST_MAIN(TestKitchenFlood)
#include "tst_kitchenflood.moc"
