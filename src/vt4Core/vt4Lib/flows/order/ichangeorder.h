#pragma once

#include "flows/iflow.h"

#include <QString>

// Base of the flows that give an order its number (creation, opening a booked order).
class IChangeOrder : public IFlow
{
public:
    IChangeOrder(AppEnv *env, AppServices services, QJsonObject args, QString name);

protected:
    // The number text for the next order under the point's type_numbering_orders:
    // - the shift and point types: the highest number in scope plus one;
    // - the "loop_100_*" types: the number after the point's newest numbered order, 1 after 100;
    // - "_with_deleted" types count soft-deleted orders, the others pass them over;
    // - no type yet counts as "shift_without_deleted", an unknown one as "point_without_deleted".
    // Non-digits of the number read are dropped first ("A-15" gives 16). Reads at once on the
    // calling thread's connection: call it from a write-locked pool body, so that the number
    // read and the order written cannot interleave with another numbering on this terminal.
    QString nextOrderNumber() const;
};
