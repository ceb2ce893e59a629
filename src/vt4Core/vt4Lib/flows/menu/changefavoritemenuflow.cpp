/*
 * Flips the favourite mark of one menu position by giving runPositions a one-element list and a
 * function that edits the record. Reading, locking and storing are left to that base method.
 */
#include "flows/menu/changefavoritemenuflow.h"

#include "appenv.h"
#include "entities/menu.h"
#include "flows/flowfactory.h"

VT_REGISTER_FLOW("change_favorite_menu_flow", ChangeFavoriteMenuFlow)

ChangeFavoriteMenuFlow::ChangeFavoriteMenuFlow(AppEnv *env, AppServices services, QJsonObject args)
    : MenuFlagFlow(env, services, std::move(args))
    , m_menuId(this->args.value(QLatin1String("menu_id")).toInt(0))
{
}

QFuture<QList<QJSValue>> ChangeFavoriteMenuFlow::run()
{
    return runPositions(VT_FLOW_FAILURE("CHANGEFAVORITEMENU", 2), {m_menuId}, [this](Menu &menu, qint64 now) {
        // The new state comes from the stored one, not from the arguments, so repeating a call
        // undoes it.
        const bool set = !menu.is_favorite;
        menu.is_favorite = set;
        menu.favorite_at = set ? now : 0;
        menu.favorite_by = set ? env->user.get().id : 0;
        menu.updated_at = now;
        menu.mark({"is_favorite", "favorite_at", "favorite_by", "updated_at"});
    });
}
