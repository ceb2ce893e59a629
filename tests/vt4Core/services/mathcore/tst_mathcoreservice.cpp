/*
 * Checks the integer money arithmetic of MathCoreService and DiscountDistributor, where order and
 * discount percentages are in hundredths (1000 is 10 %) and menu limits are plain percent (5.0 is
 * 5 %). Small builders make items, modifier lines and a one-receipt order; a test runs them
 * through the service or straight through the distributor and compares discounts, totals, prices
 * and change marks. Limits come from an in-memory menu catalogue that is emptied before each test
 * or data row. The last tests instead read a client's discount from a temporary database, on the
 * main thread and on a pool thread.
 */
#include "services/mathcore/discountdistributor.h"
#include "services/mathcore/imenucatalogue.h"
#include "services/mathcore/mathcoreservice.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "testsupport.h"

#include <QHash>
#include <QtConcurrent>
#include <QtTest>

namespace {

// In-memory catalogue. An id that was never added yields a default Menu, which stands for a
// position the catalogue does not hold.
class FakeMenus : public IMenuCatalogue
{
public:
    Menu byId(int id) const override { return menus.value(id); }

    // The expense and replenishment limits default to 100 %, so a test about discounts sets one
    // limit and the other two do not interfere.
    void add(int id, double maxDiscount, double maxExpense = 100.0, double maxReplenishment = 100.0)
    {
        Menu menu;
        menu.uuid = QStringLiteral("menu-%1").arg(id);
        menu.max_discount_percent = maxDiscount;
        menu.max_expense_bonus_percent = maxExpense;
        menu.max_replenishment_bonus_percent = maxReplenishment;
        menus.insert(id, menu);
    }

    QHash<int, Menu> menus;
};

// Menu id 0 is never added to the catalogue, so an item built without a menu has no limit. The
// default receipt matches the one makeOrder() creates.
ReceiptItem makeItem(const QString &uuid, int unitPrice, double quantity = 1.0, int menuId = 0,
                     const QString &receipt = QStringLiteral("r1"))
{
    ReceiptItem item;
    item.uuid = uuid;
    item.receipt_uuid = receipt;
    item.menu_id = menuId;
    item.menu_price = unitPrice;
    item.quantity = quantity;
    // The fraction is cut off: 199 at quantity 2.5 is 497.5 and is stored as 497.
    item.total = int(unitPrice * quantity);
    item.price = unitPrice;
    return item;
}

// Total and price both take the given amount whatever the quantity. Several lines of one item get
// the same uuid, so tests tell them apart by position in the list.
ReceiptItemRecipeChange makeLine(const QString &itemUuid, int total, double quantity = 1.0)
{
    ReceiptItemRecipeChange line;
    line.uuid = itemUuid + QStringLiteral("-line");
    line.receipt_item_uuid = itemUuid;
    line.total = total;
    line.price = total;
    line.quantity = quantity;
    return line;
}

// Mode 1 spreads the discount at receipt level, mode 0 applies it per item. Percent and sum may
// both be filled in; the type decides which one counts.
MathCoreInput makeOrder(const QList<ReceiptItem> &items, const QString &type, int percent, int sum, int mode)
{
    MathCoreInput input;
    input.order.uuid = QStringLiteral("o1");
    Receipt receipt;
    receipt.uuid = QStringLiteral("r1");
    receipt.order_uuid = QStringLiteral("o1");
    input.receipts = {receipt};
    input.items = items;
    input.params.type = type;
    input.params.percent = percent;
    input.params.sum = sum;
    input.params.mode = mode;
    return input;
}

// The bases add up to 600, so 10 % is 60. The menu ids differ so that a test can limit one item
// alone.
QList<ReceiptItem> threeItems()
{
    return {makeItem("a", 100, 1, 1), makeItem("b", 200, 1, 2), makeItem("c", 300, 1, 3)};
}

// Active and without steps; a test that needs an inactive or stepped discount changes the copy it
// gets.
Discount makeDiscount(int percent, int sum)
{
    Discount discount;
    discount.id = 7;
    discount.is_active = true;
    discount.percent = percent;
    discount.sum = sum;
    return discount;
}

// One worked example of the money math: what to run and what must come out.
struct Example
{
    QString op; // "distribute", "bonus", "replenish", "expense"
    MathCoreInput input;
    // Menu id to highest discount in plain percent; an id left out has no limit.
    QHash<int, double> discountLimits;
    Discount discount;
    // Bonus units to spend, read by "expense" alone.
    int amount = 0;
    // Per item: the discount of the requested level (or the bonus), total and price.
    QList<int> discounts;
    // An example that leaves totals and prices empty skips that check, because the comparison loop
    // runs over this list.
    QList<int> totals;
    QList<int> prices;
    // In the order of the input's recipeChanges; left empty when the example has no modifier
    // lines.
    QList<int> lineDiscounts;
    QList<int> lineTotals;
    // Expected result of "bonus", which yields one number instead of items.
    int scalar = 0;
    // Receipt level: the receipt's discount_amount and base fields and the order's base fields.
    bool receiptLevel = false;
    int receiptDiscount = 0;
    int basePercent = 0;
    int baseSum = 0;
};

} // namespace

// Lets QTest carry an Example in a QVariant for addColumn() and QFETCH. It has to stand outside
// the unnamed namespace and before the first use.
Q_DECLARE_METATYPE(Example)

class TstMathCoreService : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests of this class, so limits added by one would reach the next if init() did
    // not clear them.
    FakeMenus m_menus;

    // Goes past the service to the distributor itself, with the current menu limits.
    MathCoreResult distribute(const MathCoreInput &input)
    {
        DiscountDistributor distributor(&m_menus);
        return distributor.distribute(input);
    }

private Q_SLOTS:
    void init() { m_menus.menus.clear(); }

    void workedExamples_data()
    {
        QTest::addColumn<Example>("ex");

        // The same order at both levels gives the same item figures. What differs is the field
        // that holds the discount and whether the receipt and the order are written.
        for (int mode : {1, 0}) {
            Example e;
            e.op = "distribute";
            e.input = makeOrder(threeItems(), "percent", 1000, 0, mode);
            e.discounts = {10, 20, 30};
            e.totals = e.prices = {90, 180, 270};
            e.receiptLevel = mode == 1;
            e.receiptDiscount = 60;
            e.basePercent = 1000;
            QTest::newRow(mode == 1 ? "10 % receipt level" : "10 % item level") << e;
        }
        {
            Example e;
            e.op = "distribute";
            // The exact shares are 16.67, 33.33 and 50. They must come out whole and still add up
            // to 100, hence 17, 33 and 50.
            e.input = makeOrder(threeItems(), "sum", 0, 100, 1);
            e.discounts = {17, 33, 50};
            e.totals = e.prices = {83, 167, 250};
            e.receiptLevel = true;
            e.receiptDiscount = 100;
            e.baseSum = 100;
            QTest::newRow("fixed 100 receipt level, remainder to the first") << e;
        }
        {
            Example e;
            e.op = "distribute";
            // At item level a fixed sum is not divided: each item loses the full 100, which takes
            // the first one to 0.
            e.input = makeOrder(threeItems(), "sum", 0, 100, 0);
            e.discounts = {100, 100, 100};
            e.totals = e.prices = {0, 100, 200};
            QTest::newRow("fixed 100 item level") << e;
        }
        {
            Example e;
            e.op = "distribute";
            // 15 % of 15 is 2.25, so 2 may be given. Each share of 0.75 rounds to 1, which makes
            // 3, and the first item gives one unit back.
            e.input = makeOrder({makeItem("a", 5), makeItem("b", 5), makeItem("c", 5)}, "percent", 1500, 0, 1);
            e.discounts = {0, 1, 1};
            e.totals = e.prices = {5, 4, 4};
            e.receiptLevel = true;
            e.receiptDiscount = 2;
            e.basePercent = 1500;
            QTest::newRow("15 % over 3 x 5, one unit given back") << e;
        }
        {
            Example e;
            e.op = "distribute";
            e.input = makeOrder(threeItems(), "percent", 1000, 0, 1);
            // 5 % of 100 allows 5 of the 10 due. The missing 5 is not moved to the other items, so
            // the receipt ends at 55 instead of 60.
            e.discountLimits = {{1, 5.0}};
            e.discounts = {5, 20, 30};
            e.totals = e.prices = {95, 180, 270};
            e.receiptLevel = true;
            e.receiptDiscount = 55;
            e.basePercent = 1000;
            QTest::newRow("10 % with a 5 % cap on the first position") << e;
        }
        {
            Example e;
            e.op = "distribute";
            // 10 % of 497.5 rounds to 50, leaving a total of 447. The unit price is 447 / 2.5 =
            // 178.8, cut to 178.
            e.input = makeOrder({makeItem("a", 199, 2.5)}, "percent", 1000, 0, 0);
            e.discounts = {50};
            e.totals = {447};
            e.prices = {178};
            QTest::newRow("quantity 2.5 at 199") << e;
        }
        {
            Example e;
            e.op = "distribute";
            ReceiptItem item = makeItem("a", 1000);
            item.is_recipe_change = true;
            e.input = makeOrder({item}, "percent", 1000, 0, 0);
            // The line adds to the item's base: 10 % of 1200 is 120 and the item's total becomes
            // 1080. The line itself shows its own part, 20 off 200.
            e.input.recipeChanges = {makeLine("a", 200)};
            e.discounts = {120};
            e.totals = {1080};
            e.prices = {1080};
            e.lineDiscounts = {20};
            e.lineTotals = {180};
            QTest::newRow("modifier line of 200 on 1000, 10 %") << e;
        }
        {
            Example e;
            e.op = "bonus";
            e.input.items = {makeItem("a", 1000)};
            e.discount = makeDiscount(500, 0);
            e.scalar = 50;
            QTest::newRow("bonus earned at 5 %") << e;
        }
        {
            Example e;
            e.op = "replenish";
            e.input.items = {makeItem("a", 1000)};
            e.discount = makeDiscount(500, 0);
            e.discounts = {50};
            QTest::newRow("replenishment at 5 %") << e;
        }
        {
            Example e;
            e.op = "bonus";
            e.input.items = {makeItem("a", 1000)};
            // 5.5 % of 1000 is 55: the earned bonus is worked out with the hundredths.
            e.discount = makeDiscount(550, 0);
            e.scalar = 55;
            QTest::newRow("bonus earned at 5.5 % keeps hundredths") << e;
        }
        {
            Example e;
            e.op = "replenish";
            e.input.items = {makeItem("a", 1000)};
            // Same discount as above, but accrual to the items drops the half percent: 5 % of 1000
            // is 50.
            e.discount = makeDiscount(550, 0);
            e.discounts = {50};
            QTest::newRow("replenishment at 5.5 % uses whole percent") << e;
        }
        {
            Example e;
            e.op = "expense";
            e.input.items = {makeItem("a", 1000), makeItem("b", 2000)};
            // The amount is divided by item total, 1000 to 2000, giving 100 and 200, and the
            // totals fall by the same amounts.
            e.amount = 300;
            e.discounts = {100, 200};
            e.totals = e.prices = {900, 1800};
            QTest::newRow("300 bonus units spent over 1000 and 2000") << e;
        }
    }

    // Runs one Example through the service method its op names, then compares item totals and
    // prices in a common tail. The op-specific checks come first because each op writes its result
    // to a different field.
    void workedExamples()
    {
        QFETCH(Example, ex);
        for (auto it = ex.discountLimits.cbegin(); it != ex.discountLimits.cend(); ++it)
            m_menus.add(it.key(), it.value());
        // No LogicService is given, so the operations run here must work without one.
        MathCoreService service(&m_menus, nullptr);

        QList<ReceiptItem> items;
        if (ex.op == "distribute") {
            const MathCoreResult result = service.distributeDiscount(ex.input);
            items = result.items;
            // The level decides the field: discount_receipt for mode 1, discount_amount for mode
            // 0.
            const bool receiptLevel = ex.input.params.mode == 1;
            for (qsizetype i = 0; i < items.size(); ++i)
                QCOMPARE(receiptLevel ? items[i].discount_receipt : items[i].discount_amount, ex.discounts[i]);
            for (qsizetype i = 0; i < ex.lineDiscounts.size(); ++i) {
                QCOMPARE(result.recipeChanges[i].discount_amount, ex.lineDiscounts[i]);
                QCOMPARE(result.recipeChanges[i].total, ex.lineTotals[i]);
            }
            const Receipt &receipt = result.receipts.first();
            if (ex.receiptLevel) {
                QCOMPARE(receipt.discount_amount, ex.receiptDiscount);
                QCOMPARE(receipt.discount_base_percent, ex.basePercent);
                QCOMPARE(receipt.discount_base_sum, ex.baseSum);
                QCOMPARE(result.order.discount_base_percent, ex.basePercent);
                QCOMPARE(result.order.discount_base_sum, ex.baseSum);
                // The changed mask is what tells a caller that a record was modified, so values
                // without marks would not be enough.
                QVERIFY(receipt.changedMask != 0);
                QVERIFY(result.order.changedMask != 0);
            } else {
                // Item level leaves the receipts and the order exactly as they came.
                QCOMPARE(receipt.discount_amount, 0);
                QCOMPARE(receipt.changedMask, quint64(0));
                QCOMPARE(result.order.changedMask, quint64(0));
                QCOMPARE(result.order.discount_base_percent, 0);
                // At item level the base is recorded on the item instead. For a fixed sum the
                // first item's discount equals the sum itself, so it can serve as the expected
                // base.
                if (ex.input.params.type == "percent")
                    QCOMPARE(items.first().discount_base_percent, double(ex.input.params.percent));
                else
                    QCOMPARE(items.first().discount_base_sum, ex.discounts.first());
            }
        } else if (ex.op == "bonus") {
            QCOMPARE(service.calculateBonusesForClient(ex.discount, DiscountStep(), ex.input.items), ex.scalar);
            // There are no items to compare, so the common checks below must not run.
            return;
        } else if (ex.op == "replenish") {
            items = service.accureReplenishmentBonus(ex.input.items, ex.discount, DiscountStep(), true);
            for (qsizetype i = 0; i < items.size(); ++i)
                QCOMPARE(items[i].replenishment_bonus, ex.discounts[i]);
        } else {
            items = service.accureExpenseBonus(ex.input.items, ex.amount, true);
            for (qsizetype i = 0; i < items.size(); ++i)
                QCOMPARE(items[i].expense_bonus, ex.discounts[i]);
        }
        // Items are matched by position from here on, so none may be added or dropped.
        QCOMPARE(items.size(), ex.input.items.size());
        for (qsizetype i = 0; i < ex.totals.size(); ++i) {
            QCOMPARE(items[i].total, ex.totals[i]);
            QCOMPARE(items[i].price, ex.prices[i]);
        }
    }

    // Nothing to spread: every record comes back as it went in, nothing marked.
    void nothingToSpread_data()
    {
        QTest::addColumn<QList<ReceiptItem>>("items");
        ReceiptItem deleted = makeItem("a", 100);
        deleted.deleted_at = 5;
        QTest::newRow("all items deleted") << QList<ReceiptItem>{deleted};
        QTest::newRow("zero prices") << QList<ReceiptItem>{makeItem("a", 0), makeItem("b", 0)};
        QTest::newRow("zero quantities") << QList<ReceiptItem>{makeItem("a", 100, 0.0)};
        // The bases 100 and -100 add up to 0, so dividing by the sum of the bases has to be
        // avoided even though no single base is 0.
        QTest::newRow("bases cancel out") << QList<ReceiptItem>{makeItem("a", 100), makeItem("b", -100)};
        QTest::newRow("no items") << QList<ReceiptItem>{};
    }

    void nothingToSpread()
    {
        QFETCH(QList<ReceiptItem>, items);
        for (const QString &type : {QStringLiteral("percent"), QStringLiteral("sum")}) {
            // Percent and sum are both set to real values, so an unchanged result comes from the
            // items and not from an empty discount.
            const MathCoreInput input = makeOrder(items, type, 1000, 100, 1);
            const MathCoreResult result = distribute(input);
            QCOMPARE(result.items.size(), items.size());
            for (qsizetype i = 0; i < items.size(); ++i) {
                QCOMPARE(result.items[i].changedMask, quint64(0));
                QCOMPARE(result.items[i].total, items[i].total);
                QCOMPARE(result.items[i].price, items[i].price);
                QCOMPARE(result.items[i].discount_receipt, 0);
            }
            QCOMPARE(result.receipts.first().changedMask, quint64(0));
            QCOMPARE(result.order.changedMask, quint64(0));
        }
    }

    void zeroQuantityKeepsUnitPrice()
    {
        ReceiptItem empty = makeItem("a", 100, 0.0);
        // Differs from the menu price of 100 on purpose: a price worked out again, or reset to the
        // menu price, would not be 77.
        empty.price = 77;
        ReceiptItem full = makeItem("b", 200);
        full.is_recipe_change = true;
        ReceiptItemRecipeChange line = makeLine("b", 50, 0.0);
        line.price = 33;
        MathCoreInput input = makeOrder({empty, full}, "percent", 1000, 0, 0);
        input.recipeChanges = {line};

        const MathCoreResult result = distribute(input);
        QCOMPARE(result.items[0].total, 0);
        QCOMPARE(result.items[0].price, 77);
        // Base 200 plus the line's 50 is 250, so 10 % is 25 and 225 remains. The line carries 5 of
        // it and keeps its price of 33, because its quantity of 0 cannot be divided by.
        QCOMPARE(result.items[1].discount_amount, 25);
        QCOMPARE(result.items[1].total, 225);
        QCOMPARE(result.recipeChanges[0].discount_amount, 5);
        QCOMPARE(result.recipeChanges[0].total, 45);
        QCOMPARE(result.recipeChanges[0].price, 33);
    }

    void zeroItemBaseGivesModifierLinesNoShare()
    {
        // Receipt level, fixed sum: the item's own discount cancels its base exactly while its
        // modifier lines are worth 200, so the line share would divide by zero.
        ReceiptItem item = makeItem("a", 0);
        item.discount_amount = 200;
        item.is_recipe_change = true;
        MathCoreInput input = makeOrder({item, makeItem("b", 300)}, "sum", 0, 90, 1);
        input.recipeChanges = {makeLine("a", 200)};

        const MathCoreResult result = distribute(input);
        QCOMPARE(result.items[0].discount_receipt, 0);
        QCOMPARE(result.recipeChanges[0].discount_receipt_amount, 0);
        QCOMPARE(result.recipeChanges[0].total, 200);
        // With the first base at 0, the second item's 300 is the whole base and takes all 90.
        QCOMPARE(result.items[1].discount_receipt, 90);
    }

    void capsBothLevelsTogether()
    {
        // Item level, limit 0 %, 30 already given at receipt level: the item's own discount
        // goes negative and its total rises above its base.
        m_menus.add(1, 0.0);
        ReceiptItem item = makeItem("a", 100, 1, 1);
        item.discount_receipt = 30;
        // 10 % would be 10, but the limit of 0 less the 30 already given leaves -30, and 100 + 30
        // gives a total of 130.
        MathCoreResult result = distribute(makeOrder({item}, "percent", 1000, 0, 0));
        QCOMPARE(result.items[0].discount_amount, -30);
        QCOMPARE(result.items[0].total, 130);

        // Receipt level: the base takes the item's own discount off first, the cap is measured
        // before it (15 % of 1000 = 150, 100 already used).
        m_menus.add(2, 15.0);
        ReceiptItem discounted = makeItem("b", 1000, 1, 2);
        discounted.discount_amount = 100;
        // 20 % of the base 900 would be 180; the limit leaves 150 - 100 = 50. The total is then
        // 900 - 50 = 850.
        result = distribute(makeOrder({discounted}, "percent", 2000, 0, 1));
        QCOMPARE(result.items[0].discount_receipt, 50);
        QCOMPARE(result.items[0].total, 850);

        // A position held with a 0 % limit allows nothing; a missing one allows everything.
        m_menus.add(3, 0.0);
        result = distribute(makeOrder({makeItem("c", 100, 1, 3), makeItem("d", 100, 1, 99)}, "percent", 1000, 0, 1));
        QCOMPARE(result.items[0].discount_receipt, 0);
        QCOMPARE(result.items[1].discount_receipt, 10);
        QCOMPARE(result.receipts[0].discount_amount, 10);
    }

    void remainderPlacement_data()
    {
        QTest::addColumn<QList<int>>("prices");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("value");
        QTest::addColumn<QList<int>>("discounts");
        QTest::addColumn<QList<int>>("totals");

        // The bases add up to 600, so 400 of the 1000 cannot be given to anyone.
        QTest::newRow("sum above the bases: capped at each base, rest dropped")
            << QList<int>{100, 200, 300} << "sum" << 1000 << QList<int>{100, 200, 300} << QList<int>{0, 0, 0};
        // Each share of 2/3 starts at 0, which leaves two units; the first two items take one
        // each, and the third keeps its price.
        QTest::newRow("units added one per item while below the base")
            << QList<int>{1, 1, 1} << "sum" << 2 << QList<int>{1, 1, 0} << QList<int>{0, 0, 1};
        // 15 % of 16 is 2.4, so 2 may be given, while the rounded shares are 0, 1, 1 and 1. The
        // first item has nothing to give back, so the second one does.
        QTest::newRow("unit given back only by items above 0")
            << QList<int>{1, 5, 5, 5} << "percent" << 1500 << QList<int>{0, 0, 1, 1} << QList<int>{1, 5, 4, 4};
        // Read as a percentage, 100 would be 1 % and give 1, 2 and 3; the figures here are those
        // of a fixed sum of 100.
        QTest::newRow("type is case-sensitive: Percent is a fixed sum")
            << QList<int>{100, 200, 300} << "Percent" << 100 << QList<int>{17, 33, 50} << QList<int>{83, 167, 250};
    }

    void remainderPlacement()
    {
        QFETCH(QList<int>, prices);
        QFETCH(QString, type);
        QFETCH(int, value);
        QFETCH(QList<int>, discounts);
        QFETCH(QList<int>, totals);

        QList<ReceiptItem> items;
        for (int i = 0; i < prices.size(); ++i)
            items.append(makeItem(QString::number(i), prices[i]));
        // The value goes in as both percent and sum, so the type alone decides how it is used.
        const MathCoreResult result = distribute(makeOrder(items, type, value, value, 1));
        for (int i = 0; i < prices.size(); ++i) {
            QCOMPARE(result.items[i].discount_receipt, discounts[i]);
            QCOMPARE(result.items[i].total, totals[i]);
        }
    }

    void deletedRecordsAndSeveralReceipts()
    {
        ReceiptItem gone = makeItem("x", 500);
        gone.deleted_at = 9;
        gone.discount_receipt = 11;
        // The deleted item's 500 is left out of the base: 30 is spread over 100 and 200 as 10 and
        // 20. An item counts by its own deletion mark, so the one on the deleted second receipt
        // still gets its share.
        MathCoreInput input = makeOrder({makeItem("a", 100), gone, makeItem("b", 200, 1, 0, "r2")}, "sum", 0, 30, 1);
        Receipt second;
        second.uuid = "r2";
        second.order_uuid = "o1";
        second.deleted_at = 3;
        input.receipts.append(second);

        const MathCoreResult result = distribute(input);
        QCOMPARE(result.items[1].changedMask, quint64(0));
        QCOMPARE(result.items[1].discount_receipt, 11);
        QCOMPARE(result.items[0].discount_receipt, 10);
        QCOMPARE(result.items[2].discount_receipt, 20);
        // Both receipts rewritten, the deleted one included; only the live one counts for the order.
        QCOMPARE(result.receipts[0].discount_amount, 10);
        QCOMPARE(result.receipts[1].discount_amount, 20);
        // 10 and not 30, because the deleted receipt's 20 is not added to the order.
        QCOMPARE(result.order.discount_base_sum, 10);
        QVERIFY(result.order.updated_at > 0);
    }

    void modifierLines()
    {
        ReceiptItem item = makeItem("a", 1000);
        item.is_recipe_change = true;
        ReceiptItemRecipeChange live = makeLine("a", 200);
        ReceiptItemRecipeChange removed = makeLine("a", 100);
        removed.is_removed = true;
        ReceiptItemRecipeChange deleted = makeLine("a", 50);
        deleted.deleted_at = 4;
        // Belongs to an item that is not in the order, so it must come back unmarked.
        ReceiptItemRecipeChange other = makeLine("b", 70);

        MathCoreInput input = makeOrder({item}, "percent", 1000, 0, 0);
        input.recipeChanges = {live, removed, deleted, other};
        MathCoreResult result = distribute(input);
        // Base 1000 + 300 (the removed line counts, the deleted one does not).
        QCOMPARE(result.items[0].discount_amount, 130);
        QCOMPARE(result.recipeChanges[0].discount_amount, 20); // 2/3 of 10 % of 300
        QCOMPARE(result.recipeChanges[1].discount_amount, 0);  // removed: no share
        QCOMPARE(result.recipeChanges[1].changedMask, quint64(0));
        QCOMPARE(result.recipeChanges[2].discount_amount, 5); // deleted but passed: gets its share
        QCOMPARE(result.recipeChanges[2].total, 45);
        QCOMPARE(result.recipeChanges[3].changedMask, quint64(0));

        // Fixed sum: lines share the item's first-pass discount by their weight in the item base.
        input = makeOrder({item}, "sum", 0, 120, 0);
        input.recipeChanges = {live};
        result = distribute(input);
        // The item's base is 1200. The line's 200 is a sixth of it, so it gets 20 of the 120.
        QCOMPARE(result.items[0].discount_amount, 120);
        QCOMPARE(result.recipeChanges[0].discount_amount, 20);

        // An item without the flag gets no line discounts, whatever lines exist.
        item.is_recipe_change = false;
        input = makeOrder({item}, "percent", 1000, 0, 0);
        input.recipeChanges = {live};
        result = distribute(input);
        // The line's 200 does not enter the base either: 10 % of 1000 is 100, not 120.
        QCOMPARE(result.items[0].discount_amount, 100);
        QCOMPARE(result.recipeChanges[0].changedMask, quint64(0));
    }

    // Feeds the result of one run into the next with the same parameters. A run must not build on
    // the totals and prices a former run has already lowered, or each repeat would discount a
    // little more.
    void applyingTwiceGivesTheSameValues()
    {
        ReceiptItem item = makeItem("a", 1000, 2);
        item.is_recipe_change = true;
        item.discount_amount = 100;
        // An own discount, a modifier line, a fractional quantity and a sum that does not divide
        // evenly bring rounding into play, where a drift between the runs would show.
        MathCoreInput input = makeOrder({item, makeItem("b", 333, 1.5)}, "sum", 0, 257, 1);
        input.recipeChanges = {makeLine("a", 200)};

        const MathCoreResult once = distribute(input);
        MathCoreInput again = input;
        again.order = once.order;
        again.receipts = once.receipts;
        again.items = once.items;
        again.recipeChanges = once.recipeChanges;
        const MathCoreResult twice = distribute(again);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(twice.items[i].discount_receipt, once.items[i].discount_receipt);
            QCOMPARE(twice.items[i].total, once.items[i].total);
            QCOMPARE(twice.items[i].price, once.items[i].price);
        }
        QCOMPARE(twice.recipeChanges[0].discount_receipt_amount, once.recipeChanges[0].discount_receipt_amount);
        QCOMPARE(twice.recipeChanges[0].total, once.recipeChanges[0].total);
        // The receipt's discount is replaced, not added up; adding would give 514.
        QCOMPARE(twice.receipts[0].discount_amount, 257);
        // The input was not touched.
        QCOMPARE(input.items[0].changedMask, quint64(0));
        QCOMPARE(input.recipeChanges[0].total, 200);
    }

    // The flows journal changedToJson(): exactly the written properties must be marked.
    void marksWhatItWrites()
    {
        // Builds the expected mask from property names. Comparing whole masks catches a mark too
        // many as well as one missing.
        auto bits = [](std::initializer_list<const char *> names) {
            quint64 mask = 0;
            for (const char *name : names)
                mask |= ReceiptItem::changedBit(name);
            return mask;
        };
        ReceiptItem item = makeItem("a", 1000);
        item.is_recipe_change = true;
        MathCoreInput input = makeOrder({item}, "percent", 1000, 0, 0);
        input.recipeChanges = {makeLine("a", 200)};

        MathCoreResult result = distribute(input);
        // At item level the base percent and base sum belong to the item, so both are marked
        // there.
        QCOMPARE(result.items[0].changedMask,
                 bits({"discount_amount", "discount_base_sum", "discount_base_percent", "total", "price"}));
        QCOMPARE(result.recipeChanges[0].changedMask,
                 ReceiptItemRecipeChange::changedBit("discount_amount") | ReceiptItemRecipeChange::changedBit("total")
                     | ReceiptItemRecipeChange::changedBit("price"));

        // The same input can be used again because distribute() returns copies and leaves it
        // unchanged.
        input.params.mode = 1;
        result = distribute(input);
        // At receipt level the base fields move to the receipt and the order, so the item's mask
        // no longer holds them.
        QCOMPARE(result.items[0].changedMask, bits({"discount_receipt", "total", "price"}));
        QCOMPARE(result.receipts[0].changedMask,
                 Receipt::changedBit("discount_amount") | Receipt::changedBit("discount_base_sum")
                     | Receipt::changedBit("discount_base_percent") | Receipt::changedBit("updated_at"));
        // updated_at is part of the receipt's expected mask but not of the order's or the item's.
        QCOMPARE(result.order.changedMask,
                 Order::changedBit("discount_base_sum") | Order::changedBit("discount_base_percent"));
        // The item gets a new time stamp although its mask does not show it.
        QVERIFY(result.items[0].updated_at > 0);
    }

    void bonusesEarnedAndSpendable()
    {
        MathCoreService service(&m_menus, nullptr);
        // Discount, expense and replenishment limits of 100, 10 and 2.5 %. The second item's menu
        // 99 is not added, so it has no limit.
        m_menus.add(1, 100.0, 10.0, 2.5);
        const QList<ReceiptItem> items{makeItem("a", 1000, 1, 1), makeItem("b", 1000, 1, 99)};
        Discount discount = makeDiscount(550, 7);
        DiscountStep step;
        step.id = 1;
        step.percent = 1000;

        // 2.5 % limit on the first item (kept in hundredths), 5.5 % on the second, plus the sum.
        QCOMPARE(service.calculateBonusesForClient(discount, step, items), 25 + 55 + 7);
        discount.is_steps = true;
        // With steps on, the step's 10 % replaces the 5.5 %: the second item earns 100, and the
        // first stays at its limit of 25.
        QCOMPARE(service.calculateBonusesForClient(discount, step, items), 25 + 100 + 7);
        discount.percent = 0; // no percentage: the sum alone, the step is not looked at
        QCOMPARE(service.calculateBonusesForClient(discount, step, items), 7);
        // The fixed sum does not depend on items, so an empty list still earns 7.
        QCOMPARE(service.calculateBonusesForClient(makeDiscount(500, 7), step, {}), 7);
        Discount inactive = makeDiscount(500, 7);
        inactive.is_active = false;
        // An inactive discount earns nothing, not even its fixed sum.
        QCOMPARE(service.calculateBonusesForClient(inactive, step, items), 0);

        // Spending works in whole percent: 1550 counts as 15 %, the menu's 10 % caps the first.
        Discount programme = makeDiscount(0, 0);
        programme.maximum_payment_with_bonus = 1550;
        QCOMPARE(service.maxCanExpenseBonuses(items, programme), 100 + 150);
        // A default Discount adds no bound of its own: the first item stays at its menu's 10 %,
        // the second can be paid in full.
        QCOMPARE(service.maxCanExpenseBonuses(items, Discount()), 100 + 1000);
        QCOMPARE(service.maxCanExpenseBonuses({}, programme), 0);

        QList<ReceiptItem> withBonuses = items;
        withBonuses[0].replenishment_bonus = 3;
        withBonuses[1].replenishment_bonus = 4;
        // The deleted item still counts in both sums: 3 + 4 is 7, and the 9 spent is on this item
        // alone.
        withBonuses[1].deleted_at = 1;
        withBonuses[1].expense_bonus = 9;
        QCOMPARE(service.sumReplenishmentBonuses(withBonuses), 7);
        QCOMPARE(service.sumExpenseBonuses(withBonuses), 9);
    }

    void replenishmentAccrual()
    {
        MathCoreService service(&m_menus, nullptr);
        const QList<ReceiptItem> items{makeItem("a", 1000), makeItem("b", 2000)};

        // The fixed sum goes to every item; taking back reverses both parts.
        QList<ReceiptItem> result = service.accureReplenishmentBonus(items, makeDiscount(500, 10), DiscountStep(), true);
        // 5 % of 1000 is 50, plus the fixed 10; the second item gets 100 plus the same 10.
        QCOMPARE(result[0].replenishment_bonus, 60);
        QCOMPARE(result[1].replenishment_bonus, 110);
        QVERIFY(result[0].changedMask != 0);
        // Takes back from the items just credited, with the same discount, so both must return to
        // exactly 0.
        result = service.accureReplenishmentBonus(result, makeDiscount(500, 10), DiscountStep(), false);
        QCOMPARE(result[0].replenishment_bonus, 0);
        QCOMPARE(result[1].replenishment_bonus, 0);

        // The shares stop at the bound the earned bonus gives (a negative line lowers it).
        result = service.accureReplenishmentBonus({makeItem("a", 1000), makeItem("b", -100)}, makeDiscount(500, 0),
                                                  DiscountStep(), true);
        // 5 % of 1000 would be 50, but over both lines it is 5 % of 900, which is 45, and the
        // first item may not take more.
        QCOMPARE(result[0].replenishment_bonus, 45);
        QCOMPARE(result[1].replenishment_bonus, -100);

        Discount inactive = makeDiscount(500, 10);
        inactive.is_active = false;
        result = service.accureReplenishmentBonus(items, inactive, DiscountStep(), true);
        // An inactive discount leaves the items alone: no bonus and no change mark.
        QCOMPARE(result[0].replenishment_bonus, 0);
        QCOMPARE(result[0].changedMask, quint64(0));
        QVERIFY(service.accureReplenishmentBonus({}, makeDiscount(500, 10), DiscountStep(), true).isEmpty());
    }

    void expenseAccrual()
    {
        MathCoreService service(&m_menus, nullptr);

        // Rounded shares of the others exceed the amount: the last part is negative.
        QList<ReceiptItem> result =
            service.accureExpenseBonus({makeItem("a", 1), makeItem("b", 1), makeItem("c", 1), makeItem("d", 1)}, 2, true);
        // Each share is 0.5 and rounds up to 1. Three of them make 3, so the last item gets 2 - 3
        // = -1, and its total rises from 1 to 2 while the parts still add up to the amount.
        QCOMPARE(result[0].expense_bonus, 1);
        QCOMPARE(result[3].expense_bonus, -1);
        QCOMPARE(result[3].total, 2);

        // The menu limit caps each part, the last one's too.
        m_menus.add(2, 100.0, 10.0);
        result = service.accureExpenseBonus({makeItem("a", 1000), makeItem("b", 1000, 1, 2)}, 600, true);
        // Half of 600 is 300 each, but 10 % of 1000 stops the second at 100. The 200 cut off is
        // not handed to the first item.
        QCOMPARE(result[0].expense_bonus, 300);
        QCOMPARE(result[1].expense_bonus, 100);

        // Taking back lowers the bonus, then price and total by what is still paid with bonus.
        ReceiptItem paid = makeItem("a", 900, 2);
        paid.expense_bonus = 150;
        result = service.accureExpenseBonus({paid}, 100, false);
        // 150 - 100 leaves 50 paid with bonus. Spread over quantity 2 this is 25 per unit, which
        // is what the price drops by.
        QCOMPARE(result[0].expense_bonus, 50);
        QCOMPARE(result[0].total, 1800 - 50);
        QCOMPARE(result[0].price, 900 - 25);

        // Totals adding up to 0 and a zero quantity: no share, price unchanged, no crash.
        ReceiptItem free = makeItem("a", 0, 0.0);
        // Set apart from the menu price of 0, so that a recalculated price would be noticed.
        free.price = 40;
        result = service.accureExpenseBonus({free, makeItem("b", 0)}, 50, true);
        QCOMPARE(result[0].expense_bonus, 0);
        QCOMPARE(result[0].price, 40);
        QCOMPARE(result[1].expense_bonus, 0); // capped at 100 % of a total of 0
        QVERIFY(service.accureExpenseBonus({}, 50, true).isEmpty());
    }

    void clientDiscountPercent_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<int>("percent");

        QTest::newRow("empty uuid") << "" << 0;
        QTest::newRow("no such client") << "nobody" << 0;
        // This client's discount is stored as inactive and 500 is still expected: the lookup does
        // not filter on is_active.
        QTest::newRow("simple discount") << "plain" << 500;
        // 10001 spent is above the step's 10000, so the step's 700 replaces the discount's own
        // 300.
        QTest::newRow("stepped, step reached") << "stepped-rich" << 700;
        // Exactly 10000 spent is not enough; the amount must be exceeded, so the base 300 applies.
        QTest::newRow("stepped, at the threshold: no step") << "stepped-edge" << 300;
        // A discount of type client_bonus gives no percentage here, although its row holds 900.
        QTest::newRow("other discount type") << "bonus" << 0;
        // The client points to discount 42, which is not inserted; the answer is 0, not an
        // exception.
        QTest::newRow("unknown discount") << "lost" << 0;
    }

    void clientDiscountPercent()
    {
        QFETCH(QString, client);
        QFETCH(int, percent);

        TempDatabase db;
        // Turns off waiting for the disk, which is acceptable for a database that is thrown away
        // after each row.
        QVERIFY(db.execAll({"PRAGMA synchronous = OFF"}));
        // Creates the tables the inserts below fill, so it has to run first.
        QVERIFY(CumulativeMigration().up(db.db()));
        QVERIFY(db.execAll({
            "INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type, is_active, is_steps)"
            " VALUES (1, 'client_simple', 'Simple', 500, 0, 'client', 'in', 'percent', 0, 0),"
            " (2, 'client_simple', 'Stepped', 300, 0, 'client', 'in', 'percent', 1, 1),"
            " (3, 'client_bonus', 'Bonus', 900, 0, 'client', 'in', 'percent', 1, 0)",
            "INSERT INTO discount_step (id, discount_id, percent, up_amount) VALUES (1, 2, 700, 10000)",
            "INSERT INTO client (uuid, is_active, is_male, discount_id, total_spent) VALUES"
            " ('plain', 1, 1, 1, 0), ('stepped-rich', 1, 1, 2, 10001), ('stepped-edge', 1, 1, 2, 10000),"
            " ('bonus', 1, 1, 3, 0), ('lost', 1, 1, 42, 0)",
        }));
        LogicService logic(nullptr);
        // No menu catalogue is given: the client lookup has to work without one.
        MathCoreService service(nullptr, &logic);

        // On the main thread and on a pool thread alike.
        QCOMPARE(service.clientDiscountPercent(client), percent);
        // The lambda holds references to the locals, so the future must be finished before this
        // function returns.
        QFuture<int> onPool = QtConcurrent::run([&] { return service.clientDiscountPercent(client); });
        QCOMPARE(onPool.result(), percent); // joined before the check: it reads the locals
    }

    // A failed read must reach the caller as a DBException. Returning 0 would make a broken
    // database look like a client without a discount.
    void clientDiscountPercentRethrowsReadFailures()
    {
        TempDatabase db; // no tables: the client read fails
        LogicService logic(nullptr);
        MathCoreService service(nullptr, &logic);
        QVERIFY_THROWS_EXCEPTION(DBException, service.clientDiscountPercent("someone"));
    }
};

QTEST_GUILESS_MAIN(TstMathCoreService)
#include "tst_mathcoreservice.moc"
