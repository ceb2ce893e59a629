#pragma once

#include "flows/iflow.h"

// Prints the guest bill of the current order, then marks that order as pre-checked.
// The printer is called outside any transaction; only the mark is written, in a short
// write-locked scope that reads the order again, so a change made while printing survives.
class PrintPrecheckFlow : public IFlow
{
public:
    PrintPrecheckFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;
};
