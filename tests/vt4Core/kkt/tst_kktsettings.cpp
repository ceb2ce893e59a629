/*
 * Exercises the settings page of a cash register as a list model: its defaults, validation against
 * other registers, JSON output, loading of a stored register, and the search for serial ports and
 * Bluetooth devices. init() gives each test a new page with a fake Bluetooth agent and a model
 * tester attached, and cleanup() tears them down in dependency order. Most tests call load()
 * first, since it creates the rows and resets the values, then set items by key and look at
 * toJson(), error texts or model signals. The final test uses the real Bluetooth agent instead of
 * the page.
 */
#include "kkt/basesettings.h"
#include "kktsettingsstub.h"
#include "scriptedkkt.h"
#include "kktPrintingShared/nativeserialport.h"

#include <QAbstractItemModelTester>
#include <QBluetoothAddress>
#include <QSignalSpy>
#include <QtTest>

namespace {

// These numbers repeat the roles of the page model and must change together with them.
constexpr int ValueRole = Qt::UserRole + 2;
constexpr int ErrorTextRole = Qt::UserRole + 10;

// Plain values for the test table; validate() turns each one into a ScriptedKkt, because devices
// are created anew for every table row.
struct Register {
    QString name;
    int legalEntity;
    QString uuid;
};

// Expected key lists must be in sorted order, with capitals before small letters, so MACAddress
// comes first.
QStringList keys(const QJsonObject &json)
{
    QStringList result = json.keys();
    result.sort();
    return result;
}

} // namespace

// Lets a list of registers be stored in a QVariant, which the test table column relies on.
Q_DECLARE_METATYPE(QList<Register>)

class TestRegisterSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // initTestCase() runs once for the whole class, while init() and cleanup() run around each
    // test and each table row.
    void initTestCase();
    void init();
    void cleanup();
    void freshPage();
    void validate_data();
    void validate();
    void messagesStayUntilEditedOrLoaded();
    void toJsonFollowsTheChosenMaker();
    void loadAfterAnotherRegister();
    void loadSerialPorts();
    void bluetoothSearch();
    void realAgentFailsWithoutAdapter();

private:
    // Handed to the page in init() and not deleted by this class; tests use it to emit search
    // results and count calls.
    FakeBluetoothAgent *m_agent = nullptr;
    std::unique_ptr<StubKktSettings> m_page;
    // Declared after the page it watches, so it is also destroyed before it.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // Owns the devices passed to validate(); cleanup() deletes them.
    QList<Kkt::IDevice *> m_registers;
};

// The driver and the maker pages are registered before init() builds the first page, which looks
// its makers up.
void TestRegisterSettings::initTestCase()
{
    registerScriptedDriver();
    registerFakeMakerPages();
}

void TestRegisterSettings::init()
{
    m_agent = new FakeBluetoothAgent;
    m_page = std::make_unique<StubKktSettings>(m_agent);
    // The tester follows the model's signals during every test and reports inconsistent rows or
    // indexes as ordinary test failures.
    m_tester = std::make_unique<QAbstractItemModelTester>(m_page.get(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
}

// The tester goes before the page it observes. std::exchange empties the list before the devices
// are deleted, so the next test does not start with dangling pointers.
void TestRegisterSettings::cleanup()
{
    m_tester.reset();
    m_page.reset();
    qDeleteAll(std::exchange(m_registers, {}));
}

void TestRegisterSettings::freshPage()
{
    // Checks the page before any load(): the items and their variants already exist, but no rows
    // do.
    QCOMPARE(m_page->rowCount(), 0); // rows come with the first load
    QCOMPARE(m_page->minUsefulLevel(), SettingsMenu::Main);

    // Makers in their fixed order; each keeps its variant, with or without a page.
    KktPrintingShared::AMenuItem *type = m_page->item("type");
    QCOMPARE(type->menuNames(), (QStringList{"Атол", "Кассатка", "RR Electro", "Mitsu"}));
    QCOMPARE(type->subMenu("Атол").items.size(), 3);
    QCOMPARE(type->subMenu("Кассатка").items.size(), 3);
    QVERIFY(type->subMenu("RR Electro").items.isEmpty()); // its page failed to build
    QVERIFY(type->subMenu("Mitsu").items.isEmpty());      // not registered
    QCOMPARE(type->subMenu("Mitsu").realValue(), QVariant(QStringLiteral("mitsu")));
    // makerSettings() takes the stored key, not the shown name, and returns null for a maker whose
    // page could not be built.
    QVERIFY(m_page->makerSettings("atol"));
    QVERIFY(!m_page->makerSettings("rr_electro"));

    const QJsonObject json = m_page->toJson();
    QCOMPARE(json.value("name").toString(), QStringLiteral("ККТ"));
    QCOMPARE(json.value("type").toString(), QStringLiteral("atol"));
    QCOMPARE(json.value("is_have_cashdraw"), QJsonValue(false));
    QCOMPARE(json.value("uuid").toString(), QString());
    QCOMPARE(json.value("legal_entity_id").toString(), QString());
    QCOMPARE(json.value("fiscal_user_id").toString(), QString());
    // Only the chosen maker adds its own keys: atol_address is present and kassatka_address is
    // not.
    QCOMPARE(keys(json), (QStringList{"MACAddress", "atol_address", "com_port", "fiscal_user_id", "is_have_cashdraw",
                                      "legal_entity_id", "name", "type", "uuid"}));
}

// Each row describes the existing registers, what is entered on the page, and the message expected
// on each field.
void TestRegisterSettings::validate_data()
{
    QTest::addColumn<QList<Register>>("registers");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("legalEntity"); // the variant chosen; "" leaves none
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("nameMessage");
    QTest::addColumn<QString>("legalMessage");
    QTest::addColumn<QString>("makerMessage"); // on the chosen maker's address

    // Legal entity 1 is shown as ООО Ромашка and 2 as ИП Иванов, so choosing ООО Ромашка for a new
    // register collides with this one.
    const QList<Register> bar{{"Бар", 1, "bar-uuid"}};
    QTest::newRow("new register") << bar << "" << "Зал" << "ИП Иванов" << "Атол" << true << "" << "" << "";
    // One call reports all three problems; the check does not stop at the first.
    QTest::newRow("empty name, no legal entity")
        << bar << "" << "" << "" << "Атол" << false << "Имя не может быть пустым" << "Необходимо указать юр.лицо"
        << "Укажите адрес";
    QTest::newRow("new register with a taken name")
        << bar << "" << "Бар" << "ИП Иванов" << "Атол" << false << "Имя уже занято" << "" << "";
    // The uuid on the page equals that of the existing register, so neither its name nor its legal
    // entity counts as taken by another.
    QTest::newRow("edited register keeps its name") << bar << "bar-uuid" << "Бар" << "ООО Ромашка" << "Атол" << true
                                                    << "" << "" << "";
    // Names are compared with case: бар does not collide with Бар.
    QTest::newRow("case counts") << bar << "" << "бар" << "ИП Иванов" << "Атол" << true << "" << "" << "";
    QTest::newRow("taken legal entity")
        << bar << "" << "Зал" << "ООО Ромашка" << "Атол" << false << "" << "Юр.лицо уже занято" << "";
    QTest::newRow("kassatka checks its own page")
        << bar << "" << "Зал" << "ИП Иванов" << "Кассатка" << false << "" << "" << "Укажите адрес";
    QTest::newRow("a maker without a page adds no check")
        << bar << "" << "Зал" << "ИП Иванов" << "Mitsu" << true << "" << "" << "";
}

void TestRegisterSettings::validate()
{
    QFETCH(QList<Register>, registers);
    QFETCH(QString, uuid);
    QFETCH(QString, name);
    QFETCH(QString, legalEntity);
    QFETCH(QString, type);
    QFETCH(bool, result);
    QFETCH(QString, nameMessage);
    QFETCH(QString, legalMessage);
    QFETCH(QString, makerMessage);

    for (const Register &r : registers) {
        auto *device = new ScriptedKkt;
        device->name = r.name;
        device->legal_entity_id = r.legalEntity;
        device->uuid = r.uuid;
        m_registers << device;
    }
    // load() must come before the values are set, because it puts the defaults back.
    m_page->load();
    m_page->item("uuid")->setValue(uuid);
    m_page->item("name")->setValue(name);
    // load() preselects a legal entity, so a case without one has to clear the choice explicitly.
    if (legalEntity.isEmpty())
        m_page->item("legal_entity_id")->setValue(QString());
    else
        m_page->item("legal_entity_id")->setValue(legalEntity);
    m_page->item("type")->setValue(type);
    // Addresses are filled in only where the maker check should pass. For Mitsu they stay empty on
    // purpose: if another maker's page were checked by mistake, the result would turn false.
    if (makerMessage.isEmpty() && type != QLatin1String("Mitsu")) {
        m_page->item("atol_address")->setValue(QStringLiteral("10.0.0.5"));
        m_page->item("kassatka_address")->setValue(QStringLiteral("10.0.0.6"));
    }
    m_page->updateCurrMenu();

    // Attached after the setup, so the single reset counted below comes from validate() alone.
    QSignalSpy resets(m_page.get(), &QAbstractItemModel::modelReset);
    QCOMPARE(m_page->validate(m_registers), result);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(m_page->item("name")->errorText(), nameMessage);
    QCOMPARE(m_page->item("legal_entity_id")->errorText(), legalMessage);
    // Mitsu has no address item, so its rows look at atol_address, which must carry no message.
    const QString maker = type == QStringLiteral("Кассатка") ? QStringLiteral("kassatka_address")
                                                              : QStringLiteral("atol_address");
    QCOMPARE(m_page->item(maker)->errorText(), makerMessage);
    // Only the chosen maker's page checked anything.
    if (type != QStringLiteral("Атол"))
        QVERIFY(m_page->item("atol_address")->errorText().isEmpty());
}

// Follows error texts over time: a failed check sets them, a later successful check keeps them, an
// edit clears one field and load() clears the rest.
void TestRegisterSettings::messagesStayUntilEditedOrLoaded()
{
    auto *bar = new ScriptedKkt;
    bar->name = QStringLiteral("Бар");
    bar->legal_entity_id = 1;
    bar->uuid = QStringLiteral("bar-uuid");
    m_registers << bar;

    // load() selects legal entity 1, which Бар already holds, so the check below fails on the
    // entity as well as on the name.
    m_page->load();
    m_page->item("name")->setValue(QStringLiteral("Бар"));
    m_page->item("atol_address")->setValue(QStringLiteral("10.0.0.5"));
    m_page->updateCurrMenu();
    QVERIFY(!m_page->validate(m_registers));

    // A later successful check leaves the messages; an edit clears its own.
    const QList<Kkt::IDevice *> none;
    // With no other registers nothing is taken and the check passes, yet the old texts remain.
    QVERIFY(m_page->validate(none));
    QCOMPARE(m_page->item("legal_entity_id")->errorText(), QStringLiteral("Юр.лицо уже занято"));
    // The row is found by its title, since its position depends on which items are shown.
    int nameRow = -1;
    for (int row = 0; row < m_page->rowCount(); ++row) {
        if (m_page->index(row).data(Qt::UserRole + 1).toString() == QStringLiteral("Название"))
            nameRow = row;
    }
    QVERIFY(nameRow >= 0);
    QCOMPARE(m_page->index(nameRow).data(ErrorTextRole).toString(), QStringLiteral("Имя уже занято"));
    // The edit goes through setData(), as a view would do it, and clears the message of this field
    // only.
    QVERIFY(m_page->setData(m_page->index(nameRow), QStringLiteral("Зал"), ValueRole));
    QVERIFY(m_page->index(nameRow).data(ErrorTextRole).toString().isEmpty());
    QCOMPARE(m_page->item("legal_entity_id")->errorText(), QStringLiteral("Юр.лицо уже занято"));

    m_page->load();
    QVERIFY(m_page->item("legal_entity_id")->errorText().isEmpty());
}

// Changing the maker replaces the address key: kassatka_address appears, atol_address goes, and
// the common keys stay.
void TestRegisterSettings::toJsonFollowsTheChosenMaker()
{
    m_page->load();
    m_page->item("type")->setValue(QStringLiteral("Кассатка"));
    m_page->item("kassatka_address")->setValue(QStringLiteral("https://10.0.0.6"));
    const QJsonObject json = m_page->toJson();
    QCOMPARE(json.value("type").toString(), QStringLiteral("kassatka"));
    QCOMPARE(json.value("kassatka_address").toString(), QStringLiteral("https://10.0.0.6"));
    // The first legal entity was chosen by load(), while no fiscal user is chosen, which reads as
    // 0.
    QCOMPARE(json.value("legal_entity_id").toInt(), 1);
    QCOMPARE(json.value("fiscal_user_id").toInt(), 0);
    QCOMPARE(keys(json), (QStringList{"MACAddress", "com_port", "fiscal_user_id", "is_have_cashdraw", "kassatka_address",
                                      "legal_entity_id", "name", "type", "uuid"}));
}

// Loads a stored register and then a new one into the same page, to prove that nothing of the
// first leaks into the second.
void TestRegisterSettings::loadAfterAnotherRegister()
{
    ScriptedKkt stored;
    stored.uuid = QStringLiteral("stored-uuid");
    stored.name = QStringLiteral("Бар");
    stored.type = QStringLiteral("kassatka");
    stored.legal_entity_id = 2;
    stored.fiscal_user_id = 7;
    // The maker's address and the cash drawer flag come from data, not from fields of the device.
    stored.data = QJsonObject{{"kassatka_address", "10.0.0.9"}, {"is_have_cashdraw", true}};

    m_page->load(&stored);
    QCOMPARE(m_page->item("name")->value().toString(), QStringLiteral("Бар"));
    QCOMPARE(m_page->item("type")->value().toString(), QStringLiteral("Кассатка"));
    // Stored ids are shown as names: legal entity 2 becomes ИП Иванов and fiscal user 7 becomes
    // Иван Петров.
    QCOMPARE(m_page->item("legal_entity_id")->value().toString(), QStringLiteral("ИП Иванов"));
    QCOMPARE(m_page->item("fiscal_user_id")->value().toString(), QStringLiteral("Иван Петров"));
    QCOMPARE(m_page->item("kassatka_address")->value().toString(), QStringLiteral("10.0.0.9"));
    QCOMPARE(m_page->item("is_have_cashdraw")->value().toBool(), true);
    QCOMPARE(m_page->toJson().value("uuid").toString(), QStringLiteral("stored-uuid"));
    QVERIFY(m_page->rowCount() > 0);

    // load() without a device must bring back every default, including the empty uuid; a leftover
    // uuid would make a new register pass for the stored one.
    m_page->load();
    const QJsonObject fresh = m_page->toJson();
    QCOMPARE(fresh.value("uuid").toString(), QString());
    QCOMPARE(fresh.value("name").toString(), QStringLiteral("ККТ"));
    QCOMPARE(fresh.value("type").toString(), QStringLiteral("atol"));
    QCOMPARE(fresh.value("legal_entity_id").toInt(), 1);
    QCOMPARE(fresh.value("fiscal_user_id").toInt(), 0);
    QCOMPARE(fresh.value("is_have_cashdraw"), QJsonValue(false));
    QCOMPARE(m_page->item("kassatka_address")->value().toString(), QString()); // the maker page reset
}

void TestRegisterSettings::loadSerialPorts()
{
    m_page->load();
    // The list depends on the machine and may be empty, so the page is compared with the same
    // source instead of fixed names.
    const QStringList ports = KktPrintingShared::NativeSerialPort::instance()->availablePorts();
    KktPrintingShared::AMenuItem *port = m_page->item("com_port");
    QCOMPARE(port->menuNames(), ports);
    QCOMPARE(port->value().toString(), ports.isEmpty() ? QString() : ports.first());
    // The cast holds because registerFakeMakerPages() supplied the atol page; the ports must reach
    // that page too.
    auto *page = static_cast<FakeMakerSettings *>(m_page->makerSettings("atol"));
    QCOMPARE(page->availablePorts, ports);
}

// Plays the agent's part by emitting its signals directly, covering a search that finishes, one
// that fails, and the stop.
void TestRegisterSettings::bluetoothSearch()
{
    m_page->load();
    QCOMPARE(m_agent->starts, 1);
    KktPrintingShared::AMenuItem *list = m_page->item("MACAddress");
    QVERIFY(list->loading());

    QSignalSpy changed(m_page.get(), &QAbstractItemModel::dataChanged);
    QBluetoothDeviceInfo printer(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")), QStringLiteral("ATOL 30F"), 0);
    QBluetoothDeviceInfo nameless(QBluetoothAddress(QStringLiteral("00:11:22:33:44:66")), QString(), 0);
    // The nameless device is left out of the menu, but its report still updates the row, hence two
    // dataChanged signals for one entry.
    Q_EMIT m_agent->deviceDiscovered(printer);
    Q_EMIT m_agent->deviceDiscovered(nameless);
    QCOMPARE(list->menuNames(), QStringList{"ATOL 30F"});
    // The menu shows the device name, while the value behind it is the address.
    QCOMPARE(list->subMenu("ATOL 30F").realValue().toString(), QStringLiteral("00:11:22:33:44:55"));
    QCOMPARE(changed.count(), 2); // the one only-variant row, once per report

    Q_EMIT m_agent->finished();
    QVERIFY(!list->loading());

    // A second load() starts a new search, which here ends in an error: the message is set and the
    // loading state must end as well.
    m_page->load();
    QVERIFY(list->loading());
    Q_EMIT m_agent->errorOccurred(QBluetoothDeviceDiscoveryAgent::PoweredOffError);
    QCOMPARE(list->errorText(), QStringLiteral("Не удалось просканировать устройства"));
    QVERIFY(!list->loading());

    m_page->stopUpdater();
    // A count of one shows that neither the second load() nor the end of a search calls stop() by
    // itself.
    QCOMPARE(m_agent->stops, 1);
}

void TestRegisterSettings::realAgentFailsWithoutAdapter()
{
    QtBluetoothDiscoveryAgent agent;
    QSignalSpy failed(&agent, &BluetoothDiscoveryAgent::errorOccurred);
    QSignalSpy finished(&agent, &BluetoothDiscoveryAgent::finished);
    agent.start(agent.supportedDiscoveryMethods());
    // Either signal ends the wait, for at most 10 seconds. A search that finishes without an error
    // means an adapter is present, so the test is skipped instead of failed.
    QVERIFY(QTest::qWaitFor([&] { return !failed.isEmpty() || !finished.isEmpty(); }, 10000));
    if (failed.isEmpty())
        QSKIP("this machine has a Bluetooth adapter");
    agent.stop();
}

// The page is tested purely as a model, so a QCoreApplication is enough and no window system is
// needed.
QTEST_GUILESS_MAIN(TestRegisterSettings)
#include "tst_kktsettings.moc"
