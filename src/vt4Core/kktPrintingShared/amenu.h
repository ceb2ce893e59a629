#pragma once

#include <QDataStream>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace SettingsMenu {
Q_NAMESPACE

// How essential an entry is; smaller is more essential.
enum EUsefulTypes : int {
    Main = 0,
    Normal = 1,
    Additional = 2,
    Hidden = 999,
};
Q_ENUM_NS(EUsefulTypes)

// The editor an entry asks for.
enum EDataWidgetTypes : int {
    Default = 0,
    Switch = 1,
    FilePicker = 2,
    CameraPicker = 3,
};
Q_ENUM_NS(EDataWidgetTypes)

} // namespace SettingsMenu

using SettingsMenu::EDataWidgetTypes;
using SettingsMenu::EUsefulTypes;

class AMenuItem;
class AMenuIterator;
class AMenuDevideByLevelIterator;

// A settings form as data: an ordered list of entries, each of which may open sub-menus
// (its variants). A plain value on implicitly shared containers.
//
// Entry pointers handed out by the non-const operations point into this tree's own storage:
// those operations detach every container they pass through, so writes through the pointers
// never reach another copy. The pointers stay valid until the storage they point into changes.
class AMenu
{
public:
    AMenu() = default;
    AMenu(int level, const QVariant &realValue);

    QList<AMenuItem> items;

    int level() const { return m_level; }
    void setLevel(int level) { m_level = level; }
    QVariant realValue() const { return m_realValue; }

    void addTitle(const QString &title, EUsefulTypes usefulLevel = SettingsMenu::Main);
    AMenuItem *addMenuItem(const QString &name, const QVariant &value, const QString &realName = QString(),
                           const QVariant &realValue = QVariant(), EUsefulTypes usefulLevel = SettingsMenu::Main,
                           bool isRequired = true, const QString &comment = QString(),
                           EDataWidgetTypes widgetType = SettingsMenu::Default);

    // The entries on show: every entry followed by the current menu of its selected variant.
    QList<AMenuItem *> currMenu();
    QVariantMap currSettings() const;
    QVariantMap currRealSettings() const;

    // Depth-first over the whole tree, every variant included.
    AMenuItem *byName(const QString &realName);
    QList<AMenuItem *> byNames(const QString &realName);
    const AMenuItem *byName(const QString &realName) const;

    AMenuIterator menuIterator();
    AMenuDevideByLevelIterator devideByLevelIteratorBegin() const;

    QJsonObject toJson() const;
    bool fromJson(const QJsonObject &obj);

    // A copy that shares no storage with this tree.
    AMenu deepCopy() const;

    bool operator==(const AMenu &other) const;
    bool operator!=(const AMenu &other) const { return !(*this == other); }

private:
    static void addCurrMenuItems(AMenu *menu, QList<AMenuItem *> &list);
    static void addCurrMenuItems(const AMenu *menu, QList<const AMenuItem *> &list);
    QList<const AMenuItem *> constCurrMenu() const;

    int m_level = 0;
    QVariant m_realValue;

    friend QDataStream &operator>>(QDataStream &in, AMenu &menu);
    friend QDataStream &operator<<(QDataStream &out, const AMenu &menu);
};

class AMenuItem
{
public:
    AMenuItem(const QString &name = QString(), const QVariant &value = QVariant(), const QString &realName = QString(),
              const QVariant &realValue = QVariant(), EUsefulTypes usefulLevel = SettingsMenu::Main,
              bool isRequired = true, const QString &comment = QString(),
              EDataWidgetTypes widgetType = SettingsMenu::Default);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QVariant value() const { return m_value; }
    // Also sets the technical value: the variant's when the text names a variant.
    void setValue(const QVariant &value);
    QString realName() const { return m_realName; }
    void setRealName(const QString &realName) { m_realName = realName; }
    QVariant realValue() const { return m_realValue; }
    void setRealValue(const QVariant &realValue) { m_realValue = realValue; }
    int level() const { return m_level; }
    void setLevel(int level) { m_level = level; }
    EUsefulTypes usefulLevel() const { return m_usefulLevel; }
    void setUsefulLevel(EUsefulTypes level) { m_usefulLevel = level; }
    bool isTitle() const { return m_isTitle; }
    void setIsTitle(bool isTitle) { m_isTitle = isTitle; }
    bool isRequired() const { return m_isRequired; }
    void setIsRequired(bool isRequired) { m_isRequired = isRequired; }
    QString comment() const { return m_comment; }
    void setComment(const QString &comment) { m_comment = comment; }
    QString errorText() const { return m_errorText; }
    void setErrorText(const QString &errorText) { m_errorText = errorText; }
    bool loading() const { return m_loading; }
    void setLoading(bool loading) { m_loading = loading; }
    bool onlyVariants() const { return m_onlyVariants; }
    void setOnlyVariants(bool onlyVariants) { m_onlyVariants = onlyVariants; }
    void setWidgetType(EDataWidgetTypes type) { m_widgetType = type; }
    QString widgetType() const;
    int dtype() const;

    const QMap<QString, AMenu> &variants() const { return m_variants; }
    QMap<QString, AMenu> &variants() { return m_variants; }
    const QStringList &menuNames() const { return m_menuNames; }
    bool hasVariants() const { return !m_variants.isEmpty(); }
    bool variantsIsEmpty() const { return m_menuNames.isEmpty(); }

    // A name listed already keeps its place and gets a fresh sub-menu.
    AMenu *addMenuVariant(const QString &name, const QVariant &realValue);
    AMenu subMenu(const QString &name) const;
    QVariant valueByRealValue(const QVariant &realValue) const;
    void clearVariants();
    void setFilePicker(const QJsonArray &filters);

    QJsonObject toJson() const;
    bool fromJson(const QJsonObject &obj);

    bool operator==(const AMenuItem &other) const { return m_name == other.m_name; }
    bool operator!=(const AMenuItem &other) const { return !(*this == other); }

private:
    QString m_name;
    QVariant m_value;
    QString m_realName;
    QVariant m_realValue;
    EDataWidgetTypes m_widgetType = SettingsMenu::Default;
    QMap<QString, AMenu> m_variants;
    QStringList m_menuNames;
    EUsefulTypes m_usefulLevel = SettingsMenu::Main;
    bool m_isTitle = false;
    bool m_isRequired = true;
    QString m_comment;
    QString m_errorText;
    bool m_loading = false;
    bool m_onlyVariants = false;
    int m_level = 0;

    friend class AMenu;
    friend QDataStream &operator>>(QDataStream &in, AMenuItem &item);
    friend QDataStream &operator<<(QDataStream &out, const AMenuItem &item);
};

// Pre-order depth-first walk over the tree's own entries: each entry is followed by the
// entries of all its variants (in the order they were added), before its next sibling.
class AMenuIterator
{
public:
    explicit AMenuIterator(AMenu *menu);

    bool hasNext() const;
    AMenuItem *next();

private:
    struct BeginEnd {
        AMenuItem *begin;
        AMenuItem *end;
    };
    struct Menus {
        QList<BeginEnd> ranges;
        qsizetype index = 0;
    };

    AMenu *m_root;
    QList<Menus> m_stack;
};

// Level by level over copies of the entries: all root entries, then every entry of their
// variants' sub-menus grouped by owning entry, then the next depth.
class AMenuDevideByLevelIterator
{
public:
    explicit AMenuDevideByLevelIterator(const AMenu &menu);

    bool hasNext() const;
    AMenuItem *next();

private:
    AMenu m_root;
    AMenu m_pending;
    QList<AMenu> m_levels;
    qsizetype m_levelIndex = 0;
    qsizetype m_itemIndex = 0;
};

QDataStream &operator<<(QDataStream &out, const AMenu &menu);
QDataStream &operator>>(QDataStream &in, AMenu &menu);
QDataStream &operator<<(QDataStream &out, const AMenuItem &item);
QDataStream &operator>>(QDataStream &in, AMenuItem &item);

Q_DECLARE_METATYPE(AMenu)
Q_DECLARE_METATYPE(AMenuItem)

namespace KktPrintingShared {
using AMenu = ::AMenu;
using AMenuItem = ::AMenuItem;
using AMenuIterator = ::AMenuIterator;
using AMenuDevideByLevelIterator = ::AMenuDevideByLevelIterator;
using SettingsMenu::EDataWidgetTypes;
using SettingsMenu::EUsefulTypes;
} // namespace KktPrintingShared
