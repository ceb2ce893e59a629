#pragma once

#include "flows/iflow.h"

// "remove_warehouse_api_flow": withdraws a warehouse document of a known kind ("tableName").
// With a cloud id ("id", a number or decimal text) it queues a "delete" row for the cloud;
// without one, the document never reached the cloud and its queued rows (by "uuid") are
// dropped instead, inside the flow's transaction.
// Refusals: "Неизвестный тип документа", "Не удалось найти документ" (neither id nor uuid).
// With the journal read-only it changes nothing and answers [].
class RemoveWarehouseApiFlow : public IFlow
{
public:
    RemoveWarehouseApiFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    int m_id;
    QString m_uuid;
    QString m_tableName;
};
