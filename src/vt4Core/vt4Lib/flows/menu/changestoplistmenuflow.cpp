/*
 * Flips the stop mark of a list of menu positions, all with the same comment. The constructor
 * turns the JSON array into ids, and runPositions calls the function below once for each of them.
 */
#include "flows/menu/changestoplistmenuflow.h"

#include "appenv.h"
#include "entities/menu.h"
#include "flows/flowfactory.h"

#include <QJsonArray>

VT_REGISTER_FLOW("change_stop_list_menu_flow", ChangeStoplistMenuFlow)

ChangeStoplistMenuFlow::ChangeStoplistMenuFlow(AppEnv *env, AppServices services, QJsonObject args)
    : MenuFlagFlow(env, services, std::move(args))
    , m_comment(this->args.value(QLatin1String("comment")).toString())
{
    const QJsonArray ids = this->args.value(QLatin1String("menu_ids")).toArray();
    // An entry that is not a whole number becomes 0, and a record with id 0 makes runPositions
    // refuse the whole call.
    for (const QJsonValue &id : ids)
        m_menuIds.append(id.toInt(0));
}

QFuture<QList<QJSValue>> ChangeStoplistMenuFlow::run()
{
    return runPositions(VT_FLOW_FAILURE("CHANGESTOPLISTMENU", 2), m_menuIds, [this](Menu &menu, qint64 now) {
        // Read at this position's turn, so for the ids 5, 5 the second pass sees the first one's
        // result.
        const bool set = !menu.is_stopped;
        menu.is_stopped = set;
        menu.stopped_comment = set ? m_comment : QStringLiteral("");
        menu.stopped_at = set ? now : 0;
        menu.stopped_by = set ? env->user.get().id : 0;
        menu.updated_at = now;
        menu.mark({"is_stopped", "stopped_comment", "stopped_at", "stopped_by", "updated_at"});
    });
}
