#include "discountlogic.h"

#include "querylogic.h"

QFuture<Discount> DiscountLogic::discount()
{
    return QueryLogic::record<Discount>(QStringLiteral("SELECT * FROM discount WHERE id = ?"), {m_id});
}
