#pragma once

#include "flows/iflow.h"

#include <optional>

class MathCoreService;
class Order;

// "change_parameters_order_flow": changes an order's status, table, owner, comment and client.
// Arguments: "order_uuid" (empty: the current order), "order_status", "table_uuid", "comment"
// (texts; empty leaves the field), "user_id" (a whole number; 0 leaves created_by),
// "clear_comment" (writes an empty comment), "client_uuid", "un_pin_client" (detaches the
// client, after any discount was spread).
// A client whose discount is "client_simple" has its percent (or its reached step's) spread
// over the order's live full receipts and items, but only when the edit-order rule allows
// that order; otherwise ["Невозможно изменить заказ", refusal text] and nothing changes.
// An order that is not stored answers ["Заказ не найден", ""]. The changed order becomes the
// current order.
class ChangeParametersOrderFlow : public IFlow
{
public:
    ChangeParametersOrderFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body; the announcements and currentOrder follow the commit.
    QFuture<QList<QJSValue>> run() override;

private:
    // Spreads `percent` over the order's live full receipts and items and writes them; the
    // order comes back with its discount fields.
    void discountForClient(int percent, Order &order);
    // The client's "client_simple" percent (its reached step's when stepped), or none when no
    // discount applies.
    std::optional<int> clientPercent() const;

    QString m_orderUuid;
    QString m_status;
    QString m_clientUuid;
    QString m_comment;
    QString m_tableUuid;
    int m_userId = 0;
    bool m_unPinClient = false;
    bool m_clearComment = false;
};
