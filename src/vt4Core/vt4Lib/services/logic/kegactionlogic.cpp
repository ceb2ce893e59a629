/*
 * Looks up a keg_action row by binding the uuid given at construction.
 */
#include "kegactionlogic.h"

#include "shared/querylogic.h"

QFuture<KegAction> KegActionLogic::kegAction()
{
    return QueryLogic::record<KegAction>(QStringLiteral(" SELECT ka.*  FROM keg_action ka  WHERE ka.uuid = ?"),
                                         {QueryLogic::text(m_uuid)});
}
