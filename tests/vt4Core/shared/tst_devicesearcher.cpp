#include "shared/devicesearcher.h"
#include "shared/logger.h"

#include <QBluetoothAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThreadPool>
#include <QtTest>

#include <memory>

// Stands in for the platform discovery: this machine has no Bluetooth adapter.
class FakeAgent : public BluetoothDiscoveryAgent
{
    Q_OBJECT
public:
    QBluetoothDeviceDiscoveryAgent::DiscoveryMethods supportedDiscoveryMethods() const override
    {
        return QBluetoothDeviceDiscoveryAgent::LowEnergyMethod | QBluetoothDeviceDiscoveryAgent::ClassicMethod;
    }
    void start(QBluetoothDeviceDiscoveryAgent::DiscoveryMethods methods) override
    {
        ++starts;
        startedWith = methods;
    }
    void stop() override { ++stops; }

    int starts = 0;
    int stops = 0;
    QBluetoothDeviceDiscoveryAgent::DiscoveryMethods startedWith;
};

static QJsonObject iface(const QString &ip, const QString &mask)
{
    return {{"name", "test0"}, {"ip", ip}, {"mask", mask}};
}

static int g_emptyScans = 0;
static void countEmptyScans(const QString &message, const char *, const char *, int, int)
{
    if (message.contains(QLatin1String("reason=addresses-empty")))
        ++g_emptyScans;
}

static std::unique_ptr<QTcpServer> listenOn(const QString &address)
{
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress(address), 0))
        return nullptr;
    return server;
}

class TestDeviceSearcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void ranges_data();
    void ranges();
    void rangeLocal();
    void searchFindsLoopbackDevices();
    void moreScannersThanAddresses();
    void nothingToScanDoesNothing();
    void stopWhenIdleDoesNothing();
    void stopFromReportEndsTheSearch();
    void destroyedDuringSearch();
    void bluetoothDescription();
};

void TestDeviceSearcher::init()
{
    QThreadPool::globalInstance()->setMaxThreadCount(8);
}

void TestDeviceSearcher::ranges_data()
{
    QTest::addColumn<QJsonArray>("interfaces");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("/24") << QJsonArray{iface("192.168.1.10", "255.255.255.0")} << 256 << "192.168.1.0" << "192.168.1.255";
    QTest::newRow("/24 with zero octet") << QJsonArray{iface("10.0.0.5", "255.255.255.0")} << 256 << "10.0.0.0" << "10.0.0.255";
    QTest::newRow("/26") << QJsonArray{iface("192.168.1.70", "255.255.255.192")} << 64 << "192.168.1.64" << "192.168.1.127";
    QTest::newRow("/32") << QJsonArray{iface("192.168.1.70", "255.255.255.255")} << 1 << "192.168.1.70" << "192.168.1.70";
    QTest::newRow("/16 is the widest") << QJsonArray{iface("172.16.3.4", "255.255.0.0")} << 65536 << "172.16.0.0" << "172.16.255.255";
    QTest::newRow("/8 is refused") << QJsonArray{iface("10.1.2.3", "255.0.0.0")} << 0 << "" << "";
    QTest::newRow("refused range skipped, next kept")
        << QJsonArray{iface("10.1.2.3", "255.0.0.0"), iface("192.168.7.1", "255.255.255.252")} << 4 << "192.168.7.0" << "192.168.7.3";
    QTest::newRow("ranges follow one another")
        << QJsonArray{iface("192.168.1.1", "255.255.255.252"), iface("192.168.1.2", "255.255.255.252")} << 8 << "192.168.1.0" << "192.168.1.3";
    QTest::newRow("no interface") << QJsonArray{} << 0 << "" << "";
}

void TestDeviceSearcher::ranges()
{
    QFETCH(QJsonArray, interfaces);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, last);
    DeviceSearcher searcher(new FakeAgent, nullptr);
    searcher.setNetworkParamsSource([interfaces] { return interfaces; });
    searcher.setRangeIP();
    const QList<QHostAddress> addresses = searcher.addresses();
    QCOMPARE(addresses.size(), count);
    if (count > 0) {
        QCOMPARE(addresses.first(), QHostAddress(first));
        QCOMPARE(addresses.last(), QHostAddress(last));
    }
}

void TestDeviceSearcher::rangeLocal()
{
    DeviceSearcher searcher(new FakeAgent, nullptr);
    searcher.setLocalAddressesSource([] {
        return QList<QHostAddress>{QHostAddress("127.0.0.1"), QHostAddress("10.0.0.5"), QHostAddress("192.168.5.23"),
                                   QHostAddress("192.168.9.1")};
    });
    QCOMPARE(searcher.rangeLocal(), QStringLiteral("192.168.5.0-192.168.5.255"));
    searcher.setLocalAddressesSource([] { return QList<QHostAddress>{QHostAddress("10.0.0.5"), QHostAddress("::1")}; });
    QCOMPARE(searcher.rangeLocal(), QString());
}

void TestDeviceSearcher::searchFindsLoopbackDevices()
{
    auto first = listenOn(QStringLiteral("127.0.1.9"));
    auto second = listenOn(QStringLiteral("127.0.1.12"));
    QVERIFY(first && second);

    QThreadPool::globalInstance()->setMaxThreadCount(3);
    auto *agent = new FakeAgent;
    DeviceSearcher searcher(agent, nullptr);
    searcher.setNetworkParamsSource([] { return QJsonArray{iface("127.0.1.10", "255.255.255.248")}; });
    searcher.setPorts({first->serverPort(), second->serverPort()});

    QSignalSpy started(&searcher, &DeviceSearcher::started);
    QSignalSpy changed(&searcher, &DeviceSearcher::isStartChanged);
    QSignalSpy found(&searcher, &DeviceSearcher::deviceSearched);
    QSignalSpy finished(&searcher, &DeviceSearcher::finished);
    QSignalSpy stopped(&searcher, &DeviceSearcher::stopped);

    searcher.start();
    QCOMPARE(started.count(), 1);
    QCOMPARE(changed.count(), 1);
    QVERIFY(searcher.isStart());
    QVERIFY(searcher.property("isStart").toBool());
    QCOMPARE(searcher.addresses().size(), 8); // 127.0.1.8 to 127.0.1.15
    QCOMPARE(agent->starts, 1);
    QCOMPARE(agent->startedWith, agent->supportedDiscoveryMethods());

    QVERIFY(finished.wait(10000));
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QSet<QString> devices;
    for (const auto &args : std::as_const(found)) {
        const QJsonObject device = args.at(0).toJsonObject();
        devices << QStringLiteral("%1:%2").arg(device.value("ip").toString()).arg(device.value("port").toInt());
        QCOMPARE(device.value("connectionType").toString(), QStringLiteral("ip"));
    }
    QCOMPARE(devices, (QSet<QString>{QStringLiteral("127.0.1.9:%1").arg(first->serverPort()),
                                     QStringLiteral("127.0.1.12:%1").arg(second->serverPort())}));
    QCOMPARE(found.count(), 2);

    // Finished is not stopped: the search stays on until told.
    QVERIFY(searcher.isStart());
    QCOMPARE(stopped.count(), 0);
    searcher.stop();
    QVERIFY(!searcher.isStart());
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(agent->stops, 1);
    QVERIFY(searcher.addresses().isEmpty());
}

void TestDeviceSearcher::moreScannersThanAddresses()
{
    // Three single-address interfaces over eight scanners: five get nothing and finish at once.
    DeviceSearcher searcher(new FakeAgent, nullptr);
    searcher.setNetworkParamsSource([] {
        return QJsonArray{iface("127.0.1.20", "255.255.255.255"), iface("127.0.1.21", "255.255.255.255"),
                          iface("127.0.1.22", "255.255.255.255")};
    });
    auto listener = listenOn(QStringLiteral("127.0.1.21"));
    QVERIFY(listener);
    searcher.setPorts({listener->serverPort()});
    QSignalSpy found(&searcher, &DeviceSearcher::deviceSearched);
    QSignalSpy finished(&searcher, &DeviceSearcher::finished);
    g_emptyScans = 0;
    Logger::writeToDb = &countEmptyScans;
    searcher.start();
    Logger::writeToDb = nullptr;
    QCOMPARE(searcher.addresses().size(), 3);
    QCOMPARE(g_emptyScans, 5);
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(10000));
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(found.count(), 1);
}

void TestDeviceSearcher::nothingToScanDoesNothing()
{
    auto *agent = new FakeAgent;
    DeviceSearcher searcher(agent, nullptr);
    searcher.setNetworkParamsSource([] { return QJsonArray{iface("10.1.2.3", "255.0.0.0")}; });
    QSignalSpy started(&searcher, &DeviceSearcher::started);
    QSignalSpy changed(&searcher, &DeviceSearcher::isStartChanged);
    QSignalSpy finished(&searcher, &DeviceSearcher::finished);
    searcher.start();
    QVERIFY(!searcher.isStart());
    QCOMPARE(started.count() + changed.count() + finished.count(), 0);
    QCOMPARE(agent->starts, 0);
}

void TestDeviceSearcher::stopWhenIdleDoesNothing()
{
    auto *agent = new FakeAgent;
    DeviceSearcher searcher(agent, nullptr);
    QSignalSpy stopped(&searcher, &DeviceSearcher::stopped);
    QSignalSpy changed(&searcher, &DeviceSearcher::isStartChanged);
    searcher.stop();
    QCOMPARE(stopped.count() + changed.count(), 0);
    QCOMPARE(agent->stops, 0);
}

void TestDeviceSearcher::stopFromReportEndsTheSearch()
{
    auto listener = listenOn(QStringLiteral("127.0.1.25"));
    QVERIFY(listener);
    DeviceSearcher searcher(new FakeAgent, nullptr);
    searcher.setNetworkParamsSource([] { return QJsonArray{iface("127.0.1.25", "255.255.255.252")}; });
    searcher.setPorts({listener->serverPort(), listener->serverPort()});
    QSignalSpy found(&searcher, &DeviceSearcher::deviceSearched);
    QSignalSpy finished(&searcher, &DeviceSearcher::finished);
    QSignalSpy stopped(&searcher, &DeviceSearcher::stopped);
    // Stopped inside the report of the scanner that is delivering it.
    connect(&searcher, &DeviceSearcher::deviceSearched, &searcher, &DeviceSearcher::stop);

    searcher.start();
    QVERIFY(stopped.wait(10000));
    QTest::qWait(300);
    QCOMPARE(found.count(), 1);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!searcher.isStart());
}

void TestDeviceSearcher::destroyedDuringSearch()
{
    auto listener = listenOn(QStringLiteral("127.0.1.30"));
    QVERIFY(listener);
    int reports = 0;
    {
        DeviceSearcher searcher(new FakeAgent, nullptr);
        searcher.setNetworkParamsSource([] { return QJsonArray{iface("127.0.1.30", "255.255.255.248")}; });
        searcher.setPorts({listener->serverPort()});
        connect(&searcher, &DeviceSearcher::deviceSearched, this, [&] { ++reports; });
        searcher.start();
    }
    QTest::qWait(300);
    QCOMPARE(reports, 0);
}

void TestDeviceSearcher::bluetoothDescription()
{
    auto *agent = new FakeAgent;
    DeviceSearcher searcher(agent, nullptr);
    QSignalSpy found(&searcher, &DeviceSearcher::deviceSearched);
    Q_EMIT agent->deviceDiscovered(QBluetoothDeviceInfo(QBluetoothAddress("00:11:22:AA:BB:CC"), "Scale", 0));
    QCOMPARE(found.count(), 1);
    const QJsonObject device = found.first().at(0).toJsonObject();
    QCOMPARE(device, (QJsonObject{{"ip", ""},
                                  {"port", ""},
                                  {"macAddress", "00:11:22:AA:BB:CC"},
                                  {"connectionType", "bluetooth"},
                                  {"type", "undefined"}}));

    // The scanner starts the agent with every supported method and relays its end.
    auto *scanAgent = new FakeAgent;
    BluetoothDeviceScanner scanner(nullptr, scanAgent);
    QSignalSpy scanFinished(&scanner, &BluetoothDeviceScanner::finished);
    scanner.start();
    QCOMPARE(scanAgent->starts, 1);
    QCOMPARE(scanAgent->startedWith, scanAgent->supportedDiscoveryMethods());
    Q_EMIT scanAgent->finished();
    QCOMPARE(scanFinished.count(), 1);
    scanner.stop();
    QCOMPARE(scanAgent->stops, 1);
}

QTEST_GUILESS_MAIN(TestDeviceSearcher)
#include "tst_devicesearcher.moc"
