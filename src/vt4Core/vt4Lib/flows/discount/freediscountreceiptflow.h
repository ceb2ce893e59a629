#pragma once

#include "flows/ichangereceiptitem.h"

// A discount typed in by the cashier (a percentage or a sum) on the whole current order; it
// replaces any discount record attached to its receipts.
class FreeDiscountReceiptFlow : public IChangeReceiptItem
{
public:
    FreeDiscountReceiptFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_type;
    double m_value;
};

// A discount record on the whole current order, within its schedule.
class DiscountReceiptFlow : public IChangeReceiptItem
{
public:
    DiscountReceiptFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    int m_id;
};
