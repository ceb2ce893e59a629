/*
 * Holds the checks that line-editing flows run before they write, each refusing by a thrown
 * TextException. editedOrder() gives the order, and its uuid then goes to requireLinesOf(), which
 * tests the lines against that order's receipts; uuidTexts() prepares uuids from a request.
 */
#include "flows/receiptitem/receiptlinescope.h"

#include "appenv.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/querylogic.h"

#include <QJsonArray>
#include <QObject>
#include <QSet>

namespace ReceiptLineScope {

Order editedOrder(const AppEnv *env, const BusinessAccessService *access, const LogicService *logic,
                  const QString &refusal)
{
    const QString uuid = env->currentOrder.get().uuid;
    // An empty uuid skips the lookup and gives a blank order, so one test below covers both no
    // current order and one not in storage.
    const Order order = uuid.isEmpty() ? Order() : logic->order(uuid).order().result();
    if (order.uuid.isEmpty())
        throw TextException(refusal, QObject::tr("Заказ не найден"));
    const AccessAnswer answer = access->can(BusinessAccessService::EditOrder, QVariant());
    if (!answer.allowed)
        throw TextException(refusal, answer.message);
    return order;
}

void requireLinesOf(const QString &orderUuid, const QList<ReceiptItem> &lines,
                    const QString &refusal, bool liveOnly)
{
    // An empty list passes, so a caller that needs a line must check for that itself.
    if (lines.isEmpty())
        return;
    // Every receipt of the order counts: either type, soft-deleted ones too.
    const QList<QString> receipts =
        QueryLogic::values<QString>(QStringLiteral("SELECT uuid FROM receipt WHERE order_uuid = ?"), {QueryLogic::text(orderUuid)})
            .result();
    const QSet<QString> own(receipts.cbegin(), receipts.cend());
    for (const ReceiptItem &line : lines) {
        if (line.uuid.isEmpty() || !own.contains(line.receipt_uuid) || (liveOnly && line.deleted_at != 0))
            throw TextException(refusal, QObject::tr("Позиция не найдена"));
    }
}

QList<QString> uuidTexts(const QJsonArray &array)
{
    QList<QString> out;
    QSet<QString> seen;
    for (const QJsonValue &v : array) {
        // ["a", 5, "b", "a"] gives "a", "b"; an empty text counts as a text and is kept.
        if (!v.isString() || seen.contains(v.toString()))
            continue;
        seen.insert(v.toString());
        out << v.toString();
    }
    return out;
}

} // namespace ReceiptLineScope
