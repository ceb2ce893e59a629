#pragma once

#include "entities/nomenclature.h"
#include "models/entitylistmodel.h"

// Every stock item, soft-deleted ones included, in id order; filled only when its owner
// calls update().
class NomenclatureModel : public EntityListModel<Rows<Nomenclature>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        NameRole,
        CategoryIdRole,
        TypeRole,
        DescriptionRole,
        CreatedAtRole,
        DeleteAtRole,
    };

    explicit NomenclatureModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const Nomenclature &item, int role) const override;
};
