/*
 * Builds the tree of settings for one register and drives it through an edit. The constructor puts
 * the shared items at the root and one variant per maker under "type", and each maker's page then
 * fills the sub-menu of its variant. prepareEdit() or prepareNew() brings the tree to its starting
 * state, validate() puts error texts on the items, and toJson() turns the tree into the
 * description to store. Bluetooth discovery runs alongside, and its signals go to the "atol" page
 * alone. The pages work on sub-menus inside the tree, so they have to be bound again whenever the
 * tree is replaced.
 */
#include "basesettings.h"

#include "kkt/devicekeys.h"
#include "kkt/deviceregistry.h"

#include "kktPrintingShared/nativeserialport.h"

#include <QDebug>
#include <QJsonValue>

namespace Kkt {

namespace {

const QString kCashdraw = QStringLiteral("is_have_cashdraw");

} // namespace

BaseSettings::BaseSettings(QObject *parent, BluetoothDiscoveryAgent *agent, DeviceRegistry *registry)
    : VTRecursiveSettingsModel(AMenu(), parent)
    , m_agent(agent ? agent : new QtBluetoothDiscoveryAgent)
{
    if (!registry)
        registry = DeviceRegistry::instance();
    // m_agent is a unique_ptr, so the agent must have no QObject parent, which would delete it a
    // second time.
    m_agent->setParent(nullptr);

    // The makers in the order the page offers them.
    const QList<std::pair<QString, QString>> makers{
        {DeviceRegistry::ATOL, tr("Атол")},
        {DeviceRegistry::KASSATKA, tr("Кассатка")},
        {DeviceRegistry::RR_ELECTRO, QStringLiteral("RR Electro")},
        {DeviceRegistry::MITSU, QStringLiteral("Mitsu")},
    };
    for (const auto &[type, variant] : makers) {
        Maker maker{type, variant, nullptr};
        // byType() leaves the mock entry out. A maker without a driver or a page still goes into
        // m_makers with a null page, so its type stays on offer and the code that uses pages has
        // to check for null.
        const std::shared_ptr<const DriverEntry> entry = registry->byType(type);
        if (entry && entry->settingsPage) {
            try {
                maker.page.reset(entry->settingsPage());
            } catch (...) {
                qWarning().noquote() << QStringLiteral("[KKT] op=settings status=error type=%1 msg=page not built").arg(type);
            }
        }
        m_makers.push_back(std::move(maker));
    }

    m_defaults.insert(DeviceKey::uuid, QString());
    m_defaults.insert(DeviceKey::name, tr("ККТ"));
    // This is the variant's text, as the item shows it. The type text "atol" is what realValue()
    // gives, and validate() looks the page up by that.
    m_defaults.insert(DeviceKey::type, tr("Атол"));

    setMinUsefulLevelSilently(SettingsMenu::Main);
    AMenu &root = tree();
    root.addMenuItem(QStringLiteral("uuid"), QString(), DeviceKey::uuid, QString(), SettingsMenu::Hidden, true);
    root.addMenuItem(tr("Название"), tr("ККТ"), DeviceKey::name, tr("ККТ"), SettingsMenu::Main, true);
    root.addMenuItem(tr("Юридическое лицо"), QString(), DeviceKey::legalEntity, QString(), SettingsMenu::Main, true);
    root.addMenuItem(tr("Пользователь"), QString(), DeviceKey::fiscalUser, QString(), SettingsMenu::Main, true);
    AMenuItem *type = root.addMenuItem(tr("Тип"), tr("Атол"), DeviceKey::type, QStringLiteral("atol"), SettingsMenu::Main, true);
    for (const Maker &maker : m_makers)
        type->addMenuVariant(maker.variant, maker.type);
    root.addMenuItem(tr("Денежный ящик"), false, kCashdraw, false, SettingsMenu::Main, false);
    // The tree's structure above the sub-menus is complete: their addresses hold from here.
    bindMakers(true);

    connect(m_agent.get(), &BluetoothDiscoveryAgent::deviceDiscovered, this, &BaseSettings::deviceDiscovered);
    connect(m_agent.get(), &BluetoothDiscoveryAgent::finished, this, &BaseSettings::deviceFinished);
    connect(m_agent.get(), &BluetoothDiscoveryAgent::errorOccurred, this, &BaseSettings::bluetoothScannerError);
}

BaseSettings::~BaseSettings() = default;

// Points each page at the sub-menu of its variant in the current tree. With fill the page also
// adds its items. A page that throws is dropped, so makerSettings() returns null for that maker
// afterwards.
void BaseSettings::bindMakers(bool fill)
{
    AMenuItem *type = tree().byName(DeviceKey::type);
    for (Maker &maker : m_makers) {
        if (!maker.page || !type || !type->variants().contains(maker.variant))
            continue;
        AMenu *subMenu = &type->variants()[maker.variant];
        try {
            maker.page->setVariant(subMenu);
            if (fill)
                maker.page->add();
        } catch (...) {
            // The variant stays, with an empty sub-menu.
            qWarning().noquote()
                << QStringLiteral("[KKT] op=settings status=error type=%1 msg=page not built").arg(maker.type);
            subMenu->items.clear();
            maker.page.reset();
        }
    }
}

// A new tree brings new sub-menus, so the pages are given the new addresses. Their add() is not
// called again.
void BaseSettings::treeReplaced()
{
    bindMakers(false);
}

// The page stays owned by m_makers. The result is also null for a known maker whose driver offers
// no page or whose page threw while it was built, so callers check it.
IMakerSettings *BaseSettings::makerSettings(const QString &type) const
{
    for (const Maker &maker : m_makers) {
        if (maker.type == type)
            return maker.page.get();
    }
    return nullptr;
}

// The register's own uuid is left out, so saving an edit under an unchanged name is no clash. With
// one register "a" named "X" in the list, the name "X" is free for uuid "a" and taken for a new
// register. The comparison is case-sensitive.
bool BaseSettings::isExistName(const QList<IDevice *> &list, const QString &name, const QString &uuid) const
{
    for (const IDevice *device : list) {
        if (device && device->name == name && device->uuid != uuid)
            return true;
    }
    return false;
}

// Keeps each legal entity to one register, with the edited register itself left out by its uuid.
// validate() turns down id 0 before it calls this.
bool BaseSettings::isExistKktWithLegal(const QList<IDevice *> &list, int legalEntityId, const QString &uuid) const
{
    for (const IDevice *device : list) {
        if (device && device->legal_entity_id == legalEntityId && device->uuid != uuid)
            return true;
    }
    return false;
}

bool BaseSettings::validate(QList<IDevice *> list)
{
    // The reset makes views read the error texts again. It has to be closed by endResetModel(), so
    // failed checks only clear result and none of them returns early.
    beginResetModel();
    bool result = true;
    const AMenuItem *uuidItem = tree().byName(DeviceKey::uuid);
    const QString uuid = uuidItem ? uuidItem->value().toString() : QString();

    if (AMenuItem *name = tree().byName(DeviceKey::name); !name) {
        result = false;
    } else if (name->value().toString().isEmpty()) {
        name->setErrorText(tr("Имя не может быть пустым"));
        result = false;
    } else if (isExistName(list, name->value().toString(), uuid)) {
        name->setErrorText(tr("Имя уже занято"));
        result = false;
    }

    if (AMenuItem *legal = tree().byName(DeviceKey::legalEntity); !legal) {
        // realValue() holds the id behind the name shown. toInt() gives 0 for an empty or
        // non-numeric value, so 0 counts as nothing chosen.
        result = false;
    } else if (const int legalEntityId = legal->realValue().toInt(); legalEntityId == 0) {
        legal->setErrorText(tr("Необходимо указать юр.лицо"));
        result = false;
    } else if (isExistKktWithLegal(list, legalEntityId, uuid)) {
        legal->setErrorText(tr("Юр.лицо уже занято"));
        result = false;
    }

    const AMenuItem *type = tree().byName(DeviceKey::type);
    // A type without a page has no checks of its own and passes, whereas a missing name or legal
    // entity item fails the whole page.
    if (IMakerSettings *page = type ? makerSettings(type->realValue().toString()) : nullptr) {
        if (!page->validate())
            result = false;
    }
    endResetModel();
    return result;
}

QJsonObject BaseSettings::toJson()
{
    // The page leaves its search state before the tree is read, so whatever it changes there is in
    // the result. The agent is not stopped here but in stopUpdater().
    if (IMakerSettings *page = atol())
        page->setStopSearchBluetooth();
    return QJsonObject::fromVariantMap(tree().currRealSettings());
}

void BaseSettings::loadSerialPorts()
{
    const QStringList names = KktPrintingShared::NativeSerialPort::instance()->availablePorts();
    AMenuItem *port = tree().byName(QStringLiteral("com_port"));
    if (!port)
        return;
    port->clearVariants();
    for (const QString &name : names) {
        const QByteArray local = name.toLocal8Bit();
        port->addMenuVariant(QString::fromUtf8(local), local);
    }
    // The first port replaces whatever was selected, so a stored port has to be set after this
    // call, as prepareEdit() does.
    port->setValue(names.isEmpty() ? QString() : names.first());
}

void BaseSettings::clearAllErrors()
{
    AMenuIterator it = tree().menuIterator();
    while (it.hasNext())
        it.next()->setErrorText(QString());
}

void BaseSettings::startSearch()
{
    // The page enters its search state before the agent starts. The other way round, an error
    // raised inside start() would be overwritten by the search state.
    if (IMakerSettings *page = atol())
        page->setStartSearchBluetooth();
    m_agent->start(m_agent->supportedDiscoveryMethods());
}

void BaseSettings::prepareEdit(const IDevice *device)
{
    setMinUsefulLevel(SettingsMenu::Main);
    clearAllErrors();
    const QStringList ports = KktPrintingShared::NativeSerialPort::instance()->availablePorts();
    for (Maker &maker : m_makers) {
        if (maker.page)
            maker.page->setAvailableSerialPorts(ports);
    }
    startSearch();
    loadLegalEntities();
    loadUsers();
    loadSerialPorts();
    // Stored values come after the loads, because loadSerialPorts() selects the first port. The
    // identity fields follow the data object, so they win over a key of the same name in it.
    // Without a device the items keep the values they have.
    if (device) {
        for (auto it = device->data.constBegin(); it != device->data.constEnd(); ++it)
            setValueByName(it.key(), it.value().toVariant());
        setValueByName(DeviceKey::uuid, device->uuid);
        setValueByName(DeviceKey::type, device->type);
        setValueByName(DeviceKey::name, device->name);
        setValueByName(DeviceKey::legalEntity, device->legal_entity_id);
        setValueByName(DeviceKey::fiscalUser, device->fiscal_user_id);
    }
    updateCurrMenu();
}

void BaseSettings::prepareNew()
{
    setMinUsefulLevel(SettingsMenu::Main);
    loadLegalEntities();
    loadUsers();
    loadSerialPorts();
    const QStringList ports = KktPrintingShared::NativeSerialPort::instance()->availablePorts();
    for (Maker &maker : m_makers) {
        if (!maker.page)
            continue;
        // Defaults first, so a new register gets the first available port.
        maker.page->reset();
        maker.page->setAvailableSerialPorts(ports);
    }
    startSearch();
    // Messages of an earlier page do not belong to the new one.
    clearAllErrors();
    // The empty uuid marks the register as new: BaseFactory::upsert() inserts a description
    // without a uuid and replaces a register otherwise.
    for (auto it = m_defaults.constBegin(); it != m_defaults.constEnd(); ++it) {
        if (AMenuItem *item = tree().byName(it.key()))
            item->setValue(it.value());
    }
    if (AMenuItem *cashdraw = tree().byName(kCashdraw))
        cashdraw->setValue(false);
    updateCurrMenu();
}

void BaseSettings::stopUpdater()
{
    m_agent->stop();
    // The page is told directly, without waiting for the agent to report finished().
    if (IMakerSettings *page = atol())
        page->setStopSearchBluetooth();
}

void BaseSettings::deviceDiscovered(QBluetoothDeviceInfo info)
{
    if (IMakerSettings *page = atol())
        page->addBluetoothDevices(info);
    updateVariants();
}

void BaseSettings::deviceFinished()
{
    if (IMakerSettings *page = atol())
        page->setStopSearchBluetooth();
    updateVariants();
}

void BaseSettings::bluetoothScannerError(QBluetoothDeviceDiscoveryAgent::Error error)
{
    qWarning().noquote() << QStringLiteral("[KKT] op=bluetooth status=error code=%1").arg(int(error));
    if (IMakerSettings *page = atol())
        page->setErrorSearchBluetooth();
    updateVariants();
}

} // namespace Kkt

#include "moc_basesettings.cpp"
