/*
 * Empties one order in a single pool body. It asks the edit-order rule, reads the order's
 * receipts, items, kegs and keg actions through the logic service, changes those copies in memory
 * and passes them to the sync model in one store call. Nothing is written before that call, so a
 * refusal or a failed read leaves the stored rows as they were.
 */
#include "flows/order/clearorderflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QDateTime>
#include <QSet>

VT_REGISTER_FLOW("clear_order", ClearOrderFlow)

ClearOrderFlow::ClearOrderFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("clear_order_flow"))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
    , m_reasonUuid(JsonRead::toString(this->args, QStringLiteral("reason_uuid")))
{
}

QFuture<QList<QJSValue>> ClearOrderFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CLEARORDER", 2), [this] {
        const AccessAnswer answer = businessAccessService->can(BusinessAccessService::EditOrder, QVariant(m_uuid));
        if (!answer.allowed)
            throw TextException(QObject::tr("Невозможно очистить заказ"), answer.message);

        // One moment is taken for the whole body, so the receipts, items and keg actions removed
        // together carry the same deleted_at.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QList<Receipt> receipts = logicService->order(m_uuid).receipts(Receipt::TYPE_FULL).result();
        QList<ReceiptItem> items = logicService->order(m_uuid).items(Receipt::TYPE_FULL).result();
        QList<Keg> kegs = logicService->order(m_uuid).kegs().result();
        const QList<KegAction> allActions = logicService->order(m_uuid).kegActions().result();

        for (Receipt &receipt : receipts) {
            receipt.discount_amount = 0;
            receipt.updated_at = now;
            receipt.deleted_at = now;
            receipt.mark({"discount_amount", "updated_at", "deleted_at"});
        }
        for (ReceiptItem &item : items) {
            item.deleted_at = now;
            item.warehouse_writeoff_reason_uuid = m_reasonUuid;
            item.mark({"deleted_at", "warehouse_writeoff_reason_uuid"});
            // in_work is cleared and marked only where it was set; on other items the field stays
            // unmarked.
            if (item.in_work) {
                item.in_work = false;
                item.mark("in_work");
            }
        }

        // Only live actions: a deleted one already gave its volume back.
        QList<KegAction> actions;
        for (const KegAction &action : allActions) {
            if (action.deleted_at == 0)
                actions.append(action);
        }
        // Collects the kegs that got volume back. Being a set, it holds a keg once even when
        // several actions drew from it.
        QSet<QString> creditedKegs;
        for (KegAction &action : actions) {
            for (Keg &keg : kegs) {
                if (keg.uuid != action.keg_uuid)
                    continue;
                // The keg is changed through a reference, so several actions on it add up:
                // used_quantity 500 with actions of 200 and 100 goes to 300 and then 200.
                keg.used_quantity -= action.quantity;
                keg.mark("used_quantity");
                keg.updated_at = now;
                creditedKegs.insert(keg.uuid);
                break;
            }
            action.updated_at = now;
            action.deleted_at = now;
            action.mark("deleted_at");
        }
        // A keg without a live action of the order is not written.
        QList<Keg> changedKegs;
        for (const Keg &keg : std::as_const(kegs)) {
            if (creditedKegs.contains(keg.uuid))
                changedKegs.append(keg);
        }

        // Kegs, actions, items and receipts go in one call, and the body waits for it before it
        // answers.
        env->syncModel->store(changedKegs, actions, items, receipts).waitForFinished();
        return QList<QJSValue>();
    });
}
