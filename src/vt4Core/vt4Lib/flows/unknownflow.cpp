/*
 * Returns a ready failure result without reading the arguments or starting work on the pool.
 */
#include "flows/unknownflow.h"

#include "flows/flowbody.h"
#include "shared/flowresult.h"

#include <QObject>

UnknownFlow::UnknownFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("unknown_flow"))
{
}

QFuture<QList<QJSValue>> UnknownFlow::run()
{
    return FlowBody::ready(FlowResult::failure(QObject::tr("Неизвестное действие")));
}
