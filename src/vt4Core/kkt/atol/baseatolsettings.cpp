/*
 * Fills a settings menu with the rows of an ATOL register and keeps those rows up to date. The
 * menu comes from outside, through the constructor or setVariant, and nothing here deletes it.
 * Rows are created once a menu is set, and later calls find them again by their setting name, so a
 * name must be the same in the row, the defaults and the lookups. Without a menu or a matching row
 * the updates do nothing. Serial ports and Bluetooth devices are fed in from outside as they
 * become known.
 */
#include "baseatolsettings.h"

#include <QBluetoothAddress>
#include <QCoreApplication>

using KktPrintingShared::AMenu;
using KktPrintingShared::AMenuItem;

namespace {

// The translation context is fixed text, and translations are stored under it: with another
// context the lookup fails and the source text is shown instead.
QString tr(const char *text)
{
    return QCoreApplication::translate("BaseAtolSettings", text);
}

// Each pair is the label followed by the value that stands for it.
void addVariants(AMenuItem *item, const QList<std::pair<QString, QVariant>> &variants)
{
    for (const auto &[label, value] : variants)
        item->addMenuVariant(label, value);
}

} // namespace

// The defaults are keyed by setting name and read only by reset. Labels are translated here, so
// they take the language installed when the object is constructed. Rows without an entry, such as
// MACAddress and TimeZone, keep their value on a reset.
BaseAtolSettings::BaseAtolSettings()
{
    m_defaults = {
        {QStringLiteral("Port"), QStringLiteral("USB")},
        {QStringLiteral("ComFile"), QString()},
        {QStringLiteral("BaudRate"), QStringLiteral("115200")},
        {QStringLiteral("Bits"), tr("8 бит")},
        {QStringLiteral("StopBits"), tr("1 бит")},
        {QStringLiteral("Parity"), QStringLiteral("PARITY_NO")},
        {QStringLiteral("IPAddress"), QStringLiteral("192.168.1.10")},
        {QStringLiteral("IPPort"), QStringLiteral("5555")},
        {QStringLiteral("const_connection"), true},
        {QStringLiteral("AutoDisableBluetooth"), false},
        {QStringLiteral("AutoEnableBluetooth"), true},
        {QStringLiteral("AutoMeasurementUnit"), false},
        {QStringLiteral("AutoReconnect"), true},
        {QStringLiteral("Model"), tr("Авто")},
        {QStringLiteral("OfdChannel"), tr("Авто")},
        {QStringLiteral("RemoteServerAddr"), QString()},
        {QStringLiteral("RemoteServerConnectionTimeout"), 10000},
        {QStringLiteral("SilentReboot"), tr("Не перезагружать")},
        {QStringLiteral("ValidateMarksWithFnmOnly"), false},
        {QStringLiteral("MergeReceiptItems"), tr("Не объединять")},
        {QStringLiteral("InvertCashDrawerStatus"), false},
    };
}

// Delegates first so that the defaults are filled in for this constructor too. The menu is only
// remembered; its rows appear when add is called.
BaseAtolSettings::BaseAtolSettings(AMenu *menu)
    : BaseAtolSettings()
{
    m_menu = menu;
}

BaseAtolSettings::~BaseAtolSettings() = default;

void BaseAtolSettings::setVariant(AMenu *menu)
{
    m_menu = menu;
}

// A fixed text for the title row, not a value read from the loaded library.
QString BaseAtolSettings::version() const
{
    return QStringLiteral("10.10.8.0");
}

// Null when there is no menu, so every caller tests the result. Callers look the row up afresh
// each time instead of storing the pointer, which would not outlive the adding of further rows.
AMenuItem *BaseAtolSettings::item(const QString &realName) const
{
    return m_menu ? m_menu->byName(realName) : nullptr;
}

void BaseAtolSettings::add()
{
    if (!m_menu)
        return;
    using namespace SettingsMenu;
    AMenu &page = *m_menu;
    page.addTitle(tr("Версия драйвера %1").arg(version()), Main);

    // An item pointer lives until the next row is appended: each row is finished first.
    AMenuItem *port = page.addMenuItem(tr("Интерфейс"), QStringLiteral("USB"), QStringLiteral("Port"), 1, Main, true);
    // Each variant has a submenu for the settings of that interface; USB has none to fill, so its
    // pointer is dropped. The numbers are not display positions: USB is listed first but has the
    // value 1, while COM has 0. All submenus are filled before the page gets its next row.
    port->addMenuVariant(QStringLiteral("USB"), 1);
    AMenu *com = port->addMenuVariant(QStringLiteral("COM"), 0);
    AMenu *tcp = port->addMenuVariant(QStringLiteral("TCP/IP"), 2);
    AMenu *bluetooth = port->addMenuVariant(QStringLiteral("Bluetooth"), 3);

    // Starts with no variants; setAvailableSerialPorts supplies them.
    com->addMenuItem(tr("COM порт"), QString(), QStringLiteral("ComFile"), QString(), Main, true)->setOnlyVariants(true);
    AMenuItem *baud = com->addMenuItem(tr("Скорость передачи данных"), QStringLiteral("115200"),
                                       QStringLiteral("BaudRate"), 115200, Normal, true);
    for (int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
        baud->addMenuVariant(QString::number(rate), rate);
    // The value is the text "8" here, while the stop bits and parity below use integers. Whatever
    // reads the settings sees that difference, so the types should not be changed casually.
    addVariants(com->addMenuItem(tr("Биты данных"), tr("8 бит"), QStringLiteral("Bits"), QStringLiteral("8"), Normal, true),
                {{tr("7 бит"), QStringLiteral("7")}, {tr("8 бит"), QStringLiteral("8")}});
    // The value is a code and not the number of bits: one stop bit is 0, one and a half is 1 and
    // two is 2.
    addVariants(com->addMenuItem(tr("Число стоп битов"), tr("1 бит"), QStringLiteral("StopBits"), 0, Normal, true),
                {{tr("1 бит"), 0}, {tr("1.5 бита"), 1}, {tr("2 бита"), 2}});
    addVariants(com->addMenuItem(tr("Четность"), QStringLiteral("PARITY_NO"), QStringLiteral("Parity"), 0, Normal, true),
                {{QStringLiteral("PARITY_NO"), 0},
                 {QStringLiteral("PARITY_ODD"), 1},
                 {QStringLiteral("PARITY_EVEN"), 2},
                 {QStringLiteral("PARITY_MARK"), 3},
                 {QStringLiteral("PARITY_SPACE"), 4}});

    tcp->addMenuItem(tr("IP адрес"), QStringLiteral("192.168.1.10"), QStringLiteral("IPAddress"),
                     QStringLiteral("192.168.1.10"), Main, true);
    tcp->addMenuItem(tr("IP порт"), QStringLiteral("5555"), QStringLiteral("IPPort"), QStringLiteral("5555"), Normal, true);
    // Matters beyond this menu: a TCP/IP register with this turned off counts as shared by every
    // terminal.
    tcp->addMenuItem(tr("Постоянное подключение"), true, QStringLiteral("const_connection"), true, Main, true);

    // The address is a placeholder until a device is chosen from the variants that a Bluetooth
    // search adds.
    bluetooth
        ->addMenuItem(tr("MAC-адрес"), QStringLiteral("FF:FF:FF:FF:FF:FF"), QStringLiteral("MACAddress"),
                      QStringLiteral("FF:FF:FF:FF:FF:FF"), Main, true)
        ->setOnlyVariants(true);

    page.addTitle(tr("Дополнительные настройки"), Additional);
    page.addMenuItem(tr("Автовыключение Bluetooth"), false, QStringLiteral("AutoDisableBluetooth"), false, Additional, false);
    page.addMenuItem(tr("Автовключение Bluetooth"), true, QStringLiteral("AutoEnableBluetooth"), true, Additional, false);
    page.addMenuItem(tr("Автоматически подавать реквизит \"Мера количества\" (2108) на позицию"), false,
                     QStringLiteral("AutoMeasurementUnit"), false, Additional, false);
    page.addMenuItem(tr("Автоматически восстанавливать связь с ККТ при обрыве соединения"), true,
                     QStringLiteral("AutoReconnect"), true, Additional, false);

    // Each label is tied to a numeric model code, and the codes follow no order, so a new model
    // needs its own number and can't take one from its place in the list. Automatic detection is
    // the default, with code 500.
    AMenuItem *model = page.addMenuItem(tr("Модель"), tr("Авто"), QStringLiteral("Model"), 500, Additional, false,
                                        tr("Указывать не обязательно, определяется автоматически"));
    addVariants(model, {{tr("Авто"), 500},
                        {QStringLiteral("АТОЛ 1Ф"), 93},
                        {QStringLiteral("АТОЛ 11Ф"), 67},
                        {QStringLiteral("АТОЛ 15Ф"), 78},
                        {QStringLiteral("АТОЛ 20Ф"), 81},
                        {QStringLiteral("АТОЛ 22Ф АТОЛ 22Ф (АТОЛ FPrint-22ПТК)"), 63},
                        {QStringLiteral("АТОЛ 22 v2 Ф"), 95},
                        {QStringLiteral("АТОЛ 25Ф"), 57},
                        {QStringLiteral("АТОЛ 27Ф"), 87},
                        {QStringLiteral("АТОЛ 30Ф"), 61},
                        {QStringLiteral("АТОЛ 35Ф"), 97},
                        {QStringLiteral("АТОЛ 42ФС;"), 77},
                        {QStringLiteral("АТОЛ 50Ф;"), 80},
                        {QStringLiteral("АТОЛ 52Ф"), 64},
                        {QStringLiteral("АТОЛ 55Ф"), 62},
                        {QStringLiteral("АТОЛ 55 v2 Ф"), 66},
                        {QStringLiteral("АТОЛ 60Ф"), 75},
                        {QStringLiteral("АТОЛ 77Ф"), 69},
                        {QStringLiteral("АТОЛ 90Ф"), 72},
                        {QStringLiteral("АТОЛ 91Ф"), 82},
                        {QStringLiteral("АТОЛ 92Ф"), 84},
                        {QStringLiteral("АТОЛ Sigma 10"), 86},
                        {QStringLiteral("АТОЛ Sigma 7Ф"), 90},
                        {QStringLiteral("АТОЛ Sigma 8Ф"), 91},
                        {QStringLiteral("Казначей ФА"), 76},
                        {QStringLiteral("АТОЛ 42ФА"), 70},
                        {QStringLiteral("АТОЛ СТБ 6Ф"), 92},
                        {tr("Подключение к Sigma"), 99999}});

    // Only 0 and 2 are offered, so the value can't be taken from the position in the list.
    addVariants(page.addMenuItem(tr("Канал для обмена с ОФД"), 2, QStringLiteral("OfdChannel"), 2, Additional, false),
                {{tr("Не активировать обмен с ОФД средствами драйвера"), 0}, {tr("Авто"), 2}});
    page.addMenuItem(tr("Адрес сервера удалённого доступа"), QString(), QStringLiteral("RemoteServerAddr"), QString(),
                     Additional, false);
    page.addMenuItem(tr("Таймаут подключения к серверу удалённого доступа"), 10000,
                     QStringLiteral("RemoteServerConnectionTimeout"), 10000, Additional, false);
    addVariants(page.addMenuItem(tr("Тихая перезагрузка"), tr("Не перезагружать"), QStringLiteral("SilentReboot"), 0,
                                 Additional, false),
                {{tr("Не перезагружать"), 0}, {tr("После закрытия смены"), 1}, {tr("До открытия смены"), 2}});
    page.addMenuItem(tr("Выполнять проверку КМ средствами драйвера"), false, QStringLiteral("ValidateMarksWithFnmOnly"),
                     false, Additional, false);
    // This row and the ones after it belong to the Normal section although they are added after
    // the Additional ones.
    addVariants(page.addMenuItem(tr("Объединять позиции в ПФ чека"), 0, QStringLiteral("MergeReceiptItems"), 0, Normal,
                                 false),
                {{tr("Не объединять"), 0}, {tr("Объединять"), 1}, {tr("Объединять только КМ"), 2}});
    page.addMenuItem(tr("Инвертировать состояние денежного ящика"), false, QStringLiteral("InvertCashDrawerStatus"),
                     false, Normal, false);

    AMenuItem *zone = page.addMenuItem(tr("Часовая зона"), tr("Часовая зона устройства"), QStringLiteral("TimeZone"), 0,
                                       Normal, true);
    zone->addMenuVariant(tr("Часовая зона устройства"), 0);
    // The value is one less than the offset because 0 already means the device's own zone: UTC+2
    // gives 1, UTC+3 gives 2 and UTC+12 gives 11.
    for (int offset = 2; offset <= 12; ++offset)
        zone->addMenuVariant(tr("Часовая зона UTC+%1").arg(offset), offset - 1);
}

// Accepts whatever the rows hold; no combination of values is turned down here.
bool BaseAtolSettings::validate()
{
    return true;
}

// Writes the defaults into the rows that exist and skips names that have none, so before the rows
// are added it changes nothing.
void BaseAtolSettings::reset()
{
    for (const auto &[name, value] : m_defaults) {
        if (AMenuItem *entry = item(name))
            entry->setValue(value);
    }
}

// Replaces the whole port list and selects its first entry, or an empty text when there are no
// ports. An earlier choice is not kept, even if that port is still present, so a saved one has to
// be applied after this call.
void BaseAtolSettings::setAvailableSerialPorts(const QList<QString> &ports)
{
    AMenuItem *com = item(QStringLiteral("ComFile"));
    if (!com)
        return;
    // Without this, ports that have since gone would stay listed beside the new ones.
    com->clearVariants();
    for (const QString &port : ports) {
        // The name as the system's 8-bit encoding gives it, which is what the library opens.
        const QByteArray local = port.toLocal8Bit();
        // The label reads the bytes as UTF-8 and the value reads them in the system's encoding.
        // For a plain ASCII name such as "ttyUSB0" both are the same text.
        com->addMenuVariant(QString::fromUtf8(local), QString::fromLocal8Bit(local));
    }
    com->setValue(ports.isEmpty() ? QString() : ports.first());
}

// Drops the devices of the previous search and marks the row as loading. The mark stays until the
// search is reported as stopped or failed, so one of those calls must follow.
void BaseAtolSettings::setStartSearchBluetooth()
{
    if (AMenuItem *mac = item(QStringLiteral("MACAddress"))) {
        mac->clearVariants();
        mac->setLoading(true);
    }
}

// Ends only the loading mark; the devices found so far remain as variants.
void BaseAtolSettings::setStopSearchBluetooth()
{
    if (AMenuItem *mac = item(QStringLiteral("MACAddress")))
        mac->setLoading(false);
}

// The text is set before the loading mark is removed, so it is already in place when the row stops
// loading.
void BaseAtolSettings::setErrorSearchBluetooth()
{
    if (AMenuItem *mac = item(QStringLiteral("MACAddress"))) {
        mac->setErrorText(tr("Не удалось просканировать устройства"));
        mac->setLoading(false);
    }
}

// Adds one found device, with its name as the label and its address as the value. A device that
// gives no name is skipped, as its label would be empty. The row's current value is left alone.
void BaseAtolSettings::addBluetoothDevices(const QBluetoothDeviceInfo &info)
{
    AMenuItem *mac = item(QStringLiteral("MACAddress"));
    if (mac && !info.name().isEmpty())
        mac->addMenuVariant(info.name(), info.address().toString());
}
