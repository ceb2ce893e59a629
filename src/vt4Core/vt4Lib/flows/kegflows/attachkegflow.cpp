/*
 * Puts a stored keg on a tap in one pool body: all checks come first, then the keg's new state and
 * a matching attach action are built and handed to the sync model in one store. A refusal is
 * thrown as a TextException, so a refused call never reaches that store. The arguments are read
 * once, in the constructor.
 */
#include "flows/kegflows/attachkegflow.h"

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

VT_REGISTER_FLOW("attach_keg_flow", AttachKegFlow)

AttachKegFlow::AttachKegFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("attach_keg_tap_flow"))
    , m_kegUuid(this->args.value(QLatin1String("keg_uuid")).toString())
    , m_tapId(KegFlowSupport::tapId(this->args.value(QLatin1String("tap_id"))))
    , m_rottedAt(this->args.value(QLatin1String("rotted_at")).toInteger(0))
{
}

QFuture<QList<QJSValue>> AttachKegFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("ATTACHKEG", 2), [this] {
        if (m_rottedAt < FlowClock::nowSecs())
            throw TextException(QObject::tr("Некоректный срок годности после открытия"), QString());

        const Tap tap = logicService->tap(m_tapId).tap().result();
        if (!tap.isValid())
            throw TextException(QObject::tr("Неудалось найти кран"), QString());
        Keg keg = logicService->keg(m_kegUuid).keg().result();
        if (keg.uuid.isEmpty())
            throw TextException(QObject::tr("Неудалось найти кег"), QString());
        // Even the tap the keg already stands on is refused, so a keg has to be detached before it
        // can be attached again. The old tap is read only for its name in the message.
        if (!keg.tap_id.isEmpty()) {
            const Tap standsOn = logicService->tap(keg.tap_id).tap().result();
            throw TextException(
                QObject::tr("Кег уже присоединина к крану %1").arg(standsOn.isValid() ? standsOn.name : keg.tap_id),
                QString());
        }
        KegFlowSupport::requireFreeTap(logicService, tap.id, keg.uuid);

        // The action and the keg share one clock reading, so their times agree.
        const qint64 now = FlowClock::nowSecs();
        const KegAction action =
            KegFlowSupport::newAction(keg.uuid, KegAction::TYPE_ATTACH, 0, tap.id, env->user.get().id, now);

        keg.tap_id = tap.id;
        keg.updated_at = now;
        keg.mark({"tap_id", "updated_at"});
        // Zero means never opened. A keg opened at 1000, detached and attached again keeps 1000
        // and its earlier spoil time; the rotted_at sent with the second call is checked above but
        // not stored.
        if (keg.opened_at == 0) {
            keg.opened_at = now;
            keg.rotted_at = m_rottedAt;
            keg.mark({"opened_at", "rotted_at"});
        }

        env->syncModel->store(keg, action).waitForFinished();
        return QList<QJSValue>();
    });
}
