/*
 * Holds the legal entities that are not soft-deleted and finds them by id, uuid or row. Lookups
 * search the rows of the last load, while removeOldEntity() works on the table with its own
 * DELETE. Role numbers link roleNames() and value(), and they have a gap that both leave out.
 */
#include "models/legalentitymodel.h"

LegalEntityModel::LegalEntityModel(QObject *parent) : EntityListModel("[MODEL][LEGALENTITY]", parent) {}

QHash<int, QByteArray> LegalEntityModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "idRole"},
        {UuidRole, "uuidRole"},
        {ParentIdRole, "parentIdRole"},
        {TaxationRole, "taxationRole"},
        {ReverseNameRole, "reverseNameRole"},
        {NameRole, "nameRole"},
        {InnRole, "innRole"},
        {KppRole, "kppRole"},
        {LegalAdressRole, "legalAdressRole"},
        {PostAdressRole, "postAdressRole"},
        {CreatedAtRole, "createdAtRole"},
        {UpdatedAtRole, "updatedAtRole"},
        {DeletedAtRole, "deletedAtRole"},
    };
    return names;
}

QVariant LegalEntityModel::value(const LegalEntity &entity, int role) const
{
    switch (role) {
    case IdRole: return entity.id;
    case UuidRole: return entity.uuid;
    case ParentIdRole: return entity.parent_id;
    case TaxationRole: return entity.taxation;
    case ReverseNameRole: return entity.reverse_name;
    case NameRole: return entity.name;
    case InnRole: return entity.inn;
    case KppRole: return entity.kpp;
    case LegalAdressRole: return entity.legal_address;
    case PostAdressRole: return entity.post_address;
    case CreatedAtRole: return qlonglong(entity.created_at);
    case UpdatedAtRole: return qlonglong(entity.updated_at);
    case DeletedAtRole: return qlonglong(entity.deleted_at);
    // Role 260, the gap between ParentIdRole (259) and TaxationRole (261), ends here with an
    // invalid variant, as do Qt's built-in roles such as DisplayRole.
    default: return QVariant();
    }
}

int LegalEntityModel::indexOf(const int &id) const
{
    // The row number holds only for the present rows; a reload that adds or drops an entity with a
    // lower id shifts it.
    return rowWhere([id](const LegalEntity &e) { return e.id == id; });
}

LegalEntity LegalEntityModel::byId(int id) const
{
    return firstWhere([id](const LegalEntity &e) { return e.id == id; });
}

LegalEntity LegalEntityModel::byUuid(QString uuid) const
{
    // Capturing by reference is enough, as the search is over before this call returns.
    return firstWhere([&uuid](const LegalEntity &e) { return e.uuid == uuid; });
}

LegalEntity LegalEntityModel::at(int row) const
{
    return recordAt(row);
}

VoidFuture LegalEntityModel::update(QString)
{
    return load(QStringLiteral("SELECT * FROM legal_entity WHERE deleted_at IS NULL ORDER BY id ASC;"));
}

VoidFuture LegalEntityModel::removeOldEntity(int)
{
    // Receipts refer to an entity by uuid, so the match is on uuid and not id. Receipts without an
    // entity are filtered out, since a single NULL in the list would keep NOT IN from ever being
    // true.
    return purge(QStringLiteral(
        "DELETE FROM legal_entity WHERE deleted_at IS NOT NULL"
        " AND uuid NOT IN (SELECT legal_entity_uuid FROM receipt WHERE legal_entity_uuid IS NOT NULL)"));
}

#include "moc_legalentitymodel.cpp"
