#pragma once

#include <QJsonValue>
#include <QString>

class LogicService;

// What the keg flows share: reading their arguments and the rules of taps and volumes.
namespace KegFlowSupport {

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
