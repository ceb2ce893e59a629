#include "flows/kegflows/editkegflow.h"

#include "appenv.h"
#include "entities/keg.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/kegflows/kegflowsupport.h"
#include "repos/entityrepo.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

VT_REGISTER_FLOW("edit_keg_flow", EditKegFlow)

EditKegFlow::EditKegFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("edit_keg_flow"))
    , m_kegUuid(this->args.value(QLatin1String("keg_uuid")).toString())
    , m_menuId(this->args.value(QLatin1String("menu_id")).toInt(0))
    , m_quantity(this->args.value(QLatin1String("quantity")).toDouble(0))
    , m_tapId(KegFlowSupport::tapId(this->args.value(QLatin1String("tap_id"))))
    , m_producedAt(this->args.value(QLatin1String("produced_at")).toInteger(0))
    , m_openedAt(this->args.value(QLatin1String("opened_at")).toInteger(0))
    , m_expiredAt(this->args.value(QLatin1String("expired_at")).toInteger(0))
    , m_rottedAt(this->args.value(QLatin1String("rotted_at")).toInteger(0))
    , m_markcode(this->args.value(QLatin1String("markcode")).toString())
    , m_rrStatus(this->args.value(QLatin1String("rr_status")).toString())
    , m_rrDescription(this->args.value(QLatin1String("rr_description")).toString())
{
}

QFuture<QList<QJSValue>> EditKegFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("EDITKEG", 2), [this] {
        if (!KegFlowSupport::isValidVolume(m_quantity))
            throw TextException(QObject::tr("Некорректный объём кеги"), QString());

        Keg keg = logicService->keg(m_kegUuid).keg().result();
        if (keg.uuid.isEmpty())
            throw TextException(QObject::tr("Кега не найдена"), QString());
        if (m_quantity + KegFlowSupport::kVolumeTolerance < keg.used_quantity)
            throw TextException(QObject::tr("Объём кеги меньше израсходованного"), QString());

        const Nomenclature nomenclature = logicService->menu(m_menuId).nomenclature().result();
        if (!nomenclature.isValid())
            throw TextException(QObject::tr("Номенклатура не найден"), QString());
        if (!nomenclature.isKeg())
            throw TextException(QObject::tr("Номенклатура не является кегой"), QString());

        // Only a move is checked: a keg keeps the tap it already stands on as it is.
        QString tapId = m_tapId;
        if (!tapId.isEmpty() && tapId != keg.tap_id) {
            const Tap tap = logicService->tap(tapId).tap().result();
            if (!tap.isValid())
                throw TextException(QObject::tr("Кран не найден"), QString());
            tapId = tap.id;
            KegFlowSupport::requireFreeTap(logicService, tapId, keg.uuid);
        }

        const qint64 now = FlowClock::nowSecs();
        keg.menu_id = m_menuId;
        keg.nomenclature_id = nomenclature.id;
        keg.markcode = m_markcode;
        keg.rr_status = m_rrStatus;
        keg.rr_description = m_rrDescription;
        keg.quantity = m_quantity;
        keg.tap_id = tapId;
        keg.produced_at = m_producedAt;
        keg.opened_at = m_openedAt;
        keg.expired_at = KegFlowSupport::endOfDay(m_expiredAt);
        keg.rotted_at = KegFlowSupport::endOfDay(m_rottedAt);
        keg.created_by = env->user.get().id;
        keg.updated_at = now;
        for (const char *field : {"menu_id", "nomenclature_id", "markcode", "rr_status", "rr_description", "quantity",
                                  "tap_id", "produced_at", "opened_at", "expired_at", "rotted_at", "created_by",
                                  "updated_at"})
            keg.markChanged(field);

        EntityRepo::insert(keg).waitForFinished();
        env->syncModel->insert(keg).waitForFinished();
        SqlTransaction::afterCommit([env = env] { env->notifyTablesChanged<Keg>(); });
        return QList<QJSValue>();
    });
}
