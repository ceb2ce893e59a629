#pragma once

#include "entities/warehousewriteoffreason.h"
#include "models/entitylistmodel.h"

// The live warehouse write-off reasons in id order.
class WarehouseWriteoffReasonModel : public EntityListModel<Rows<WarehouseWriteoffReason>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        NameRole,
        ForWriteoffRole,
        ForReceiptItemRole,
    };

    explicit WarehouseWriteoffReasonModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted reasons that no receipt item names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const WarehouseWriteoffReason &reason, int role) const override;
};
