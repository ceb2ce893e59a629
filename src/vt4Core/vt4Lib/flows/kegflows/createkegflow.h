#pragma once

#include "flows/iflow.h"
#include "flows/kegflows/kegflowsupport.h"

// "create_keg_flow": a new keg of a keg menu position, put on a tap at once when "tap_id" is
// given (with an "attach" action). Arguments "menu_id", "quantity" (a volume, fractions kept),
// "tap_id" (text, or a whole number read as its decimal text), "produced_at", "expired_at",
// "rotted_at" (Unix seconds; expiry and spoil days are stored as their last second),
// "markcode", "rr_status", "rr_description".
// Refusals, in this order: "Некорректный объём кеги", "Кран не найден", "К крану уже
// подключена кега" (a live keg stands on the tap), "Номенклатура не найден", "Номенклатура не
// является кегой". Announces "keg" and "keg_action" after the commit.
class CreateKegFlow : public IFlow
{
public:
    CreateKegFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body: reads, keg, action and their journal rows in one write-locked transaction.
    QFuture<QList<QJSValue>> run() override;

private:
    KegFlowSupport::KegFields m_fields;
};
