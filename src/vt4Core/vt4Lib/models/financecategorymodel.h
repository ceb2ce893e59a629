#pragma once

#include "entities/financecategory.h"
#include "models/entitylistmodel.h"

// The live finance categories allowed in the terminal.
class FinanceCategoryModel : public EntityListModel<Rows<FinanceCategory>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        ParentIdRole,
        NameRole,
        IsActiveRole,
        AllowReplenishmentRole,
        AllowExpenseRole,
        AllowTransferRole,
        CreatedAtRole,
        UpdatedAtRole,
        DeletedAtRole,
    };

    explicit FinanceCategoryModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    FinanceCategory byId(int id) const;
    // The category in the row; an empty one outside the list.
    FinanceCategory at(int row) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted categories that no shift transaction and no other category names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const FinanceCategory &category, int role) const override;
};
