#pragma once

#include "entities/order.h"
#include "entities/receiptitem.h"

#include <QList>
#include <QString>

class AppEnv;
class BusinessAccessService;
class LogicService;

// What every flow that edits receipt lines checks before it writes, for this terminal's screens
// and for a peer's request alike. All reads run on the calling thread's connection: call these
// from the flow's write-locked body.
namespace ReceiptLineScope {

// The order the flow edits: the current one of the environment, as stored, and editable under
// the edit_order rule. Refused as TextException(`refusal`, reason): "Заказ не найден" without
// one, else the rule's reason.
Order editedOrder(const AppEnv *env, const BusinessAccessService *access, const LogicService *logic,
                  const QString &refusal);

// Refuses (`refusal`, "Позиция не найдена") unless every line is a line of `orderUuid` and,
// with `liveOnly`, not soft-deleted: a peer must never reach a paid order through a line uuid.
void requireLinesOf(const QString &orderUuid, const QList<ReceiptItem> &lines, const QString &refusal,
                    bool liveOnly = true);

// The texts of a JSON array argument, in order, each once (non-texts are dropped).
QList<QString> uuidTexts(const class QJsonArray &array);

} // namespace ReceiptLineScope
