#pragma once

#include "flows/iflow.h"

// "attach_keg_flow": puts a keg ("keg_uuid") on a tap ("tap_id": text, or a whole number read
// as its decimal text) and records an "attach" action. A keg put on a tap for the first time is
// opened now and takes "rotted_at" (Unix seconds, stored as given) as its spoil time; a keg
// opened before keeps both times.
// Refusals, in this order: "Некоректный срок годности после открытия" (spoil time before now,
// or missing), "Неудалось найти кран", "Неудалось найти кег", "Кег уже присоединина к крану %1"
// (%1: the name of the tap the keg stands on, its id when that row is gone), "К крану уже
// подключена кега" (another live keg stands on the tap). Announces "keg" and "keg_action".
class AttachKegFlow : public IFlow
{
public:
    AttachKegFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body in one write-locked transaction: two attaches to one free tap queue on the
    // lock, and the later one finds the tap taken.
    QFuture<QList<QJSValue>> run() override;

private:
    QString m_kegUuid;
    QString m_tapId;
    qint64 m_rottedAt;
};
