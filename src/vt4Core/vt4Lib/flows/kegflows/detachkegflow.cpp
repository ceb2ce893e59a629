#include "flows/kegflows/detachkegflow.h"

#include "appenv.h"
#include "entities/keg.h"
#include "entities/kegaction.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "repos/entityrepo.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"

#include <QUuid>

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
        KegAction action;
        action.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        action.keg_uuid = keg.uuid;
        action.type = KegAction::TYPE_DETACH;
        action.quantity = 0;
        action.tap_id = keg.tap_id;
        action.created_by = env->user.get().id;
        action.created_at = now;
        action.updated_at = now;
        for (const char *field : {"uuid", "keg_uuid", "type", "quantity", "receipt_item_uuid", "tap_id", "created_by",
                                  "created_at", "updated_at"})
            action.markChanged(field);

        keg.tap_id = QStringLiteral("");
        keg.updated_at = now;
        keg.markChanged("tap_id");
        keg.markChanged("updated_at");

        EntityRepo::insert(keg).waitForFinished();
        env->syncModel->insert(keg).waitForFinished();
        EntityRepo::insert(action).waitForFinished();
        env->syncModel->insert(action).waitForFinished();
        SqlTransaction::afterCommit([env = env] { env->notifyTablesChanged<Keg, KegAction>(); });
        return QList<QJSValue>();
    });
}
