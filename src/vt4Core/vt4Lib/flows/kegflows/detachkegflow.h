#pragma once

#include "flows/iflow.h"

// "detach_keg_flow": takes a keg ("keg_uuid") off its tap and records a "detach" action naming
// the tap it left (empty for a keg on no tap, which is not refused). Answers [] or
// ["Неудалось найти кег", ""]. Announces "keg" and "keg_action" after the commit.
class DetachKegFlow : public IFlow
{
public:
    DetachKegFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_kegUuid;
};
