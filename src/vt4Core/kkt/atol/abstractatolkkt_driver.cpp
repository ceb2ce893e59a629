/*
 * Lets one operation own the driver at a time, through an atomic flag and a signal on each change.
 */
#include "abstractatolkkt_driver.h"

bool AbstractAtolKktDriver::tryTakeBusy()
{
    bool expected = false;
    if (!m_busy.compare_exchange_strong(expected, true))
        return false;
    Q_EMIT busyChanged(true);
    return true;
}

void AbstractAtolKktDriver::releaseBusy()
{
    m_busy.store(false);
    Q_EMIT busyChanged(false);
}

#include "moc_abstractatolkkt_driver.cpp"
