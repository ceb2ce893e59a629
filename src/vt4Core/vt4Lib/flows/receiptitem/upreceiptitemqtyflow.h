#pragma once

#include "flows/ichangereceiptitem.h"

#include <QJsonArray>

// Raises the count of a counted position (one line of quantity 1 per unit) by adding lines
// modelled on the first named one.
class UpReceiptItemQtyFlow : public IChangeReceiptItem
{
public:
    UpReceiptItemQtyFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

    // The recipe price one unit carries (the recipe's price per quantity_in, truncated).
    int getRecipePrice(int recipeId) const;

    // The most lines one call adds.
    static constexpr int kMaxNewLines = 999;

private:
    double m_qty;
    QJsonArray m_uuids;
};
