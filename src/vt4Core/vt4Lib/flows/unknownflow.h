#pragma once

#include "flows/iflow.h"

// The fallback for a key no flow is registered under: answers ["Неизвестное действие"].
class UnknownFlow : public IFlow
{
public:
    UnknownFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;
};
