/*
 * Turns discounts and bonus programmes into whole amounts on receipt items. Spreading a discount
 * is left to a DiscountDistributor; the bonus methods work on the lists they are given and return
 * sums or changed copies, so the caller's items stay as they were. The menu catalogue caps the
 * percentage bonuses of an item, at 100 % when there is no catalogue or the id is unknown. Only
 * the client discount lookup goes through the logic service, and it blocks until the answer is
 * there. Discounts and steps hold hundredths of a percent, the menu limits plain percent.
 */
#include "mathcoreservice.h"

#include "discountdistributor.h"
#include "imenucatalogue.h"
#include "models/discountmodel.h"
#include "models/menumodel.h"
#include "services/logic/logicservice.h"
#include "kktPrintingShared/money.h"
#include "shared/threadstorage.h"

#include <QDateTime>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const QString CLIENT_SIMPLE = QStringLiteral("client_simple");

} // namespace

MathCoreService::MathCoreService(const IMenuCatalogue *menus, LogicService *logic, QObject *parent)
    : IService(parent), m_menus(menus), m_logic(logic)
{
}

// A null menu model stays null through the cast, and the methods then work without menu limits.
// Without discounts the two views get no source and their timers are not started.
MathCoreService::MathCoreService(MenuModel *menus, DiscountModel *discounts, LogicService *logic, QObject *parent)
    : MathCoreService(static_cast<const IMenuCatalogue *>(menus), logic, parent)
{
    if (!discounts)
        return;
    for (DiscountViewModel *view :
         std::initializer_list<DiscountViewModel *>{&m_discountReceiptItemViewModel, &m_discountReceiptViewModel}) {
        view->setSourceModel(discounts);
        view->startMinuteTimer();
    }
}

MathCoreService::~MathCoreService()
{
    m_discountReceiptItemViewModel.stopMinuteTimer();
    m_discountReceiptViewModel.stopMinuteTimer();
}

MathCoreResult MathCoreService::distributeDiscount(const MathCoreInput &input)
{
    DiscountDistributor distributor(m_menus);
    return distributor.distribute(input);
}

// With a catalogue present, menu is overwritten even when the result is false, so callers must
// test the result before using it.
bool MathCoreService::findMenu(int menuId, Menu &menu) const
{
    if (!m_menus)
        return false;
    menu = m_menus->byId(menuId);
    return !menu.uuid.isEmpty();
}

// The result is in hundredths of a percent, 0 when the client has no discount that applies. A
// failed read throws to the caller on either path.
int MathCoreService::clientDiscountPercent(const QString &clientUuid)
{
    if (clientUuid.isEmpty())
        return 0;
    if (!ThreadStorage::isMainThread())
        return readClientDiscountPercent(clientUuid);

    // On the main thread the reads would be pool tasks; waiting on their futures here could
    // run one inline on the main connection. Run the whole chain as one pool task instead and
    // wait for it without needing the event loop.
    QSemaphore done;
    int result = 0;
    std::exception_ptr error;
    // The captured locals outlive the task because acquire() holds this frame until release(), the
    // last thing the task does with them.
    QThreadPool::globalInstance()->start([&] {
        // An exception must not leave the task, or release() would never be reached. It is carried
        // over and rethrown on the calling thread.
        try {
            result = readClientDiscountPercent(clientUuid);
        } catch (...) {
            error = std::current_exception();
        }
        done.release();
    });
    done.acquire();
    if (error)
        std::rethrow_exception(error);
    return result;
}

// A chain of blocking reads, each needing the one before: the client names the discount, the
// discount says whether steps apply, and the amount spent picks the step.
int MathCoreService::readClientDiscountPercent(const QString &clientUuid)
{
    const Client client = m_logic->client(clientUuid).client().result();
    if (client.uuid.isEmpty())
        return 0;
    const Discount discount = m_logic->discount(client.discount_id).discount().result();
    if (!discount.isValid() || discount.type != CLIENT_SIMPLE)
        return 0;
    int percent = discount.percent;
    if (discount.is_steps) {
        // Without a matching step the discount's own percent stands.
        const DiscountStep step =
            m_logic->discountStep(0).discountStepByAmount(discount.id, client.total_spent).result();
        if (step.isValid())
            percent = step.percent;
    }
    return percent;
}

// Adds a percentage of each item's total, then the discount's fixed sum once.
// accureReplenishmentBonus() uses the result as the ceiling for its percentage shares.
int MathCoreService::calculateBonusesForClient(const Discount &discount, const DiscountStep &step,
                                               const QList<ReceiptItem> &items)
{
    if (!discount.isValid() || !discount.is_active)
        return 0;
    int percent = discount.percent;
    // Decided on the discount's own percent, before the steps are looked at.
    if (percent == 0)
        return discount.sum;
    if (discount.is_steps && step.isValid())
        percent = step.percent;
    if (items.isEmpty())
        return discount.sum;

    int bonuses = 0;
    for (const ReceiptItem &item : items) {
        Menu menu;
        // The menu limit is brought to hundredths to compare with percent: a rate of 700 on a
        // position limited to 5 % is cut to 500.
        const int limit = findMenu(item.menu_id, menu) ? int(menu.max_replenishment_bonus_percent * 100.0) : 10000;
        bonuses += Money::integerDiscount(std::min(percent, limit) / 100.0, item.total);
    }
    return bonuses + discount.sum;
}

int MathCoreService::sumReplenishmentBonuses(const QList<ReceiptItem> &items)
{
    int sum = 0;
    for (const ReceiptItem &item : items)
        sum += item.replenishment_bonus;
    return sum;
}

int MathCoreService::sumExpenseBonuses(const QList<ReceiptItem> &items)
{
    int sum = 0;
    for (const ReceiptItem &item : items)
        sum += item.expense_bonus;
    return sum;
}

// Sums what bonuses may pay for, item by item, under the lower of the programme's limit and the
// menu's. An invalid discount sets no limit of its own.
int MathCoreService::maxCanExpenseBonuses(const QList<ReceiptItem> &items, const Discount &discount)
{
    const int programmeLimit = discount.isValid() ? discount.maximum_payment_with_bonus : 10000;
    int sum = 0;
    for (const ReceiptItem &item : items) {
        Menu menu;
        const int limit = findMenu(item.menu_id, menu) ? int(menu.max_expense_bonus_percent * 100.0) : 10000;
        // Whole percent: hundredths are dropped.
        const int wholePercent = std::min(programmeLimit, limit) / 100;
        sum += Money::integerDiscount(wholePercent, item.total);
    }
    return sum;
}

// Adds bonuses to copies of the items, or takes them back when add is false. Both directions work
// out the same amounts, so undoing an accrual takes the same items, discount, step and menu
// limits. An invalid or inactive discount returns the items untouched, without a new updated_at.
QList<ReceiptItem> MathCoreService::accureReplenishmentBonus(const QList<ReceiptItem> &items,
                                                             const Discount &discount, const DiscountStep &step,
                                                             bool add)
{
    const int upperBound = calculateBonusesForClient(discount, step, items);
    if (!discount.isValid() || !discount.is_active)
        return items;
    const int percent = discount.is_steps && step.isValid() ? step.percent : discount.percent;
    const int fixed = discount.sum;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (items.isEmpty())
        return {};

    const int wholePercent = percent / 100;
    int accrued = 0;
    QList<ReceiptItem> result;
    result.reserve(items.size());
    for (ReceiptItem item : items) {
        Menu menu;
        const int limit = findMenu(item.menu_id, menu) ? int(menu.max_replenishment_bonus_percent) : 100;
        if (percent != 0) {
            const int share = std::min(Money::integerDiscount(wholePercent, item.total),
                                       Money::integerDiscount(limit, item.total));
            int change;
            // Once the ceiling is reached an item gets only what is left: with a ceiling of 50 and
            // shares of 30, 30 and 30 the items get 30, 20 and 0.
            if (accrued + share <= upperBound) {
                change = share;
                accrued += share;
            } else {
                change = upperBound - accrued;
                accrued = upperBound;
            }
            item.replenishment_bonus += add ? change : -change;
            item.mark("replenishment_bonus");
        }
        if (fixed != 0) {
            item.replenishment_bonus += add ? fixed : -fixed;
            item.mark("replenishment_bonus");
        }
        item.updated_at = now;
        item.mark("updated_at");
        result.append(item);
    }
    return result;
}

// Spreads an amount paid with bonuses over the items in proportion to their totals, none above its
// menu limit.
QList<ReceiptItem> MathCoreService::accureExpenseBonus(const QList<ReceiptItem> &items, int amount, bool add)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (items.isEmpty())
        return {};

    // Summed before the loop from the unchanged input, so lowering a copy's total does not shift
    // the weights of later items.
    int totals = 0;
    for (const ReceiptItem &item : items)
        totals += item.total;

    int spread = 0;
    QList<ReceiptItem> result;
    result.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        ReceiptItem item = items.at(i);
        Menu menu;
        const int limit = findMenu(item.menu_id, menu) ? int(menu.max_expense_bonus_percent) : 100;
        const int cap = Money::integerDiscount(limit, item.total);
        // Totals adding up to 0 leave nothing to weigh the shares by.
        const int share =
            totals == 0 ? 0 : int(std::round(float(item.total) / float(totals) * float(amount)));
        // The last item takes what the others left, which absorbs the rounding: 50 over totals of
        // 100 and 200 gives 17 and then 33.
        const int part = i == items.size() - 1 ? std::min(amount - spread, cap) : std::min(share, cap);
        // Counting the capped share passes on to the last item what earlier ones could not take.
        // If the first is held to 10, the last is offered 40; whatever exceeds its own cap stays
        // unspread.
        spread += std::min(share, cap);

        item.expense_bonus += add ? part : -part;
        item.mark("expense_bonus");
        const int paid = item.expense_bonus;
        // A zero quantity would divide by zero, so such an item keeps its price.
        if (item.quantity != 0.0)
            item.price -= int(std::round(double(paid) / item.quantity));
        item.total -= paid;
        item.mark({"price", "total"});
        item.updated_at = now;
        item.mark("updated_at");
        result.append(item);
    }
    return result;
}

#include "moc_mathcoreservice.cpp"
