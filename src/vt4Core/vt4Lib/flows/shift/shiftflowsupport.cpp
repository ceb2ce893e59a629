/*
 * Holds the steps shared by opening and closing shifts. The opening flows take a uuid from
 * newShiftUuid when built and pass it to requireUnusedUuid before writing; the closing flows call
 * touch on a stored shift before store. The general shift flows also turn their cash JSON into
 * amounts and a total with balances.
 */
#include "flows/shift/shiftflowsupport.h"

#include "appenv.h"
#include "models/shiftmodel.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "services/logic/shiftlogic.h"
#include "shared/appexception.h"

#include <QJsonValue>
#include <QObject>

namespace ShiftFlows {

Balances balances(const QJsonArray &elements, const QString &shiftUuid, const QString &type, qint64 now)
{
    Balances out;
    for (const QJsonValue &element : elements) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        ShiftAmount amount;
        amount.uuid = SyncRepo::newUuid();
        amount.shift_uuid = shiftUuid;
        amount.legal_entity_id = object.value(QLatin1String("legal_entity_id")).toInt(0);
        amount.amount = object.value(QLatin1String("amount")).toInt(0);
        amount.type = type;
        amount.created_at = now;
        amount.updated_at = now;
        amount.mark({"uuid", "shift_uuid", "legal_entity_id", "amount", "type", "created_at", "updated_at"});
        // Wraps like the 32-bit column it is stored in, without undefined overflow.
        out.total = qint32(quint32(out.total) + quint32(amount.amount));
        out.amounts.append(amount);
    }
    return out;
}

QString newShiftUuid(const QJsonObject &args)
{
    const QJsonValue given = args.value(QLatin1String("uuid"));
    // A key that is present but null, empty or not a string yields an empty uuid, which
    // requireUnusedUuid later refuses.
    return given.isUndefined() ? SyncRepo::newUuid() : given.toString();
}

void requireUnusedUuid(const QString &uuid, const QString &refusal)
{
    if (uuid.isEmpty())
        throw TextException(refusal, QObject::tr("Не указан uuid смены"));
    if (!ShiftLogic(uuid).shift().result().uuid.isEmpty())
        throw TextException(refusal, QObject::tr("Смена с таким uuid уже существует"));
}

void touch(Shift &shift, qint64 time)
{
    // With a stored updated_at of 1000, time 1500 gives 1500, time 1000 gives 1001 and time 900
    // also gives 1001.
    shift.updated_at = shift.updated_at < time ? time : shift.updated_at + 1;
}

void store(AppEnv *env, const QList<Shift> &shifts, const QList<ShiftAmount> &amounts)
{
    // Blocks until the write ends, and an exception held by the future is rethrown here, before
    // the list model is told.
    env->syncModel->store(shifts, amounts).waitForFinished();
    env->shiftModel.applyStored(shifts);
}

} // namespace ShiftFlows
