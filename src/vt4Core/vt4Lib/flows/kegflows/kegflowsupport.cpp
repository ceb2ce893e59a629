#include "flows/kegflows/kegflowsupport.h"

#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QObject>

#include <cmath>
#include <limits>

namespace KegFlowSupport {

QString tapId(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return QString();
    const double number = value.toDouble();
    if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9.0e15)
        return QString::number(qint64(number));
    return QString::number(number, 'g', 17);
}

bool isValidVolume(double volume)
{
    return std::isfinite(volume) && volume >= 0.0;
}

qint64 endOfDay(qint64 dayStart)
{
    return dayStart != 0 ? dayStart + 86399 : 0;
}

void requireFreeTap(LogicService *logic, const QString &tapId, const QString &kegUuid)
{
    if (!logic->tap(tapId).liveKeg(kegUuid).result().uuid.isEmpty())
        throw TextException(QObject::tr("К крану уже подключена кега"), QString());
}

} // namespace KegFlowSupport
