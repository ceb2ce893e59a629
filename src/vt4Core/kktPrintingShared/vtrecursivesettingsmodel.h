#pragma once

#include "kktPrintingShared/amenu.h"

#include <QAbstractListModel>

// A settings tree shown to QML as a flat list: the entries of the current menu whose
// usefulness level is at most minUsefulLevel. The rows point into the model's own tree,
// which shares no storage with any tree handed in or out.
class VTRecursiveSettingsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(SettingsMenu::EUsefulTypes minUsefulLevel READ minUsefulLevel WRITE setMinUsefulLevel NOTIFY minUsefulLevelChanged FINAL)
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        ValueRole,
        AdditionalDataRole,
        DataTypeRole,
        OptionsRole,
        LevelRole,
        IsTitleRole,
        IsRequiredRole,
        CommentRole,
        ErrorTextRole,
        IsLoadingRole,
        OnlyVariantsRole,
        WidgetTypeRole,
    };

    explicit VTRecursiveSettingsModel(const AMenu &settings = AMenu(), QObject *parent = nullptr);
    ~VTRecursiveSettingsModel() override;

    Q_INVOKABLE AMenu settings() const;
    Q_INVOKABLE void setSettings(AMenu newSettings);

    SettingsMenu::EUsefulTypes minUsefulLevel() const { return m_minUsefulLevel; }
    void setMinUsefulLevel(SettingsMenu::EUsefulTypes level);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    void updateCurrMenu();
    // Gives every entry with this technical name the value (an entry with variants takes the
    // variant whose technical value it is, and keeps its value when none is); true when any
    // entry took a variant. The rows are not rebuilt.
    bool setValueByName(const QString &realName, const QVariant &value);
    void resetError();
    void updateVariants();

Q_SIGNALS:
    void minUsefulLevelChanged();

protected:
    // The model's own tree, for subclasses that build and read it in place. Pointers into it
    // stay valid until its structure changes; rebuild the rows with updateCurrMenu().
    AMenu &tree() { return m_settings; }
    const AMenu &tree() const { return m_settings; }
    // Sets the filter without rebuilding the rows or announcing it.
    void setMinUsefulLevelSilently(SettingsMenu::EUsefulTypes level) { m_minUsefulLevel = level; }
    // Called after setSettings() has replaced the tree.
    virtual void treeReplaced() {}

private:
    AMenu m_settings;
    QList<AMenuItem *> m_rows;
    SettingsMenu::EUsefulTypes m_minUsefulLevel = SettingsMenu::Normal;
};

namespace KktPrintingShared {
using VTRecursiveSettingsModel = ::VTRecursiveSettingsModel;
} // namespace KktPrintingShared
