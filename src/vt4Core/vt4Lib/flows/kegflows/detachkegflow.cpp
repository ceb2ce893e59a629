/*
 * Clears the tap of a stored keg and stores it together with a detach action in one call. The
 * opening and spoil times are not touched, so a later attach finds the keg already opened and
 * leaves them alone.
 */
#include "flows/kegflows/detachkegflow.h"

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

VT_REGISTER_FLOW("detach_keg_flow", DetachKegFlow)

DetachKegFlow::DetachKegFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("detach_keg_tap_flow"))
    , m_kegUuid(this->args.value(QLatin1String("keg_uuid")).toString())
{
}

QFuture<QList<QJSValue>> DetachKegFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("DETACHKEG", 2), [this] {
        Keg keg = logicService->keg(m_kegUuid).keg().result();
        if (keg.uuid.isEmpty())
            throw TextException(QObject::tr("Неудалось найти кег"), QString());

        const qint64 now = FlowClock::nowSecs();
        // Has to be built before tap_id is cleared below: the action copies the tap from the keg,
        // and afterwards it would record no tap.
        const KegAction action =
            KegFlowSupport::newAction(keg.uuid, KegAction::TYPE_DETACH, 0, keg.tap_id, env->user.get().id, now);

        keg.tap_id = QStringLiteral("");
        keg.updated_at = now;
        keg.mark({"tap_id", "updated_at"});

        env->syncModel->store(keg, action).waitForFinished();
        return QList<QJSValue>();
    });
}
