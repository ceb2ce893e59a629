/*
 * Adds a spilled volume to what a keg has already used and stores the keg with a spill action in
 * one call. Refusals are returned as values before anything is written, where the other keg flows
 * throw. The tolerance works both ways: it lets a sum slightly above the volume pass, and it pulls
 * a sum close to the volume onto it.
 */
#include "flows/kegflows/spillkegflow.h"

#include "appenv.h"
#include "entities/keg.h"
#include "entities/kegaction.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/kegflows/kegflowsupport.h"
#include "models/syncmodel.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"

#include <cmath>

VT_REGISTER_FLOW("spill_keg_flow", SpillKegFlow)

SpillKegFlow::SpillKegFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("spill_keg_flow"))
    , m_kegUuid(this->args.value(QLatin1String("keg_uuid")).toString())
    , m_quantity(this->args.value(QLatin1String("quantity")).toDouble(0))
{
}

QFuture<QList<QJSValue>> SpillKegFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("SPILLKEG", 2), [this] {
        // The refusals are answers, not failures: the frame rolls back and logs nothing.
        if (!KegFlowSupport::isValidVolume(m_quantity))
            return FlowResult::failure(QObject::tr("Некорректное количество"));
        Keg keg = logicService->keg(m_kegUuid).keg().result();
        if (keg.uuid.isEmpty())
            return FlowResult::failure(QObject::tr("Неудалось найти кегу"));
        // For a keg of 30 with 29.9 used, spilling 0.1 lands within 1e-6 of 30 and is stored as
        // exactly 30; spilling 0.2 gives 30.1 and is refused.
        double used = keg.used_quantity + m_quantity;
        if (used > keg.quantity + KegFlowSupport::kVolumeTolerance)
            return FlowResult::failure(QObject::tr("Нельзя списать больше, чем осталось"));
        // A remainder spilled in decimal steps empties the keg exactly.
        if (std::abs(used - keg.quantity) <= KegFlowSupport::kVolumeTolerance)
            used = keg.quantity;

        const qint64 now = FlowClock::nowSecs();
        // Records the quantity as it was asked for, even when the total above was snapped to the
        // keg's volume.
        const KegAction action =
            KegFlowSupport::newAction(keg.uuid, KegAction::TYPE_SPILL, m_quantity, QString(), env->user.get().id, now);

        keg.used_quantity = used;
        keg.updated_at = now;
        keg.mark({"used_quantity", "updated_at"});

        env->syncModel->store(keg, action).waitForFinished();
        return QList<QJSValue>();
    });
}
