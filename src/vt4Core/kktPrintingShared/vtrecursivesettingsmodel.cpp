/*
 * Presents a settings tree as a flat list and writes edits made in that list back into the tree.
 * updateCurrMenu() asks the tree for its current entries, drops those above the level filter and
 * keeps plain pointers in m_rows, which data(), setData() and updateVariants() then index by row.
 * A change to the tree's structure or current entries has to be followed by updateCurrMenu(), or
 * the rows go stale. resetError() and setValueByName() go to the tree itself, so they also reach
 * entries without a row.
 */
#include "vtrecursivesettingsmodel.h"

VTRecursiveSettingsModel::VTRecursiveSettingsModel(const AMenu &settings, QObject *parent)
    : QAbstractListModel(parent)
    , m_settings(settings.deepCopy())
{
    updateCurrMenu();
}

VTRecursiveSettingsModel::~VTRecursiveSettingsModel() = default;

AMenu VTRecursiveSettingsModel::settings() const
{
    // A copy sharing storage with the tree would be changed by later writes through the rows.
    return m_settings.deepCopy();
}

void VTRecursiveSettingsModel::setSettings(AMenu newSettings)
{
    m_settings = newSettings.deepCopy();
    // Until updateCurrMenu() runs, m_rows still points at entries of the replaced tree, so an
    // override has to work through tree() and not through the rows.
    treeReplaced();
    updateCurrMenu();
}

void VTRecursiveSettingsModel::setMinUsefulLevel(SettingsMenu::EUsefulTypes level)
{
    if (level == m_minUsefulLevel)
        return;
    m_minUsefulLevel = level;
    // Rows are rebuilt before the signal, so a listener already sees the new list.
    updateCurrMenu();
    Q_EMIT minUsefulLevelChanged();
}

void VTRecursiveSettingsModel::updateCurrMenu()
{
    beginResetModel();
    m_rows.clear();
    const QList<AMenuItem *> current = m_settings.currMenu();
    for (AMenuItem *item : current) {
        // The filter is an upper bound: with a limit of 1, entries of level 0 and 1 get a row and
        // level 2 does not.
        if (static_cast<int>(item->usefulLevel()) <= static_cast<int>(m_minUsefulLevel))
            m_rows.append(item);
    }
    endResetModel();
}

int VTRecursiveSettingsModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(m_rows.size());
}

QVariant VTRecursiveSettingsModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends here too.
    if (row < 0 || row >= m_rows.size())
        return QVariant();
    const AMenuItem *item = m_rows.at(row);
    switch (role) {
    case NameRole: return item->name();
    case ValueRole: return item->value();
    case AdditionalDataRole: return item->realValue();
    case DataTypeRole: return item->value().isValid() ? QString::fromLatin1(item->value().typeName()) : QString();
    case OptionsRole: return item->menuNames();
    case LevelRole: return item->level();
    case IsTitleRole: return item->isTitle();
    case IsRequiredRole: return item->isRequired();
    case CommentRole: return item->comment();
    case ErrorTextRole: return item->errorText();
    case IsLoadingRole: return item->loading();
    case OnlyVariantsRole: return item->onlyVariants();
    case WidgetTypeRole: return item->widgetType();
    default: return QVariant();
    }
}

bool VTRecursiveSettingsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int row = index.row();
    if (row < 0 || row >= m_rows.size())
        return false;
    if (role != ValueRole)
        return true;
    AMenuItem *item = m_rows.at(row);
    item->setValue(value);
    item->setErrorText(QString());
    // Picking a variant or switching a bool can change which entries the current menu holds, so
    // the rows are rebuilt. qstrcmp copes with the null type name of an invalid value.
    if (item->hasVariants()
        && (item->menuNames().contains(value.toString()) || qstrcmp(value.typeName(), "bool") == 0))
        updateCurrMenu();
    return true;
}

QHash<int, QByteArray> VTRecursiveSettingsModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {ValueRole, "value"},
        {AdditionalDataRole, "additionalData"},
        {DataTypeRole, "dataType"},
        {OptionsRole, "options"},
        {LevelRole, "level"},
        {IsTitleRole, "isTitle"},
        {IsRequiredRole, "isRequired"},
        {CommentRole, "comment"},
        {ErrorTextRole, "errorText"},
        {IsLoadingRole, "isLoading"},
        {OnlyVariantsRole, "onlyVariants"},
        {WidgetTypeRole, "widgetType"},
    };
}

bool VTRecursiveSettingsModel::setValueByName(const QString &realName, const QVariant &value)
{
    // A bool is stored as it is, even in an entry with variants, and so does not count as taking
    // one.
    const bool isBool = value.metaType() == QMetaType::fromType<bool>();
    const QList<AMenuItem *> entries = m_settings.byNames(realName);
    bool tookVariant = false;
    // Every entry: two makers' sub-menus may share a key.
    for (AMenuItem *item : entries) {
        if (item->hasVariants() && !isBool) {
            const QVariant variant = item->valueByRealValue(value);
            if (variant.isValid()) {
                item->setValue(variant);
                tookVariant = true;
            }
            continue;
        }
        item->setValue(value);
    }
    return tookVariant;
}

void VTRecursiveSettingsModel::resetError()
{
    const QList<AMenuItem *> current = m_settings.currMenu();
    for (AMenuItem *item : current)
        item->setErrorText(QString());
}

void VTRecursiveSettingsModel::updateVariants()
{
    for (int row = 0; row < m_rows.size(); ++row) {
        // The empty role list tells views that every role of the row may have changed.
        if (m_rows.at(row)->onlyVariants())
            Q_EMIT dataChanged(index(row), index(row), {});
    }
}

#include "moc_vtrecursivesettingsmodel.cpp"
