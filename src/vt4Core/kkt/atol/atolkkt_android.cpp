#include "atolkkt_android.h"

// Nothing to open here: the request is refused, so no caller waits for a state change.
bool AtolKKT_Android::atolConnect()
{
    return false;
}

bool AtolKKT_Android::atolDisconnect()
{
    return false;
}

QFuture<AbstractAtolKktDriver::AtolAnswer> AtolKKT_Android::execTask(const QString &)
{
    return QtFuture::makeReadyFuture(AtolAnswer());
}

bool AtolKKT_Android::connected()
{
    return false;
}

void AtolKKT_Android::setSettings(const QJsonObject &) {}

#include "moc_atolkkt_android.cpp"
