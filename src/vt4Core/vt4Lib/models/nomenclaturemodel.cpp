/*
 * Serves the whole nomenclature table as list rows: update() loads it, value() answers a role from
 * a held record and roleNames() gives the names for those roles.
 */
#include "models/nomenclaturemodel.h"

NomenclatureModel::NomenclatureModel(QObject *parent) : EntityListModel("[MODEL][NOMENCLATURE]", parent) {}

QHash<int, QByteArray> NomenclatureModel::roleNames() const
{
    // Built once, on the first call; a new role needs an entry here and a case in value().
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},         {UuidRole, "uuidRole"},           {NameRole, "nameRole"},
        {CategoryIdRole, "categoryIdRole"}, {TypeRole, "typeRole"},   {DescriptionRole, "descriptionRole"},
        {CreatedAtRole, "createdAtRole"},   {DeleteAtRole, "deleteAtRole"},
    };
    return names;
}

QVariant NomenclatureModel::value(const Nomenclature &item, int role) const
{
    switch (role) {
    case IdRole: return item.id;
    case UuidRole: return item.uuid;
    case NameRole: return item.name;
    case CategoryIdRole: return item.category_id;
    case TypeRole: return item.type;
    case DescriptionRole: return item.description;
    case CreatedAtRole: return qlonglong(item.created_at);
    case DeleteAtRole: return qlonglong(item.deleted_at);
    default: return QVariant();
    }
}

VoidFuture NomenclatureModel::update(QString)
{
    // There is no deleted_at filter, so views must tell soft-deleted items by DeleteAtRole.
    return load(QStringLiteral("SELECT * FROM nomenclature ORDER BY id ASC;"));
}

VoidFuture NomenclatureModel::removeOldEntity(int)
{
    // The day argument is ignored: a soft-deleted row qualifies however recent its deletion.
    return purge(QStringLiteral(" DELETE FROM nomenclature WHERE deleted_at IS NOT NULL"));
}

#include "moc_nomenclaturemodel.cpp"
