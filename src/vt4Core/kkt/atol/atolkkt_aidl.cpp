#include "atolkkt_aidl.h"

// Nothing to open here: the request is refused, so no caller waits for a state change.
bool AtolKkt_AIDL::atolConnect()
{
    return false;
}

bool AtolKkt_AIDL::atolDisconnect()
{
    return false;
}

QFuture<AbstractAtolKktDriver::AtolAnswer> AtolKkt_AIDL::execTask(const QString &)
{
    return QtFuture::makeReadyFuture(AtolAnswer());
}

bool AtolKkt_AIDL::connected()
{
    return false;
}

#include "moc_atolkkt_aidl.cpp"
