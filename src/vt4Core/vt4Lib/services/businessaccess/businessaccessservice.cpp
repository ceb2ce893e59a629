/*
 * Answers whether a business action may run at this moment, with a reason when it may not. A call
 * from QML brings a name, which the constructor's table turns into an action; C++ callers pass the
 * action itself, and one dispatcher then unpacks the argument and calls the matching rule. A rule
 * takes copies of the environment's shifts, order and configuration, reads stored rows
 * synchronously through the logic service, and changes nothing. Most rules stop at the first
 * failed test, so the order of the tests decides which reason the operator sees. After
 * construction only the schedule clock can change, and a mutex guards it.
 */
#include "businessaccessservice.h"

#include "appenv.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemstatus.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/querylogic.h"

#include <QHash>
#include <QJsonValue>
#include <QMutexLocker>
#include <QStringList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

// A general shift may take cash transactions for this long after it was opened.
constexpr quint64 kShiftWindowSeconds = 86400;

// The reads run at once on the caller's thread (InlineReads on the main thread), so the
// future is finished here; a failed read throws its exception.
template <typename T>
T take(const QFuture<T> &future)
{
    // result() blocks until the future is finished, so on the main thread an InlineReads object
    // must already be in scope when the read is started. It also rethrows an exception stored in
    // the future, which is how a failed read leaves a rule.
    return future.result();
}

// The candidates are passed as pointers so that comparing against shared status constants copies
// no strings.
bool oneOf(const QString &value, std::initializer_list<const QString *> candidates)
{
    for (const QString *c : candidates) {
        if (value == *c)
            return true;
    }
    return false;
}

} // namespace

// Neither pointer is owned or checked for null: the rules dereference them directly, so both
// objects must exist for as long as this service is asked.
BusinessAccessService::BusinessAccessService(AppEnv *env, LogicService *logic, QObject *parent)
    : IService(parent)
    , m_env(env)
    , m_logic(logic)
{
    // These strings are what QML passes, so renaming one here turns the callers' requests into
    // refusals for an unknown action. The table is filled only here, which lets later lookups from
    // several threads go without a lock.
    m_actions.insert(QStringLiteral("open_shift"), OpenShift);
    m_actions.insert(QStringLiteral("close_shift"), CloseShift);
    m_actions.insert(QStringLiteral("create_transaction"), CreateTransaction);
    m_actions.insert(QStringLiteral("open_personal_shift"), OpenPersonalShift);
    m_actions.insert(QStringLiteral("close_personal_shift"), ClosePersonalShift);
    m_actions.insert(QStringLiteral("remove_order"), RemoveOrder);
    m_actions.insert(QStringLiteral("edit_order"), EditOrder);
    m_actions.insert(QStringLiteral("printed_predcheck"), PrintedPredcheck);
    m_actions.insert(QStringLiteral("edit_after_correction"), EditAfterCorrection);
    m_actions.insert(QStringLiteral("create_order"), CreateOrder);
    m_actions.insert(QStringLiteral("pay_order"), PayOrder);
    m_actions.insert(QStringLiteral("undo_discount_receipt"), UndoDiscountReceipt);
    m_actions.insert(QStringLiteral("undo_discount_item"), UndoDiscountItem);
    m_actions.insert(QStringLiteral("need_deleted_reason_for_receipt_item"), NeedDeletedReasonForReceiptItem);
    m_actions.insert(QStringLiteral("apply_ready_discount"), ApplyReadyDiscount);
}

void BusinessAccessService::setClock(ScheduleChecker::Clock clock)
{
    // A rule on a pool thread may be copying the clock at the same moment, so the replacement
    // happens under the same lock.
    QMutexLocker lock(&m_clockLock);
    m_clock = std::move(clock);
}

// What `value` must hold: an order uuid string for RemoveOrder, EditOrder, PrintedPredcheck and
// EditAfterCorrection; an item uuid string for UndoDiscountItem; a JSON object for
// CreateTransaction, CreateClient and ApplyReadyDiscount; a map with `item_uuids` and `count` for
// NeedDeletedReasonForReceiptItem. The other actions ignore it.
AccessAnswer BusinessAccessService::can(Action action, const QVariant &value) const
{
    switch (action) {
    case OpenShift:
        return isCanOpenShift();
    case CloseShift:
        return isCanCloseShift();
    case CreateTransaction: {
        // A missing `processed_at` becomes 0, which is earlier than the opening time of a real
        // shift and so is refused as too early. A missing `is_fiscal` counts as not fiscal, which
        // skips the main-terminal test.
        const QJsonObject object = value.toJsonObject();
        return isCanCreateTransaction(object.value(QLatin1String("processed_at")).toInteger(0),
                                      object.value(QLatin1String("is_fiscal")).toBool(false));
    }
    case OpenPersonalShift:
        return isCanOpenPersonalShift();
    case ClosePersonalShift:
        return isCanClosePersonalShift();
    case RemoveOrder:
        return isCanRemoveOrder(value.toString());
    case EditOrder:
        return isCanEditOrder(value.toString());
    case PrintedPredcheck:
        return isCanPrintPredcheck(value.toString());
    case EditAfterCorrection:
        return isCanEditAfterCorrection(value.toString());
    case CreateOrder:
        return isCanCreateOrder();
    case PayOrder:
        return isCanPayOrder();
    case CreateClient:
        return isCanCreateClient(value.toJsonObject());
    case UndoDiscountReceipt:
        return isCanUndoDiscountReceipt();
    case UndoDiscountItem:
        return isCanUndoDiscountItem(value.toString());
    case NeedDeletedReasonForReceiptItem: {
        // The uuid list may arrive as a variant list or a string list; QJsonValue::fromVariant
        // turns either into a JSON array. Missing keys give an empty array and a count of 0.
        const QVariantMap map = value.toMap();
        return isCanDeleteWithoutReason(QJsonValue::fromVariant(map.value(QStringLiteral("item_uuids"))).toArray(),
                                        map.value(QStringLiteral("count")).toInt());
    }
    case ApplyReadyDiscount:
        return isCanApplyReadyDiscount(value.toJsonObject());
    }
    // Reached by numbers outside the enum. The switch has no default label, so a compiler that
    // warns about unhandled enum values can point out a new action without a case.
    return AccessAnswer::refuse(tr("Неизвестное действие"));
}

// --- Shifts, transactions, orders ---------------------------------------------------------

AccessAnswer BusinessAccessService::isCanOpenShift() const
{
    if (!m_env->terminalConfig.get().is_master)
        return AccessAnswer::refuse(tr("Открывать смену можно только на главном терминале"));
    if (m_env->generalShift.get().isOpened())
        return AccessAnswer::refuse(tr("Общая смена уже открыта"));
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanCloseShift() const
{
    // Tested before any query, so a secondary terminal is refused without touching the database.
    if (!m_env->terminalConfig.get().is_master)
        return AccessAnswer::refuse(tr("Закрывать смену можно только на главном терминале"));

    // Has to be created before the first read and live until the last one; it stays in scope to
    // the end of the function for that reason.
    const QueryLogic::InlineReads here;
    const ShiftLogic shift = m_logic->shift(QString());
    // Both lists are plain text: order numbers, not words to translate.
    const QList<QString> withUnpaidReceipt = take(shift.numberOrdersWithUnpaidReceipt());
    // Orders with an unpaid receipt are reported before unpaid orders, and the second query runs
    // only when this list is empty. The operator therefore sees one of the two lists, never both.
    if (!withUnpaidReceipt.isEmpty())
        return AccessAnswer::refuse(tr("Не оплачены чеки в заказах: ")
                                    + QStringList(withUnpaidReceipt).join(QStringLiteral(", ")));
    const QList<QString> unpaidOrders = take(shift.numberUnpaidOrders());
    if (!unpaidOrders.isEmpty())
        return AccessAnswer::refuse(tr("Не закрыты заказы: ")
                                    + QStringList(unpaidOrders).join(QStringLiteral(", ")));
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanCreateTransaction(long long processedAt, bool isFiscal) const
{
    if (isFiscal && !m_env->terminalConfig.get().is_master)
        return AccessAnswer::refuse(tr("Проводить фискальные транзакции можно только на главном терминале"));
    // One copy serves all the tests below, so the opened state and the opening time belong to the
    // same shift even if the environment changes meanwhile.
    const Shift general = m_env->generalShift.get();
    if (!general.isOpened())
        return AccessAnswer::refuse(tr("Общая смена еще не открыта"));
    // Both ends of the window are allowed. With created_at 1000, a time of 999 is refused here,
    // 1000 and 87400 pass, and 87401 is refused below because the difference of 86401 exceeds
    // 86400. This test must come first, since an earlier time would wrap to a huge unsigned
    // difference.
    if (processedAt < general.created_at)
        return AccessAnswer::refuse(tr("Нельзя провести транзакцию раньше открытия смены"));
    // processedAt >= created_at here, so the unsigned difference is exact even at the extremes.
    if (quint64(processedAt) - quint64(general.created_at) > kShiftWindowSeconds)
        return AccessAnswer::refuse(tr("Смена превысила 24 часа. Транзакция невозможна."));
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanOpenPersonalShift() const
{
    if (!m_env->generalShift.get().isOpened())
        return AccessAnswer::refuse(tr("Общая смена еще не открыта"));
    if (m_env->personalShift.get().isOpened())
        return AccessAnswer::refuse(tr("Личная смена уже открыта"));
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanClosePersonalShift() const
{
    if (m_env->personalShift.get().isOpened())
        return AccessAnswer::allow();
    return AccessAnswer::refuse(tr("Личная смена еще не открыта"));
}

// The first live full receipt that is paid or printed decides; paid is tested first.
AccessAnswer BusinessAccessService::receiptsUntouched(const QList<Receipt> &receipts)
{
    // The list order matters: an unpaid printed receipt followed by a paid one is refused for the
    // printed one. An empty list is allowed.
    for (const Receipt &receipt : receipts) {
        if (receipt.is_paid)
            return AccessAnswer::refuse(tr("Заказ частично оплачен"));
        if (receipt.is_printed)
            return AccessAnswer::refuse(tr("В заказе чек ожидает подтверждения"));
    }
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanRemoveOrder(const QString &orderUuid) const
{
    if (m_env->generalShift.get().closed_at != 0)
        return AccessAnswer::refuse(tr("Смена закрыта"));

    const QueryLogic::InlineReads here;
    // Always the stored row: a removal must not trust the environment's copy.
    const OrderLogic logic = m_logic->order(orderUuid);
    const Order order = take(logic.order());
    // An empty uuid in the result is treated as no such order, so it has to be tested before the
    // order's other fields are relied on.
    if (order.uuid.isEmpty())
        return AccessAnswer::refuse(tr("Невалидный заказ"));
    if (order.is_paid)
        return AccessAnswer::refuse(tr("Заказ оплачен"));
    // Items are checked before receipts, so an order that still has positions is refused for them
    // even when one of its receipts is also paid or printed.
    if (!take(logic.items(Receipt::TYPE_FULL)).isEmpty())
        return AccessAnswer::refuse(tr("Сначала удалите позиции из заказа"));
    return receiptsUntouched(take(logic.receipts(Receipt::TYPE_FULL)));
}

// Callers create their InlineReads object before calling this, because a uuid other than the
// current order's leads to a database read. For the current order the answer comes from the
// environment's copy, not from the stored row.
Order BusinessAccessService::orderInQuestion(const QString &orderUuid) const
{
    const Order current = m_env->currentOrder.get();
    if (orderUuid.isEmpty() || orderUuid == current.uuid)
        return current;
    return take(m_logic->order(orderUuid).order());
}

AccessAnswer BusinessAccessService::isCanEditOrder(const QString &orderUuid) const
{
    if (m_env->generalShift.get().closed_at != 0)
        return AccessAnswer::refuse(tr("Смена закрыта"));

    const QueryLogic::InlineReads here;
    const Order order = orderInQuestion(orderUuid);
    if (order.is_paid)
        return AccessAnswer::refuse(tr("Заказ оплачен"));
    // Uses the uuid of the order that was found, not the argument: an empty argument means the
    // current order, and its receipts are the ones to test.
    return receiptsUntouched(take(m_logic->order(order.uuid).receipts(Receipt::TYPE_FULL)));
}

AccessAnswer BusinessAccessService::isCanPrintPredcheck(const QString &orderUuid) const
{
    const QueryLogic::InlineReads here;
    if (orderInQuestion(orderUuid).is_printed_predcheck)
        return AccessAnswer::refuse(tr("Предчек распечатан"));
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanEditAfterCorrection(const QString &orderUuid) const
{
    const QueryLogic::InlineReads here;
    const Order order = orderInQuestion(orderUuid);
    const QList<Receipt> receipts = take(m_logic->order(order.uuid).receipts(Receipt::TYPE_FULL));
    for (const Receipt &receipt : receipts) {
        // A paid receipt does not block editing even while its correction flag is set; both
        // conditions must hold on the same receipt.
        if (receipt.waiting_correction && !receipt.is_paid)
            return AccessAnswer::refuse(tr("В заказе чек ожидает коррекции"));
    }
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanCreateOrder() const
{
    const Shift general = m_env->generalShift.get();
    // Tested before isOpened() so that a closed shift is reported as closed and not as one that
    // has yet to be opened.
    if (general.closed_at != 0)
        return AccessAnswer::refuse(tr("Смена закрыта"));
    if (!general.isOpened())
        return AccessAnswer::refuse(tr("Общая смена еще не открыта"));
    return AccessAnswer::allow();
}

// --- Payment, clients, discounts, marking -------------------------------------------------

BusinessAccessService::MarkVerdict BusinessAccessService::isSeccuseMarkcode(const ReceiptItem &item,
                                                                           const QString &mode) const
{
    using Rr = ReceiptItemRrStatus;
    using Lm = ReceiptItemLmchzStatus;
    using Oism = ReceiptItemOismStatus;

    // An item without a mark code passes in every mode, including an unknown one, so this test
    // stays ahead of everything that looks at the mode.
    if (item.markcode.isEmpty())
        return {true, QString()};
    if (mode == QLatin1String("none"))
        return {true, QString()};

    // Texts are translated only when an item fails: the payment rule asks for every line.
    const auto blocked = [] { return MarkVerdict{false, tr("есть заблокированные товары")}; };
    // isCanPayOrder merges equal reasons by their text, so all branches that mean the same failure
    // share one wording through these lambdas.
    const auto notPassed = [] { return MarkVerdict{false, tr("есть товары не прошедшие проверку")}; };
    const QString &rr = item.rr_status;
    const QString &lm = item.lmchz_status;
    const QString &oism = item.oism_status;

    // Blocked and pending are settled here for every mode other than "none", before the mode's own
    // table. Blocked goes first, so an item that is blocked in one check and pending in another is
    // reported as blocked.
    if (rr == Rr::BLOCKED_STATUS || item.tspiot_status == ReceiptItemTsPiotStatus::BLOCKED_STATUS)
        return blocked();
    if (rr == Rr::PENDING_STATUS || lm == Lm::PENDING_STATUS || oism == Oism::PENDING_STATUS)
        return {false, tr("есть товары ожидающие проверку")};

    // Only two combinations pass in this mode, and both need oism at SUCCESS: rr at ERROR or
    // CANCEL with lm at SUCCESS, or rr at SUCCESS with lm at CANCEL. A new passing case must be
    // placed above the final refusal.
    if (mode == QLatin1String("strict")) {
        const bool rrFailed = oneOf(rr, {&Rr::ERROR_STATUS, &Rr::CANCEL_STATUS});
        if (rr == Rr::CANCEL_STATUS && oneOf(lm, {&Lm::BLOCKED_STATUS, &Lm::ERROR_STATUS, &Lm::CANCEL_STATUS}))
            return notPassed();
        if (rr == Rr::ERROR_STATUS && lm == Lm::CANCEL_STATUS && oism == Oism::SUCCESS_STATUS)
            return notPassed();
        if (rrFailed && lm == Lm::SUCCESS_STATUS && oism == Oism::SUCCESS_STATUS)
            return {true, QString()};
        if (rr == Rr::SUCCESS_STATUS && lm == Lm::CANCEL_STATUS && oism == Oism::SUCCESS_STATUS)
            return {true, QString()};
        if (rrFailed && lm == Lm::SUCCESS_STATUS && oism == Oism::DECISION_STATUS)
            return blocked();
        if (rr == Rr::SUCCESS_STATUS && lm == Lm::CANCEL_STATUS && oism == Oism::DECISION_STATUS)
            return blocked();
        // Fail-safe: every combination the table does not name is refused.
        return {false, tr("неизвестный статус")};
    }
    // This mode works the other way round from "strict": it names the failures and lets the rest
    // through. For example rr CANCEL, lm SUCCESS and oism DECISION passes here but is blocked in
    // "strict".
    if (mode == QLatin1String("basic")) {
        if (oneOf(lm, {&Lm::BLOCKED_STATUS, &Lm::ERROR_STATUS}))
            return notPassed();
        if (rr == Rr::ERROR_STATUS && lm == Lm::CANCEL_STATUS && oism == Oism::SUCCESS_STATUS)
            return notPassed();
        return {true, QString()};
    }
    return {false, tr("неизвестный статус")};
}

// Marks are checked only on items of unpaid receipts. Say receipt A is paid and B is not, B has
// two blocked items and one pending, and A has a pending one: the refusal lists the blocked reason
// once and the pending reason once, both from B.
AccessAnswer BusinessAccessService::isCanPayOrder() const
{
    const QueryLogic::InlineReads here;
    const OrderLogic logic = m_logic->order(m_env->currentOrder.get().uuid);
    const QList<Receipt> receipts = take(logic.receipts(Receipt::TYPE_FULL));
    const QList<ReceiptItem> items = take(logic.items(Receipt::TYPE_FULL));
    const QString mode = m_env->pointConfig.get().check_markcode_mode;

    QHash<QString, bool> receiptPaid;
    receiptPaid.reserve(receipts.size());
    for (const Receipt &receipt : receipts)
        receiptPaid.insert(receipt.uuid, receipt.is_paid);

    // Distinct reasons in the order they were first met.
    QStringList reasons;
    bool allPass = true;
    for (const ReceiptItem &item : items) {
        // The iterator tells a receipt absent from the list apart from an unpaid one; a plain
        // value() lookup would return false for both. Items of absent receipts are skipped, like
        // those of paid ones.
        const auto paid = receiptPaid.constFind(item.receipt_uuid);
        if (paid == receiptPaid.constEnd() || paid.value())
            continue;
        const MarkVerdict verdict = isSeccuseMarkcode(item, mode);
        // A verdict counts against payment only if it carries a text, so a refusal added to
        // isSeccuseMarkcode must never have an empty message.
        if (!verdict.first && !verdict.second.isEmpty()) {
            allPass = false;
            if (!reasons.contains(verdict.second))
                reasons.append(verdict.second);
        }
    }

    bool payable = false;
    for (const Receipt &receipt : receipts) {
        if (!receipt.is_paid && receipt.deleted_at == 0) {
            payable = true;
            break;
        }
    }
    // Outranks the marking reasons collected above: with nothing left to pay, their texts are
    // dropped. An order without full receipts also ends here, because the loop never sets
    // `payable`.
    if (!payable)
        return AccessAnswer::refuse(tr("Заказ уже оплачен!"));
    if (allPass)
        return AccessAnswer::allow();
    return AccessAnswer::refuse(tr("Маркировка не прошла проверку: ") + reasons.join(QStringLiteral(", ")));
}

AccessAnswer BusinessAccessService::isCanCreateClient(const QJsonObject &client) const
{
    const auto text = [&client](const char *key) { return client.value(QLatin1String(key)).toString(); };
    const QString firstName = text("firstName");
    const QString lastName = text("lastName");
    const QString phone = text("phone");
    const QString email = text("email").toLower();
    const QString cardNumber = text("cardNumber");
    const QString bornDate = text("bornDate");
    const QString uuid = text("uuid");

    const QueryLogic::InlineReads here;
    const QList<Client> clients = take(m_logic->client(QString()).clients());
    for (const Client &stored : clients) {
        // The client's own stored record is skipped, so saving an existing client does not
        // conflict with its own phone, email or card.
        if (stored.uuid == uuid)
            continue;
        // Starts empty for each stored client, and the first client with a conflict ends the
        // search. If one client shares the phone and a later one the email, only the phone is
        // reported; if a single client shares both, both lines appear.
        QString message;
        if (stored.firstname == firstName && stored.lastname == lastName && stored.date_birth == bornDate)
            message += tr("Данный клиент зарегистрирован.\n");
        // An empty phone never conflicts, like an empty email or card: several clients may
        // be registered without a phone.
        if (!phone.isEmpty() && stored.phone_number == phone)
            message += tr("Данный номер телефона занят.\n");
        // Both sides are lowered, so addresses that differ only in letter case count as the same.
        // Names and card numbers are compared exactly.
        if (!email.isEmpty() && stored.email.toLower() == email)
            message += tr("Данный email занят.\n");
        if (!cardNumber.isEmpty() && stored.card_number == cardNumber)
            message += tr("Данный номер карты занят.\n");
        if (!message.isEmpty())
            return AccessAnswer::refuse(message);
    }
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanUndoDiscountReceipt() const
{
    const QueryLogic::InlineReads here;
    const QList<Receipt> receipts =
        take(m_logic->order(m_env->currentOrder.get().uuid).receipts(Receipt::TYPE_FULL));
    for (const Receipt &receipt : receipts) {
        // One undeleted receipt with neither a percent nor a sum discount is enough to refuse,
        // even if the others have one. Deleted receipts are passed over, and an empty list is
        // allowed.
        if (receipt.discount_base_percent == 0 && receipt.discount_base_sum == 0 && receipt.deleted_at == 0)
            return AccessAnswer::refuse(tr("Скидка отсутствует"));
    }
    return AccessAnswer::allow();
}

AccessAnswer BusinessAccessService::isCanUndoDiscountItem(const QString &itemUuid) const
{
    const QueryLogic::InlineReads here;
    const ReceiptItem item = take(m_logic->receiptItem(itemUuid).item());
    // An empty uuid is treated as an item that was not found; without this test it could be
    // reported as merely lacking a discount.
    if (item.uuid.isEmpty())
        return AccessAnswer::refuse(tr("Невалидная позиция"));
    if (item.discount_amount == 0)
        return AccessAnswer::refuse(tr("Скидка отсутствует"));
    return AccessAnswer::allow();
}

// Tries to cover `count` units with lines that are not in work, in the order the query returns
// them. With count 3 and two such lines of 2 and 1, the remainder goes from 3 to 1 to 0 and the
// deletion is allowed. If only the first line were free, 1 would remain and a reason would be
// required.
AccessAnswer BusinessAccessService::isCanDeleteWithoutReason(const QJsonArray &itemUuids, int count) const
{
    QList<QString> uuids;
    uuids.reserve(itemUuids.size());
    for (const QJsonValue &value : itemUuids)
        uuids.append(value.toString());

    const QueryLogic::InlineReads here;
    const QList<ReceiptItem> found = take(m_logic->receiptItem(QString()).listByUuids(uuids));
    const QString refusal = tr("Позиция в работе, нужно указать причину");

    // Lines already deleted are not deleted again: they cover nothing.
    int remaining = count;
    for (const ReceiptItem &item : found) {
        if (item.deleted_at != 0)
            continue;
        // A line in work covers nothing but does not end the search. NaN has to be kept out
        // because it fails both limit comparisons below and would reach the conversion to int,
        // which is undefined for it.
        if (!item.in_work && std::isfinite(item.quantity)) {
            // Whole units only: a fractional line counts as its truncated quantity.
            const double left = std::trunc(double(remaining) - item.quantity);
            // Converting a double outside the int range is undefined, so the value is limited
            // first. A negative quantity raises the remainder and can reach the upper limit; a
            // line larger than the remainder gives a negative value, which becomes 0.
            remaining = left >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : int(std::max(left, 0.0));
        }
        // Sits inside the loop, so the answer comes as soon as the count is covered and later
        // lines no longer matter. When no undeleted line is found it is never reached, and the
        // result is a refusal whatever the count.
        if (remaining <= 0)
            return AccessAnswer::allow();
    }
    return AccessAnswer::refuse(refusal);
}

AccessAnswer BusinessAccessService::isCanApplyReadyDiscount(const QJsonObject &schedule) const
{
    ScheduleChecker::Clock clock;
    {
        // The lock covers only the copy. Running the check under it would make other threads wait,
        // and a clock function that called setClock would deadlock, since QMutex is not recursive.
        QMutexLocker lock(&m_clockLock);
        clock = m_clock;
    }
    if (ScheduleChecker(std::move(clock)).checkIsInSchedule(schedule))
        return AccessAnswer::allow();
    return AccessAnswer::refuse(tr("Срок действия скидки истек"));
}

// --- QML ----------------------------------------------------------------------------------

AccessAnswer BusinessAccessService::answerByName(const QString &action) const
{
    const auto known = m_actions.constFind(action);
    if (known == m_actions.constEnd())
        return AccessAnswer::refuse(tr("Неизвестное действие"));
    try {
        // No argument is available by name, so the rules get an empty value. Those that use
        // orderInQuestion then answer for the current order.
        return can(known.value(), QVariant());
    } catch (const AppException &e) {
        return AccessAnswer::refuse(e.message());
    } catch (...) {
        // Anything that is not an AppException is reported with the default AppException text,
        // because an exception must not escape into the QML engine that called the slot.
        return AccessAnswer::refuse(AppException().message());
    }
}

void BusinessAccessService::can(QString action, QJSValue cb)
{
    // The rule runs, with its reads, even when `cb` cannot be called; the answer is then dropped.
    const AccessAnswer answer = answerByName(action);
    if (cb.isCallable())
        cb.call({answer.allowed ? QJSValue(false) : QJSValue(answer.message)});
}

bool BusinessAccessService::accessTo(QString action)
{
    // An unknown name and a failed read both give false, just like an ordinary refusal; a caller
    // that needs the reason uses can() with a callback.
    return answerByName(action).allowed;
}

#include "moc_businessaccessservice.cpp"
