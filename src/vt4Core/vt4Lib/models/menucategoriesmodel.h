#pragma once

#include "entities/menucategories.h"
#include "models/entitylistmodel.h"

#include <QList>

// The live menu categories that hold menu items or live subcategories, as one flat list in
// sort order; each entry names its parent.
class MenuCategoriesModel : public EntityListModel<Rows<MenuCategories>>
{
    Q_OBJECT
public:
    enum Roles {
        MenuIdRole = Qt::UserRole + 1,
        MenuUuidRole,
        ParentIdRole,
        NameRole,
        ImageRole,
        IconRole,
        IconColorRole,
        BackgroundColorRole,
        SortPositionRole,
        CreatedAtRole,
        UpdatedAtRole,
        DeletedAtRole,
    };

    explicit MenuCategoriesModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    MenuCategories byId(int id) const;
    MenuCategories at(int row) const;
    // The parent of the first category with the id; 0 when none is held.
    int parentIdById(int id) const;
    // Every held category whose parent is the id, in row order (0: the top level).
    QList<MenuCategories> byParentId(int parentId) const;
    // Every held category below the id, each once and nearest first; never the id itself,
    // and a cycle of parents ends the walk.
    QList<int> childIds(int id) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted categories that no menu item and no other category names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const MenuCategories &category, int role) const override;
};
