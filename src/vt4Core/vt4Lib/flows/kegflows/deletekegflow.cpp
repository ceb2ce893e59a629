/*
 * Marks a stored keg as deleted by setting a time on its row instead of removing it, then stores
 * it and waits for the write. An unknown uuid is refused before anything changes.
 */
#include "flows/kegflows/deletekegflow.h"

#include "appenv.h"
#include "entities/keg.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

VT_REGISTER_FLOW("delete_keg_flow", DeleteKegFlow)

DeleteKegFlow::DeleteKegFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("delete_keg_flow"))
    , m_kegUuid(this->args.value(QLatin1String("keg_uuid")).toString())
{
}

QFuture<QList<QJSValue>> DeleteKegFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("DELETEKEG", 2), [this] {
        Keg keg = logicService->keg(m_kegUuid).keg().result();
        if (keg.uuid.isEmpty())
            throw TextException(QObject::tr("Не удалось найти кегу"), QString());

        const qint64 now = FlowClock::nowSecs();
        keg.deleted_at = now;
        keg.updated_at = now;
        // Only the two times are marked; the tap id and volumes stay as they were, and no keg
        // action is written.
        keg.mark({"deleted_at", "updated_at"});

        env->syncModel->store(keg).waitForFinished();
        return QList<QJSValue>();
    });
}
