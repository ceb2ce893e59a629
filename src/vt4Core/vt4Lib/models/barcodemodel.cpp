/*
 * Serves the barcode table to views and to lookups by code from one in-memory snapshot. update()
 * reads the table and swaps the snapshot in on the model's thread; lookups and data() read
 * whichever snapshot is held. A purge touches the database alone, so purged rows stay visible here
 * until the next update().
 */
#include "models/barcodemodel.h"

BarcodeModel::BarcodeModel(QObject *parent) : EntityListModel("[MODEL][BARCODE]", parent) {}

QHash<int, QByteArray> BarcodeModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},           {MenuIdRole, "menuIdRole"},       {BarcodeRole, "barcodeRole"},
        {CreatedAtRole, "createdAtRole"}, {UpdatedAtRole, "updatedAtRole"}, {DeletedAtRole, "deletedAtRole"},
    };
    return names;
}

QVariant BarcodeModel::value(const Barcode &barcode, int role) const
{
    switch (role) {
    case IdRole: return barcode.id;
    case MenuIdRole: return barcode.menu_id;
    case BarcodeRole: return barcode.barcode;
    case CreatedAtRole: return qlonglong(barcode.created_at);
    case UpdatedAtRole: return qlonglong(barcode.updated_at);
    case DeletedAtRole: return qlonglong(barcode.deleted_at);
    default: return QVariant();
    }
}

// Scans from row 0 and compares bytes, so cost grows with the list and case or padding matters.
// Soft-deleted records match too; a caller that wants live ones must check deleted_at.
Barcode BarcodeModel::byBarcode(const QByteArray &code) const
{
    return firstWhere([&code](const Barcode &b) { return b.barcode == code; });
}

VoidFuture BarcodeModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM barcode"));
}

VoidFuture BarcodeModel::removeOldEntity(int)
{
    return purge(QStringLiteral("DELETE FROM barcode WHERE deleted_at IS NOT NULL"));
}

#include "moc_barcodemodel.cpp"
