#pragma once

#include "entities/kegaction.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

class LogicService;

// What the keg flows share: reading their arguments, building their actions and the rules of
// taps and volumes.
namespace KegFlowSupport {

// The keg fields the create and edit flows take from their arguments ("menu_id", "quantity",
// "tap_id", "produced_at", "expired_at", "rotted_at", "markcode", "rr_status",
// "rr_description"); a missing key reads as 0 or empty.
struct KegFields
{
    int menuId = 0;
    double quantity = 0;
    QString tapId;
    qint64 producedAt = 0;
    qint64 expiredAt = 0;
    qint64 rottedAt = 0;
    QString markcode;
    QString rrStatus;
    QString rrDescription;

    static KegFields read(const QJsonObject &args);
};

// A new action of `type` on the keg, made by `userId` at `now`, every field it carries marked
// for the journal. The tap actions (attach, detach) carry `tapId`; a spill carries no tap.
KegAction newAction(const QString &kegUuid, const QString &type, double quantity, const QString &tapId, int userId,
                    qint64 now);

// Slack of the volume comparisons: sums of decimal volumes are not exact in doubles.
constexpr double kVolumeTolerance = 1e-6;

// A tap id as sent: a JSON string as it is, a whole JSON number as its decimal text (another
// number as its own text, which names no tap); anything else reads as empty (no tap).
QString tapId(const QJsonValue &value);

// A keg volume or a spilled quantity: finite and not negative.
bool isValidVolume(double volume);

// The last second of the day that `dayStart` begins; 0 (unset) stays 0.
qint64 endOfDay(qint64 dayStart);

// Inside a flow's transaction: throws the refusal when a live keg other than `kegUuid`
// stands on the tap.
void requireFreeTap(LogicService *logic, const QString &tapId, const QString &kegUuid);

} // namespace KegFlowSupport
