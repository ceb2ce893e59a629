#include "atolkkt_aidl.h"

void AtolKkt_AIDL::atolConnect() {}

void AtolKkt_AIDL::atolDisconnect() {}

QFuture<AbstractAtolKktDriver::AtolAnswer> AtolKkt_AIDL::execTask(const QString &)
{
    return QtFuture::makeReadyFuture(AtolAnswer());
}

bool AtolKkt_AIDL::connected()
{
    return false;
}

#include "moc_atolkkt_aidl.cpp"
