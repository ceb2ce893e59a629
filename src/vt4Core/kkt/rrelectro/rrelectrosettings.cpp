/*
 * Fills a settings menu with the connection entries of a register, restores their default values
 * and checks them. The menu is not owned here and may be null, in which case the methods that work
 * on it leave early. add() has to run before the others can do anything useful, because they find
 * the entries again by real name through byName() and skip or reject those that are missing.
 */
#include "rrelectrosettings.h"

#include <QObject>

RRElectroSettings::RRElectroSettings(KktPrintingShared::AMenu *menu)
    : menu(menu)
{
    defaults.insert(QStringLiteral("Port"), QStringLiteral("COM"));
    defaults.insert(QStringLiteral("ComFile"), QString());
    defaults.insert(QStringLiteral("BaudRate"), QStringLiteral("115200"));
    defaults.insert(QStringLiteral("IPAddress"), QStringLiteral("10.42.0.111"));
    defaults.insert(QStringLiteral("IPPort"), QStringLiteral("7778"));
}

void RRElectroSettings::setVariant(KktPrintingShared::AMenu *menu)
{
    // A null menu is ignored, so the one set earlier stays in use.
    if (menu)
        this->menu = menu;
}

void RRElectroSettings::add()
{
    if (!menu)
        return;
    AMenuItem *port = menu->addMenuItem(QObject::tr("Интерфейс"), QStringLiteral("COM"), QStringLiteral("Port"));
    AMenu *com = port->addMenuVariant(QStringLiteral("COM"), QVariant());
    AMenu *tcp = port->addMenuVariant(QStringLiteral("TCP/IP"), QVariant());

    AMenuItem *comFile = com->addMenuItem(QObject::tr("COM порт"), QString(), QStringLiteral("ComFile"), QString());
    // Done before the next addMenuItem() on com: appending to that menu may move its entries and
    // leave comFile dangling.
    comFile->setOnlyVariants(true);
    AMenuItem *baudRate = com->addMenuItem(QObject::tr("Скорость передачи данных"), QStringLiteral("115200"),
                                           QStringLiteral("BaudRate"), 115200, SettingsMenu::Normal);
    for (int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
        baudRate->addMenuVariant(QString::number(rate), rate);

    tcp->addMenuItem(QObject::tr("IP адрес"), QStringLiteral("192.168.1.10"), QStringLiteral("IPAddress"),
                     QStringLiteral("192.168.1.10"));
    tcp->addMenuItem(QObject::tr("IP порт"), QStringLiteral("7778"), QStringLiteral("IPPort"), QStringLiteral("7778"),
                     SettingsMenu::Normal);
}

void RRElectroSettings::reset()
{
    if (!menu)
        return;
    // byName() searches the branches of both interfaces, so the TCP entries are restored even
    // while COM is chosen. The text 115200 matches a variant name of BaudRate, so setValue()
    // stores that variant's number as the real value.
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        if (AMenuItem *item = menu->byName(it.key()))
            item->setValue(it.value());
    }
}

bool RRElectroSettings::validate()
{
    if (!menu)
        return false;
    // Both checks run before the result is formed, so two empty fields each get their error text
    // in one pass. A missing entry counts as invalid.
    bool addressValid = false;
    if (AMenuItem *address = menu->byName(QStringLiteral("IPAddress"))) {
        addressValid = !address->value().toString().isEmpty();
        if (!addressValid)
            address->setErrorText(QObject::tr("Не задан IP адресс"));
    }
    bool portValid = false;
    if (AMenuItem *port = menu->byName(QStringLiteral("IPPort"))) {
        portValid = !port->value().toString().isEmpty();
        if (!portValid)
            port->setErrorText(QObject::tr("Не задан порт"));
    }
    return addressValid && portValid;
}

void RRElectroSettings::setAvailableSerialPorts(const QList<QString> &ports)
{
    if (!menu)
        return;
    AMenuItem *comFile = menu->byName(QStringLiteral("ComFile"));
    if (!comFile)
        return;
    comFile->clearVariants();
    for (const QString &port : ports) {
        const QByteArray local = port.toLocal8Bit();
        comFile->addMenuVariant(QString::fromUtf8(local), local);
    }
    // Comes after the variants are added, since setValue() takes the real value from the variant
    // whose name matches. With no ports, value and real value both become an empty string.
    comFile->setValue(ports.isEmpty() ? QString() : ports.first());
}
