#pragma once

#include "entities/menu.h"
#include "models/entitylistmodel.h"
#include "services/mathcore/imenucatalogue.h"

// The saleable menu: active, live items in sort order, with an id index. The money math finds
// an item's caps through byId() from pool threads; the favourite and stop-list flows store a
// changed item through insert(). Roles are answered by number only.
class MenuModel : public EntityListModel<Rows<Menu, &Menu::id>>, public IMenuCatalogue
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        LegalEntityUuidRole,
        CategoryIdRole,
        TableNameRole,
        VatRole,
        TaxationRole,
        PriceRole,
        IsBulkRole,
        IsActiveRole,
        DepartmentIdRole = Qt::UserRole + 12, // 267 carries nothing
        SortPositionRole,
        ImageRole,
        IconRole,
        IconColorRole,
        CreatedAtRole,
        UpdatedAtRole,
        DeletedAtRole,
        MeasurementRole,
        DescriptionRole,
        CompoundRole,
        AllergensRole,
        CarbohydrateRole,
        FatRole,
        ProteinRole,
        KilocaloriesRole,
        KktPaymentObjectIdRole,
        NomenclatureIdRole,
        IsFavoriteRole,
        FavoriteByRole,
        FavoriteAtRole,
    };

    explicit MenuModel(QObject *parent = nullptr);

    Menu byId(int id) const override;
    Menu at(int row) const;

    // Shows a record that the caller stores in its own transaction the way insert() does,
    // without writing it: once that transaction commits (at once without one), on the model's
    // thread; never when it rolls back.
    void applyStored(const Menu &menu);

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;
    // Writes the record (replacing the row with its id) through the caller's connection, inside
    // its transaction, or on the pool when called on the main thread; once that is committed it
    // shows it row by row: replaced in place when held, appended when new, and removed when it
    // is inactive or soft-deleted (as a load would leave it out). The future follows
    // writeThenChange(); a failed write logs op=save, fails the future and changes nothing.
    VoidFuture insert(const Menu &menu);

protected:
    QVariant value(const Menu &menu, int role) const override;
    // The model has no role names: its roles by number.
    QList<int> valueRoles() const override;
};
