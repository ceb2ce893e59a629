/*
 * Checks how the configuration records turn stored JSON into fields and back, including what they
 * fall back to when a key is missing or has the wrong type. Simple cases run as a table: a data
 * row carries a reader for one record class, the stored JSON, one key and the value expected under
 * that key after reading and writing back. Records with their own stored forms, such as dates kept
 * as text, lists keyed by source or hosts matched against the network, have separate tests. The
 * waiter tests replace the network functions held statically by WaiterConfig, so they must install
 * them before building a record, and cleanup() removes them afterwards.
 */
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/deliveryconfig.h"
#include "services/env/configs/localsyncconfig.h"
#include "services/env/configs/logconfig.h"
#include "services/env/configs/mqttconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/printconfig.h"
#include "services/env/configs/remotecontrolconfig.h"
#include "services/env/configs/rumarkingconfig.h"
#include "services/env/configs/syncconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/env/configs/tipsconfig.h"
#include "services/env/configs/waiterconfig.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QtTest>

#include <memory>

namespace {

// Parse errors are not reported: malformed text, or a document whose top level is not an object,
// yields an empty object. A typo in a literal therefore makes a case behave as if its keys were
// absent.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The machine's network, as the waiter record sees it: one interface in 10.1.2.0/24.
QList<QString> fakeLocal()
{
    return {QStringLiteral("10.1.2.5")};
}

QString fakeResolve(const QList<QString> &hosts)
{
    for (const QString &h : hosts) {
        if (h.startsWith(QLatin1String("10.1.2.")))
            return h;
    }
    return QString();
}

// Stands for a machine that is off the network: whatever list is passed, no host is found.
QString nothingReachable(const QList<QString> &)
{
    return QString();
}

// One record read from stored JSON, reduced to its image for comparison.
using Reader = std::function<QJsonObject(const QJsonObject &)>;
// Hides the record class behind one function type, so a single table column can hold readers for
// different classes. Because the result passes through toJSON(), a row covers both the reading and
// the writing of its key.
template <typename Record>
Reader reader()
{
    return [](const QJsonObject &json) { return Record(json).toJSON(); };
}

} // namespace

// QTest keeps table columns by meta type, so the function type has to be declared before addColumn
// and QFETCH can use it. The macro specialises a Qt template and must stay at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Reader)

class TestConfigRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this after each test function and each data row, also when one fails. The
    // functions are static state of the class, so fakes left in place would reach
    // waiterResolvesOnRealInterfaces(), which needs the real interfaces.
    void cleanup() { WaiterConfig::setNetworkFunctions(nullptr, nullptr); }

    // QtTest pairs this with lenientReading() through the _data suffix, so the two must be renamed
    // together.
    void lenientReading_data();
    void lenientReading();
    void defaultBuiltRecords();
    void copiesCarryEveryField();
    void commonStoredForms();
    void terminalDepartmentsOrderMatters();
    void namesAreRowKeys();

    void deliveryConfig();
    void waiterConfigReading();
    void waiterWriteBackKeepsStoredHost();
    void waiterResolvesOnRealInterfaces();
    void ruMarkingConfig();
};

// The column names and types here must match the QFETCH calls in lenientReading(). The expected
// value is what the record writes out after reading, not what was stored.
void TestConfigRecords::lenientReading_data()
{
    QTest::addColumn<Reader>("read");
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("expected");

    const QJsonObject empty;
    // Absent keys.
    QTest::newRow("point id absent") << reader<PointConfig>() << empty << "id" << QJsonValue(-1);
    QTest::newRow("point markcode mode absent") << reader<PointConfig>() << empty << "check_markcode_mode" << QJsonValue("basic");
    QTest::newRow("point numbering absent") << reader<PointConfig>() << empty << "type_numbering_orders" << QJsonValue("shift_without_deleted");
    QTest::newRow("point timeout absent") << reader<PointConfig>() << empty << "markcode_online_timeout" << QJsonValue(1500);
    QTest::newRow("point schema absent") << reader<PointConfig>() << empty << "payment_schema" << QJsonValue("standard");
    QTest::newRow("terminal theme absent") << reader<TermianlConfig>() << empty << "theme" << QJsonValue("dark");
    QTest::newRow("terminal master absent") << reader<TermianlConfig>() << empty << "is_master" << QJsonValue(true);
    QTest::newRow("terminal online timeout absent") << reader<TermianlConfig>() << empty << "check_online_timeout" << QJsonValue(60000);
    QTest::newRow("common support phone absent") << reader<CommonConfig>() << empty << "support_phone" << QJsonValue(CommonConfig::defaultSupportPhone());
    // This 0 belongs to reading a row without the key. A default-built LogConfig has 30000
    // instead, as defaultBuiltRecords() checks; the sync period below follows the same pattern.
    QTest::newRow("log period absent") << reader<LogConfig>() << empty << "period_push_ms" << QJsonValue(0);
    QTest::newRow("log level absent") << reader<LogConfig>() << empty << "push_lvl" << QJsonValue(2);
    QTest::newRow("sync period absent") << reader<SyncConfig>() << empty << "http_sync_ms" << QJsonValue(0);
    QTest::newRow("sync rows absent") << reader<SyncConfig>() << empty << "rows_to_sent" << QJsonValue(100);
    // Reading fills in a login, while a default-built MqttConfig leaves it empty. The password and
    // host rows differ from the default-built record in the same way.
    QTest::newRow("mqtt login absent") << reader<MqttConfig>() << empty << "login" << QJsonValue("admin");
    QTest::newRow("mqtt password absent") << reader<MqttConfig>() << empty << "password" << QJsonValue("Kwelmor7");
    QTest::newRow("mqtt port absent") << reader<MqttConfig>() << empty << "port" << QJsonValue(1883);
    QTest::newRow("mqtt host absent") << reader<MqttConfig>() << empty << "host" << QJsonValue(MqttConfig::defaultHost());
    QTest::newRow("mqtt enabled absent") << reader<MqttConfig>() << empty << "enabled" << QJsonValue(false);
    QTest::newRow("mqtt reconnect interval absent") << reader<MqttConfig>() << empty << "offline_check_timeout" << QJsonValue(30000);
    QTest::newRow("local sync type absent") << reader<LocalSyncConfig>() << empty << "type" << QJsonValue("websocket");
    QTest::newRow("waiter cap absent") << reader<LocalSyncConfig>() << empty << "max_waiters" << QJsonValue(64);
    // A cap that is present but too small is raised to 1 and does not fall back to the default of
    // 64. The peer cap does the same with -3.
    QTest::newRow("waiter cap below one") << reader<LocalSyncConfig>() << QJsonObject{{"max_waiters", 0}} << "max_waiters"
                                          << QJsonValue(1);
    QTest::newRow("peer cap absent") << reader<LocalSyncConfig>() << empty << "max_peers" << QJsonValue(64);
    QTest::newRow("peer cap below one") << reader<LocalSyncConfig>() << QJsonObject{{"max_peers", -3}} << "max_peers"
                                        << QJsonValue(1);
    QTest::newRow("remote port absent") << reader<RemoteControlConfig>() << empty << "udp_port" << QJsonValue(5000);
    QTest::newRow("remote transport absent") << reader<RemoteControlConfig>() << empty << "type_connection" << QJsonValue("udp");

    // Values of the wrong JSON type.
    QTest::newRow("int given as string") << reader<TermianlConfig>() << obj(R"({"user_id":"7"})") << "user_id" << QJsonValue(-1);
    // The text is not interpreted: "false" as a string gives the default, true. The default is the
    // opposite of what the text says, so a reader that parsed strings would fail this row.
    QTest::newRow("bool given as string") << reader<TermianlConfig>() << obj(R"({"is_master":"false"})") << "is_master" << QJsonValue(true);
    // Numbers are not treated as truth values, so 1 does not switch the flag on.
    QTest::newRow("bool given as number") << reader<TipsConfig>() << obj(R"({"is_active":1})") << "is_active" << QJsonValue(false);
    QTest::newRow("string given as number") << reader<PointConfig>() << obj(R"({"payment_schema":5})") << "payment_schema" << QJsonValue("standard");
    QTest::newRow("array given as object") << reader<TermianlConfig>() << obj(R"({"departmentsId":{"a":1}})") << "departmentsId" << QJsonValue(QJsonArray());
    // A fractional number is rejected as a whole. Truncating 1884.5 would give 1884, but the
    // default 1883 is expected.
    QTest::newRow("int with fraction") << reader<MqttConfig>() << obj(R"({"port":1884.5})") << "port" << QJsonValue(1883);
    QTest::newRow("port as a string of digits") << reader<MqttConfig>() << obj(R"({"port":"1884"})") << "port" << QJsonValue(1883);
    // 4294967296 is 2 to the power of 32, so cutting it down to 32 bits would give 0. Expecting -1
    // shows that the range is checked before the value is narrowed.
    QTest::newRow("int beyond 32 bits") << reader<PointConfig>() << obj(R"({"id":4294967296})") << "id" << QJsonValue(-1);
    QTest::newRow("enabled as number") << reader<MqttConfig>() << obj(R"({"enabled":1})") << "enabled" << QJsonValue(false);

    // Values of the right type are taken.
    QTest::newRow("group items false kept") << reader<TermianlConfig>() << obj(R"({"is_group_receipt_item":false})") << "is_group_receipt_item" << QJsonValue(false);
    // The default id is -1, yet other negative ids are real values and must not be taken for a
    // missing one.
    QTest::newRow("negative int kept") << reader<PointConfig>() << obj(R"({"id":-42})") << "id" << QJsonValue(-42);
    // The key read and the key written differ: the value comes in as token and goes out as
    // apiToken.
    QTest::newRow("remote token read from token") << reader<RemoteControlConfig>() << obj(R"({"token":"abc"})") << "apiToken" << QJsonValue("abc");
    // A record saved by toJSON() keeps its token when read back.
    QTest::newRow("remote apiToken read without token") << reader<RemoteControlConfig>() << obj(R"({"apiToken":"abc"})") << "apiToken" << QJsonValue("abc");
    // With both keys present, token decides, so a newly delivered value replaces one saved earlier
    // under apiToken.
    QTest::newRow("remote token wins over apiToken") << reader<RemoteControlConfig>() << obj(R"({"token":"new","apiToken":"old"})") << "apiToken" << QJsonValue("new");
    QTest::newRow("remote token absent") << reader<RemoteControlConfig>() << empty << "apiToken" << QJsonValue(RemoteControlConfig::defaultToken());
}

void TestConfigRecords::lenientReading()
{
    QFETCH(Reader, read);
    QFETCH(QJsonObject, stored);
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);
    const QJsonObject image = read(stored);
    // Checked apart from the comparison so that a key missing from the image is reported by name,
    // not as a mismatch with an undefined value.
    QVERIFY2(image.contains(key), qPrintable(key));
    QCOMPARE(image.value(key), expected);
}

// Defaults come from two places: the state of a default-built record and the fallbacks used when
// reading JSON. This test pins where the two agree and where they do not, so changing one of them
// does not silently change the other.
void TestConfigRecords::defaultBuiltRecords()
{
    // A default-built point record differs from one read from an empty object.
    const PointConfig built;
    // The braces matter: with parentheses this line would declare a function instead of a
    // variable.
    const PointConfig read{QJsonObject()};
    // Reading an empty object gives "basic" here and "shift_without_deleted" for the next field.
    // These differences make the two records unequal below.
    QCOMPARE(built.check_markcode_mode, QString());
    QCOMPARE(built.type_numbering_orders, QString());
    QCOMPARE(built.payment_schema, QStringLiteral("standard"));
    QCOMPARE(built.markcode_online_timeout, 1500);
    QVERIFY(!(built == read));

    // The terminal's does not.
    QVERIFY(TermianlConfig() == TermianlConfig(QJsonObject()));

    const CommonConfig common;
    QCOMPARE(common.client_id, -1);
    QCOMPARE(common.domain_id, -1);
    QCOMPARE(common.date_closing_financial_transactions, 0);
    QCOMPARE(common.currency_digits, 0);
    QCOMPARE(common.support_phone, CommonConfig::defaultSupportPhone());

    // Records whose defaults differ when the key is missing.
    QCOMPARE(LogConfig().period_push_ms, 30000);
    QCOMPARE(SyncConfig().http_sync_ms, 30000);
    const MqttConfig mqtt;
    QVERIFY(!mqtt.enabled);
    QCOMPARE(mqtt.host, QString());
    QCOMPARE(mqtt.login, QString());
    QCOMPARE(mqtt.password, QString());
    QCOMPARE(mqtt.offline_check_timeout, 30000);

    // These sizes count the keys in the image, so adding or dropping a written key has to be
    // matched here.
    QCOMPARE(PrintConfig().toJSON().size(), 5);
    QCOMPARE(TipsConfig().toJSON().size(), 4);
    QCOMPARE(MqttConfig(QJsonObject()).toJSON().size(), 6);
}

void TestConfigRecords::copiesCarryEveryField()
{
    TermianlConfig first(obj(R"({"is_group_receipt_item":false,"name":"Bar"})"));
    // Set directly because the reader does not take this field from JSON, as the last check of
    // this block shows. The value 9 differs from the default 2, so a copy that forgot the field
    // would be noticed.
    first.rotation_days = 9;
    const TermianlConfig copy = first;
    // Built first and assigned afterwards, so that copy assignment is exercised as well as the
    // copy constructor used above.
    TermianlConfig copyOfCopy;
    copyOfCopy = copy;
    QVERIFY(!copyOfCopy.is_group_receipt_item);
    QCOMPARE(copyOfCopy.rotation_days, 9);
    QVERIFY(first == copy);
    QVERIFY(first == copyOfCopy);
    // A rotation_days key in the stored JSON is ignored and the default 2 remains.
    QCOMPARE(TermianlConfig(obj(R"({"rotation_days":9})")).rotation_days, 2);

    // Keys a record does not know take no part.
    QVERIFY(PointConfig(obj(R"({"id":1,"extra":1})")) == PointConfig(obj(R"({"id":1,"extra":2})")));

    // Records read back from their own image are equal (where the image is the stored form).
    const MqttConfig mqtt(obj(R"({"enabled":true,"host":"broker","port":1999})"));
    // The login and password are absent from the input, so the first read fills in their
    // fallbacks. The second read must find the same values in the image.
    QVERIFY(MqttConfig(mqtt.toJSON()) == mqtt);
    const TipsConfig tips(obj(R"({"is_active":true,"type":"netmonet","general_code":"G1"})"));
    QVERIFY(TipsConfig(tips.toJSON()) == tips);
}

// Here the stored values are strings that hold something else: a number, a JSON array and an ISO
// date. The reader unpacks them, and input in another form gives 0 or an empty array.
void TestConfigRecords::commonStoredForms()
{
    const CommonConfig common(obj(R"({"currency_digits":"2",
        "available_phone_countries":"[\"RU\"]",
        "date_closing_financial_transactions":"2024-03-01"})"));
    QCOMPARE(common.currency_digits, 2);
    QCOMPARE(common.available_phone_countries, QJsonArray{QStringLiteral("RU")});
    // The date means midnight in local time, so the expected seconds depend on the time zone of
    // the machine and are computed, not written as a constant.
    const qint64 midnight = QDateTime(QDate(2024, 3, 1), QTime(0, 0)).toSecsSinceEpoch();
    QCOMPARE(common.date_closing_financial_transactions, midnight);
    // The image holds seconds and a plain number, not the stored strings. It is not a form this
    // record can read back: a numeric currency_digits reads as 0, as the next record shows.
    QCOMPARE(common.toJSON().value(QStringLiteral("date_closing_financial_transactions")).toInteger(), midnight);
    QCOMPARE(common.toJSON().value(QStringLiteral("currency_digits")), QJsonValue(2));

    // The values look reasonable but have the wrong form: a real number, a real array and a date
    // with the day first. Each gives its empty value.
    const CommonConfig odd(obj(R"({"currency_digits":2,
        "available_phone_countries":["RU"],
        "date_closing_financial_transactions":"01.03.2024"})"));
    QCOMPARE(odd.currency_digits, 0);
    QCOMPARE(odd.available_phone_countries, QJsonArray());
    QCOMPARE(odd.date_closing_financial_transactions, 0);

    // The whole string has to be a number, so "2x" does not yield 2.
    QCOMPARE(CommonConfig(obj(R"({"currency_digits":"2x","available_phone_countries":"{\"a\":1}"})")).currency_digits, 0);
    // The text is valid JSON, but an object where an array is required.
    QCOMPARE(CommonConfig(obj(R"({"available_phone_countries":"{\"a\":1}"})")).available_phone_countries, QJsonArray());
    // 99999999999 lies above the 32-bit maximum of 2147483647, so it gives 0 and not a wrapped
    // number.
    QCOMPARE(CommonConfig(obj(R"({"currency_digits":"99999999999"})")).currency_digits, 0);
}

void TestConfigRecords::terminalDepartmentsOrderMatters()
{
    // The lists hold the same ids, but equality compares them by position. Reordering departments
    // therefore counts as a change to the record.
    QVERIFY(!(TermianlConfig(obj(R"({"departmentsId":[1,2]})")) == TermianlConfig(obj(R"({"departmentsId":[2,1]})"))));
}

// These strings are pinned exactly. Point, terminal and common have no suffix, while the remaining
// names end in -config.
void TestConfigRecords::namesAreRowKeys()
{
    QCOMPARE(PointConfig().name(), QStringLiteral("point"));
    QCOMPARE(TermianlConfig().name(), QStringLiteral("terminal"));
    QCOMPARE(CommonConfig().name(), QStringLiteral("common"));
    QCOMPARE(DeliveryConfig().name(), QStringLiteral("delivery-config"));
    QCOMPARE(WaiterConfig(QJsonObject()).name(), QStringLiteral("waiter-config"));
    QCOMPARE(RuMarkingConfig().name(), QStringLiteral("ru-marking-config"));
    QCOMPARE(LogConfig().name(), QStringLiteral("log-config"));
    QCOMPARE(SyncConfig().name(), QStringLiteral("sync-config"));
    QCOMPARE(MqttConfig().name(), QStringLiteral("mqtt-config"));
    QCOMPARE(LocalSyncConfig().name(), QStringLiteral("local-sync-config"));
    QCOMPARE(PrintConfig().name(), QStringLiteral("print-config"));
    QCOMPARE(TipsConfig().name(), QStringLiteral("tips-config"));
    QCOMPARE(RemoteControlConfig().name(), QStringLiteral("remote-control-config"));
}

void TestConfigRecords::deliveryConfig()
{
    // The input is an array, but the record keeps its entries by source. The second entry has no
    // is_active key and counts as inactive; one active entry is enough to set is_any_active.
    const DeliveryConfig two(QJsonDocument::fromJson(R"([{"source":"a","title":"A","is_active":true},{"source":"b","image":"i"}])").array());
    QCOMPARE(two.instances.size(), 2);
    QVERIFY(two.is_any_active);
    const QJsonObject image = two.toJSON();
    QCOMPARE(image.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(image.value(QStringLiteral("b")).toObject().value(QStringLiteral("image")), QJsonValue("i"));

    // With a repeated source the later entry replaces the earlier one, leaving a single inactive
    // instance. The summary flag still reflects the replaced entry, so it cannot be derived again
    // from instances.
    const DeliveryConfig same(QJsonDocument::fromJson(R"([{"source":"a","is_active":true},{"source":"a","is_active":false}])").array());
    QCOMPARE(same.instances.size(), 1);
    QVERIFY(!same.instances.value(QStringLiteral("a")).is_active);
    QVERIFY(same.is_any_active);

    const DeliveryConfig none{QJsonArray()};
    QVERIFY(none.instances.isEmpty());
    QVERIFY(!none.is_any_active);

    // Elements that are not objects are read as entries with an empty source. Both land under the
    // same empty key, which is why two elements give one instance.
    const DeliveryConfig junk(QJsonArray{1, QStringLiteral("x")});
    QCOMPARE(junk.instances.size(), 1);
    QVERIFY(junk.instances.contains(QString()));
    QVERIFY(!junk.is_any_active);
}

void TestConfigRecords::waiterConfigReading()
{
    // Must come before the first record, because the hosts checked below are already worked out
    // during construction.
    WaiterConfig::setNetworkFunctions(&fakeLocal, &fakeResolve);

    // Without stored JSON the record lists the machine's own addresses but chooses no host.
    const WaiterConfig built;
    QCOMPARE(built.ip_hosts, QList<QString>{QStringLiteral("10.1.2.5")});
    QVERIFY(built.host_ip.isEmpty());
    QCOMPARE(built.port, 3000);
    QCOMPARE(built.user_id, 0);

    // Loopback is accepted although fakeResolve() would reject it, so it does not depend on the
    // network lookup. A stored host_ip also leaves ip_hosts empty in memory.
    const WaiterConfig loopback(obj(R"({"host_ip":"127.0.0.1","ip_hosts":["10.1.2.9"]})"));
    QCOMPARE(loopback.host_ip, QStringLiteral("127.0.0.1"));
    QVERIFY(loopback.ip_hosts.isEmpty());

    const WaiterConfig outside(obj(R"({"host_ip":"172.16.0.1","ip_hosts":["10.1.2.9"]})"));
    QVERIFY(outside.host_ip.isEmpty());
    QVERIFY(outside.ip_hosts.isEmpty());

    const WaiterConfig fromList(obj(R"({"ip_hosts":["172.16.0.1","10.1.2.9",7],"port":"4000"})"));
    QCOMPARE(fromList.host_ip, QStringLiteral("10.1.2.9"));
    QCOMPARE(fromList.ip_hosts, (QList<QString>{QStringLiteral("172.16.0.1"), QStringLiteral("10.1.2.9"), QString()}));
    QCOMPARE(fromList.port, 3000);

    WaiterConfig empty(QJsonObject{});
    empty.host_ip = QStringLiteral("10.1.2.1");
    QVERIFY(!empty.resolveHostIp());
    QVERIFY(empty.host_ip.isEmpty());
}

void TestConfigRecords::waiterWriteBackKeepsStoredHost()
{
    // Read while the host is not reachable, change the user, write back: the host stays.
    WaiterConfig::setNetworkFunctions(&fakeLocal, &nothingReachable);
    WaiterConfig offline(obj(R"({"host_ip":"10.1.2.9","ip_hosts":["10.1.2.9","10.1.2.10"],"port":3001,"user_id":1})"));
    QVERIFY(offline.host_ip.isEmpty());
    offline.user_id = 5;
    // The host was cleared in memory when the lookup failed. Writing that empty value would lose
    // the configured address, so toStoredJSON() has to combine the stored hosts with the changed
    // user.
    const QJsonObject written = offline.toStoredJSON();
    QCOMPARE(written.value(QStringLiteral("host_ip")), QJsonValue("10.1.2.9"));
    QCOMPARE(written.value(QStringLiteral("ip_hosts")).toArray().size(), 2);
    QCOMPARE(written.value(QStringLiteral("user_id")), QJsonValue(5));
    QCOMPARE(written.value(QStringLiteral("port")), QJsonValue(3001));

    // Back online the written row resolves to the host again.
    WaiterConfig::setNetworkFunctions(&fakeLocal, &fakeResolve);
    const WaiterConfig reread(written);
    QCOMPARE(reread.host_ip, QStringLiteral("10.1.2.9"));
    QCOMPARE(reread.user_id, 5);
    // The listed addresses must also survive a read that did find its host, not just the offline
    // one.
    QCOMPARE(reread.toStoredJSON().value(QStringLiteral("ip_hosts")).toArray().size(), 2);

    // A record that was never stored writes its image.
    const WaiterConfig fresh;
    QCOMPARE(fresh.toStoredJSON(), fresh.toJSON());
}

// Runs without fakes, against the addresses of the machine executing the test, so the expected
// values are gathered first.
void TestConfigRecords::waiterResolvesOnRealInterfaces()
{
    QString local;
    QString outside;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp) || iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && !e.ip().isLinkLocal() && e.prefixLength() >= 8 && local.isEmpty()) {
                local = e.ip().toString();
                // Flip the top bit of the first octet: outside any /8 or narrower subnet of this one.
                outside = QHostAddress(e.ip().toIPv4Address() ^ 0x80000000u).toString();
            }
        }
    }
    // Without such an address there is nothing to compare with, so the test is skipped and does
    // not fail.
    if (local.isEmpty())
        QSKIP("no running non-loopback IPv4 interface");

    const WaiterConfig built;
    QVERIFY(built.ip_hosts.contains(local));
    // The outside address comes first, so simply taking the head of the list would give the wrong
    // host.
    const WaiterConfig stored(QJsonObject{{QStringLiteral("ip_hosts"), QJsonArray{outside, local}}});
    QCOMPARE(stored.host_ip, local);
    const WaiterConfig unreachable(QJsonObject{{QStringLiteral("host_ip"), QStringLiteral("not an address")}});
    QVERIFY(unreachable.host_ip.isEmpty());
}

void TestConfigRecords::ruMarkingConfig()
{
    const RuMarkingConfig empty{QJsonObject()};
    QVERIFY(empty.instances.isEmpty());
    QVERIFY(!empty.is_rr_active && !empty.is_lmchz_active && !empty.is_tspiot_active);

    // A value that is not an object still creates an instance under its key, filled with the
    // defaults checked below and with its services inactive.
    const RuMarkingConfig junk(obj(R"({"main":"text"})"));
    QCOMPARE(junk.instances.size(), 1);
    const RuMarkingConfig::InstanceConfig d = junk.instances.value(QStringLiteral("main"));
    QCOMPARE(d.tspiot.url, QStringLiteral("127.0.0.1"));
    QCOMPARE(d.tspiot.port, 51401);
    QCOMPARE(d.tspiot.api_version, 3);
    QCOMPARE(d.lmchz.port, 5995);
    QCOMPARE(d.timeout, 1500);
    QVERIFY(!junk.is_rr_active && !junk.is_lmchz_active && !junk.is_tspiot_active);

    // The record-wide flags combine the instances: b alone turns on is_lmchz_active, while the
    // explicit false in a and the sections missing from b leave the other two off.
    const RuMarkingConfig two(obj(R"({"a":{"rr":{"is_active":false}},
        "b":{"lmchz":{"is_active":true,"url":"10.0.0.3","login":"l","password":"p"}}})"));
    QVERIFY(two.is_lmchz_active);
    QVERIFY(!two.is_rr_active);
    QVERIFY(!two.is_tspiot_active);
    QVERIFY(!two.instances.value(QStringLiteral("b")).tspiot.is_active);
    // The image uses other names than the stored row: the lmchz section is written as offline, and
    // its url as ip.
    const QJsonObject offline = two.toJSON().value(QStringLiteral("b")).toObject().value(QStringLiteral("offline")).toObject();
    QCOMPARE(offline.value(QStringLiteral("ip")), QJsonValue("10.0.0.3"));
    QCOMPARE(offline.value(QStringLiteral("password")), QJsonValue("p"));

    const char *stored = R"({"x":{"rr":{"is_test":true,"x-api-key":"k"}}})";
    // The text is parsed separately for each side, so equality has to come from the contents. The
    // next check changes one nested flag, is_test, and must find the records different.
    QVERIFY(RuMarkingConfig(obj(stored)) == RuMarkingConfig(obj(stored)));
    QVERIFY(!(RuMarkingConfig(obj(stored)) == RuMarkingConfig(obj(R"({"x":{"rr":{"is_test":false,"x-api-key":"k"}}})"))));
}

// Provides a main() with a core application and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigRecords)
#include "tst_configrecords.moc"
