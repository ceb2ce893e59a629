/*
 * Restores the stored theme and language at start and applies later changes at once. Both choices
 * go through lists of name and action pairs, where the action is the stored code and the name is
 * what the user sees. The two translators are shared by the constructor and setLang, and the theme
 * names must be rebuilt after each change to them.
 */
#include "settingspage.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

const QString kThemeKey = QStringLiteral("theme");
const QString kLangKey = QStringLiteral("lang");
const QString kDefaultTheme = QStringLiteral("dark");
const QString kRussian = QStringLiteral("ru_RU");

QJsonObject entry(const QString &name, const QString &action)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("action"), action}};
}

} // namespace

SettingsPage::SettingsPage(const AppEnv *env, QObject *)
    : IPage(nullptr), env(env)
{
    QCoreApplication::installTranslator(&translator);
    QCoreApplication::installTranslator(&coreTranslator);

    m_langModel = {entry(QStringLiteral("Русский"), kRussian), entry(QStringLiteral("English"), QStringLiteral("en_US"))};
    // Without a stored language the system locale is tried. "en_US" has an entry and is used;
    // "de_DE" has none and falls back to Russian.
    const QString stored = settings.value(kLangKey, QLocale().name()).toString();
    const QJsonObject found = findLangAction(stored);
    const QString code = found.isEmpty() ? kRussian : found.value(QStringLiteral("action")).toString();
    // Loaded before the theme labels are built, so a start in English shows them in English.
    loadTranslation(code);
    m_currentLang = findLangAction(code);

    // storedTheme searches m_themeModel, so the list has to be filled first.
    m_themeModel = themeEntries();
    m_currentTheme = storedTheme();
}

// Only the names are translated; the actions are the codes kept in the settings and must stay the
// same in every language.
QJsonArray SettingsPage::themeEntries() const
{
    return {entry(tr("Светлая"), QStringLiteral("light")), entry(tr("Темная"), kDefaultTheme)};
}

QString SettingsPage::storedTheme()
{
    // The kit has colours only for its own themes; anything else shows as the default.
    const QString theme = settings.value(kThemeKey, kDefaultTheme).toString();
    for (const QJsonValue &item : std::as_const(m_themeModel)) {
        if (item.toObject().value(QStringLiteral("action")).toString() == theme)
            return theme;
    }
    return kDefaultTheme;
}

QJsonObject SettingsPage::findLangAction(const QString &code) const
{
    for (const QJsonValue &item : m_langModel) {
        const QJsonObject lang = item.toObject();
        if (lang.value(QStringLiteral("action")).toString() == code)
            return lang;
    }
    return QJsonObject();
}

void SettingsPage::loadTranslation(const QString &code)
{
    // Russian is the source language: it has no translation file.
    if (code != kRussian) {
        (void)translator.load(QStringLiteral(":/i18n/%1.qm").arg(code));
        (void)coreTranslator.load(QStringLiteral(":/i18n/vt4Lib_%1.qm").arg(code));
    }
}

void SettingsPage::setTheme(const QString &theme)
{
    m_currentTheme = theme;
    settings.setValue(kThemeKey, theme);
    Q_EMIT currentThemeChanged();
}

// The old translators are removed before anything is loaded. Going from "en_US" to "ru_RU" leaves
// none installed, so tr returns the Russian source texts; going to English loads both files and
// installs the translators again.
void SettingsPage::setLang(const QString &lang)
{
    m_currentLang = findLangAction(lang);
    Q_EMIT currentLangChanged();
    settings.setValue(kLangKey, lang);
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&coreTranslator);
    if (lang != kRussian) {
        loadTranslation(lang);
        QCoreApplication::installTranslator(&translator);
        QCoreApplication::installTranslator(&coreTranslator);
    }
    // The theme names are texts of this controller: they follow the language too.
    m_themeModel = themeEntries();
    Q_EMIT themeModelChanged();
    // Sent last, when the translators and the theme list are already in the new language, so
    // listeners fetch the right texts.
    Q_EMIT retranslateUI();
}

#include "moc_settingspage.cpp"
