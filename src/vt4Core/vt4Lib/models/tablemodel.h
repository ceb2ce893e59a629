#pragma once

#include "entities/table.h"
#include "models/entitylistmodel.h"

// The live tables of the halls with their place on the floor plan.
class TableModel : public EntityListModel<Rows<Table>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        HallUuidRole,
        NameRole,
        XRole,
        YRole,
        WidthRole,
        HeightRole,
        ShapeRole,
        MaxGuestRole,
    };

    explicit TableModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    Table byUuid(QString uuid) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted tables that no order names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const Table &table, int role) const override;
};
