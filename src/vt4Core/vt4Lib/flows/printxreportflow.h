#pragma once

#include "flows/iflow.h"

// Prints the non-fiscal X-report of a shift ("shift_uuid", else the held general shift) on
// the printers set up for it. Reads only; asks no access rule.
class PrintXReportFlow : public IFlow
{
public:
    PrintXReportFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;
};
