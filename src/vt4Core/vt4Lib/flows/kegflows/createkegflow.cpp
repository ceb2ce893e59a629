/*
 * Creates a keg from the arguments after checking volume, tap and nomenclature in turn, and stores
 * it together with zero or one attach action. Whether a tap was resolved decides three things at
 * once: the keg's tap id, its opening time and whether an action is written. The shared argument
 * reader, tap rule and day rounding come from KegFlowSupport.
 */
#include "flows/kegflows/createkegflow.h"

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

#include <QUuid>

VT_REGISTER_FLOW("create_keg_flow", CreateKegFlow)

CreateKegFlow::CreateKegFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("create_keg_flow"))
    , m_fields(KegFlowSupport::KegFields::read(this->args))
{
}

QFuture<QList<QJSValue>> CreateKegFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CREATEKEG", 2), [this] {
        if (!KegFlowSupport::isValidVolume(m_fields.quantity))
            throw TextException(QObject::tr("Некорректный объём кеги"), QString());

        // Stays empty unless a tap row was found; the code below tests this local, not the raw
        // argument.
        QString tapId;
        if (!m_fields.tapId.isEmpty()) {
            const Tap tap = logicService->tap(m_fields.tapId).tap().result();
            if (!tap.isValid())
                throw TextException(QObject::tr("Кран не найден"), QString());
            tapId = tap.id;
            // The new keg has no uuid yet, so an empty one is passed: there is no keg of its own
            // to leave out of the search.
            KegFlowSupport::requireFreeTap(logicService, tapId, QString());
        }

        // The menu position leads to its nomenclature, whose id is stored beside the menu id.
        const Nomenclature nomenclature = logicService->menu(m_fields.menuId).nomenclature().result();
        if (!nomenclature.isValid())
            throw TextException(QObject::tr("Номенклатура не найден"), QString());
        if (!nomenclature.isKeg())
            throw TextException(QObject::tr("Номенклатура не является кегой"), QString());

        const qint64 now = FlowClock::nowSecs();
        const int userId = env->user.get().id;

        Keg keg;
        keg.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        keg.menu_id = m_fields.menuId;
        keg.nomenclature_id = nomenclature.id;
        keg.markcode = m_fields.markcode;
        keg.rr_status = m_fields.rrStatus;
        keg.rr_description = m_fields.rrDescription;
        keg.quantity = m_fields.quantity;
        keg.used_quantity = 0;
        keg.tap_id = tapId;
        keg.produced_at = m_fields.producedAt;
        // Only a keg that goes on a tap now counts as opened; 0 lets a later attach set the
        // opening time.
        keg.opened_at = tapId.isEmpty() ? 0 : now;
        // The argument is the start of a day: 86400 is stored as 172799, and 0 stays 0.
        keg.expired_at = KegFlowSupport::endOfDay(m_fields.expiredAt);
        keg.rotted_at = KegFlowSupport::endOfDay(m_fields.rottedAt);
        keg.created_by = userId;
        keg.created_at = now;
        keg.updated_at = now;
        // Names each field set above, so a field added there needs its name here too.
        keg.mark({"uuid", "menu_id", "nomenclature_id", "markcode", "rr_status", "rr_description", "quantity",
                  "used_quantity", "tap_id", "produced_at", "opened_at", "expired_at", "rotted_at", "created_by",
                  "created_at", "updated_at"});

        // A keg put on a tap at once is attached too.
        QList<KegAction> actions;
        if (!tapId.isEmpty())
            actions.append(KegFlowSupport::newAction(keg.uuid, KegAction::TYPE_ATTACH, 0, tapId, userId, now));
        // Waiting keeps the write inside the body; without it the body could return before the
        // store has finished.
        env->syncModel->store(keg, actions).waitForFinished();
        return QList<QJSValue>();
    });
}
