#pragma once

#include "entities/barcode.h"
#include "models/entitylistmodel.h"

// Every barcode of the menu items, soft-deleted ones included, found by code.
class BarcodeModel : public EntityListModel<Rows<Barcode>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        MenuIdRole,
        BarcodeRole,
        CreatedAtRole,
        UpdatedAtRole,
        DeletedAtRole,
    };

    explicit BarcodeModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    // The first record whose code has exactly these bytes; a default Barcode otherwise.
    Barcode byBarcode(const QByteArray &code) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const Barcode &barcode, int role) const override;
};
