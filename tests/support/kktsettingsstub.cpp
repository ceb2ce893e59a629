/*
 * Provides maker pages and register settings that run without real devices or a database. A page
 * writes its rows into the menu handed over by setVariant() and later finds them again by real
 * name, so setVariant() must come before add(). registerFakeMakerPages() changes the shared device
 * registry, through which the code under test obtains these pages and ScriptedKkt devices.
 * StubKktSettings fills the legal entity and user rows of its tree from plain lists a test can
 * replace.
 */
#include "kktsettingsstub.h"

#include "scriptedkkt.h"

#include "kkt/deviceregistry.h"

#include <QBluetoothAddress>

#include <stdexcept>

// --- FakeMakerSettings ---

FakeMakerSettings::FakeMakerSettings(QString prefix)
    : m_prefix(std::move(prefix))
{
}

// Returns null before a menu is set and when no row has this name, so callers check the result.
// The pointer leads into the menu's own list.
KktPrintingShared::AMenuItem *FakeMakerSettings::item(const QString &realName) const
{
    if (!m_menu)
        return nullptr;
    for (KktPrintingShared::AMenuItem &entry : m_menu->items) {
        if (entry.realName() == realName)
            return &entry;
    }
    return nullptr;
}

void FakeMakerSettings::add()
{
    // Thrown before the first row is added, so a failed page leaves the menu as it was.
    if (m_prefix == QLatin1String("broken"))
        throw std::runtime_error("page not built");
    m_menu->addMenuItem(QStringLiteral("Адрес"), QString(), m_prefix + QStringLiteral("_address"));
    m_menu->addMenuItem(QStringLiteral("Порт"), QString(), QStringLiteral("com_port"));
    KktPrintingShared::AMenuItem *mac = m_menu->addMenuItem(QStringLiteral("Устройство"), QString(),
                                                            QStringLiteral("MACAddress"));
    mac->setOnlyVariants(true);
}

bool FakeMakerSettings::validate()
{
    ++validations;
    // For the prefix "atol" this looks up "atol_address". If the row does not exist, the page
    // counts as valid.
    KktPrintingShared::AMenuItem *address = item(m_prefix + QStringLiteral("_address"));
    if (address && address->value().toString().isEmpty()) {
        address->setErrorText(QStringLiteral("Укажите адрес"));
        return false;
    }
    return true;
}

void FakeMakerSettings::reset()
{
    if (KktPrintingShared::AMenuItem *address = item(m_prefix + QStringLiteral("_address")))
        address->setValue(QString());
}

void FakeMakerSettings::setStartSearchBluetooth()
{
    if (KktPrintingShared::AMenuItem *mac = item(QStringLiteral("MACAddress"))) {
        // Results of an earlier search go first, so that the list holds only what the new one
        // finds.
        mac->clearVariants();
        mac->setLoading(true);
    }
}

void FakeMakerSettings::setStopSearchBluetooth()
{
    if (KktPrintingShared::AMenuItem *mac = item(QStringLiteral("MACAddress")))
        mac->setLoading(false);
}

void FakeMakerSettings::setErrorSearchBluetooth()
{
    if (KktPrintingShared::AMenuItem *mac = item(QStringLiteral("MACAddress"))) {
        mac->setErrorText(QStringLiteral("Не удалось просканировать устройства"));
        mac->setLoading(false);
    }
}

void FakeMakerSettings::addBluetoothDevices(const QBluetoothDeviceInfo &info)
{
    KktPrintingShared::AMenuItem *mac = item(QStringLiteral("MACAddress"));
    // Devices that report no name are skipped, because the name is the text of the variant.
    if (mac && !info.name().isEmpty())
        mac->addMenuVariant(info.name(), info.address().toString());
}

void registerFakeMakerPages()
{
    // Returns a factory holding its own copy of the prefix; each call of it makes a new page.
    auto page = [](const QString &prefix) {
        return [prefix]() -> Kkt::IMakerSettings * { return new FakeMakerSettings(prefix); };
    };
    Kkt::DeviceRegistry *registry = Kkt::DeviceRegistry::instance();
    auto entry = [](std::function<Kkt::IMakerSettings *()> settings) {
        Kkt::DriverEntry e;
        e.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new ScriptedKkt(settings); };
        e.settingsPage = std::move(settings);
        return e;
    };
    registry->registerDriver(QStringLiteral("atol"), entry(page(QStringLiteral("atol"))));
    registry->registerDriver(QStringLiteral("kassatka"), entry(page(QStringLiteral("kassatka"))));
    registry->registerDriver(QStringLiteral("rr_electro"), entry(page(QStringLiteral("broken"))));
    // Removes the driver if another registration put it there, so "mitsu" has no page.
    registry->unregisterDriver(QStringLiteral("mitsu"));
}

// --- StubKktSettings ---

void StubKktSettings::loadLegalEntities()
{
    KktPrintingShared::AMenuItem *legal = tree().byName(QStringLiteral("legal_entity_id"));
    // Cleared first, so that loading again does not double the entries.
    legal->clearVariants();
    for (const auto &[name, id] : legalEntities)
        legal->addMenuVariant(name, id);
    // The row is set by the shown name, not by the id; with an empty list the value stays
    // untouched.
    if (!legalEntities.isEmpty())
        legal->setValue(legalEntities.first().first);
}

void StubKktSettings::loadUsers()
{
    KktPrintingShared::AMenuItem *user = tree().byName(QStringLiteral("fiscal_user_id"));
    user->clearVariants();
    // Id 0 stands for the current user and comes before the listed users.
    user->addMenuVariant(QStringLiteral("Текущий пользователь"), 0);
    for (const auto &[name, id] : users)
        user->addMenuVariant(name, id);
    user->setValue(QStringLiteral("Текущий пользователь"));
}

#include "moc_kktsettingsstub.cpp"
