#pragma once

#include "flows/iflow.h"
#include "flows/kegflows/kegflowsupport.h"

// "edit_keg_flow": overwrites a stored keg (soft-deleted ones too) from the arguments: a
// missing key clears its field. Arguments "keg_uuid", "menu_id", "quantity", "tap_id",
// "produced_at", "opened_at" (stored as given), "expired_at", "rotted_at" (stored as the last
// second of their day), "markcode", "rr_status", "rr_description". Keeps uuid, id,
// used_quantity, created_at and deleted_at; writes no keg action.
// Refusals, in this order: "Некорректный объём кеги", "Кега не найдена", "Объём кеги меньше
// израсходованного", "Номенклатура не найден", "Номенклатура не является кегой", and for a
// keg moved to another tap "Кран не найден" or "К крану уже подключена кега".
// Announces "keg" after the commit.
class EditKegFlow : public IFlow
{
public:
    EditKegFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_kegUuid;
    KegFlowSupport::KegFields m_fields;
    qint64 m_openedAt;
};
