#pragma once

#include "pages/ipage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QTranslator>

class AppEnv;

// The two settings the screen keeps per user on the machine: the colour theme and the
// interface language. A language change loads its translation (":/i18n/<code>.qm") and asks
// for every text to be translated again (retranslateUI). Main thread.
class SettingsPage : public IPage
{
    Q_OBJECT
    Q_PROPERTY(QString currentTheme READ currentTheme NOTIFY currentThemeChanged)
    // The names follow the language: a language change rebuilds the list and announces it.
    Q_PROPERTY(QJsonArray themeModel READ themeModel NOTIFY themeModelChanged)
    Q_PROPERTY(QJsonArray langModel READ langModel NOTIFY langModelChanged)
    Q_PROPERTY(QJsonObject currentLang READ currentLang NOTIFY currentLangChanged)
public:
    // The parent is not taken: the core holds the controller by value.
    explicit SettingsPage(const AppEnv *env, QObject *parent = nullptr);

    QString currentTheme() const { return m_currentTheme; }
    QJsonArray themeModel() const { return m_themeModel; }
    QJsonArray langModel() const { return m_langModel; }
    QJsonObject currentLang() const { return m_currentLang; }

    // The langModel entry whose "action" is `code`, or an empty object.
    QJsonObject findLangAction(const QString &code) const;

public Q_SLOTS:
    void setTheme(const QString &theme);
    void setLang(const QString &lang);
    void enabled() override {}
    void disabled() override {}

Q_SIGNALS:
    void currentThemeChanged();
    void themeModelChanged();
    void langModelChanged();
    void currentLangChanged();
    void retranslateUI();

private:
    QString storedTheme();
    // The themes offered, their names in the language in force.
    QJsonArray themeEntries() const;
    void loadTranslation(const QString &code);

    const AppEnv *const env;
    QString m_currentTheme;
    QJsonArray m_themeModel;
    QJsonArray m_langModel;
    QJsonObject m_currentLang;
    QSettings settings;
    QTranslator translator;
    // The core library's texts (flow answers, service messages) have their own file.
    QTranslator coreTranslator;
};
