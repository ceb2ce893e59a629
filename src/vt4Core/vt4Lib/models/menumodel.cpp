/*
 * Keeps the shown menu in step with the menu table. update() loads the active, live items.
 * insert() writes a record and then changes the held rows, while applyStored() makes that same
 * change for a record its caller writes. Both go through place(), so a changed row obeys the
 * load's filter without a reload.
 */
#include "models/menumodel.h"

#include "repos/entityrepo.h"

namespace {

using MenuRows = Rows<Menu, &Menu::id>;

// Puts a stored record into the rows as a load would have it: held rows of its id replaced
// (or removed when it is inactive or soft-deleted), a new live one appended.
void place(MenuModel::Edit &edit, const Menu &menu)
{
    // The same test as the WHERE clause of update(), with 0 here standing for a NULL deleted_at;
    // keep the two in step.
    const bool live = menu.is_active && menu.deleted_at == 0;
    bool held = false;
    // Runs from the end so that a removal does not shift rows still to be visited: with ids 5, 7,
    // 5 and an inactive 5, rows 2 and 0 go and 7 stays.
    for (int row = edit.size() - 1; row >= 0; --row) {
        if (edit.rows().list.at(row).id != menu.id)
            continue;
        held = true;
        if (live)
            edit.replace(row, menu);
        else
            edit.remove(row);
    }
    // A new item goes last whatever its sort_position; the next update() puts it in order.
    if (!held && live)
        edit.insert(edit.size(), menu);
}

} // namespace

MenuModel::MenuModel(QObject *parent) : EntityListModel("[MODEL][MENU]", parent) {}

QVariant MenuModel::value(const Menu &menu, int role) const
{
    switch (role) {
    case IdRole: return menu.id;
    case UuidRole: return menu.uuid;
    case LegalEntityUuidRole: return menu.legal_entity_uuid;
    case CategoryIdRole: return menu.category_id;
    case TableNameRole: return menu.tableName();
    case VatRole: return menu.vat;
    case TaxationRole: return menu.taxation;
    case PriceRole: return menu.price;
    case IsBulkRole: return menu.is_bulk;
    case IsActiveRole: return menu.is_active;
    case DepartmentIdRole: return menu.department_id;
    case SortPositionRole: return menu.sort_position;
    case ImageRole: return menu.image;
    case IconRole: return menu.icon;
    case IconColorRole: return menu.icon_color;
    case CreatedAtRole: return qlonglong(menu.created_at);
    case UpdatedAtRole: return qlonglong(menu.updated_at);
    case DeletedAtRole: return qlonglong(menu.deleted_at);
    case MeasurementRole: return menu.measurement;
    case DescriptionRole: return menu.description;
    case CompoundRole: return menu.compound;
    case AllergensRole: return menu.allergens;
    case CarbohydrateRole: return menu.carbohydrate;
    case FatRole: return menu.fat;
    case ProteinRole: return menu.protein;
    case KilocaloriesRole: return menu.kilocalories;
    case KktPaymentObjectIdRole: return menu.kkt_payment_object_id;
    case NomenclatureIdRole: return menu.nomenclature_id;
    case IsFavoriteRole: return menu.is_favorite;
    case FavoriteByRole: return menu.favorite_by;
    case FavoriteAtRole: return qlonglong(menu.favorite_at);
    default: return QVariant();
    }
}

Menu MenuModel::byId(int id) const
{
    return recordByKey<&Menu::id>(id);
}

Menu MenuModel::at(int row) const
{
    return recordAt(row);
}

VoidFuture MenuModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM menu WHERE is_active = 1 AND deleted_at IS NULL ORDER BY sort_position"));
}

VoidFuture MenuModel::removeOldEntity(int)
{
    // NULLs are filtered out of the subquery because NOT IN over a list holding a NULL is never
    // true, and nothing would be deleted.
    return purge(QStringLiteral("DELETE FROM menu WHERE deleted_at IS NOT NULL"
                                " AND id NOT IN (SELECT menu_id FROM receipt_item WHERE menu_id IS NOT NULL)"));
}

QList<int> MenuModel::valueRoles() const
{
    QList<int> roles;
    // Covers 257 to 288 without a gap, so 267 is listed too and value() answers it with an invalid
    // QVariant.
    for (int role = IdRole; role <= FavoriteAtRole; ++role)
        roles.append(role);
    return roles;
}

VoidFuture MenuModel::insert(const Menu &menu)
{
    // The record is captured by value, since the work may outlive the call. waitForFinished()
    // rethrows a failed write, which keeps place() from running.
    return writeThenChange([menu] { EntityRepo::insert(menu).waitForFinished(); },
                           [menu](Edit &edit) { place(edit, menu); });
}

void MenuModel::applyStored(const Menu &menu)
{
    changeAfterCommit([menu](Edit &edit) { place(edit, menu); });
}

#include "moc_menumodel.cpp"
