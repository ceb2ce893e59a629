/*
 * Answers questions about one receipt, each with a single SQL statement run through QueryLogic,
 * which hands the outcome back as a future record, list, number or yes/no. Every read but search()
 * is bound to m_uuid; search() goes by order, legal entity and taxation. A row counts as
 * soft-deleted when its deleted_at is not null, and each query decides for itself whether such
 * rows take part, so two reads of the same receipt may cover different items.
 */
#include "receiptlogic.h"

#include "shared/querylogic.h"

#include <QJsonArray>
#include <QJsonDocument>

using QueryLogic::text;

ReceiptLogic::ReceiptLogic(const QString &uuid)
    : m_uuid(uuid)
{
}

// The sort keys that are conditions give 0 or 1, so rows where the condition is false come first.
// With a deleted receipt from 10:00 and live ones from 11:00 and 12:00, the 11:00 one is returned.
// A receipt without created_at ranks behind the dated ones of its group, and rowid settles equal
// times.
QFuture<Receipt> ReceiptLogic::search(const QString &orderUuid, const QString &legalEntityUuid,
                                      const QString &taxation) const
{
    // Only a sale receipt may take a new sale item, and several matches must not leave the
    // choice to the scan order: live before deleted, then the oldest.
    return QueryLogic::record<Receipt>(QStringLiteral("SELECT r.* FROM receipt r"
                                                      " WHERE r.order_uuid = ? AND r.legal_entity_uuid = ?"
                                                      " AND r.taxation = ? AND r.type = 'full'"
                                                      " ORDER BY r.deleted_at IS NOT NULL, r.created_at IS NULL,"
                                                      " r.created_at ASC, r.rowid ASC"
                                                      " LIMIT 1"),
                                       {text(orderUuid), text(legalEntityUuid), text(taxation)});
}

QFuture<Receipt> ReceiptLogic::receipt() const
{
    return QueryLogic::record<Receipt>(QStringLiteral("SELECT r.* FROM receipt r WHERE r.uuid = ?"), {text(m_uuid)});
}

// recipeId is bound twice, once for the match and once for the test against 0. With 5, "0 = 5" is
// false and only items of recipe 5 remain; with 0, "0 = 0" is true for each row, which also lets
// through items whose recipe_id is null.
QFuture<QList<ReceiptItem>> ReceiptLogic::groupsItems(int menuId, int recipeId) const
{
    return QueryLogic::list<ReceiptItem>(QStringLiteral("SELECT ri.* FROM receipt_item ri"
                                                        " WHERE ri.receipt_uuid = ?"
                                                        " AND ri.menu_id = ?"
                                                        " AND (ri.recipe_id = ? OR 0 = ?)"
                                                        " AND ri.deleted_at IS NULL"
                                                        " ORDER BY created_at DESC"),
                                         {text(m_uuid), qlonglong(menuId), qlonglong(recipeId), qlonglong(recipeId)});
}

// The condition on r.uuid drops rows without a receipt, so items are listed only while the receipt
// row itself exists, soft-deleted or not. There is no ORDER BY, so callers must not rely on the
// order.
QFuture<QList<ReceiptItem>> ReceiptLogic::items() const
{
    return QueryLogic::list<ReceiptItem>(QStringLiteral("SELECT ri.* FROM receipt_item ri"
                                                        " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                                                        " WHERE r.uuid = ? AND ri.deleted_at IS NULL"),
                                         {text(m_uuid)});
}

// Counts rows, not quantities: one item line adds 1 whatever amount it holds. With no match COUNT
// still returns a row holding 0.
QFuture<int> ReceiptLogic::countInWork(int menuId) const
{
    return QueryLogic::value<int>(QStringLiteral("SELECT COUNT(*) AS count_in_work FROM receipt_item"
                                                 " WHERE receipt_uuid = ? AND menu_id = ?"
                                                 " AND deleted_at IS NULL AND in_work = true"),
                                  {text(m_uuid), qlonglong(menuId)});
}

// Adds up the total column of the live items. Over no live items SUM yields a single row holding
// NULL, not 0, unlike the COUNT in countInWork().
QFuture<int> ReceiptLogic::totalItems() const
{
    return QueryLogic::value<int>(QStringLiteral("SELECT SUM(ri.total) AS total FROM receipt_item ri"
                                                 " WHERE ri.receipt_uuid = ? AND ri.deleted_at IS NULL"),
                                  {text(m_uuid)});
}

QFuture<QList<ReceiptPayment>> ReceiptLogic::listPayment() const
{
    return QueryLogic::list<ReceiptPayment>(QStringLiteral("SELECT rp.* FROM receipt_payment rp"
                                                           " LEFT JOIN receipt r ON r.uuid = rp.receipt_uuid"
                                                           " WHERE r.uuid = ? AND rp.deleted_at IS NULL"),
                                            {text(m_uuid)});
}

// Does not filter on deleted_at, so a soft-deleted fiscal row can be the one returned if it is the
// newest. DESC puts rows without created_at last in SQLite.
QFuture<ReceiptFiscal> ReceiptLogic::receiptFiscal() const
{
    return QueryLogic::record<ReceiptFiscal>(QStringLiteral("SELECT rf.* FROM receipt_fiscal rf"
                                                            " LEFT JOIN receipt r ON r.uuid = rf.receipt_uuid"
                                                            " WHERE r.uuid = ? ORDER BY rf.created_at DESC LIMIT 1"),
                                             {text(m_uuid)});
}

// The conditions on ri remove the empty row that the LEFT JOIN makes for a receipt without items,
// so such a receipt, like an unknown one, counts 0 and gives false.
QFuture<bool> ReceiptLogic::hasBlockItems() const
{
    return QueryLogic::flag(QStringLiteral("SELECT COUNT(*) AS count FROM receipt r"
                                           " LEFT JOIN receipt_item ri ON ri.receipt_uuid = r.uuid"
                                           " WHERE r.uuid = ? AND ri.egais_status = 'blocked'"
                                           " AND ri.deleted_at IS NULL"),
                            {text(m_uuid)}, [](int count) { return count > 0; });
}

// Reaches the specification from item to menu line to nomenclature. An item whose menu line or
// nomenclature is not found has a null sale_specification, fails the comparison and does not
// count.
QFuture<bool> ReceiptLogic::needEgais() const
{
    return QueryLogic::flag(QStringLiteral("SELECT COUNT(*) AS count FROM receipt_item ri"
                                           " LEFT JOIN menu m ON m.id = ri.menu_id"
                                           " LEFT JOIN nomenclature n ON n.id = m.nomenclature_id"
                                           " WHERE ri.receipt_uuid = ? AND n.sale_specification = 'strong_alcohol'"),
                            {text(m_uuid)}, [](int count) { return count > 0; });
}

QFuture<bool> ReceiptLogic::existItem(const QList<QString> &uuids) const
{
    // The list travels as one JSON array; an empty array leaves NOT IN true for every row.
    const QByteArray list = QJsonDocument(QJsonArray::fromStringList(uuids)).toJson(QJsonDocument::Compact);
    // json_each turns the bound array into one row per uuid, so one statement serves a list of any
    // length. With live items a and b, the list [a] leaves b outside and gives 1, while [a, b]
    // gives 0. With an empty list one live item is enough for 1.
    return QueryLogic::value<bool>(QStringLiteral("SELECT CASE WHEN EXISTS ("
                                                  " SELECT 1 FROM receipt_item"
                                                  " WHERE receipt_uuid = ?"
                                                  " AND deleted_at IS NULL"
                                                  " AND uuid NOT IN (SELECT value FROM json_each(?))"
                                                  ") THEN 1 ELSE 0 END AS is_exist"),
                                   {text(m_uuid), QString::fromUtf8(list)});
}

// ORDER is an SQL keyword, hence the quoted table name. The inner join gives no row when either
// the receipt or its order is absent; soft-deleted ones are found.
QFuture<Order> ReceiptLogic::order() const
{
    return QueryLogic::record<Order>(
        QStringLiteral("SELECT o.* FROM `order` o JOIN receipt r ON o.uuid = r.order_uuid WHERE r.uuid = ?"),
        {text(m_uuid)});
}

QFuture<LegalEntity> ReceiptLogic::legalEntity() const
{
    return QueryLogic::record<LegalEntity>(QStringLiteral("SELECT le.* FROM `legal_entity` le"
                                                          " JOIN receipt r ON r.legal_entity_uuid = le.uuid"
                                                          " WHERE r.uuid = ?"),
                                           {text(m_uuid)});
}

// The inner join skips items whose menu line is absent, and two items of the same menu line return
// it twice.
QFuture<QList<Menu>> ReceiptLogic::menus() const
{
    return QueryLogic::list<Menu>(
        QStringLiteral("SELECT m.* FROM menu m JOIN receipt_item ri ON m.id = ri.menu_id WHERE ri.receipt_uuid = ?"),
        {text(m_uuid)});
}
