#pragma once

#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"

#include <QList>
#include <QString>

// What to spread: "percent" selects a percentage (hundredths of a percent in `percent`),
// any other type a fixed sum. mode 1 is receipt level, anything else item level.
struct DiscountParams
{
    QString type;
    int percent = 0;
    int sum = 0;
    int mode = 1;
};

struct MathCoreInput
{
    Order order;
    QList<Receipt> receipts;
    QList<ReceiptItem> items;
    QList<ReceiptItemRecipeChange> recipeChanges;
    DiscountParams params;
};

struct MathCoreResult
{
    Order order;
    QList<Receipt> receipts;
    QList<ReceiptItem> items;
    QList<ReceiptItemRecipeChange> recipeChanges;
};
