#pragma once

#include "entities/legalentity.h"
#include "models/entitylistmodel.h"

// The live legal entities of the point in id order.
class LegalEntityModel : public EntityListModel<Rows<LegalEntity>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        UuidRole,
        ParentIdRole,
        TaxationRole = Qt::UserRole + 5, // 260 (the type) is not shown
        ReverseNameRole,
        NameRole,
        InnRole,
        KppRole,
        LegalAdressRole,
        PostAdressRole,
        CreatedAtRole,
        UpdatedAtRole,
        DeletedAtRole,
    };

    explicit LegalEntityModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    int indexOf(const int &id) const;
    LegalEntity byId(int id) const;
    LegalEntity byUuid(QString uuid) const;
    LegalEntity at(int row) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted legal entities that no receipt names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const LegalEntity &entity, int role) const override;
};
