#include "atolkkt_android.h"

void AtolKKT_Android::atolConnect() {}

void AtolKKT_Android::atolDisconnect() {}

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
