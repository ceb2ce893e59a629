#pragma once

#include "flows/ichangereceiptitem.h"

#include <QJsonArray>

// A unit price typed in at the till in place of the menu price, on named lines of the edited
// order, within each line's menu position limits.
class FreePriceItemFlow : public IChangeReceiptItem
{
public:
    FreePriceItemFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_uuid;
    int m_value;
    QJsonArray m_uuids;
};
