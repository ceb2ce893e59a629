/*
 * Holds the argument parsing, action building and checks that the keg flows share, so that a tap
 * id or a volume is judged the same way in each. The functions keep no state; requireFreeTap is
 * the one that reads stored data, and it refuses by throwing.
 */
#include "flows/kegflows/kegflowsupport.h"

#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QObject>
#include <QUuid>

#include <cmath>
#include <limits>

namespace KegFlowSupport {

// Values of the wrong JSON type fall back to the default instead of failing: a menu_id sent as the
// text "12" reads as 0. Checking the result is left to the flows.
KegFields KegFields::read(const QJsonObject &args)
{
    KegFields fields;
    fields.menuId = args.value(QLatin1String("menu_id")).toInt(0);
    fields.quantity = args.value(QLatin1String("quantity")).toDouble(0);
    fields.tapId = KegFlowSupport::tapId(args.value(QLatin1String("tap_id")));
    fields.producedAt = args.value(QLatin1String("produced_at")).toInteger(0);
    fields.expiredAt = args.value(QLatin1String("expired_at")).toInteger(0);
    fields.rottedAt = args.value(QLatin1String("rotted_at")).toInteger(0);
    fields.markcode = args.value(QLatin1String("markcode")).toString();
    fields.rrStatus = args.value(QLatin1String("rr_status")).toString();
    fields.rrDescription = args.value(QLatin1String("rr_description")).toString();
    return fields;
}

KegAction newAction(const QString &kegUuid, const QString &type, double quantity, const QString &tapId, int userId,
                    qint64 now)
{
    KegAction action;
    action.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    action.keg_uuid = kegUuid;
    action.type = type;
    action.quantity = quantity;
    action.created_by = userId;
    action.created_at = now;
    action.updated_at = now;
    action.mark({"uuid", "keg_uuid", "type", "quantity", "receipt_item_uuid", "created_by", "created_at", "updated_at"});
    // For a spill the tap is neither set nor marked, so a tap id passed with it is ignored.
    if (type != KegAction::TYPE_SPILL) {
        action.tap_id = tapId;
        action.mark("tap_id");
    }
    return action;
}

QString tapId(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return QString();
    const double number = value.toDouble();
    // The bound lies below 2^53, where doubles still hold each whole number exactly, and keeps the
    // cast in range. So 12.0 becomes "12", while 12.5 falls through and becomes "12.5".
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
    // Expects the start of a day. Passing a result back in adds a second day: 86400 gives 172799,
    // and that gives 259198.
    return dayStart != 0 ? dayStart + 86399 : 0;
}

void requireFreeTap(LogicService *logic, const QString &tapId, const QString &kegUuid)
{
    if (!logic->tap(tapId).liveKeg(kegUuid).result().uuid.isEmpty())
        throw TextException(QObject::tr("К крану уже подключена кега"), QString());
}

} // namespace KegFlowSupport
