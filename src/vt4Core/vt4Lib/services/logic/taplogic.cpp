#include "taplogic.h"

#include "querylogic.h"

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
