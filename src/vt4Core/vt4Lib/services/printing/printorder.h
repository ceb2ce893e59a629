#pragma once

#include "entities/order.h"
#include "entities/receiptitem.h"

#include <QFuture>
#include <QList>
#include <QSqlQuery>
#include <QString>

namespace Printing {

// One recipe change of a receipt line as tickets and pre-checks print it.
struct PrintRecipeChange
{
    QString uuid;
    // The removed ingredient for a removal, the added one otherwise.
    QString nomenclatureName;
    QString nomenclatureRecipeName;
    int price = 0;
    int basePrice = 0;
    int quantity = 0;
    int total = 0;
    // The change's kind ("change" for a replacement).
    QString type;
    bool isRemoved = false;
};

// A receipt line with the menu data and recipe changes the documents print. A value: copies
// share nothing.
class PrintReceiptItem : public ReceiptItem
{
public:
    PrintReceiptItem() = default;
    // The current row of the order's line query.
    explicit PrintReceiptItem(const QSqlQuery &row);

    // Reads the line's live recipe changes; same threading as PrintOrder::init.
    QFuture<void> init();

    ReceiptItem receiptItem() const { return *this; }
    QString menuName() const { return m_menuName; }
    QString recipeName() const { return m_recipeName; }
    QString measurement() const { return m_measurement; }
    QString departmentName() const { return m_departmentName; }
    int departmentId() const { return m_departmentId; }
    bool isBulk() const { return m_isBulk; }
    QList<PrintRecipeChange> listRecipe() const { return m_recipe; }
    bool inWork() const { return in_work; }
    QString comment() const { return ReceiptItem::comment; }
    QString writeoffReasonUuid() const { return warehouse_writeoff_reason_uuid; }
    qint64 deletedAt() const { return deleted_at; }
    double quantity() const { return ReceiptItem::quantity; }
    int price() const { return ReceiptItem::price; }
    int menuPrice() const { return menu_price; }
    int total() const { return ReceiptItem::total; }
    int recipePrice() const { return recipe_price; }
    int discount() const { return discount_amount + discount_receipt; }
    bool isChange() const { return !m_recipe.isEmpty(); }
    // May be merged with like lines on a ticket.
    bool isGroup() const { return !isChange() && ReceiptItem::comment.isEmpty() && !m_isBulk; }
    // "menu (recipe)", parentheses even without a recipe.
    QString fullName() const { return QStringLiteral("%1 (%2)").arg(m_menuName, m_recipeName); }

    // Loads the recipe changes on the calling thread's connection; throws DBException.
    void loadRecipeHere();

private:
    QString m_menuName;
    QString m_recipeName;
    bool m_isBulk = false;
    QString m_measurement;
    int m_departmentId = 0;
    QString m_departmentName;
    QList<PrintRecipeChange> m_recipe;
};

// A read-only snapshot of one order for kitchen tickets and the pre-check: the order with its
// display names and every line of its receipts, deleted ones included. Filled once by init();
// the record must outlive the returned future. Never writes.
class PrintOrder : public Order
{
public:
    PrintOrder() = default;

    // On the main thread the load runs on the global pool; on any other thread it runs at
    // once on that thread's connection and the future is already finished. An unknown order
    // fails with a default AppException, an SQL error with its DBException.
    QFuture<void> init(const QString &orderUuid);

    // The lines one ticket prints: live lines not in work of the department, or for a cancel
    // ticket the deleted ones with a write-off reason and not in work.
    PrintOrder byDepartment(int departmentId, bool cancel) const;

    QList<PrintReceiptItem> getItems() const { return m_items; }
    QString orderNumber() const { return number; }
    qint64 createdAt() const { return created_at; }
    QString comment() const { return Order::comment; }
    int guestCount() const { return number_guests; }
    QString hallName() const { return m_hallName; }
    QString tableName() const { return m_tableName; }
    QString userRolename() const { return m_roleDescription; }
    QString userTipCode() const { return m_tipCode; }
    QString userFullname() const { return QStringLiteral("%1 %2").arg(m_userFirstname, m_userLastname).trimmed(); }
    QString clientFullname() const
    {
        return QStringLiteral("%1 %2").arg(m_clientFirstname, m_clientLastname).trimmed();
    }
    int clientBonusBalance() const { return m_bonusBalance; }

    // The whole load on the calling thread's connection; throws.
    void loadHere(const QString &orderUuid);

private:
    QString m_tableName;
    QString m_hallName;
    QString m_clientFirstname;
    QString m_clientLastname;
    QString m_clientPatronymic;
    int m_bonusBalance = 0;
    QString m_userFirstname;
    QString m_userLastname;
    QString m_userPatronymic;
    QString m_roleDescription;
    QString m_tipCode;
    QList<PrintReceiptItem> m_items;
};

} // namespace Printing
