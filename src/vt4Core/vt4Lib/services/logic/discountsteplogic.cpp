/*
 * Fetches a discount step by its id or by an amount.
 */
#include "discountsteplogic.h"

#include "shared/querylogic.h"

QFuture<DiscountStep> DiscountStepLogic::discountStep()
{
    return QueryLogic::record<DiscountStep>(QStringLiteral("SELECT * FROM discount_step WHERE id = ?"), {m_id});
}

QFuture<DiscountStep> DiscountStepLogic::discountStepByAmount(int discountId, int amount)
{
    // With thresholds 100 and 500, an amount of 500 gets the 100 step, because the comparison is
    // strict.
    return QueryLogic::record<DiscountStep>(
        QStringLiteral(" SELECT * FROM discount_step  WHERE discount_id = ? AND up_amount < ?"
                       " ORDER BY up_amount DESC  LIMIT 1;"),
        {discountId, amount});
}
