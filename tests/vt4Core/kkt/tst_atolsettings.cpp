/*
 * Tests the ATOL settings page through the menu it fills: which rows count as settings, what their
 * defaults are and how labels map to stored values. The Page fixture opens the page as for a new
 * register; tests then pick labels with choose() and read the stored values with settings(). The
 * rows that belong to a connection appear in the settings only while that port kind is chosen, so
 * the map changes with "Port".
 */
#include "kkt/atol/baseatolsettings.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QtTest>

using KktPrintingShared::AMenu;

namespace {

// The ATOL page in a menu of its own, opened for a new register.
struct Page {
    // Must stay above the page member, which takes its address during construction.
    AMenu menu;
    BaseAtolSettings page{&menu};
    explicit Page(const QList<QString> &ports = {})
    {
        // add() comes first, since the later calls work on the rows it creates.
        page.add();
        page.reset();
        page.setAvailableSerialPorts(ports);
        page.setStartSearchBluetooth();
    }
    void choose(const char *name, const QVariant &label) { menu.byName(QLatin1String(name))->setValue(label); }
    QVariantMap settings() const { return menu.currRealSettings(); }
};

} // namespace

class TestAtolSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newRegisterDefaults()
    {
        Page p;
        const QVariantMap settings = p.settings();
        const QVariantMap expected{
            {"Port", 1},
            {"AutoDisableBluetooth", false},
            {"AutoEnableBluetooth", true},
            {"AutoMeasurementUnit", false},
            {"AutoReconnect", true},
            {"Model", 500},
            {"OfdChannel", 2},
            {"RemoteServerAddr", QString()},
            {"RemoteServerConnectionTimeout", 10000},
            {"SilentReboot", 0},
            {"ValidateMarksWithFnmOnly", false},
            {"MergeReceiptItems", 0},
            {"InvertCashDrawerStatus", false},
            {"TimeZone", 0},
        };
        // The whole map is compared, so a new setting on the page must be added here as well. Port
        // 1 is none of the three kinds in portKinds_data(), hence no connection rows.
        QCOMPARE(settings, expected); // no COM, TCP/IP or Bluetooth keys, no title rows
        QCOMPARE(p.menu.items.first().name(), QStringLiteral("Версия драйвера 10.10.8.0"));
        QVERIFY(p.page.validate());
    }

    void portKinds_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QVariantMap>("expected");
        // The serial file is the first port passed to the page, and "Bits" is text while its
        // neighbours are numbers.
        QTest::newRow("COM") << "COM"
                             << QVariantMap{{"Port", 0}, {"ComFile", "/dev/ttyS0"}, {"BaudRate", 115200},
                                            {"Bits", "8"}, {"StopBits", 0}, {"Parity", 0}};
        QTest::newRow("TCP/IP") << "TCP/IP"
                                << QVariantMap{{"Port", 2}, {"IPAddress", "192.168.1.10"}, {"IPPort", "5555"},
                                               {"const_connection", true}};
        QTest::newRow("Bluetooth") << "Bluetooth" << QVariantMap{{"Port", 3}, {"MACAddress", "FF:FF:FF:FF:FF:FF"}};
    }

    void portKinds()
    {
        QFETCH(QString, port);
        QFETCH(QVariantMap, expected);
        Page p({"/dev/ttyS0", "/dev/ttyUSB0"});
        p.choose("Port", port);
        const QVariantMap settings = p.settings();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QVERIFY2(settings.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(settings.value(it.key()), it.value());
        }
        // Only the chosen kind's rows belong to the settings.
        for (const char *other : {"ComFile", "IPAddress", "MACAddress"}) {
            // One key stands for each port kind; those of the two kinds not chosen must be
            // missing.
            if (!expected.contains(QLatin1String(other)))
                QVERIFY(!settings.contains(QLatin1String(other)));
        }
        // A missing key yields an invalid QVariant, whose type is UnknownType.
        QCOMPARE(settings.value("Bits").typeId(), expected.contains("Bits") ? QMetaType::QString : QMetaType::UnknownType);
    }

    void choicesAndReset()
    {
        Page p;
        p.choose("Model", QStringLiteral("Подключение к Sigma"));
        p.choose("TimeZone", QStringLiteral("Часовая зона UTC+5"));
        p.choose("Port", QStringLiteral("Bluetooth"));
        p.choose("MACAddress", QStringLiteral("00:11:22:33:44:55"));
        p.choose("SilentReboot", QStringLiteral("До открытия смены"));
        QCOMPARE(p.settings().value("Model"), QVariant(99999));
        // The stored value is not the offset itself: the UTC+5 label gives 4.
        QCOMPARE(p.settings().value("TimeZone"), QVariant(4));
        QCOMPARE(p.settings().value("SilentReboot"), QVariant(2));

        p.page.reset();
        QCOMPARE(p.settings().value("Model"), QVariant(500));
        QCOMPARE(p.settings().value("Port"), QVariant(1));
        // The time zone and the MAC address have no default.
        QCOMPARE(p.settings().value("TimeZone"), QVariant(4));
        // Read from the row, because with Port back at 1 the settings no longer contain the MAC
        // address.
        QCOMPARE(p.menu.byName("MACAddress")->realValue(), QVariant("00:11:22:33:44:55"));
    }

    void serialPortsRefill()
    {
        Page p({"/dev/ttyS0", "/dev/ttyS1"});
        QCOMPARE(p.menu.byName("ComFile")->menuNames(), (QStringList{"/dev/ttyS0", "/dev/ttyS1"}));
        QCOMPARE(p.menu.byName("ComFile")->realValue(), QVariant("/dev/ttyS0"));
        // A refill replaces the old list, and an empty one clears the selection too, leaving an
        // empty string.
        p.page.setAvailableSerialPorts({});
        QVERIFY(p.menu.byName("ComFile")->menuNames().isEmpty());
        QCOMPARE(p.menu.byName("ComFile")->value(), QVariant(QString()));
    }

    void bluetoothSearch()
    {
        Page p;
        auto *mac = p.menu.byName("MACAddress");
        // The fixture has already started the search.
        QVERIFY(mac->loading());
        p.page.addBluetoothDevices(QBluetoothDeviceInfo(QBluetoothAddress("00:11:22:33:44:55"), "ККТ", 0));
        p.page.addBluetoothDevices(QBluetoothDeviceInfo(QBluetoothAddress("66:77:88:99:AA:BB"), QString(), 0));
        p.page.setErrorSearchBluetooth();
        // The row is looked up again after the calls that changed the menu, so the checks don't
        // depend on the earlier pointer.
        mac = p.menu.byName("MACAddress");
        // The device without a name is left out, and the one found before the error stays.
        QCOMPARE(mac->menuNames(), QStringList{"ККТ"});
        QCOMPARE(mac->subMenu("ККТ").realValue(), QVariant("00:11:22:33:44:55"));
        QCOMPARE(mac->errorText(), QStringLiteral("Не удалось просканировать устройства"));
        QVERIFY(!mac->loading());
        // Finding a device doesn't select it; the default address remains until the user chooses.
        QCOMPARE(mac->value(), QVariant("FF:FF:FF:FF:FF:FF"));
    }

    // A page built without a menu has to accept the same calls and do nothing, while version()
    // still works.
    void withoutAMenuNothingHappens()
    {
        BaseAtolSettings page;
        page.add();
        page.reset();
        page.setAvailableSerialPorts({"/dev/ttyS0"});
        page.setStartSearchBluetooth();
        page.setErrorSearchBluetooth();
        QCOMPARE(page.version(), QStringLiteral("10.10.8.0"));
    }
};

QTEST_GUILESS_MAIN(TestAtolSettings)
#include "tst_atolsettings.moc"
