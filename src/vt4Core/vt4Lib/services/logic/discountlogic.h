#pragma once

#include "entities/discount.h"

#include <QFuture>

// Reads one discount programme by its id, deleted and inactive ones included.
class DiscountLogic
{
public:
    explicit DiscountLogic(int id) : m_id(id) {}

    QFuture<Discount> discount();

private:
    int m_id;
};
