#include "flows/kegflows/createkegflow.h"

#include "appenv.h"
#include "entities/keg.h"
#include "entities/kegaction.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/kegflows/kegflowsupport.h"
#include "repos/entityrepo.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

#include <QUuid>

VT_REGISTER_FLOW("create_keg_flow", CreateKegFlow)

CreateKegFlow::CreateKegFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("create_keg_flow"))
    , m_menuId(this->args.value(QLatin1String("menu_id")).toInt(0))
    , m_quantity(this->args.value(QLatin1String("quantity")).toDouble(0))
    , m_tapId(KegFlowSupport::tapId(this->args.value(QLatin1String("tap_id"))))
    , m_producedAt(this->args.value(QLatin1String("produced_at")).toInteger(0))
    , m_expiredAt(this->args.value(QLatin1String("expired_at")).toInteger(0))
    , m_rottedAt(this->args.value(QLatin1String("rotted_at")).toInteger(0))
    , m_markcode(this->args.value(QLatin1String("markcode")).toString())
    , m_rrStatus(this->args.value(QLatin1String("rr_status")).toString())
    , m_rrDescription(this->args.value(QLatin1String("rr_description")).toString())
{
}

QFuture<QList<QJSValue>> CreateKegFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CREATEKEG", 2), [this] {
        if (!KegFlowSupport::isValidVolume(m_quantity))
            throw TextException(QObject::tr("Некорректный объём кеги"), QString());

        QString tapId;
        if (!m_tapId.isEmpty()) {
            const Tap tap = logicService->tap(m_tapId).tap().result();
            if (!tap.isValid())
                throw TextException(QObject::tr("Кран не найден"), QString());
            tapId = tap.id;
            KegFlowSupport::requireFreeTap(logicService, tapId, QString());
        }

        const Nomenclature nomenclature = logicService->menu(m_menuId).nomenclature().result();
        if (!nomenclature.isValid())
            throw TextException(QObject::tr("Номенклатура не найден"), QString());
        if (!nomenclature.isKeg())
            throw TextException(QObject::tr("Номенклатура не является кегой"), QString());

        const qint64 now = FlowClock::nowSecs();
        const int userId = env->user.get().id;

        Keg keg;
        keg.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        keg.menu_id = m_menuId;
        keg.nomenclature_id = nomenclature.id;
        keg.markcode = m_markcode;
        keg.rr_status = m_rrStatus;
        keg.rr_description = m_rrDescription;
        keg.quantity = m_quantity;
        keg.used_quantity = 0;
        keg.tap_id = tapId;
        keg.produced_at = m_producedAt;
        keg.opened_at = tapId.isEmpty() ? 0 : now;
        keg.expired_at = KegFlowSupport::endOfDay(m_expiredAt);
        keg.rotted_at = KegFlowSupport::endOfDay(m_rottedAt);
        keg.created_by = userId;
        keg.created_at = now;
        keg.updated_at = now;
        for (const char *field : {"uuid", "menu_id", "nomenclature_id", "markcode", "rr_status", "rr_description",
                                  "quantity", "used_quantity", "tap_id", "produced_at", "opened_at", "expired_at",
                                  "rotted_at", "created_by", "created_at", "updated_at"})
            keg.markChanged(field);

        EntityRepo::insert(keg).waitForFinished();
        env->syncModel->insert(keg).waitForFinished();

        if (!tapId.isEmpty()) {
            KegAction action;
            action.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            action.keg_uuid = keg.uuid;
            action.type = KegAction::TYPE_ATTACH;
            action.quantity = 0;
            action.tap_id = tapId;
            action.created_by = userId;
            action.created_at = now;
            action.updated_at = now;
            for (const char *field : {"uuid", "keg_uuid", "type", "quantity", "receipt_item_uuid", "tap_id",
                                      "created_by", "created_at", "updated_at"})
                action.markChanged(field);
            EntityRepo::insert(action).waitForFinished();
            env->syncModel->insert(action).waitForFinished();
        }

        SqlTransaction::afterCommit([env = env] { env->notifyTablesChanged<Keg, KegAction>(); });
        return QList<QJSValue>();
    });
}
