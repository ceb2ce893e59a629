// A receipt-level discount spread over an order of 500 items with modifier lines, through
// DiscountDistributor, against a plain loop over the same numbers in flat arrays.
#include "shared/heaptuning.h"
#include "services/mathcore/discountdistributor.h"
#include "services/mathcore/imenucatalogue.h"
#include "kktPrintingShared/money.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// makeInput and plainDistribute share these sizes: 500 items with two lines each give 1000
// modifier lines.
constexpr int Items = 500;
constexpr int LinesPerItem = 2;
constexpr int Rounds = 200;
// Held in hundredths of a percent: the input takes 1250 as it stands, while the plain loop divides
// by 100.0 to get 12.5.
constexpr int Percent = 1250; // 12.5 %

class Menus : public IMenuCatalogue
{
public:
    // QHash::value gives a default-built Menu for an id that was never inserted, so an unknown id
    // does not fail here.
    Menu byId(int id) const override { return m_menus.value(id); }
    QHash<int, Menu> m_menus;
};

struct PlainItem
{
    // firstLine is the index of the item's first entry in the flat line array; its LinesPerItem
    // lines must follow one another from there.
    int menuPrice, recipePrice, ownDiscount, firstLine;
    double quantity;
    double limit;
};

struct PlainLine
{
    int total, discount, receiptDiscount;
    double quantity;
};

// Fills the distributor's input and the flat arrays from the same numbers in one pass, which is
// what makes the two results comparable. The arrays are appended to, so they must come in empty
// for firstLine and the item index to agree.
MathCoreInput makeInput(Menus &menus, std::vector<PlainItem> &plainItems, std::vector<PlainLine> &plainLines)
{
    MathCoreInput input;
    input.order.uuid = QStringLiteral("order");
    Receipt receipt;
    receipt.uuid = QStringLiteral("receipt");
    receipt.order_uuid = input.order.uuid;
    input.receipts.append(receipt);
    input.params.type = QStringLiteral("percent");
    input.params.percent = Percent;
    input.params.mode = 1;

    for (int i = 0; i < Items; ++i) {
        // Ids run from 1 to 40, so the 500 items share 40 menus. Those divisible by 7 allow at
        // most 10 %, below the 12.5 % being given, so the limit really cuts some discounts.
        const int menuId = 1 + i % 40;
        if (!menus.m_menus.contains(menuId)) {
            Menu menu;
            menu.uuid = QStringLiteral("menu-%1").arg(menuId);
            menu.max_discount_percent = menuId % 7 == 0 ? 10.0 : 100.0;
            menus.m_menus.insert(menuId, menu);
        }
        ReceiptItem item;
        item.uuid = QStringLiteral("item-%1").arg(i);
        item.receipt_uuid = receipt.uuid;
        item.menu_id = menuId;
        item.menu_price = 100 + (i * 37) % 900;
        item.quantity = 1 + i % 3;
        item.discount_amount = i % 5 == 0 ? 10 : 0;
        item.is_recipe_change = true;
        input.items.append(item);
        // The size is read before this item's lines are pushed, so it is the index of the first of
        // them: item 3 gets 6.
        plainItems.push_back({item.menu_price, 0, item.discount_amount, int(plainLines.size()), item.quantity,
                              menus.m_menus.value(menuId).max_discount_percent});
        for (int l = 0; l < LinesPerItem; ++l) {
            ReceiptItemRecipeChange line;
            line.uuid = QStringLiteral("line-%1-%2").arg(i).arg(l);
            line.receipt_item_uuid = item.uuid;
            line.total = 30 + 10 * l;
            line.quantity = 1;
            input.recipeChanges.append(line);
            plainLines.push_back({line.total, 0, 0, 1.0});
        }
    }
    return input;
}

// The same arithmetic written as plainly as possible; returns the sum of discounts.
long long plainDistribute(const std::vector<PlainItem> &items, std::vector<PlainLine> lines)
{
    // `lines` came in by value, so the changes below stay in this round's copy and the next round
    // starts from the same numbers. The cost of that copy is inside the measured time.
    const size_t n = items.size();
    std::vector<int> base(n), rc(n), d(n), total(n), price(n);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const PlainItem &it = items[i];
        for (int l = 0; l < LinesPerItem; ++l) {
            const PlainLine &line = lines[it.firstLine + l];
            rc[i] += line.total + line.discount + line.receiptDiscount;
        }
        // The item's own discount comes off before the receipt's percent is taken. Item 0: 100 * 1
        // - 10 + 70 of modifier lines = 160.
        base[i] = int(double(it.menuPrice + it.recipePrice) * it.quantity) - it.ownDiscount + rc[i];
        sum += base[i];
    }
    int given = 0;
    for (size_t i = 0; i < n; ++i) {
        d[i] = Money::integerDiscount(Percent / 100.0, base[i]);
        given += d[i];
    }
    // Rounding item by item can miss the discount of the whole sum by a few units. The difference,
    // of either sign, is handed out one unit per item from the front, keeping each discount
    // between 0 and its base.
    int remainder = Money::integerDiscount(Percent / 100.0, int(sum)) - given;
    long long out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (remainder > 0 && d[i] < base[i]) {
            ++d[i];
            --remainder;
        } else if (remainder < 0 && d[i] > 0) {
            --d[i];
            ++remainder;
        }
        // The limit covers both discounts together, measured on the price before the item's own
        // one. Item 6 has menu 7 and a base of 392: 12.5 % asks for 49, but 10 % allows about 39,
        // so the discount is cut and the rest is not moved to other items.
        const int cap = Money::integerDiscount(items[i].limit, base[i] + items[i].ownDiscount);
        if (d[i] + items[i].ownDiscount > cap)
            d[i] = cap - items[i].ownDiscount;
        total[i] = std::max(0, base[i] - d[i]);
        // Price per unit with the fraction dropped: a total of 301 at quantity 2 gives 150.
        price[i] = int(total[i] / items[i].quantity);
        for (int l = 0; l < LinesPerItem; ++l) {
            PlainLine &line = lines[items[i].firstLine + l];
            // The lines' part of the discount is split by their weight, 30/70 and 40/70 here. Each
            // part is cut to a whole number on its own, so 9 would be split into 3 and 5.
            const float share = float(line.total + line.receiptDiscount) / float(rc[i]);
            const int ld = int(float(Money::integerDiscount(Percent / 100.0, rc[i])) * share);
            // The old receipt discount is added back before the new one is taken off, so discounts
            // do not pile up on a line.
            line.total += line.receiptDiscount - ld;
            line.receiptDiscount = ld;
        }
        out += d[i] + price[i];
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    Menus menus;
    std::vector<PlainItem> plainItems;
    std::vector<PlainLine> plainLines;
    const MathCoreInput input = makeInput(menus, plainItems, plainLines);

    long long checkDistributor = 0;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < Rounds; ++r) {
        // Built anew in each round, so its construction is timed too and nothing it holds carries
        // over.
        DiscountDistributor distributor(&menus);
        const MathCoreResult result = distributor.distribute(input);
        checkDistributor += result.receipts.first().discount_amount;
    }
    const double distributorMs = double(timer.nsecsElapsed()) / 1e6;

    long long checkPlain = 0;
    timer.restart();
    for (int r = 0; r < Rounds; ++r)
        checkPlain += plainDistribute(plainItems, plainLines);
    const double plainMs = double(timer.nsecsElapsed()) / 1e6;

    // The copies the result must hold (the input is never changed), with nothing computed.
    long long checkCopies = 0;
    timer.restart();
    for (int r = 0; r < Rounds; ++r) {
        QList<ReceiptItem> items = input.items;
        QList<ReceiptItemRecipeChange> lines = input.recipeChanges;
        // Qt lists share their data until written to; without detach() the assignments above would
        // copy no records.
        items.detach();
        lines.detach();
        checkCopies += items.size() + lines.size();
    }
    const double copiesMs = double(timer.nsecsElapsed()) / 1e6;

    DiscountDistributor distributor(&menus);
    const MathCoreResult result = distributor.distribute(input);
    long long expected = 0;
    for (const ReceiptItem &item : result.items)
        expected += item.discount_receipt + item.price;
    // The plain loop added the same sum in each of the 200 rounds, so one untimed distributor run
    // times Rounds must equal it. A difference also makes the exit code 1.
    const bool same = expected * Rounds == checkPlain;

    std::printf("receipt-level discount over %d items with %d modifier lines each, %d rounds\n", Items,
                LinesPerItem, Rounds);
    std::printf("  DiscountDistributor: %.3f ms per order (receipt total %lld)\n", distributorMs / Rounds,
                checkDistributor / Rounds);
    std::printf("  plain loop:          %.3f ms per order\n", plainMs / Rounds);
    std::printf("  copying the item and modifier lists alone: %.3f ms per order (%lld records)\n",
                copiesMs / Rounds, checkCopies / Rounds);
    std::printf("  ratio: %.1fx%s\n", distributorMs / plainMs, same ? "" : "  (RESULTS DIFFER)");
    return same ? 0 : 1;
}
