#pragma once

#include "entities/discountstep.h"

#include <QFuture>

// Reads of the steps of stepped discounts.
class DiscountStepLogic
{
public:
    explicit DiscountStepLogic(int id) : m_id(id) {}

    QFuture<DiscountStep> discountStep();
    // The step with the largest threshold strictly below the amount; the key is not used.
    QFuture<DiscountStep> discountStepByAmount(int discountId, int amount);

private:
    int m_id;
};
