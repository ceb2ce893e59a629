#include "flows/receiptitem/receiptitemstatusflow.h"

#include "appenv.h"
#include "entities/receiptitemstatus.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/env/configs/terminalconfig.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "services/logic/receiptitemstatusatbyitemlogic.h"
#include "services/syncdb/shared/kitchenrecords.h"
#include "shared/appexception.h"

VT_REGISTER_FLOW("receipt_item_status", ReceiptItemStatusFlow)

namespace {

// The kitchen-times record of `item` as a step at `now` makes it, created at `createdAt`; the
// caller sets the step's own time and marks what it carries.
ReceiptItemStatusAt lineRecord(const ReceiptItem &item, qint64 createdAt, qint64 now)
{
    ReceiptItemStatusAt record;
    record.uuid = ReceiptItemStatusAt::uuidFor(item.uuid);
    record.receipt_item_uuid = item.uuid;
    record.created_by = item.created_by;
    record.created_at = createdAt;
    record.updated_at = now;
    return record;
}

} // namespace

ReceiptItemStatusFlow::ReceiptItemStatusFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args))
    , m_uuid(JsonRead::toString(this->args, QStringLiteral("uuid")))
    , m_receiptUuid(JsonRead::toString(this->args, QStringLiteral("receipt_uuid")))
    , m_menuId(JsonRead::toInt(this->args, QStringLiteral("menu_id"), 0))
{
}

void ReceiptItemStatusFlow::updateItemStatus(ReceiptItem &item, ReceiptItemStatusAt &statusAt, qint64 now) const
{
    if (item.status == ReceiptItemStatus::PENDING_STATUS) {
        item.status = ReceiptItemStatus::PREPARING_STATUS;
        item.updated_at = now;
        item.mark({"status", "updated_at"});
        statusAt = lineRecord(item, now, now);
        statusAt.preparing_at = now;
        statusAt.mark({"uuid", "receipt_item_uuid", "created_at", "updated_at", "preparing_at"});
        KitchenRecords::markAuthor(statusAt);
    } else if (item.status == ReceiptItemStatus::PREPARING_STATUS) {
        // The line's last change: when it went to "preparing", unless it changed since.
        const qint64 lastChange = item.updated_at;
        item.status = ReceiptItemStatus::READY_STATUS;
        item.updated_at = now;
        item.mark({"status", "updated_at"});
        statusAt = ReceiptItemStatusAtByItemLogic(item.uuid).itemStatusAt().result();
        if (!statusAt.uuid.isEmpty()) {
            // The record's time moves with the step: kept, the row would tie with the one that
            // created the record, and a terminal that settles ties another way would keep its
            // null.
            statusAt.ready_at = now;
            statusAt.updated_at = now;
            // With its line, its start and its creator, so a view that lacks the record gets a
            // whole one: the start's row may reach no view that journals it for the cloud.
            statusAt.mark({"receipt_item_uuid", "ready_at", "updated_at"});
            if (KitchenRecords::isTime(statusAt.preparing_at, now))
                statusAt.mark("preparing_at");
            KitchenRecords::markAuthor(statusAt);
            return;
        }
        // The terminal that started the line holds its record under the same uuid: the ready
        // time goes out in a row of that record, without the start it does not know (null). A
        // start is set once: the starting terminal's row, older, still fills it wherever this
        // row comes first.
        statusAt = lineRecord(item, lastChange > 0 && lastChange < now ? lastChange : now, now);
        statusAt.ready_at = now;
        statusAt.mark({"uuid", "receipt_item_uuid", "created_at", "updated_at", "ready_at"});
        KitchenRecords::markAuthor(statusAt);
    }
}

bool ReceiptItemStatusFlow::isGrouped(const ReceiptItem &item) const
{
    MenuLogic menu = logicService->menu(item.menu_id);
    const Menu position = menu.menu().result();
    const Nomenclature nomenclature = menu.nomenclature().result();
    const int code = menu.kktPaymentObject().result().system_code;
    return !position.is_bulk && !item.is_recipe_change && code != 31 && code != 33
        && nomenclature.sale_specification == QLatin1String("simple");
}

QFuture<QList<QJSValue>> ReceiptItemStatusFlow::run()
{
    FlowFailure failure = VT_FLOW_FAILURE("RECEIPTITEMSTATUS", 3);
    failure.answerDescription = false;
    return FlowBody::onPool(failure, [this] {
        const bool grouping = env->terminalConfig.get().is_group_receipt_item;
        const ReceiptItem named = logicService->receiptItem(m_uuid).item().result();
        // Only a live line of the named receipt: a stale or foreign uuid changes nothing.
        if (named.uuid.isEmpty() || named.deleted_at != 0 || named.receipt_uuid != m_receiptUuid)
            throw TextException(QObject::tr("Позиция не найдена"), QString());

        const qint64 now = FlowClock::nowSecs();
        QList<ReceiptItem> lines;
        QList<ReceiptItemStatusAt> times;
        auto step = [&](ReceiptItem line) {
            ReceiptItemStatusAt statusAt;
            updateItemStatus(line, statusAt, now);
            if (!statusAt.uuid.isEmpty())
                times << statusAt;
            lines << line;
        };

        if (!grouping || !isGrouped(named)) {
            step(named);
        } else {
            for (const ReceiptItem &line : logicService->receipt(m_receiptUuid).items().result()) {
                if (line.menu_id == m_menuId && line.status == named.status)
                    step(line);
            }
        }
        env->syncModel->store(times, lines).waitForFinished();
        return QList<QJSValue>();
    });
}
