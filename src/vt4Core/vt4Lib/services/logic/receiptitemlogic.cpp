/*
 * Reads a receipt item and the rows tied to it: its keg action, its modifiers, its nomenclature id
 * and the line that returns it. Reads about the item itself bind the stored uuid, while the return
 * lookup, the list lookup and the mark code check use only their arguments. The item lookups do
 * not test deleted_at, so a caller that needs a live item has to check the result.
 */
#include "receiptitemlogic.h"

#include "shared/querylogic.h"

#include <QJsonArray>
#include <QJsonDocument>

using QueryLogic::text;

ReceiptItemLogic::ReceiptItemLogic(const QString &uuid)
    : m_uuid(uuid)
{
}

QFuture<ReceiptItem> ReceiptItemLogic::byReturnItem(const QString &uuid) const
{
    // The argument is the uuid of the item being taken back; the result is the return line that
    // points at it.
    return QueryLogic::record<ReceiptItem>(QStringLiteral("SELECT ri.* FROM receipt_item ri WHERE ri.return_uuid = ?"),
                                           {text(uuid)});
}

QFuture<ReceiptItem> ReceiptItemLogic::item() const
{
    return QueryLogic::record<ReceiptItem>(QStringLiteral("SELECT ri.* FROM receipt_item ri WHERE ri.uuid = ?"),
                                           {text(m_uuid)});
}

QFuture<QList<ReceiptItem>> ReceiptItemLogic::listByUuids(const QList<QString> &uuids) const
{
    // The list travels as one JSON array, whatever its length.
    const QByteArray list = QJsonDocument(QJsonArray::fromStringList(uuids)).toJson(QJsonDocument::Compact);
    // json_each turns the array into rows, so one placeholder serves any number of uuids. An empty
    // list becomes [] and matches nothing. A uuid given twice still yields its row once, and the
    // result does not follow the order of the input.
    return QueryLogic::list<ReceiptItem>(
        QStringLiteral("SELECT * FROM receipt_item WHERE uuid IN (SELECT value FROM json_each(?))"),
        {QString::fromUtf8(list)});
}

QFuture<KegAction> ReceiptItemLogic::kegAction() const
{
    return QueryLogic::record<KegAction>(QStringLiteral("SELECT * FROM keg_action ka WHERE receipt_item_uuid = ?"),
                                         {text(m_uuid)});
}

QFuture<KegAction> ReceiptItemLogic::liveKegAction() const
{
    // Same lookup as kegAction, but an item whose action was deleted gives no row here.
    return QueryLogic::record<KegAction>(
        QStringLiteral("SELECT * FROM keg_action WHERE receipt_item_uuid = ? AND deleted_at IS NULL"), {text(m_uuid)});
}

QFuture<QList<ReceiptItemRecipeChange>> ReceiptItemLogic::receiptItemRecipeChanges() const
{
    return QueryLogic::list<ReceiptItemRecipeChange>(
        QStringLiteral("SELECT * FROM receipt_item_recipe_change WHERE receipt_item_uuid = ? AND deleted_at IS NULL"),
        {text(m_uuid)});
}

QFuture<bool> ReceiptItemLogic::isContainsCode(const QString &markcode) const
{
    // A code counts as present when a live item carries it, that item is not itself a return line,
    // and no live line returns it. Item A with a live return line B gives false; once B is
    // deleted, A gives true. The inner IS NOT NULL must stay: NOT IN against a list holding a NULL
    // is never true, so the result would be false for every code.
    return QueryLogic::value<bool>(QStringLiteral("SELECT CASE WHEN EXISTS ("
                                                  " SELECT 1 FROM receipt_item"
                                                  " WHERE markcode = ?"
                                                  " AND deleted_at IS NULL"
                                                  " AND uuid NOT IN (SELECT return_uuid FROM receipt_item"
                                                  "   WHERE deleted_at IS NULL AND return_uuid IS NOT NULL)"
                                                  " AND return_uuid IS NULL"
                                                  ") THEN TRUE ELSE FALSE END AS result"),
                                   {text(markcode)});
}

QFuture<int> ReceiptItemLogic::nomenclatureId() const
{
    // The left join keeps the item's row when its menu position is missing, and the selected id is
    // then NULL.
    return QueryLogic::value<int>(QStringLiteral("SELECT m.nomenclature_id FROM receipt_item ri"
                                                 " LEFT JOIN menu m ON m.id = ri.menu_id"
                                                 " WHERE ri.uuid = ?"),
                                  {text(m_uuid)});
}
