#pragma once

#include "entities/department.h"
#include "models/entitylistmodel.h"

// Every department, soft-deleted ones included, with an id index; the print settings walk it
// by row.
class DepartmentModel : public EntityListModel<Rows<Department, &Department::id>>
{
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        NameRole,
        CreatedAtRole,
        UpdatedAtRole,
        DeletedAtRole,
    };

    explicit DepartmentModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    Department byId(int id) const;
    Department at(int row) const;

public Q_SLOTS:
    VoidFuture update(QString uuid = QString()) override;
    // Deletes soft-deleted departments that no menu item names.
    VoidFuture removeOldEntity(int day = 0) override;

protected:
    QVariant value(const Department &department, int role) const override;
};
