/*
 * Builds the register's items in a settings menu, puts them back to their defaults and lists the
 * serial ports to choose from. add() creates the items under fixed keys; reset() and
 * setAvailableSerialPorts() later find them by those keys and skip an item that is not there. The
 * menu belongs to the caller, and without one these methods do nothing.
 */
#include "mitsusettings.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

} // namespace

MitsuSettings::MitsuSettings(KktPrintingShared::AMenu *menu)
    : menu(menu)
{
    // The keys must match the item names used in add(), or reset() passes over them. Time zone 2
    // is a code, shown as UTC+3.
    defaults = {{QStringLiteral("interface"), QStringLiteral("TCP/IP")},
                {QStringLiteral("com_file"), QString()},
                {QStringLiteral("baud_rate"), QStringLiteral("115200")},
                {QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("ip_port"), QStringLiteral("32040")},
                {QStringLiteral("time_zone"), 2}};
}

void MitsuSettings::setVariant(KktPrintingShared::AMenu *newMenu)
{
    // A null menu leaves the previous one in use.
    if (newMenu)
        menu = newMenu;
}

void MitsuSettings::add()
{
    if (!menu)
        return;
    // Each pointer is used before the next item is added: adding may move the items.
    KktPrintingShared::AMenuItem *link =
        menu->addMenuItem(tr("Интерфейс"), QStringLiteral("TCP/IP"), QStringLiteral("interface"), QStringLiteral("tcp/ip"));
    // The address fields hang on the link variant they belong to.
    KktPrintingShared::AMenu *tcp = link->addMenuVariant(QStringLiteral("TCP/IP"), QStringLiteral("tcp/ip"));
    tcp->addMenuItem(tr("IP адрес"), QStringLiteral("127.0.0.1"), QStringLiteral("ip"));
    tcp->addMenuItem(tr("IP порт"), QStringLiteral("32040"), QStringLiteral("ip_port"));
    KktPrintingShared::AMenu *com = link->addMenuVariant(QStringLiteral("COM"), QStringLiteral("com"));
    com->addMenuItem(tr("COM порт"), QString(), QStringLiteral("com_file"));
    com->addMenuItem(tr("Скорость"), QStringLiteral("115200"), QStringLiteral("baud_rate"));

    KktPrintingShared::AMenuItem *zone =
        menu->addMenuItem(tr("Часовая зона"), tr("Часовая зона UTC+3"), QStringLiteral("time_zone"), 2);
    // The code is one less than the offset: codes 1 to 11 stand for UTC+2 to UTC+12.
    for (int code = 1; code <= 11; ++code)
        zone->addMenuVariant(tr("Часовая зона UTC+%1").arg(code + 1), code);
}

void MitsuSettings::reset()
{
    if (!menu)
        return;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        KktPrintingShared::AMenuItem *item = menu->byName(it.key());
        if (!item)
            continue;
        if (it.key() == QLatin1String("time_zone")) {
            // The item shows the zone's name and stores its code.
            item->setValue(item->valueByRealValue(it.value()));
            continue;
        }
        item->setValue(it.value());
    }
}

void MitsuSettings::setAvailableSerialPorts(const QList<QString> &ports)
{
    if (!menu)
        return;
    KktPrintingShared::AMenuItem *item = menu->byName(QStringLiteral("com_file"));
    if (!item)
        return;
    // The old list is dropped first, so ports that have gone do not linger.
    item->clearVariants();
    for (const QString &port : ports)
        item->addMenuVariant(QString::fromUtf8(port.toLocal8Bit()), port);
    // The first port becomes the value, whatever was chosen before; with no ports the value is
    // emptied.
    item->setValue(ports.isEmpty() ? QString() : ports.first());
}
