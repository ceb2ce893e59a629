/*
 * Reads a tap and the keg on it, with each query bound to the tap's id as text.
 */
#include "taplogic.h"

#include "shared/querylogic.h"

QFuture<Tap> TapLogic::tap()
{
    return QueryLogic::record<Tap>(QStringLiteral("SELECT * FROM tap WHERE id = ?"), {QueryLogic::text(m_id)});
}

QFuture<Keg> TapLogic::keg()
{
    return QueryLogic::record<Keg>(
        QStringLiteral(" SELECT k.*  FROM tap t  LEFT JOIN keg k ON k.tap_id = t.id  WHERE t.id = ?"),
        {QueryLogic::text(m_id)});
}

QFuture<Keg> TapLogic::liveKeg(const QString &exceptKegUuid)
{
    // A deleted_at of 0 counts as live just like null, so both forms must be tested.
    return QueryLogic::record<Keg>(
        QStringLiteral(" SELECT k.*  FROM keg k  WHERE k.tap_id = ? AND (k.deleted_at IS NULL OR k.deleted_at = 0)"
                       "  AND k.uuid <> ?  LIMIT 1"),
        {QueryLogic::text(m_id), QueryLogic::text(exceptKegUuid)});
}
