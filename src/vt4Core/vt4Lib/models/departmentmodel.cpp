/*
 * Holds the department table as a snapshot with a hash from id to row, so lookups by id need no
 * scan. update() builds rows and hash together and installs both in one reset. Purging leaves the
 * snapshot alone, and a purged department can still be found until the next update().
 */
#include "models/departmentmodel.h"

DepartmentModel::DepartmentModel(QObject *parent) : EntityListModel("[MODEL][DEPARTMENT]", parent) {}

QHash<int, QByteArray> DepartmentModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},           {NameRole, "nameRole"},           {CreatedAtRole, "createdAtRole"},
        {UpdatedAtRole, "updatedAtRole"}, {DeletedAtRole, "deletedAtRole"},
    };
    return names;
}

QVariant DepartmentModel::value(const Department &department, int role) const
{
    switch (role) {
    case IdRole: return department.id;
    case NameRole: return department.name;
    case CreatedAtRole: return qlonglong(department.created_at);
    case UpdatedAtRole: return qlonglong(department.updated_at);
    case DeletedAtRole: return qlonglong(department.deleted_at);
    default: return QVariant();
    }
}

Department DepartmentModel::byId(int id) const
{
    return recordByKey<&Department::id>(id);
}

// A row outside the list gives a default Department. Row numbers hold only until the next install,
// so don't keep them across an update().
Department DepartmentModel::at(int row) const
{
    return recordAt(row);
}

VoidFuture DepartmentModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM department"));
}

// The inner NULL filter is essential: one NULL in the list would make NOT IN yield NULL for
// unmatched ids, and nothing would be deleted.
VoidFuture DepartmentModel::removeOldEntity(int)
{
    return purge(QStringLiteral("DELETE FROM department WHERE deleted_at IS NOT NULL"
                                " AND id NOT IN (SELECT department_id FROM menu WHERE department_id IS NOT NULL)"));
}

#include "moc_departmentmodel.cpp"
