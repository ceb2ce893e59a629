#pragma once

#include "flows/ichangereceiptitem.h"

#include <QJsonArray>

// An item discount on chosen lines of the current order, then the order's receipt discount
// spread again. The two flows differ only in where the discount comes from.
class ItemDiscountFlow : public IChangeReceiptItem
{
public:
    using IChangeReceiptItem::IChangeReceiptItem;

protected:
    // Spreads `params` over the chosen lines (live lines of the edited order), checks them with
    // `check`, stamps `discountId` and writes. Refusals are TextExceptions.
    void apply(const DiscountParams &params, int discountId, const std::function<void(const QList<ReceiptItem> &)> &check);

    QJsonArray m_uuids;
};

// A discount typed in by the cashier: whole percent or an amount.
class FreeDiscountItemFlow : public ItemDiscountFlow
{
public:
    FreeDiscountItemFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    QString m_type;
    int m_value;
};

// A discount record, within its schedule and the lines' minimum prices.
class ReadyDiscountItemFlow : public ItemDiscountFlow
{
public:
    ReadyDiscountItemFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    int m_id;
};
