/*
 * Checks the edited order and the named lines through ReceiptLineScope, then puts the same comment
 * and time on the lines and stores them in one call. Refusals are thrown before the store, so a
 * list with one foreign line changes nothing.
 */
#include "flows/receiptitem/receiptitemcommentflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

VT_REGISTER_FLOW("change_receipt_item_comment", ReceiptItemCommentFlow)

ReceiptItemCommentFlow::ReceiptItemCommentFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("receipt_item_comment_flow"))
    , m_comment(JsonRead::toString(this->args, QStringLiteral("comment")))
    , m_uuids(JsonRead::toArray(this->args, QStringLiteral("uuids_array")))
{
}

QFuture<QList<QJSValue>> ReceiptItemCommentFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("RECEIPTITEMCOMMENT", 2), [this] {
        const QString refusal = QObject::tr("Невозможно изменить заказ!");
        const Order order = ReceiptLineScope::editedOrder(env, businessAccessService, logicService, refusal);
        if (m_uuids.isEmpty())
            throw TextException(QObject::tr("Не найдены позиции"), QString());

        const qint64 now = FlowClock::nowSecs();
        // uuidTexts() drops repeats and non-texts first, so a uuid sent twice is asked for once.
        QList<ReceiptItem> lines =
            logicService->receiptItem(QString()).listByUuids(ReceiptLineScope::uuidTexts(m_uuids)).result();
        // The false lets soft-deleted lines through; a line must still belong to the edited order.
        ReceiptLineScope::requireLinesOf(order.uuid, lines, refusal, false);
        for (ReceiptItem &line : lines) {
            line.comment = m_comment;
            line.updated_at = now;
            line.mark({"comment", "updated_at"});
        }
        env->syncModel->store(lines).waitForFinished();
        return QList<QJSValue>();
    });
}
