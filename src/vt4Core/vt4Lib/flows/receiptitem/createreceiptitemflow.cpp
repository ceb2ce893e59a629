/*
 * Adds a new line to the current order and, for a draught position, books the poured volume on its
 * keg. run() makes its checks first, then finds, revives or creates the receipt, and only then has
 * createItem() build and store the line. createItem() prices the line, lets onModifier() fold the
 * modifiers into that price, and passes both to the discount recalculation, whose result is what
 * gets stored. The keg is changed in memory during the checks but written last, after the line its
 * sale action refers to. The draught branch also fills the marking members that createItem()
 * copies, so it has to run before it.
 */
#include "flows/receiptitem/createreceiptitemflow.h"

#include "appenv.h"
#include "entities/receiptitemstatus.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "flows/receiptitem/receiptlinescope.h"
#include "models/recipechangemodel.h"
#include "models/recipechangetomodel.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "services/mathcore/mathcoreservice.h"
#include "shared/appexception.h"

#include <QUuid>

#include <cmath>

VT_REGISTER_FLOW("create_receipt_item", CreateReceiptItemFlow)

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

int wholePart(double value)
{
    // Drops the fraction toward zero: 12.9 gives 12 and -12.9 gives -12.
    return int(std::trunc(value));
}

} // namespace

// The members read this->args because the args parameter has already been moved into the base
// class when they are initialised.
CreateReceiptItemFlow::CreateReceiptItemFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IChangeReceiptItem(env, services, std::move(args), QStringLiteral("create_receipt_item_flow"))
    , m_id(JsonRead::toInt(this->args, QStringLiteral("id"), 0))
    , m_isMod(JsonRead::toBool(this->args, QStringLiteral("is_mod"), false))
    , m_markcode(JsonRead::toString(this->args, QStringLiteral("markcode")))
    , m_qty(this->args.value(QStringLiteral("qty")).toDouble(0))
    , m_recipeId(JsonRead::toInt(this->args, QStringLiteral("recipe_id"), 0))
    , m_modItems(JsonRead::toObject(this->args.value(QStringLiteral("mod_items"))))
    , m_kegUuid(JsonRead::toString(this->args, QStringLiteral("keg_uuid")))
    , m_freePrice(JsonRead::toInt(this->args, QStringLiteral("free_price"), 0))
    , m_itemUuid(JsonRead::toString(this->args, QStringLiteral("receipt_item_uuid")))
    , m_rrStatus(ReceiptItemRrStatus::PENDING_STATUS)
    , m_recipeChangeModel(&env->recipeChangeModel)
    , m_recipeChangeToModel(&env->recipeChangeToModel)
{
    // Without a uuid from the caller the flow makes its own, so m_itemUuid is filled before run()
    // looks it up.
    if (m_itemUuid.isEmpty())
        m_itemUuid = newUuid();
}

QFuture<QList<QJSValue>> CreateReceiptItemFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CREATERECEIPTITEM", 2), [this] {
        const QString refusal = QObject::tr("Невозможно изменить заказ!");
        const Order order = ReceiptLineScope::editedOrder(env, businessAccessService, logicService, refusal);
        // A receipt needs the shift it is sold under.
        if (!env->generalShift.get().isOpened())
            throw TextException(refusal, QObject::tr("Общая смена еще не открыта"));
        // The finite test is needed for NaN, which would pass the comparison with 0. onModifier()
        // later divides by this quantity, so 0 must not get through.
        if (!std::isfinite(m_qty) || m_qty <= 0)
            throw TextException(refusal, QObject::tr("Некорректное количество"));
        // The caller chooses the uuid: it must name a new line, never overwrite one.
        if (!logicService->receiptItem(m_itemUuid).item().result().uuid.isEmpty())
            throw TextException(refusal, QObject::tr("Позиция уже существует"));

        MenuLogic menuReads = logicService->menu(m_id);
        const Menu menu = menuReads.menu().result();
        if (menu.uuid.isEmpty())
            throw TextException(QObject::tr("Позиция меню не найдена"), QString());
        if (menu.is_stopped)
            throw TextException(QObject::tr("Позиция меню в стоп-листе"), QString());
        const Nomenclature nomenclature = menuReads.nomenclature().result();
        // Only a valid nomenclature of the keg kind takes the keg path; for other positions
        // m_kegUuid is ignored.
        const bool draught = nomenclature.isValid() && nomenclature.isKeg();
        if (draught && m_kegUuid.isEmpty())
            throw TextException(QObject::tr("Не указана кега"), QString());

        const qint64 now = FlowClock::nowSecs();
        Keg keg;
        bool skipJournal = false;
        if (draught) {
            keg = logicService->keg(m_kegUuid).keg().result();
            if (keg.uuid.isEmpty())
                throw TextException(QObject::tr("Кег привязанная к крану не найдена"), QString());
            // Filling the keg exactly to its volume is allowed: with quantity 30 and used_quantity
            // 29.5, a pour of 0.5 passes and a pour of 1 is refused.
            if (m_qty + keg.used_quantity > keg.quantity)
                throw TextException(QObject::tr("Объем больше, чем осталось в кеге"), QString());
            // A date still 0 counts as past.
            if (now > qMin(keg.expired_at, keg.rotted_at))
                throw TextException(QObject::tr("Истек срок годности"), QString());
            // The keg's marking code and rr fields replace the values set in the constructor,
            // including a markcode sent by the caller.
            m_markcode = keg.markcode;
            m_rrStatus = keg.rr_status;
            m_rrDescription = keg.rr_description;
            skipJournal = isDxBxEnabled(keg);
            // This changes the local copy; nothing reaches storage until persistKeg() below, so an
            // exception in between leaves the stored keg as it was.
            keg.used_quantity += m_qty;
            keg.updated_at = now;
            keg.mark({"used_quantity", "updated_at"});
        }

        // The search key is order, legal entity and taxation, so positions that differ in either
        // of the last two go to separate receipts of the same order.
        Receipt receipt = logicService->receipt(QString()).search(order.uuid, menu.legal_entity_uuid, menu.taxation).result();
        if (receipt.uuid.isEmpty()) {
            receipt = createReceipt(menu.taxation, menu.legal_entity_uuid, now);
        } else if (receipt.deleted_at != 0) {
            // A soft-deleted receipt with the same key is brought back instead of a second one
            // being made. It is saved here, before createItem() stores a line that points to it.
            receipt.updated_at = now;
            receipt.deleted_at = 0;
            receipt.mark({"updated_at", "deleted_at"});
            persistAndSync(QList<Receipt>{receipt});
        }

        const ReceiptItem line = createItem(receipt.uuid, menu, nomenclature, now);

        if (draught) {
            // The sale action ties the poured volume to the line, which lets a later change of
            // that line find the keg and give the volume back.
            KegAction action;
            action.uuid = newUuid();
            action.keg_uuid = keg.uuid;
            action.type = KegAction::TYPE_SELL;
            action.quantity = m_qty;
            action.receipt_item_uuid = line.uuid;
            action.created_by = env->user.get().id;
            action.created_at = now;
            action.updated_at = now;
            action.mark({"uuid", "keg_uuid", "type", "quantity", "receipt_item_uuid", "created_by", "created_at",
                         "updated_at"});
            // The keg and its action are passed the same skipJournal value, taken from
            // isDxBxEnabled() for this keg.
            persistKeg(keg, skipJournal);
            persistKegActions({action}, skipJournal);
        }
        return QList<QJSValue>{QJSValue(false)};
    });
}

Receipt CreateReceiptItemFlow::createReceipt(const QString &taxation, const QString &legalEntityUuid, qint64 now)
{
    const Order order = currentOrder();
    Receipt receipt;
    receipt.uuid = newUuid();
    receipt.shift_uuid = env->generalShift.get().uuid;
    receipt.order_uuid = order.uuid;
    receipt.type = Receipt::TYPE_FULL;
    receipt.discount_amount = 0;
    receipt.created_by = env->user.get().id;
    receipt.legal_entity_uuid = legalEntityUuid;
    receipt.taxation = taxation;
    receipt.created_at = now;
    receipt.updated_at = now;
    receipt.deleted_at = 0;
    // The client's discount percent is fixed on the receipt when it is created; a revived receipt
    // keeps the one it had.
    receipt.discount_base_percent = mathCoreService->clientDiscountPercent(order.client_uuid);
    receipt.markAllChanged();
    // The wait makes the caller continue only when the store has finished, so the line is not
    // written ahead of its receipt.
    syncModel->store(receipt).waitForFinished();
    return receipt;
}

ReceiptItem CreateReceiptItemFlow::createItem(const QString &receiptUuid, const Menu &menu,
                                              const Nomenclature &nomenclature, qint64 now)
{
    int recipePrice = 0;
    if (m_recipeId != 0) {
        const Recipe recipe = logicService->recipe(m_recipeId).recipe().result();
        // The recipe price is brought down to one unit and truncated: price 1000 with quantity_in
        // 3 gives 333. A quantity_in of 0 would divide by zero, so the price is then taken whole.
        recipePrice = recipe.quantity_in != 0 ? wholePart(recipe.price / recipe.quantity_in) : recipe.price;
    }
    // A free price counts only where the menu position permits it, and 0 means none was given, so
    // the menu price applies.
    const int menuPrice = (menu.is_free_price && m_freePrice != 0) ? m_freePrice : menu.price;
    // The three check statuses start as pending only for a line with a marking code; for other
    // lines they stay empty.
    const QString marked = m_markcode.isEmpty() ? QString(QLatin1String("")) : ReceiptItemLmchzStatus::PENDING_STATUS;

    ReceiptItem line;
    line.uuid = m_itemUuid;
    line.receipt_uuid = receiptUuid;
    line.quantity = m_qty;
    line.menu_id = menu.id;
    line.nomenclature_uuid = nomenclature.uuid;
    line.markcode = m_markcode;
    line.rr_status = m_rrStatus;
    line.rr_description = m_rrDescription;
    line.lmchz_status = marked;
    line.oism_status = marked;
    line.tspiot_status = marked;
    line.created_at = now;
    line.updated_at = now;
    line.created_by = env->user.get().id;
    line.menu_price = menuPrice;
    line.is_recipe_change = m_isMod;
    line.price = menuPrice + recipePrice;
    line.recipe_price = recipePrice;
    line.recipe_id = m_recipeId;
    line.status = ReceiptItemStatus::PENDING_STATUS;
    // The menu part is truncated before the recipe part is added, and the sum is truncated again.
    // With recipePrice 333, menuPrice 1001 and quantity 0.5 that is 166.5 + 500, stored as 666.
    // onModifier() replaces this total when both discount fields of the line are 0.
    line.total = wholePart(recipePrice * m_qty + std::trunc(menuPrice * m_qty));
    line.mark({"uuid", "receipt_uuid", "quantity", "menu_id", "nomenclature_uuid", "markcode", "rr_status",
               "rr_description", "lmchz_status", "oism_status", "tspiot_status", "created_at", "updated_at",
               "created_by", "menu_price", "is_recipe_change", "price", "recipe_price", "recipe_id", "status", "total"});

    // onModifier() changes the price and total of line through the reference, so it must run
    // before line is copied into the recalculation.
    const QList<ReceiptItemRecipeChange> modifiers = onModifier(line, now);
    const MathCoreResult spread = recalculateOrderDiscounts({line}, modifiers, menu.id, m_recipeId);
    // What is stored is the recalculated set, not the local line. The line returned below
    // therefore lacks changes made by the recalculation; run() reads only its uuid.
    persistAndSync(spread.items);
    if (!spread.recipeChanges.isEmpty())
        persistAndSync(spread.recipeChanges);
    persistAndSync(spread.receipts);
    persistAndSync(spread.order, true);
    return line;
}

// Turns the mod_items entries into modifier records for the line and adds their totals into the
// line's own price and total. Nothing is stored here; createItem() passes the records on to the
// recalculation.
QList<ReceiptItemRecipeChange> CreateReceiptItemFlow::onModifier(ReceiptItem &line, qint64 now) const
{
    const QJsonArray entries = JsonRead::toArray(m_modItems, QStringLiteral("modItems"));
    const QList<int> changeIds = logicService->recipeChange(QString()).listChangeId().result();
    QList<ReceiptItemRecipeChange> out;
    int modifierTotal = 0;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const int price = entry.value(QStringLiteral("price")).toInt(0);
        ReceiptItemRecipeChange change;
        change.uuid = newUuid();
        change.created_at = now;
        change.updated_at = now;
        change.price = price;
        change.base_price = price;
        change.receipt_item_uuid = line.uuid;
        change.step_quantity = entry.value(QStringLiteral("stepQuantity")).toDouble(0);
        // Marking goes by field name, so fields filled in further down, such as quantity and
        // total, can be listed here already.
        change.mark({"uuid", "created_at", "updated_at", "price", "base_price", "discount_amount",
                     "discount_receipt_amount", "quantity", "total", "receipt_item_uuid", "step_quantity"});
        if (!entry.value(QStringLiteral("isRemoved")).toBool(false)) {
            const int optionId = entry.value(QStringLiteral("recipeChangeToId")).toInt(0);
            const RecipeChangeTo option = m_recipeChangeToModel->byId(optionId);
            const RecipeChange group = m_recipeChangeModel->byId(option.recipe_change_id);
            change.recipe_change_to_id = optionId;
            // For a group on this list the modifier price grows with the line quantity while
            // base_price keeps the unit figure: price 50 on a line of 2.5 gives 125, and a
            // modifier qty of 2 then makes a total of 250.
            if (changeIds.contains(group.id)) {
                change.base_price = price;
                change.price = wholePart(double(price) * line.quantity);
            }
            double qty = entry.value(QStringLiteral("qty")).toDouble(0);
            if (!std::isfinite(qty))
                qty = 0;
            change.quantity = qty;
            change.total = wholePart(double(change.price) * change.quantity);
            // Taking away an option flagged is_sub_free gives no money back: the negative total is
            // set to 0, though base_price and the negative quantity stay on record.
            if (option.is_sub_free && change.quantity < 0) {
                change.price = 0;
                change.total = 0;
                change.discount_amount = 0;
                change.discount_receipt_amount = 0;
            }
            change.mark("recipe_change_to_id");
        } else {
            // A removed ingredient arrives as numeric ids but is recorded by uuid, hence the two
            // lookups.
            const Recipe recipe =
                logicService->recipe(entry.value(QStringLiteral("remove_nomenclature_recipe_id")).toInt(0)).recipe().result();
            const Nomenclature removed =
                logicService->nomenclature(entry.value(QStringLiteral("remove_nomenclature_id")).toInt(0)).nomenclature().result();
            change.is_removed = true;
            change.removed_nomenclature_recipe_uuid = recipe.uuid;
            change.removed_nomenclature_uuid = removed.uuid;
            change.mark({"is_removed", "removed_nomenclature_recipe_uuid", "removed_nomenclature_uuid"});
        }
        modifierTotal += change.total;
        out << change;
    }

    // Spreads the modifier total over the quantity and adds it to the unit price. With price 200,
    // quantity 4 and modifiers of 150, m is 37.5, the price becomes 237 and the total is 237.5 * 4
    // = 950; the fraction goes back in through bracket because 237 * 4 would lose 2. The block
    // also runs with no modifiers, when m is 0 and the total becomes price times quantity.
    if (line.discount_amount == 0 && line.discount_receipt == 0) {
        const double m = double(modifierTotal) / line.quantity;
        line.price = wholePart(line.price + m);
        const float bracket = float(line.price) + float(m - std::trunc(m));
        line.total = wholePart(double(bracket) * line.quantity);
        line.mark({"price", "total"});
    }
    return out;
}
