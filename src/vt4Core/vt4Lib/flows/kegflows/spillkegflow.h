#pragma once

#include "flows/iflow.h"

// "spill_keg_flow": writes off a volume of a keg ("keg_uuid", "quantity" as a number): raises
// its used quantity and records a "spill" action without a tap. The whole remainder may go;
// sums of decimal volumes that land within a millionth of the keg's volume count as equal
// to it. Its refusals answer one element and write no log line: ["Некорректное количество"]
// (negative or not finite), ["Неудалось найти кегу"], ["Нельзя списать больше, чем
// осталось"]. Announces "keg" and "keg_action" after the commit.
class SpillKegFlow : public IFlow
{
public:
    SpillKegFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_kegUuid;
    double m_quantity;
};
