/*
 * Builds the register's connection settings in a menu it is given, checks what the user entered
 * and writes defaults back. The three steps share only the menu and the item names, so a name
 * changed in add() must change in validate() and reset() too. Without a menu, add() and reset() do
 * nothing and validate() fails.
 */
#include "kassatkasettings.h"

#include <QJsonArray>

using KktPrintingShared::AMenu;
using KktPrintingShared::AMenuItem;

KassatkaSettings::KassatkaSettings(AMenu *menu)
    : m_menu(menu)
{
    // The keys are the menu item names under which reset() looks the items up.
    m_defaults = {{QStringLiteral("address"), QStringLiteral("http://192.168.1.10")},
                  {QStringLiteral("certificate"), QString()},
                  {QStringLiteral("private_key"), QString()},
                  {QStringLiteral("user_id"), QString()},
                  {QStringLiteral("name_device"), QString()}};
}

void KassatkaSettings::add()
{
    if (!m_menu)
        return;
    const QString empty;
    m_menu->addMenuItem(tr("Адрес кассы"), empty, QStringLiteral("address"), empty, SettingsMenu::Main, true);
    AMenuItem *cloud =
        m_menu->addMenuItem(tr("Облачная касса"), false, QStringLiteral("cloud_kkt"), false, SettingsMenu::Main, false);
    // The cloud fields hang on the variant for the value true of the cloud switch.
    AMenu *cloudMenu = cloud->addMenuVariant(QStringLiteral("true"), true);
    cloudMenu->addMenuItem(tr("Id пользователя"), empty, QStringLiteral("user_id"), empty, SettingsMenu::Main, true);
    cloudMenu->addMenuItem(tr("Имя устройства"), empty, QStringLiteral("name_device"), empty, SettingsMenu::Main, true);
    cloudMenu->addMenuItem(tr("Сертификат"), empty, QStringLiteral("certificate"), empty, SettingsMenu::Additional,
                           false);
    cloudMenu->addMenuItem(tr("Приватный ключ"), empty, QStringLiteral("private_key"), empty,
                           SettingsMenu::Additional, false);
    const QJsonArray filters{QStringLiteral("Text files (*.pem)"), QStringLiteral("All files (*)")};
    for (const char *key : {"certificate", "private_key"}) {
        if (AMenuItem *item = cloudMenu->byName(QLatin1String(key)))
            item->setFilePicker(filters);
    }
}

bool KassatkaSettings::validate()
{
    if (!m_menu)
        return false;
    bool result = false;
    // Without an address item the result stays false, even when the cloud checks below pass.
    if (AMenuItem *address = m_menu->byName(QStringLiteral("address"))) {
        result = true;
        if (address->value().toString().isEmpty()) {
            address->setErrorText(tr("Не задан адрес"));
            result = false;
        }
    }
    AMenuItem *cloud = m_menu->byName(QStringLiteral("cloud_kkt"));
    if (!cloud)
        return false;
    // With the cloud switch off, the address alone decides and empty cloud fields raise no error.
    if (!cloud->value().toBool())
        return result;
    AMenuItem *name = m_menu->byName(QStringLiteral("name_device"));
    if (!name) {
        result = false;
    } else if (name->value().toString().isEmpty()) {
        name->setErrorText(tr("Не задано имя устройства"));
        // No return here, so an empty user id is marked in the same pass as an empty device name.
        result = false;
    }
    AMenuItem *user = m_menu->byName(QStringLiteral("user_id"));
    if (!user)
        return false;
    if (user->value().toString().isEmpty()) {
        user->setErrorText(tr("Не задан id пользователя"));
        return false;
    }
    return result;
}

void KassatkaSettings::reset()
{
    if (!m_menu)
        return;
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it) {
        // Names the menu does not hold are skipped, so this also works before add().
        if (AMenuItem *item = m_menu->byName(it.key()))
            item->setValue(it.value());
    }
}
