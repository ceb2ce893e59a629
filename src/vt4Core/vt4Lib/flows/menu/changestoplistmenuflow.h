#pragma once

#include "flows/menu/menuflagflow.h"

// "change_stop_list_menu_flow": turns the stop mark of each listed menu position ("menu_ids",
// in order; the same id twice turns it back) over. Stopping records "comment", who and when;
// releasing clears all three. Every position of one call gets the same time. Answers [] or
// [message, description] ("Позиция меню не найдена" when any id has no row; nothing changes).
class ChangeStoplistMenuFlow : public MenuFlagFlow
{
public:
    ChangeStoplistMenuFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_comment;
    QList<int> m_menuIds;
};
