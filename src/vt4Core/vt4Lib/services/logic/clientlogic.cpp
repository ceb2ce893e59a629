/*
 * Runs three reads around the client table, each returning a future. Two bind the stored uuid,
 * while the list read takes no parameters.
 */
#include "clientlogic.h"

#include "shared/querylogic.h"

ClientLogic::ClientLogic(const QString &uuid)
    : m_uuid(uuid)
{
}

QFuture<Client> ClientLogic::client() const
{
    return QueryLogic::record<Client>(QStringLiteral("SELECT * FROM `client` WHERE uuid = ?"),
                                      {QueryLogic::text(m_uuid)});
}

QFuture<QList<Client>> ClientLogic::clients() const
{
    return QueryLogic::list<Client>(QStringLiteral("SELECT * FROM `client` c WHERE c.deleted_at IS NULL"));
}

QFuture<Discount> ClientLogic::discount() const
{
    // The inner join drops a client whose discount_id is NULL or matches no discount, so such a
    // client gives no row.
    return QueryLogic::record<Discount>(QStringLiteral("SELECT d.* FROM `client` c"
                                                       " JOIN `discount` d ON d.id = c.discount_id"
                                                       " WHERE c.uuid = ?"),
                                        {QueryLogic::text(m_uuid)});
}
