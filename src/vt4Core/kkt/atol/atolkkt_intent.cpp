/*
 * Every call is answered at once on the caller's thread, and a link request emits its signal
 * before it returns true.
 */
#include "atolkkt_intent.h"

bool AtolKkt_Intent::atolConnect()
{
    Q_EMIT connectStateChanged(true);
    return true;
}

bool AtolKkt_Intent::atolDisconnect()
{
    Q_EMIT connectStateChanged(true);
    return true;
}

QFuture<AbstractAtolKktDriver::AtolAnswer> AtolKkt_Intent::execTask(const QString &)
{
    return QtFuture::makeReadyFuture(AtolAnswer());
}

bool AtolKkt_Intent::connected()
{
    return true;
}

#include "moc_atolkkt_intent.cpp"
