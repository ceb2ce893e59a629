/*
 * Answers questions about one order by following the links from the order to its receipts, their
 * items, and the payments, fiscal records, kegs and modifiers attached to them. Each method has
 * its own SQL, binds the order uuid and returns a future, so the reads share no result and need no
 * call order. They differ in which deleted_at columns they test: some check the item, some the
 * receipt, some neither, so two reads of the same order can cover different rows. The yes/no reads
 * count matching rows and turn the number into a bool with a small predicate.
 */
#include "orderlogic.h"

#include "shared/querylogic.h"

#include <QSet>

using QueryLogic::text;

OrderLogic::OrderLogic(const QString &uuid)
    : m_uuid(uuid)
{
}

QFuture<Order> OrderLogic::order() const
{
    // The table name needs its backticks because ORDER is an SQL keyword; the statement would not
    // parse without them.
    return QueryLogic::record<Order>(QStringLiteral("SELECT * FROM `order` WHERE uuid = ?"), {text(m_uuid)});
}

QFuture<OrderDelivery> OrderLogic::delivery() const
{
    // The row is found through order_uuid, and its deletion state is not tested.
    return QueryLogic::record<OrderDelivery>(QStringLiteral("SELECT * FROM order_delivery WHERE order_uuid = ?"),
                                             {text(m_uuid)});
}

QFuture<int> OrderLogic::receiptItemCount() const
{
    // For an order without items the left joins still produce a row, with a NULL item that passes
    // the deleted_at test. Counting ri.uuid skips that NULL and gives 0, where COUNT(*) would give
    // 1.
    return QueryLogic::value<int>(QStringLiteral("SELECT count(ri.uuid) AS count"
                                                 " FROM `order` o"
                                                 " LEFT JOIN receipt r ON r.order_uuid = o.uuid"
                                                 " LEFT JOIN receipt_item ri ON ri.receipt_uuid = r.uuid"
                                                 " WHERE ri.deleted_at IS NULL AND o.uuid = ?"),
                                  {text(m_uuid)});
}

QFuture<bool> OrderLogic::isClosedOrder() const
{
    // Counts the live full receipts still unpaid, so an order without a full receipt also reports
    // true. Two full receipts with one of them paid give a count of 1, hence false. Receipts of
    // other types do not hold the order open.
    return QueryLogic::flag(QStringLiteral("SELECT COUNT(*) AS count FROM receipt r"
                                           " WHERE r.order_uuid = ?"
                                           " AND r.deleted_at IS NULL"
                                           " AND r.type = 'full'"
                                           " AND r.is_paid = false"),
                            {text(m_uuid)}, [](int count) { return count == 0; });
}

QFuture<bool> OrderLogic::haveItemsForWork() const
{
    // IFNULL makes a NULL write-off reason equal to an empty one, so a deleted item counts only
    // when a real reason is stored. An item whose menu position is missing or has no department is
    // left out by the department_id test. A single matching item is enough for true.
    return QueryLogic::flag(
        QStringLiteral("SELECT count(ri.uuid) AS count"
                       " FROM `order` o"
                       " LEFT JOIN receipt r ON r.order_uuid = o.uuid"
                       " LEFT JOIN receipt_item ri ON ri.receipt_uuid = r.uuid"
                       " LEFT JOIN menu m ON ri.menu_id = m.id"
                       " WHERE (ri.deleted_at IS NULL"
                       "   OR (ri.deleted_at IS NOT NULL AND IFNULL(ri.warehouse_writeoff_reason_uuid, '') <> ''))"
                       " AND m.department_id IS NOT NULL"
                       " AND ri.in_work = 0 AND o.uuid = ?"),
        {text(m_uuid)}, [](int count) { return count > 0; });
}

QFuture<bool> OrderLogic::haveItemsInWork() const
{
    // Unlike haveItemsForWork, this ignores the department and does not count a deleted item even
    // if it has a write-off reason. The two are not opposites: an order with one item waiting and
    // one in work can give true for both, and an empty order gives false for both.
    return QueryLogic::flag(QStringLiteral("SELECT count(ri.uuid) AS count"
                                           " FROM `order` o"
                                           " LEFT JOIN receipt r ON r.order_uuid = o.uuid"
                                           " LEFT JOIN receipt_item ri ON ri.receipt_uuid = r.uuid"
                                           " WHERE ri.deleted_at IS NULL AND ri.in_work = 1 AND o.uuid = ?"),
                            {text(m_uuid)}, [](int count) { return count > 0; });
}

QFuture<QList<ReceiptPayment>> OrderLogic::listPayment(const QString &type) const
{
    // Only the payment's deleted_at is tested, so a live payment of a deleted receipt is returned
    // as well.
    return QueryLogic::list<ReceiptPayment>(QStringLiteral("SELECT rp.*"
                                                           " FROM receipt_payment rp"
                                                           " LEFT JOIN receipt r ON r.uuid = rp.receipt_uuid"
                                                           " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                                                           " WHERE o.uuid = ? AND rp.deleted_at IS NULL AND r.type = ?"),
                                            {text(m_uuid), text(type)});
}

QFuture<QList<Receipt>> OrderLogic::currentReceipts(const QString &type, bool isPrinted, bool isPaid) const
{
    // Both flags are matched for equality: passing false selects the receipts where the flag is
    // clear, it does not switch the filter off. Use receipts() when the printed and paid states
    // should not matter.
    return QueryLogic::list<Receipt>(QStringLiteral("SELECT r.*"
                                                    " FROM receipt r"
                                                    " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                                                    " WHERE o.uuid = ?"
                                                    " AND r.deleted_at IS NULL"
                                                    " AND r.type = ?"
                                                    " AND r.is_printed = ?"
                                                    " AND r.is_paid = ?"),
                                     {text(m_uuid), text(type), qlonglong(isPrinted ? 1 : 0),
                                      qlonglong(isPaid ? 1 : 0)});
}

QFuture<QList<Receipt>> OrderLogic::receipts(const QString &type) const
{
    return QueryLogic::list<Receipt>(QStringLiteral("SELECT r.*"
                                                    " FROM receipt r"
                                                    " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                                                    " WHERE o.uuid = ? AND r.deleted_at IS NULL AND r.type = ?"),
                                     {text(m_uuid), text(type)});
}

QFuture<QList<ReceiptItem>> OrderLogic::notReturnItems(const QString &type) const
{
    // The second join looks for a live line whose return_uuid points at the item, and the final IS
    // NULL keeps the items for which none was found. The ri2.deleted_at test has to stay in the ON
    // clause: if the only return line of an item is deleted, the join then finds nothing and the
    // item is listed. In the WHERE clause, the same test would not bring that item back.
    return QueryLogic::list<ReceiptItem>(
        QStringLiteral("SELECT ri.*"
                       " FROM receipt_item ri"
                       " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                       " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                       " LEFT JOIN receipt_item ri2 ON ri2.return_uuid = ri.uuid AND ri2.deleted_at IS NULL"
                       " WHERE o.uuid = ? AND ri.deleted_at IS NULL AND r.type = ? AND ri2.uuid IS NULL"),
        {text(m_uuid), text(type)});
}

QFuture<QList<ReceiptItem>> OrderLogic::items(const QString &type) const
{
    // Items taken back by a return line stay in this list; notReturnItems is the variant that
    // drops them.
    return QueryLogic::list<ReceiptItem>(QStringLiteral("SELECT ri.*"
                                                        " FROM receipt_item ri"
                                                        " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                                                        " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                                                        " WHERE o.uuid = ? AND ri.deleted_at IS NULL AND r.type = ?"),
                                         {text(m_uuid), text(type)});
}

QFuture<QList<ReceiptItem>> OrderLogic::itemsByMenuId(int menuId, int recipeId) const
{
    // The recipe id is bound twice, for the comparison and for the 0 = ? test. With 5, only items
    // of recipe 5 pass; with 0, the second test is true for every row, which also lets through
    // items whose recipe_id is NULL. The receipt type is not tested, so items of return and full
    // receipts can come back together.
    return QueryLogic::list<ReceiptItem>(QStringLiteral("SELECT ri.*"
                                                        " FROM receipt_item ri"
                                                        " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                                                        " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                                                        " WHERE o.uuid = ? AND ri.deleted_at IS NULL"
                                                        " AND ri.menu_id = ? AND (ri.recipe_id = ? OR 0 = ?)"),
                                         {text(m_uuid), qlonglong(menuId), qlonglong(recipeId), qlonglong(recipeId)});
}

QFuture<QList<ReceiptFiscal>> OrderLogic::receiptsFiscal(const QString &type) const
{
    // The deletion test is on the receipt, so the fiscal records of a deleted receipt are left
    // out.
    return QueryLogic::list<ReceiptFiscal>(QStringLiteral("SELECT rf.*"
                                                          " FROM receipt_fiscal rf"
                                                          " LEFT JOIN receipt r ON r.uuid = rf.receipt_uuid"
                                                          " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                                                          " WHERE o.uuid = ? AND r.type = ? AND r.deleted_at IS NULL"),
                                           {text(m_uuid), text(type)});
}

QFuture<QList<Keg>> OrderLogic::kegs() const
{
    // One row per keg action: keep each keg once so that its actions all count on one record.
    return QueryLogic::run(QStringLiteral("SELECT k.*"
                                          " FROM keg k"
                                          " LEFT JOIN keg_action ka ON ka.keg_uuid = k.uuid"
                                          " LEFT JOIN receipt_item ri ON ka.receipt_item_uuid = ri.uuid"
                                          " LEFT JOIN receipt r ON ri.receipt_uuid = r.uuid"
                                          " LEFT JOIN `order` o ON r.order_uuid = o.uuid"
                                          " WHERE ri.deleted_at IS NULL AND o.uuid = ?"),
                           {text(m_uuid)}, [](QSqlQuery &query) {
                               // Keeps the kegs in the order of their first row: rows for kegs A,
                               // B, A give A, B.
                               QList<Keg> result;
                               QSet<QString> seen;
                               while (query.next()) {
                                   Keg keg;
                                   // The row is decoded before the duplicate check because the
                                   // check needs the keg's uuid.
                                   keg.fromRow(query);
                                   if (seen.contains(keg.uuid))
                                       continue;
                                   seen.insert(keg.uuid);
                                   result.append(keg);
                               }
                               return result;
                           });
}

QFuture<QList<KegAction>> OrderLogic::kegActions() const
{
    // Returns one row per action without merging, so a keg with three actions on the order gives
    // three records here and one in kegs(). The item's deleted_at is tested, the action's own is
    // not.
    return QueryLogic::list<KegAction>(QStringLiteral("SELECT ka.*"
                                                      " FROM keg_action ka"
                                                      " LEFT JOIN receipt_item ri ON ka.receipt_item_uuid = ri.uuid"
                                                      " LEFT JOIN receipt r ON ri.receipt_uuid = r.uuid"
                                                      " LEFT JOIN `order` o ON r.order_uuid = o.uuid"
                                                      " WHERE ri.deleted_at IS NULL AND o.uuid = ?"),
                                       {text(m_uuid)});
}

QFuture<QString> OrderLogic::anyReceiptUuid(int menuId) const
{
    // Without an ORDER BY the database decides which row LIMIT 1 keeps, so a caller must not rely
    // on a particular receipt when several hold the position. The menu id is bound first here, the
    // reverse of anyItemUuid, so the two value lists cannot be exchanged.
    return QueryLogic::value<QString>(QStringLiteral("SELECT ri.receipt_uuid FROM receipt_item ri"
                                                     " LEFT JOIN receipt r ON ri.receipt_uuid = r.uuid"
                                                     " WHERE ri.menu_id = ? AND ri.deleted_at IS NULL"
                                                     " AND r.order_uuid = ? LIMIT 1"),
                                      {qlonglong(menuId), text(m_uuid)});
}

QFuture<QString> OrderLogic::anyItemUuid(int menuId) const
{
    // The descending sort on created_at is what makes LIMIT 1 pick the newest item.
    return QueryLogic::value<QString>(QStringLiteral("SELECT ri.uuid FROM receipt_item ri"
                                                     " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                                                     " WHERE ri.deleted_at IS NULL"
                                                     " AND r.order_uuid = ? AND ri.menu_id = ?"
                                                     " ORDER BY ri.created_at DESC LIMIT 1"),
                                      {text(m_uuid), qlonglong(menuId)});
}

// Both the item and the modifier must be live, so deleting an item hides its modifiers even while
// their own rows stay undeleted. The receipt's deletion is not tested.
QFuture<QList<ReceiptItemRecipeChange>> OrderLogic::receiptItemRecipeChange() const
{
    // Only the modifier's own columns: the records must carry the stored modifier values.
    return QueryLogic::list<ReceiptItemRecipeChange>(
        QStringLiteral("SELECT rirc.* FROM receipt_item_recipe_change rirc"
                       " LEFT JOIN receipt_item ri ON ri.uuid = rirc.receipt_item_uuid"
                       " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                       " WHERE ri.deleted_at IS NULL AND rirc.deleted_at IS NULL AND r.order_uuid = ?"),
        {text(m_uuid)});
}

QFuture<TableBooking> OrderLogic::tableBooking() const
{
    // The link is stored on the booking, so the search goes by order_uuid and not by the booking's
    // own uuid.
    return QueryLogic::record<TableBooking>(
        QStringLiteral("SELECT * FROM `table_booking` WHERE order_uuid = ? AND deleted_at IS NULL"), {text(m_uuid)});
}
