/*
 * Checks IPv4 helpers for stepping, masking, converting and choosing addresses, and the mapping
 * from a port to a device type. The calculations are compared with fixed answers, while the
 * interface test depends on the machine it runs on and can only check properties of what it finds.
 * The tests share no state and need no network traffic.
 */
#include "shared/devicetyped.h"
#include "shared/networkutils.h"

#include <QJsonObject>
#include <QNetworkAddressEntry>
#include <QtTest>

class TestNetworkUtils : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void incrementIPv4_data();
    void incrementIPv4();
    void networkAndBroadcast_data();
    void networkAndBroadcast();
    void bytesConversion();
    void sameSubnet();
    void resolveReachableAddress();
    void localInterfacesSkipUnusableAddresses();
    void deviceTypes_data();
    void deviceTypes();
};

void TestNetworkUtils::incrementIPv4_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("next");
    QTest::newRow("last octet") << "192.168.1.7" << "192.168.1.8";
    // 255 rolls over to 0 and adds one to the octet on its left; in the next row the carry passes
    // through three octets.
    QTest::newRow("carry into third") << "192.168.1.255" << "192.168.2.0";
    QTest::newRow("carry into first") << "10.255.255.255" << "11.0.0.0";
    // An empty next means there is no successor: the result must be a null address, not a wrap to
    // 0.0.0.0.
    QTest::newRow("end of space") << "255.255.255.255" << QString();
}

void TestNetworkUtils::incrementIPv4()
{
    QFETCH(QString, from);
    QFETCH(QString, next);
    const QHostAddress result = NetworkUtils::incrementIPv4(QHostAddress(from));
    if (next.isEmpty())
        QVERIFY(result.isNull());
    else
        QCOMPARE(result, QHostAddress(next));
}

void TestNetworkUtils::networkAndBroadcast_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("broadcast");
    QTest::newRow("/24") << "192.168.1.37" << "255.255.255.0" << "192.168.1.0" << "192.168.1.255";
    // Zero octets inside the network part stay zero.
    QTest::newRow("/24 with zero octet") << "192.168.0.10" << "255.255.255.0" << "192.168.0.0" << "192.168.0.255";
    QTest::newRow("/24 in 10/8") << "10.0.0.5" << "255.255.255.0" << "10.0.0.0" << "10.0.0.255";
    // The mask keeps the top two bits of the last octet: 70 & 192 = 64 is the network, and filling
    // the other six bits gives 64 + 63 = 127.
    QTest::newRow("/26") << "192.168.1.70" << "255.255.255.192" << "192.168.1.64" << "192.168.1.127";
    QTest::newRow("/26 first block") << "192.168.1.10" << "255.255.255.192" << "192.168.1.0" << "192.168.1.63";
    QTest::newRow("/8") << "10.20.30.40" << "255.0.0.0" << "10.0.0.0" << "10.255.255.255";
    // With no host bits left, network and broadcast are both the address itself.
    QTest::newRow("/32") << "192.168.1.64" << "255.255.255.255" << "192.168.1.64" << "192.168.1.64";
    QTest::newRow("/0") << "8.8.4.4" << "0.0.0.0" << "0.0.0.0" << "255.255.255.255";
}

void TestNetworkUtils::networkAndBroadcast()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, network);
    QFETCH(QString, broadcast);
    QCOMPARE(NetworkUtils::getNetworkAddress(ip, mask), network);
    // The network address is a bitwise AND of the two, so swapping the arguments must not change
    // it.
    QCOMPARE(NetworkUtils::getNetworkAddress(mask, ip), network);
    QCOMPARE(NetworkUtils::getBroadcastAddress(network, mask), broadcast);
    // Setting the host bits gives the same result from a host address as from the network address.
    QCOMPARE(NetworkUtils::getBroadcastAddress(ip, mask), broadcast);
}

void TestNetworkUtils::bytesConversion()
{
    // Non-zero filler, so a byte that stringToBytes failed to write would show up.
    quint8 bytes[4] = {9, 9, 9, 9};
    NetworkUtils::stringToBytes(QStringLiteral("192.168.1.200"), bytes);
    QCOMPARE(NetworkUtils::bytesToString(bytes), QStringLiteral("192.168.1.200"));

    // Non-numbers read as 0, values keep their low 8 bits, missing parts are 0.
    NetworkUtils::stringToBytes(QStringLiteral("300.x.7"), bytes);
    QCOMPARE(NetworkUtils::bytesToString(bytes), QStringLiteral("44.0.7.0"));
    NetworkUtils::stringToBytes(QString(), bytes);
    QCOMPARE(NetworkUtils::bytesToString(bytes), QStringLiteral("0.0.0.0"));
}

void TestNetworkUtils::sameSubnet()
{
    const QHostAddress mask(QStringLiteral("255.255.255.0"));
    QVERIFY(NetworkUtils::isSameSubnet(QHostAddress("192.168.1.2"), QHostAddress("192.168.1.250"), mask));
    QVERIFY(!NetworkUtils::isSameSubnet(QHostAddress("192.168.1.2"), QHostAddress("192.168.2.2"), mask));
    // A zero mask compares no bits, so two unrelated addresses count as one subnet.
    QVERIFY(NetworkUtils::isSameSubnet(QHostAddress("192.168.1.2"), QHostAddress("10.0.0.1"), QHostAddress("0.0.0.0")));
}

void TestNetworkUtils::resolveReachableAddress()
{
    QNetworkAddressEntry lan;
    lan.setIp(QHostAddress(QStringLiteral("192.168.1.10")));
    lan.setNetmask(QHostAddress(QStringLiteral("255.255.255.0")));
    QNetworkAddressEntry loopback;
    loopback.setIp(QHostAddress(QStringLiteral("127.0.0.1")));
    loopback.setNetmask(QHostAddress(QStringLiteral("255.0.0.0")));
    // Loopback comes first, so the search has to go past an entry that does not qualify.
    const QList<QNetworkAddressEntry> entries{loopback, lan};

    const QStringList hosts{QStringLiteral("printer.local"), QStringLiteral("10.1.2.3"), QStringLiteral("192.168.1.50"),
                            QStringLiteral("192.168.1.51")};
    QCOMPARE(NetworkUtils::resolveReachableAddress(hosts, entries), QStringLiteral("192.168.1.50"));
    QVERIFY(NetworkUtils::resolveReachableAddress({}, entries).isNull());
    QVERIFY(NetworkUtils::resolveReachableAddress({QStringLiteral("10.1.2.3"), QString()}, entries).isNull());
    // Loopback entries never qualify a host.
    QVERIFY(NetworkUtils::resolveReachableAddress({QStringLiteral("127.0.0.5")}, entries).isNull());
}

void TestNetworkUtils::localInterfacesSkipUnusableAddresses()
{
    // Reads the machine's interface list only; nothing is sent.
    const QStringList addresses = NetworkUtils::getAllLocalAddresses();
    // A machine with no usable address gives an empty list, and the loop then passes without
    // checking anything.
    for (const QString &text : addresses) {
        const quint32 ip = QHostAddress(text).toIPv4Address();
        // The shifts leave just the leading bits: the first octet for loopback, then the first two
        // for link-local 169.254 (0xA9 = 169, 0xFE = 254), then the top four for multicast, 224 to
        // 239.
        QVERIFY2((ip >> 24) != 127, qPrintable(text));
        QVERIFY2((ip >> 16) != 0xA9FE, qPrintable(text));
        QVERIFY2((ip >> 28) != 0xE, qPrintable(text));
    }
    const QJsonArray params = NetworkUtils::selectNetworkParams();
    for (const QJsonValue &value : params) {
        const QJsonObject param = value.toObject();
        QVERIFY(!QHostAddress(param.value("ip").toString()).isLoopback());
        // Also catches text that is not an address, since that has no IPv4 protocol.
        QCOMPARE(QHostAddress(param.value("ip").toString()).protocol(), QAbstractSocket::IPv4Protocol);
        QVERIFY(!param.value("name").toString().isEmpty());
        QVERIFY(!QHostAddress(param.value("mask").toString()).isNull());
    }
}

void TestNetworkUtils::deviceTypes_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("type");
    QTest::newRow("5555") << 5555 << "Ккт";
    QTest::newRow("555") << 555 << "Ккт";
    QTest::newRow("4778") << 4778 << "Ккт";
    QTest::newRow("9100") << 9100 << "Принтер";
    QTest::newRow("6001") << 6001 << "Принтер";
    QTest::newRow("8888") << 8888 << "Эквайринг";
    QTest::newRow("4001") << 4001 << "Эквайринг";
    // Ports without a type of their own, 0 included, get the unknown type and still yield a full
    // record.
    QTest::newRow("80") << 80 << "Неизвестное устройство";
    QTest::newRow("0") << 0 << "Неизвестное устройство";
}

void TestNetworkUtils::deviceTypes()
{
    QFETCH(int, port);
    QFETCH(QString, type);
    const QJsonObject info = DeviceTyped::getInfoDevice(QHostAddress(QStringLiteral("10.0.0.7")), port);
    QCOMPARE(info.value("type").toString(), type);
    QCOMPARE(info.value("ip").toString(), QStringLiteral("10.0.0.7"));
    // toInt() gives 0 for a missing or non-numeric value, so without this check the row for port 0
    // would pass with no port at all.
    QVERIFY(info.value("port").isDouble());
    QCOMPARE(info.value("port").toInt(), port);
    QCOMPARE(info.value("macAddress").toString(), QStringLiteral("48:00:44:44:66:55"));
    // The scanner's reports do carry connectionType, but this function must not supply it.
    QVERIFY(!info.contains("connectionType"));
}

QTEST_GUILESS_MAIN(TestNetworkUtils)
#include "tst_networkutils.moc"
