#pragma once

#include "kkt/receiptitem.h"
#include "kkt/tasks.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace Printing {
class Primitive;
}

namespace Kkt {

// Two prices (roubles, two decimals) and quantities whose rounded amounts add up to a line's
// total; found false when none was found.
struct SplitPrices {
    bool found = false;
    double firstPrice = 0;
    double firstQuantity = 0;
    double secondPrice = 0;
    double secondQuantity = 0;
};

// A line as the register gets it: one line, or two whose amounts add up to the stored total.
struct AggregatedItems {
    bool split = false;
    ReceiptItem first;
    ReceiptItem second;
};

// Prepares receipt lines for a register, which computes a line's amount as price times
// quantity: a line whose stored total is not its price times its quantity goes out as two.
class ItemsAggregator : public QObject
{
    Q_OBJECT
public:
    explicit ItemsAggregator(QObject *parent = nullptr);

    // A weighed line of `quantity` at `price` kopecks with `total` kopecks: the smallest first
    // quantity (steps of 0.1 from 1 up, else 0.01) and the lowest prices within a kopeck of the
    // unit price that give the total.
    static SplitPrices splite(int price, double quantity, int total);
    // The line with its recipe in the name, split when its total needs it: a weighed line by
    // splite(), a merged whole-quantity line q whose total T is not divisible by q into q - r at
    // T / q and r at T / q + 1 (r = T mod q). Both parts keep the line's whole discount; the
    // caller divides it (splitDiscount).
    static AggregatedItems aggreateItems(ReceiptItem item);
    // Divides the line's discount D (both parts carry it) in the ratio of the parts' totals:
    // the first gets D * t1 / (t1 + t2) truncated to whole kopecks, the second the rest.
    static void splitDiscount(ReceiptItem &first, ReceiptItem &second);
};

// The register's view of one paid receipt: lines, payments, taxation, operation, cashier, the
// fiscal sign of an earlier sale and the order-number lines. Owns its lines and print lines
// until takeInto() moves them into a sale task; whatever it still owns goes with it.
class PrintKktReceipt
{
public:
    PrintKktReceipt() = default;
    ~PrintKktReceipt();
    PrintKktReceipt(const PrintKktReceipt &) = delete;
    PrintKktReceipt &operator=(const PrintKktReceipt &) = delete;

    // Reads payments, the earlier sale's sign and the lines of receiptUuid on a pool thread;
    // the model must outlive the future and is not touched until it has finished. Fails with
    // the first query's exception (the lists keep what was read before).
    QFuture<void> init();
    // The same from a JSON description ("payments", "kkt_doc_sign", "items").
    QFuture<void> init(const QJsonObject &json);

    // Hands lines, payments and print lines (after the receipt) to the task; the model is
    // left without them.
    void takeInto(BaseSellTask &task);

    QString receiptUuid;
    QString type;
    QString taxation;
    bool waitingCorrection = false;
    QString cashierName;
    QString cashierInn;
    int change = 0; // kopecks, added to the cash payment
    bool horecaMode = false;
    bool printAttribute = true;
    QString sellReceiptUuid;
    QString orderNumber;
    QList<PaymentItem> payments;
    QList<IItem *> items;
    QList<Printing::Primitive *> primitives;

private:
    void readDatabase();
    void readJson(const QJsonObject &json);
    void addSign(const QString &sign);
    void addLine(ReceiptItem line);
    void addOrderNumber();
};

// A sale or return receipt built from the model; takes the model's lines and print lines.
class SellTask : public BaseSellTask
{
public:
    explicit SellTask(PrintKktReceipt &model);
    SellTask(SellTask &&other) noexcept;
};

} // namespace Kkt
