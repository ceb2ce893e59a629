#pragma once

#include "flows/iflow.h"

class BusinessAccessService;
class LogicService;
class Order;

// The check shared by the soft and the hard removal: the remove-order rule must allow the
// order, which must be stored (soft-deleted orders included). Throws TextException with
// ["Невозможно удалить заказ!", refusal text] or ["Заказ не найден!", ""]; returns the order.
// Runs on the calling thread's connection, inside its transaction.
Order removableOrder(BusinessAccessService *access, LogicService *logic, const QString &uuid);

// "remove_order": soft-deletes the order "uuid" and, when it has a live booking, that booking
// and its live table links, all journalled. Afterwards no order is current.
class RemoveOrderFlow : public IFlow
{
public:
    RemoveOrderFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body; "order" is announced and currentOrder emptied after the commit.
    QFuture<QList<QJSValue>> run() override;

private:
    QString m_uuid;
};

// "hard_remove_order": deletes the order "order_uuid" for good with its receipts, their items
// and the items' recipe changes, and drops that content's unsent journal rows (other orders'
// rows stay). Writes no journal row; bookings and keg actions are not touched.
class HardRemoveOrderFlow : public IFlow
{
public:
    HardRemoveOrderFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body: the deletes and the journal purge run on the body's own connection inside its
    // transaction. currentOrder empties and the four tables are announced after the commit.
    QFuture<QList<QJSValue>> run() override;

private:
    QString m_uuid;
};
