/*
 * Builds the settings form of one printer as a tree of menus, fills it from defaults or from an
 * existing printer, checks it and turns it back into a JSON object. The constructor builds the
 * tree once; reset() and load() then refill its values and refresh the choices that depend on the
 * machine, namely system printers and fiscal registers. Items carry a caption for display and a
 * real value for storage, and validate() tests the real value wherever the caption is translated.
 * Items are found by key, so the same keys run through the defaults, the tree, a printer's data
 * and the result of toJson().
 */
#include "baseprintsettings.h"

#include <QAbstractItemModel>
#include <QJsonArray>
#include <QPrinterInfo>
#include <QSet>

namespace Printing {

namespace {

const QString kUuid = QStringLiteral("uuid");
const QString kName = QStringLiteral("name");
const QString kType = QStringLiteral("type");
const QString kInterface = QStringLiteral("interface");
const QString kKktUuid = QStringLiteral("kkt_uuid");
const QString kPrinterName = QStringLiteral("printer_name");

// Looks a role up by its name, since the register model is known here only as a
// QAbstractItemModel. Gives -1 when the model has no role of that name.
int roleNamed(const QAbstractItemModel *model, const QByteArray &name)
{
    return model->roleNames().key(name, -1);
}

} // namespace

// The pattern takes whole keys only and captures the number: for_department_id_12 gives 12, while
// for_department does not match. toJson() uses it to gather the departments.
BasePrintSettings::BasePrintSettings(const QAbstractItemModel *registers, QObject *parent)
    : VTRecursiveSettingsModel(AMenu(), parent)
    , m_registers(registers)
    , m_departmentKey(QStringLiteral("^for_department_id_(\\d+)$"))
{
    // These are values as the form shows them, so type holds the caption ESC/POS and not the real
    // value pos. A key added to the tree needs an entry here too, or applyDefaults() will leave
    // its old value in place.
    m_defaults = {
        {kUuid, QString()},
        {kName, tr("Принтер")},
        {kType, tr("ESC/POS")},
        {kInterface, QStringLiteral("TCP/IP")},
        {QStringLiteral("ip_address"), QStringLiteral("192.168.1.10")},
        {QStringLiteral("ip_port"), 9100},
        {QStringLiteral("type_print"), tr("Картинкой")},
        {QStringLiteral("is_have_cashdraw"), false},
        {QStringLiteral("tape_width"), QStringLiteral("80")},
        {QStringLiteral("tape_width_pix"), QStringLiteral("512")},
        {QStringLiteral("chunks_delay_ms"), 25},
        {QStringLiteral("connect_timeout_ms"), 4000},
        {QStringLiteral("for_x_report"), false},
        {QStringLiteral("for_predcheck"), false},
        {QStringLiteral("for_department"), false},
        {QStringLiteral("for_acquring"), false},
        {QStringLiteral("for_egais"), false},
        {QStringLiteral("for_fake_fiscal"), false},
        {kPrinterName, QString()},
        {QStringLiteral("tape_type"), false},
        {QStringLiteral("tape_height"), 60},
        {QStringLiteral("dpi"), 203},
    };
    setMinUsefulLevelSilently(SettingsMenu::Main);
    buildTree();
}

BasePrintSettings::~BasePrintSettings() = default;

// Items are added depth-first: an item's pointer holds only until its menu gets the next item.
void BasePrintSettings::buildTree()
{
    using SettingsMenu::Hidden;
    using SettingsMenu::Main;
    using SettingsMenu::Normal;
    const QVariant same; // the real value follows the value

    AMenu &root = tree();
    // Hidden from the user, but needed: it tells validate() which printer is being edited, so that
    // its own name is not reported as taken.
    root.addMenuItem(QStringLiteral("uuid"), QString(), kUuid, QString(), Hidden, true);
    root.addMenuItem(tr("Название"), tr("Принтер"), kName, tr("Принтер"), Main, true);

    // The real values are the type texts by which the factory finds a creator, so they must match
    // the registered kinds exactly. Captions may be translated freely.
    AMenuItem *type = root.addMenuItem(tr("Тип"), tr("ESC/POS"), kType, QStringLiteral("pos"), Main, true);
    // Each kind gets its own submenu. Keys such as ip_address and ip_port therefore occur in more
    // than one branch, and a lookup by key has to be read with that in mind.
    AMenu *pos = type->addMenuVariant(tr("ESC/POS"), QStringLiteral("pos"));
    AMenu *system = type->addMenuVariant(tr("Системный принтер"), QStringLiteral("system"));
    AMenu *kkt = type->addMenuVariant(tr("ККТ принтер"), QStringLiteral("kkt"));
    AMenu *zpl = type->addMenuVariant(tr("ZPL"), QStringLiteral("zpl"));

    // ESC/POS
    {
        // The same text serves as caption and real value here, and validate() compares that real
        // value with Bluetooth.
        AMenuItem *interface =
            pos->addMenuItem(tr("Интерфейс"), QStringLiteral("TCP/IP"), kInterface, QStringLiteral("TCP/IP"), Main, true);
        AMenu *tcp = interface->addMenuVariant(QStringLiteral("TCP/IP"), QStringLiteral("TCP/IP"));
        AMenu *bluetooth = interface->addMenuVariant(QStringLiteral("Bluetooth"), QStringLiteral("Bluetooth"));
        tcp->addMenuItem(tr("IP адрес"), QStringLiteral("192.168.1.10"), QStringLiteral("ip_address"), same, Main, true);
        tcp->addMenuItem(tr("IP порт"), 9100, QStringLiteral("ip_port"), same, Main, true);
        bluetooth->addMenuItem(QStringLiteral("MACAddress"), QStringLiteral("FF:FF:FF:FF:FF:FF"), QString(), same, Main,
                               true);

        // The caption is translated, while the stored value stays image or text in every language.
        AMenuItem *form = pos->addMenuItem(tr("Тип печати"), tr("Картинкой"), QStringLiteral("type_print"),
                                           QStringLiteral("image"), Main, true);
        form->addMenuVariant(tr("Картинкой"), QStringLiteral("image"));
        form->addMenuVariant(tr("Текстом"), QStringLiteral("text"));

        // Each tape width has its own submenu of pixel widths, so the pixel choices follow the
        // chosen tape.
        AMenuItem *width = pos->addMenuItem(tr("Ширина ленты"), 80, QStringLiteral("tape_width"), same, Main, true);
        AMenu *wide = width->addMenuVariant(QStringLiteral("80"), 80);
        AMenu *narrow = width->addMenuVariant(QStringLiteral("57"), 57);
        const auto addPixels = [this](AMenu *menu, int first) {
            AMenuItem *pixels = menu->addMenuItem(tr("Ширина ленты в пикселях"), first, QStringLiteral("tape_width_pix"),
                                                  QVariant(), SettingsMenu::Main, true);
            // Ten choices in steps of 8 dots: 512 to 584 for the 80 tape and 384 to 456 for the 57
            // tape.
            for (int dots = first; dots <= first + 72; dots += 8)
                pixels->addMenuVariant(QString::number(dots), dots);
        };
        addPixels(wide, 512);
        addPixels(narrow, 384);

        pos->addTitle(tr("Дополнительные настройки"), Normal);
        // These delays are ranked Normal, whereas the required connection items are Main, the
        // level that the constructor, reset() and load() all set.
        pos->addMenuItem(tr("Время между частями изображения, мс."), 25, QStringLiteral("chunks_delay_ms"), 25, Normal,
                         false);
        pos->addMenuItem(tr("Ожидание принтера, мс."), 4000, QStringLiteral("connect_timeout_ms"), 4000, Normal, false);
        pos->addMenuItem(tr("Денежный ящик"), false, QStringLiteral("is_have_cashdraw"), false, Main, false);
    }

    // The operating system's printer
    system->addMenuItem(tr("Принтер"), QString(), kPrinterName, same, Main, true);

    // Through a fiscal register
    {
        // The item starts without choices; loadKkts() adds one for each register, with the
        // register's uuid as the real value.
        AMenuItem *registerItem = kkt->addMenuItem(tr("Название ККТ"), QString(), kKktUuid, same, Main, true);
        registerItem->setOnlyVariants(true);
        AMenuItem *form = kkt->addMenuItem(tr("Тип печати"), tr("Картинкой"), QStringLiteral("type_print"),
                                           QStringLiteral("image"), Main, true);
        form->addMenuVariant(tr("Картинкой"), QStringLiteral("image"));
        form->addMenuVariant(tr("Текстом"), QStringLiteral("text"));
    }

    // Label printer
    {
        zpl->addMenuItem(tr("IP адрес"), QStringLiteral("192.168.0.1"), QStringLiteral("ip_address"), same, Main, true);
        zpl->addMenuItem(tr("IP порт"), 9100, QStringLiteral("ip_port"), same, Main, true);
        AMenuItem *tape = zpl->addMenuItem(tr("Тип ленты"), tr("Фиксированная длина"), QStringLiteral("tape_type"),
                                           false, Main, true);
        AMenu *fixed = tape->addMenuVariant(tr("Фиксированная длина"), false);
        tape->addMenuVariant(tr("Непрерывная лента"), false);
        fixed->addMenuItem(tr("Высота этикетки"), 60, QStringLiteral("tape_height"), same, Main, true);
        zpl->addMenuItem(tr("Ширина ленты"), 60, QStringLiteral("tape_width"), same, Main, true);
        zpl->addMenuItem(tr("Разрешение"), 203, QStringLiteral("dpi"), same, Main, true);
        zpl->addTitle(tr("Дополнительные настройки"), Normal);
        zpl->addMenuItem(tr("Ожидание принтера, мс."), 4000, QStringLiteral("connect_timeout_ms"), 4000, Normal, false);
    }

    // The report types hang on the root and not on a kind, so they apply whichever type is chosen.
    root.addTitle(tr("Типы отчетов"), Main);
    root.addMenuItem(tr("Предчек"), false, QStringLiteral("for_predcheck"), false, Main, false);
    AMenuItem *department = root.addMenuItem(tr("Цех"), false, QStringLiteral("for_department"), false, Main, false);
    department->addMenuVariant(QStringLiteral("false"), false);
    root.addMenuItem(tr("Отчёты"), false, QStringLiteral("for_x_report"), false, Main, false);
    root.addMenuItem(tr("Слип банковский (эквайринг)"), false, QStringLiteral("for_acquring"), false, Main, false);
    root.addMenuItem(tr("Чек ЕГАИС"), false, QStringLiteral("for_egais"), false, Main, false);
    root.addMenuItem(tr("Шаблон фискального чека"), false, QStringLiteral("for_fake_fiscal"), false, Main, false);
}

// Keys without an item in the tree are skipped. The error text is cleared along with the value,
// and load() depends on that because it does not call resetError().
void BasePrintSettings::applyDefaults()
{
    // Only the first item of a key takes its default (the ESC/POS branch's).
    for (auto it = m_defaults.constBegin(); it != m_defaults.constEnd(); ++it) {
        if (AMenuItem *item = tree().byName(it.key())) {
            item->setValue(it.value());
            item->setErrorText(QString());
        }
    }
}

// Prepares the form for a new printer. The default uuid is empty, which is how upsert() later
// tells a new printer from a replacement.
void BasePrintSettings::reset()
{
    setMinUsefulLevelSilently(SettingsMenu::Main);
    resetError();
    applyDefaults();
    // The choices are refreshed after the defaults are in, and the visible menu is updated last,
    // once the tree is complete.
    loadDepartment();
    loadSystemPrinter();
    loadKkts();
    updateCurrMenu();
}

// Does nothing for null, so the form keeps what it showed before.
void BasePrintSettings::load(const IPrinterDevice *device)
{
    if (!device)
        return;
    setMinUsefulLevelSilently(SettingsMenu::Main);
    // The defaults go in first, so that a setting missing from this printer's data does not keep
    // the value of the printer loaded before it.
    applyDefaults();
    for (auto it = device->data.constBegin(); it != device->data.constEnd(); ++it)
        setValueByName(it.key(), it.value().toVariant());
    loadDepartment(device);
    loadSystemPrinter();
    loadKkts();
    // createDevice() strips these three keys from the settings object, so they come from the
    // printer's own fields. Setting them after the data also means that an old copy left in the
    // data cannot win.
    setValueByName(kUuid, device->uuid);
    setValueByName(kType, device->type);
    setValueByName(kName, device->name);
    // loadKkts() has just cleared and rebuilt the choices, so the value set from the data loop
    // above has to be set again now that its choice exists.
    const QString registerUuid = device->data.value(kKktUuid).toString();
    if (device->type == QLatin1String("kkt") && !registerUuid.isEmpty())
        setValueByName(kKktUuid, registerUuid); // selects the register among the new choices
    updateCurrMenu();
}

// Rebuilds the register choices from the model. It may be called repeatedly, since the old choices
// are cleared first; without a register model the list simply stays empty.
void BasePrintSettings::loadKkts()
{
    AMenuItem *item = tree().byName(kKktUuid);
    if (!item)
        return;
    item->clearVariants();
    if (!m_registers)
        return;
    const int uuidRole = roleNamed(m_registers, "uuid");
    const int nameRole = roleNamed(m_registers, "name");
    const int serialRole = roleNamed(m_registers, "serialNumber");

    struct Register {
        QString uuid, name, serial;
    };
    QList<Register> registers;
    // Names are counted over all rows before any caption is made, so that the first of two equal
    // names is marked as well as the second.
    QHash<QString, int> sameName;
    for (int row = 0; row < m_registers->rowCount(); ++row) {
        const QModelIndex index = m_registers->index(row, 0);
        Register r{m_registers->data(index, uuidRole).toString(), m_registers->data(index, nameRole).toString(),
                   m_registers->data(index, serialRole).toString()};
        ++sameName[r.name];
        registers.append(r);
    }
    // A choice stands for one register: registers of one name are told apart by serial
    // number, or by the start of the uuid.
    QSet<QString> captions;
    for (const Register &r : std::as_const(registers)) {
        QString caption = r.name;
        // Two registers named Front, one with serial 111 and one with no serial and a uuid
        // starting a1b2c3d4, become Front (111) and Front (a1b2c3d4). A name that occurs once is
        // shown as it is.
        if (sameName.value(r.name) > 1)
            caption = QStringLiteral("%1 (%2)").arg(r.name, r.serial.isEmpty() ? r.uuid.left(8) : r.serial);
        // Catches captions that still clash, as when two registers share both name and serial: the
        // first keeps the serial, the second shows the first eight characters of its uuid.
        if (captions.contains(caption))
            caption = QStringLiteral("%1 (%2)").arg(r.name, r.uuid.left(8));
        captions.insert(caption);
        // The uuid is the real value, so renaming a register does not break a printer that refers
        // to it.
        item->addMenuVariant(caption, r.uuid);
    }
}

// Asks the system anew on each call, so printers installed since the last load appear. Clearing
// first keeps repeated calls from doubling the choices.
void BasePrintSettings::loadSystemPrinter()
{
    const QStringList names = QPrinterInfo::availablePrinterNames();
    AMenuItem *item = tree().byName(kPrinterName);
    if (!item)
        return;
    item->clearVariants();
    // The system knows a printer by its name, so the name is both caption and real value.
    for (const QString &name : names)
        item->addMenuVariant(name, name);
}

// The printer being edited is skipped by its uuid, so saving it under its old name is allowed. A
// new printer has an empty uuid and is compared with every stored one. The comparison is exact,
// including case.
bool BasePrintSettings::isExistName(const QList<IPrinterDevice *> &list, const QString &name,
                                    const QString &uuid) const
{
    for (const IPrinterDevice *printer : list) {
        if (printer && printer->name == name && printer->uuid != uuid)
            return true;
    }
    return false;
}

bool BasePrintSettings::validate()
{
    // With an empty list no name can be taken, so only the form's own contents are checked.
    return validate(QList<IPrinterDevice *>());
}

bool BasePrintSettings::validate(QList<IPrinterDevice *> list)
{
    // Error texts are written straight into the items, so the whole check runs inside a model
    // reset and views read everything again afterwards. The reset must be closed on every path, so
    // do not return between the two calls.
    beginResetModel();
    // The checks do not stop at the first fault, so the user sees the errors of name, interface
    // and register or printer together.
    bool verdict = true;
    const AMenuItem *uuidItem = tree().byName(kUuid);
    const QString uuid = uuidItem ? uuidItem->value().toString() : QString();

    if (AMenuItem *name = tree().byName(kName)) {
        const QString text = name->value().toString();
        if (text.isEmpty()) {
            name->setErrorText(tr("Имя не может быть пустым"));
            verdict = false;
        } else if (isExistName(list, text, uuid)) {
            name->setErrorText(tr("Имя уже занято"));
            verdict = false;
        }
    }

    const AMenuItem *typeItem = tree().byName(kType);
    // The real value is tested, because the caption of the type is translated and would not equal
    // pos, kkt or system in every language.
    const QString type = typeItem ? typeItem->realValue().toString() : QString();
    AMenuItem *interface = tree().byName(kInterface);
    // The interface matters only for pos. Its item exists in the tree for the other types too, so
    // without the type test a leftover choice would block them.
    if (type == QLatin1String("pos") && interface && interface->realValue().toString() == QLatin1String("Bluetooth")) {
        interface->setErrorText(tr("Печать по Bluetooth не поддерживается"));
        verdict = false;
    }
    AMenuItem *registerItem = tree().byName(kKktUuid);
    AMenuItem *printerName = tree().byName(kPrinterName);
    // An empty real value means that no choice was made. Each test applies only to its own type,
    // since both items exist whatever type is selected.
    if (type == QLatin1String("kkt") && registerItem && registerItem->realValue().toString().isEmpty()) {
        registerItem->setErrorText(tr("Выберите ККТ"));
        verdict = false;
    } else if (type == QLatin1String("system") && printerName && printerName->realValue().toString().isEmpty()) {
        printerName->setErrorText(tr("Выберите принтер"));
        verdict = false;
    }
    endResetModel();
    return verdict;
}

// Turns the single department switches into one array and leaves the other settings as they are.
// With for_department_id_3 true and for_department_id_7 false the array is [3], and neither key
// stays in the object.
QJsonObject BasePrintSettings::toJson()
{
    QJsonObject json = QJsonObject::fromVariantMap(tree().currRealSettings());
    QJsonArray departments;
    // The keys are copied first because the loop removes entries from the object.
    const QStringList keys = json.keys();
    for (const QString &key : keys) {
        const QRegularExpressionMatch match = m_departmentKey.match(key);
        if (!match.hasMatch())
            continue;
        // Only a JSON true counts; toBool gives the default false for any other kind of value,
        // including text.
        if (json.value(key).toBool(false))
            departments.append(match.captured(1).toInt());
        // Removed for switched-off departments too, so that no per-department key reaches the
        // printer's stored settings.
        json.remove(key);
    }
    // Inserted even when empty, so a reader always finds an array under this key.
    json.insert(QStringLiteral("dapartment_ids"), departments);
    return json;
}

} // namespace Printing

#include "moc_baseprintsettings.cpp"
