#pragma once

#include "flows/order/ichangeorder.h"

// "create_order": opens a new empty order in the general shift, numbered by the point's rule,
// with the first active status, and makes it the current order.
// Arguments: "tableUuid" (""), "source" ("local"), "source_type" ("self"); a value that is not
// a text gives the default. Answers [] or ["Невозможно создать!", refusal text] when the
// create-order rule refuses (no open general shift); nothing is written then.
class CreateOrderFlow : public IChangeOrder
{
public:
    CreateOrderFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body: the number is read and the order and its journal row written under one
    // write lock; the announcement and currentOrder follow the commit.
    QFuture<QList<QJSValue>> run() override;

private:
    QString m_tableUuid;
    QString m_sourceType;
    QString m_source;
};
