#pragma once

#include "flows/iflow.h"

// "select_order": makes the stored order named by "uuid" the current order (soft-deleted
// orders included). Answers [], ["Заказ не найден"] when no row has the uuid (the current
// order stays), or [message, description] when the read fails.
class SelectOrderFlow : public IFlow
{
public:
    SelectOrderFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Continuation chain: the read runs on the pool, the current order changes on the main
    // thread (an equal uuid and updated_at change nothing and emit nothing).
    QFuture<QList<QJSValue>> run() override;

private:
    QString m_uuid;
};

// "reset_selected_order": empties the current order on the calling thread; always [false].
class ResetSelectedOrderFlow : public IFlow
{
public:
    ResetSelectedOrderFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;
};
