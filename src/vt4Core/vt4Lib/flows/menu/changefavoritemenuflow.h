#pragma once

#include "flows/menu/menuflagflow.h"

// "change_favorite_menu_flow": turns the favourite mark of one menu position ("menu_id")
// over: set, it records who and when; cleared, both go back to 0. Answers [] or
// [message, description] ("Позиция меню не найдена" for an id without a row).
class ChangeFavoriteMenuFlow : public MenuFlagFlow
{
public:
    ChangeFavoriteMenuFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    int m_menuId;
};
