#pragma once

#include "mathcoretypes.h"

#include <QHash>
#include <QVector>

class IMenuCatalogue;

// Spreads one discount over an order's items and modifier lines (and, at receipt level,
// over its receipts and the order) in whole minor units. Pure: works on copies, reads only
// the menu limits, never touches the database and never throws.
class DiscountDistributor
{
public:
    // menus may be null: every position is then capped at 100 %.
    explicit DiscountDistributor(const IMenuCatalogue *menus);

    MathCoreResult distribute(const MathCoreInput &input);

private:
    // Positions of the lines of each item (by receipt_item_uuid), ascending.
    using LineIndex = QHash<QString, QVector<qsizetype>>;
    static LineIndex indexLines(const QList<ReceiptItemRecipeChange> &lines);

    int sumRecipeChangeBase(const QList<ReceiptItemRecipeChange> &lines, const QVector<qsizetype> &itemLines);
    void distributeToRecipeChanges(QList<ReceiptItemRecipeChange> &lines, const QVector<qsizetype> &itemLines,
                                   int itemBase, const DiscountParams &params, int recipeChangeBase);
    void updateReceipts(QList<Receipt> &receipts, const QList<ReceiptItem> &items, const DiscountParams &params);
    void updateOrder(Order &order, const QList<Receipt> &receipts, const DiscountParams &params);

    double discountLimit(int menuId) const;

    const IMenuCatalogue *m_menus;
};
