#pragma once

#include "flows/iflow.h"

// "save_warehouse_api_flow": queues a warehouse document ("args") of a known kind
// ("tableName") for the cloud as one http_sync row: "post" without a cloud id, "patch" with
// one ("id" as a number or decimal text). Its posting date ("processed_at", and for an
// invoice also "doc_date", local "yyyy-MM-dd hh:mm:ss") may not lie before the point's closing
// date of financial transactions.
// Refusals, in this order: "Неизвестный тип документа", "Дата проведения не может быть раньше
// разрешенной", "Входящая дата не может быть раньше разрешенной". Announces nothing; with
// the journal read-only it queues nothing and answers [].
class SaveWarehouseApiFlow : public IFlow
{
public:
    SaveWarehouseApiFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QJsonObject m_document;
    QString m_tableName;
};
