/*
 * Fetches a single discount row by binding the stored id.
 */
#include "discountlogic.h"

#include "shared/querylogic.h"

QFuture<Discount> DiscountLogic::discount()
{
    return QueryLogic::record<Discount>(QStringLiteral("SELECT * FROM discount WHERE id = ?"), {m_id});
}
