/*
 * Runs a TCP port scanner against listeners on loopback and checks what it reports through
 * newDevice and finished. A test opens its listeners, builds a scanner from addresses and ports,
 * attaches spies or slots and then calls start(); they go on first because finished() can come
 * from inside start(). Each test has loopback addresses of its own, so its listeners do not show
 * up in another test's scan.
 */
#include "shared/logger.h"
#include "shared/networkdevicescanner.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// Only loopback addresses (127.0.0.0/8) are ever probed here.
static std::unique_ptr<QTcpServer> listenOn(const QString &address, quint16 port = 0)
{
    // Port 0 lets the system pick a free port, which the tests read back with serverPort(). A null
    // result means the address and port could not be bound, and the callers check for it.
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress(address), port))
        return nullptr;
    return server;
}

// Filled by captureLog, a free function with no object to keep the lines in. Clear it before each
// use.
static QStringList g_logged;
static void captureLog(const QString &message, const char *, const char *function, int, int level)
{
    // Function and message go into one arg() call, so a percent sequence in the function name is
    // not taken for the message's placeholder.
    g_logged << QStringLiteral("%1|%2|%3").arg(level).arg(QLatin1String(function), message);
}

class TestNetworkDeviceScanner : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void findsLoopbackListeners();
    void peerClosingAtOnceStillCounts();
    void noTargetsFinishesAtOnce();
    void silentTargetIsCutOff();
    void stopAbandonsAndRestartBeginsAgain();
    void deletedFromItsOwnReport();
};

void TestNetworkDeviceScanner::findsLoopbackListeners()
{
    // These two ports are fixed because the expected device type follows from the port. The third
    // listener takes a system-chosen port and has to come out as an unknown device.
    auto printer = listenOn(QStringLiteral("127.0.0.2"), 9100);
    auto kkt = listenOn(QStringLiteral("127.0.0.3"), 5555);
    if (!printer || !kkt)
        QSKIP("ports 9100/5555 are taken on loopback by another program");
    auto other = listenOn(QStringLiteral("127.0.0.4"));
    QVERIFY(other);
    const int otherPort = other->serverPort();

    const QList<QHostAddress> addresses{QHostAddress("127.0.0.2"), QHostAddress("127.0.0.3"), QHostAddress("127.0.0.4")};
    // Three addresses by three ports make nine targets, of which three have a listener from this
    // test.
    NetworkDeviceScanner scanner(addresses, {9100, 5555, otherPort});
    QSignalSpy devices(&scanner, &NetworkDeviceScanner::newDevice);
    QSignalSpy finished(&scanner, &NetworkDeviceScanner::finished);
    scanner.start();
    QVERIFY(finished.wait(10000));
    // Leaves time for a surplus finished() or report to arrive before the counts are checked.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);

    // A set, because the order of reports does not matter here. It would hide duplicates, so the
    // number of signals is compared as well at the end.
    QSet<QString> found;
    for (const auto &args : std::as_const(devices)) {
        const QJsonObject device = args.at(0).toJsonObject();
        QCOMPARE(device.value("macAddress").toString(), QStringLiteral("48:00:44:44:66:55"));
        QCOMPARE(device.value("connectionType").toString(), QStringLiteral("ip"));
        QVERIFY(device.value("port").isDouble());
        found << QStringLiteral("%1:%2 %3").arg(device.value("ip").toString()).arg(device.value("port").toInt())
                     .arg(device.value("type").toString());
    }
    const QSet<QString> expected{
        QStringLiteral("127.0.0.2:9100 Принтер"),
        QStringLiteral("127.0.0.3:5555 Ккт"),
        QStringLiteral("127.0.0.4:%1 Неизвестное устройство").arg(otherPort),
    };
    QCOMPARE(found, expected);
    QCOMPARE(devices.count(), 3);
}

void TestNetworkDeviceScanner::peerClosingAtOnceStillCounts()
{
    auto closing = listenOn(QStringLiteral("127.0.0.5"));
    auto plain = listenOn(QStringLiteral("127.0.0.5"));
    QVERIFY(closing && plain);
    connect(closing.get(), &QTcpServer::newConnection, this, [&] {
        // One signal may stand for several waiting connections, so the loop empties the queue. The
        // probe's connection was already established when the peer closes it, and that is enough
        // for a report.
        while (QTcpSocket *peer = closing->nextPendingConnection()) {
            peer->close();
            peer->deleteLater();
        }
    });

    NetworkDeviceScanner scanner({QHostAddress("127.0.0.5")}, {closing->serverPort(), plain->serverPort()});
    QSignalSpy devices(&scanner, &NetworkDeviceScanner::newDevice);
    QSignalSpy finished(&scanner, &NetworkDeviceScanner::finished);
    scanner.start();
    QVERIFY(finished.wait(10000));
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(devices.count(), 2);
    // The reports have to follow the order of the port list, with the closing peer first.
    QCOMPARE(devices.at(0).at(0).toJsonObject().value("port").toInt(), int(closing->serverPort()));
    QCOMPARE(devices.at(1).at(0).toJsonObject().value("port").toInt(), int(plain->serverPort()));
}

void TestNetworkDeviceScanner::noTargetsFinishesAtOnce()
{
    Logger::writeToDb = &captureLog;
    g_logged.clear();
    NetworkDeviceScanner noAddresses({}, {9100});
    NetworkDeviceScanner noPorts({QHostAddress("127.0.0.6")}, {});
    QSignalSpy first(&noAddresses, &NetworkDeviceScanner::finished);
    QSignalSpy second(&noPorts, &NetworkDeviceScanner::finished);
    noAddresses.start();
    noPorts.start();
    // Reset before the checks: a failing QCOMPARE returns at once and would leave the hook in
    // place for later tests.
    Logger::writeToDb = nullptr;
    // No event loop has run since start(), so the signal must have been emitted inside it.
    QCOMPARE(first.count(), 1);
    QCOMPARE(second.count(), 1);
    // An empty port list logs the same reason as an empty address list, hence two equal lines.
    QCOMPARE(g_logged, QStringList(2, QStringLiteral("2|start|[NETWORK] op=scan status=error reason=addresses-empty")));
}

void TestNetworkDeviceScanner::silentTargetIsCutOff()
{
    // A listener whose queue is full drops further handshakes: the probe hears nothing.
    QTcpServer server;
    server.setListenBacklogSize(0);
    QVERIFY(server.listen(QHostAddress("127.0.0.7"), 0));
    // Connections now stay in the system's queue, where the fillers below use up its room.
    server.pauseAccepting();
    QList<QTcpSocket *> fillers;
    for (int i = 0; i < 4; ++i) {
        auto *filler = new QTcpSocket(this);
        filler->connectToHost(QHostAddress("127.0.0.7"), server.serverPort());
        fillers << filler;
    }
    // Lets the event loop carry the fillers' connection attempts out before the scan begins.
    QTest::qWait(100);
    auto answering = listenOn(QStringLiteral("127.0.0.7"));
    QVERIFY(answering);

    NetworkDeviceScanner scanner({QHostAddress("127.0.0.7")}, {server.serverPort(), answering->serverPort()});
    QSignalSpy devices(&scanner, &NetworkDeviceScanner::newDevice);
    QSignalSpy finished(&scanner, &NetworkDeviceScanner::finished);
    scanner.start();
    // finished() has to come although one target never answers, so the scanner must give up on it
    // by itself.
    QVERIFY(finished.wait(10000));
    QCOMPARE(devices.count(), 1);
    QCOMPARE(devices.first().at(0).toJsonObject().value("port").toInt(), int(answering->serverPort()));
    qDeleteAll(fillers);
}

void TestNetworkDeviceScanner::stopAbandonsAndRestartBeginsAgain()
{
    auto a = listenOn(QStringLiteral("127.0.0.8"));
    auto b = listenOn(QStringLiteral("127.0.0.8"));
    QVERIFY(a && b);
    NetworkDeviceScanner scanner({QHostAddress("127.0.0.8")}, {a->serverPort(), b->serverPort()});
    QSignalSpy devices(&scanner, &NetworkDeviceScanner::newDevice);
    QSignalSpy finished(&scanner, &NetworkDeviceScanner::finished);

    // Told to stop by the first report: nothing more comes, not even finished().
    auto stopper = connect(&scanner, &NetworkDeviceScanner::newDevice, &scanner, &NetworkDeviceScanner::stop);
    scanner.start();
    QVERIFY(devices.wait(10000));
    QTest::qWait(300);
    QCOMPARE(devices.count(), 1);
    QCOMPARE(finished.count(), 0);

    // Stopping before anything is in flight is harmless.
    disconnect(stopper);
    scanner.stop();

    scanner.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    // One report from the stopped scan plus two from the new one, which begins again at the first
    // port; hence the indexes 1 and 2 below.
    QCOMPARE(devices.count(), 3);
    QCOMPARE(devices.at(1).at(0).toJsonObject().value("port").toInt(), int(a->serverPort()));
    QCOMPARE(devices.at(2).at(0).toJsonObject().value("port").toInt(), int(b->serverPort()));

    // A finished scanner is not started again.
    scanner.start();
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(devices.count(), 3);
}

void TestNetworkDeviceScanner::deletedFromItsOwnReport()
{
    auto a = listenOn(QStringLiteral("127.0.0.9"));
    QVERIFY(a);
    // The same port is listed twice, so a second report would be due if the scan outlived its
    // object. The pointer is raw because the slot deletes it.
    auto *scanner = new NetworkDeviceScanner({QHostAddress("127.0.0.9")}, {a->serverPort(), a->serverPort()});
    int reports = 0;
    connect(scanner, &NetworkDeviceScanner::newDevice, this, [&] {
        ++reports;
        // Runs inside the scanner's own emission, so the scanner must not touch its members once
        // newDevice returns.
        delete scanner;
    });
    scanner->start();
    // Waits on the local counter, as the scanner no longer exists when the wait ends.
    QVERIFY(QTest::qWaitFor([&] { return reports == 1; }, 10000));
    QTest::qWait(200);
    QCOMPARE(reports, 1);
}

QTEST_GUILESS_MAIN(TestNetworkDeviceScanner)
#include "tst_networkdevicescanner.moc"
