/*
 * Looks up a keg row by binding the uuid given at construction.
 */
#include "keglogic.h"

#include "shared/querylogic.h"

QFuture<Keg> KegLogic::keg()
{
    return QueryLogic::record<Keg>(QStringLiteral(" SELECT k.*  FROM keg k  WHERE k.uuid = ?"),
                                   {QueryLogic::text(m_uuid)});
}
