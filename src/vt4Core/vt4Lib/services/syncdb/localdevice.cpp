/*
 * Turns a JSON object into a device record stamped with this machine's own clock, so any time
 * given in the object is ignored.
 */
#include "localdevice.h"

#include "services/env/jsonread.h"

#include <QDateTime>

void LocalDevice::fromJson(const QJsonObject &object)
{
    name = JsonRead::toString(object, QStringLiteral("name"));
    uuid = JsonRead::toString(object, QStringLiteral("uuid"));
    type = JsonRead::toString(object, QStringLiteral("type"));
    is_master = JsonRead::toBool(object, QStringLiteral("is_master"), false);
    lastHeartbeat = QDateTime::currentSecsSinceEpoch();
}
