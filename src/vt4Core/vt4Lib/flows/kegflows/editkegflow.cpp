/*
 * Replaces the editable fields of a stored keg with the arguments, once the volume, the keg, its
 * nomenclature and a possible move to another tap have been checked. The changes are made on a
 * copy read from the store and written back in one call at the end, so a refusal leaves the row as
 * it was. The volume already used is not editable, but it limits how small the new volume may be.
 */
#include "flows/kegflows/editkegflow.h"

#include "appenv.h"
#include "entities/keg.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/kegflows/kegflowsupport.h"
#include "models/syncmodel.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

VT_REGISTER_FLOW("edit_keg_flow", EditKegFlow)

EditKegFlow::EditKegFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("edit_keg_flow"))
    , m_kegUuid(this->args.value(QLatin1String("keg_uuid")).toString())
    , m_fields(KegFlowSupport::KegFields::read(this->args))
    , m_openedAt(this->args.value(QLatin1String("opened_at")).toInteger(0))
{
}

QFuture<QList<QJSValue>> EditKegFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("EDITKEG", 2), [this] {
        // Has to precede the comparison with used_quantity: a NaN makes that comparison false and
        // would slip through it.
        if (!KegFlowSupport::isValidVolume(m_fields.quantity))
            throw TextException(QObject::tr("Некорректный объём кеги"), QString());

        Keg keg = logicService->keg(m_kegUuid).keg().result();
        if (keg.uuid.isEmpty())
            throw TextException(QObject::tr("Кега не найдена"), QString());
        // With 30 used, a new volume of 29.9 is refused, while 29.9999995 passes because it is
        // within the tolerance of 1e-6. Equality is allowed and means an empty keg.
        if (m_fields.quantity + KegFlowSupport::kVolumeTolerance < keg.used_quantity)
            throw TextException(QObject::tr("Объём кеги меньше израсходованного"), QString());

        const Nomenclature nomenclature = logicService->menu(m_fields.menuId).nomenclature().result();
        if (!nomenclature.isValid())
            throw TextException(QObject::tr("Номенклатура не найден"), QString());
        if (!nomenclature.isKeg())
            throw TextException(QObject::tr("Номенклатура не является кегой"), QString());

        // Only a move is checked: a keg keeps the tap it already stands on as it is.
        QString tapId = m_fields.tapId;
        if (!tapId.isEmpty() && tapId != keg.tap_id) {
            const Tap tap = logicService->tap(tapId).tap().result();
            if (!tap.isValid())
                throw TextException(QObject::tr("Кран не найден"), QString());
            tapId = tap.id;
            // The keg's own uuid is left out of the search, so only another live keg blocks the
            // move.
            KegFlowSupport::requireFreeTap(logicService, tapId, keg.uuid);
        }

        const qint64 now = FlowClock::nowSecs();
        keg.menu_id = m_fields.menuId;
        keg.nomenclature_id = nomenclature.id;
        keg.markcode = m_fields.markcode;
        keg.rr_status = m_fields.rrStatus;
        keg.rr_description = m_fields.rrDescription;
        keg.quantity = m_fields.quantity;
        keg.tap_id = tapId;
        keg.produced_at = m_fields.producedAt;
        // Taken from the arguments, not from the clock: a move to a tap does not open the keg
        // here, unlike in the create and attach flows.
        keg.opened_at = m_openedAt;
        keg.expired_at = KegFlowSupport::endOfDay(m_fields.expiredAt);
        keg.rotted_at = KegFlowSupport::endOfDay(m_fields.rottedAt);
        keg.created_by = env->user.get().id;
        keg.updated_at = now;
        // used_quantity, created_at and deleted_at are neither set nor marked, so they keep their
        // stored values.
        keg.mark({"menu_id", "nomenclature_id", "markcode", "rr_status", "rr_description", "quantity", "tap_id",
                  "produced_at", "opened_at", "expired_at", "rotted_at", "created_by", "updated_at"});

        env->syncModel->store(keg).waitForFinished();
        return QList<QJSValue>();
    });
}
