// The orders pages after one status change: an open general shift of 1 000 paid orders with
// 20 items in work each, the all-orders model with its preparing and ready filters over the
// real environment. Each round makes one order's last unready item "ready" (it moves from the
// preparing page to the ready page) or marks one ready order "given" (it leaves the lists),
// announces the table like a flow does, and is timed until both filters show the change.
// The baseline runs the orders query through SQLite's C API on the same file and reads every
// column of every row, once per round, in the same run. A second pass does the same with six
// cards' item models switched on, timed until they have reloaded too.
#include "appenv.h"
#include "entities/order.h"
#include "entities/receiptitem.h"
#include "pages/orderspage/models/sqlorderitemsmodel.h"
#include "pages/orderspage/orderspage.h"
#include "services/db/dbservice.h"
#include "shared/heaptuning.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kOrders = 1000;
constexpr int kItemsPerOrder = 20;
// A pass uses up half as many orders as it has rounds: 60 rounds take 30 orders, and the two
// passes together take orders 0 to 59. That total must not exceed kOrders.
constexpr int kRounds = 60; // per pass; half "ready", half "given"
constexpr int kCards = 6;

// fill writes the same text literally into the shift row, so the two have to change together.
const char *kShift = "shift-bench";

// The model's statement for a terminal without departments that hides unpaid orders.
const char *kOrdersSql =
    " SELECT   o.uuid, o.number, o.created_at, o.status, t.name AS table_name, "
    "  h.name AS hall_name, u.firstname AS user_firstname, "
    "  u.lastname AS user_lastname, count( ri.uuid ) AS ri_count, "
    "  SUM(CASE WHEN ri.status = 'ready' THEN 1 ELSE 0 END) AS ri_ready_count, "
    "  SUM(CASE WHEN ri.status = 'preparing' THEN 1 ELSE 0 END) AS ri_preparing_count "
    " FROM 'order' o "
    " LEFT JOIN receipt r ON r.order_uuid = o.uuid "
    " LEFT JOIN receipt_item ri ON ri.receipt_uuid = r.uuid "
    " LEFT JOIN 'table' t ON o.table_uuid = t.uuid "
    " LEFT JOIN hall h ON t.hall_uuid = h.uuid "
    " LEFT JOIN user_general u ON o.created_by = u.id "
    " WHERE ri.in_work = 1 AND ri.deleted_at IS NULL AND r.deleted_at IS "
    "   NULL AND o.deleted_at IS NULL AND o.shift_uuid = ? AND o.is_paid = 1  GROUP BY o.uuid "
    " ORDER BY o.created_at ASC ";

// The number is padded to five digits, so 7 gives order-00007. Both fill and runPass use this
// function, which keeps the updates aimed at existing rows.
QString orderUuid(int i)
{
    return QStringLiteral("order-%1").arg(i, 5, 10, QLatin1Char('0'));
}

// Names the one item of an order that fill leaves in preparation: order 7 gives item-7-19. The
// pattern must match the one used in fill, where the number is not padded.
QString lastItemUuid(int order)
{
    return QStringLiteral("item-%1-%2").arg(order).arg(kItemsPerOrder - 1);
}

// Every order has 19 ready items and a last one being prepared: all start on the preparing page.
bool fill(QSqlDatabase db)
{
    // One transaction covers all the inserts, about 22 000 rows; otherwise each insert would be
    // committed on its own.
    db.transaction();
    QSqlQuery q(db);
    bool ok = q.exec(QStringLiteral("INSERT INTO hall (id, uuid, name) VALUES (1, 'hall-1', 'Main hall')"))
              && q.exec(QStringLiteral("INSERT INTO user_general (id, firstname, lastname) VALUES (1, 'Ann', 'Smith')"))
              && q.exec(QStringLiteral("INSERT INTO shift (id, uuid, type, number, created_at) VALUES"
                                       " (1, 'shift-bench', 'general', 1, 1700000000)"));
    for (int t = 0; t < 40 && ok; ++t) {
        q.prepare(QStringLiteral("INSERT INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape,"
                                 " max_guests) VALUES (?, ?, 'hall-1', ?, 0, 0, 1, 1, 'rect', 4)"));
        q.addBindValue(t + 1);
        q.addBindValue(QStringLiteral("table-%1").arg(t));
        q.addBindValue(QStringLiteral("T%1").arg(t + 1));
        ok = q.exec();
    }
    // Prepared once and run many times; after each exec the next addBindValue starts again at the
    // first placeholder.
    QSqlQuery order(db), receipt(db), item(db);
    order.prepare(QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, table_uuid, number, status, is_paid,"
                                 " created_by, created_at) VALUES (?, ?, ?, ?, 'created', 1, 1, ?)"));
    receipt.prepare(QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, created_at)"
                                   " VALUES (?, ?, ?, 'full', ?)"));
    item.prepare(QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, in_work,"
                                " created_at) VALUES (?, ?, ?, 1, ?, 1, ?)"));
    for (int i = 0; i < kOrders && ok; ++i) {
        // One second between orders gives each a distinct created_at, so sorting by that column
        // has no ties.
        const qint64 at = 1700000000 + i;
        const QString r = QStringLiteral("receipt-%1").arg(i);
        order.addBindValue(orderUuid(i));
        order.addBindValue(QString::fromLatin1(kShift));
        order.addBindValue(QStringLiteral("table-%1").arg(i % 40));
        order.addBindValue(QString::number(i + 1));
        order.addBindValue(at);
        receipt.addBindValue(r);
        receipt.addBindValue(QString::fromLatin1(kShift));
        receipt.addBindValue(orderUuid(i));
        receipt.addBindValue(at);
        ok = order.exec() && receipt.exec();
        for (int k = 0; k < kItemsPerOrder && ok; ++k) {
            item.addBindValue(QStringLiteral("item-%1-%2").arg(i).arg(k));
            item.addBindValue(r);
            item.addBindValue(k + 1);
            // For the last item k is 19, and 20 < 20 is false, so it alone gets "preparing".
            item.addBindValue(k + 1 < kItemsPerOrder ? QStringLiteral("ready") : QStringLiteral("preparing"));
            item.addBindValue(at);
            ok = item.exec();
        }
    }
    if (!ok) {
        // The loops stop at the first failure, so joining the texts of all four queries shows the
        // error without tracking which one failed.
        std::fprintf(stderr, "fill failed: %s\n", qPrintable(q.lastError().text() + order.lastError().text()
                                                               + receipt.lastError().text() + item.lastError().text()));
        db.rollback();
        return false;
    }
    return db.commit();
}

// Every column of every row kept, as a hand-written reader would.
struct Row
{
    QString uuid, number, status, table, hall, first, last;
    qint64 createdAt = 0;
    int count = 0, ready = 0, preparing = 0;
};

// Copies the column, since SQLite's buffer is good only until the next step. The byte count is
// halved because a QChar takes two bytes, and a NULL column gives an empty string.
QString text(sqlite3_stmt *st, int c)
{
    return QString(reinterpret_cast<const QChar *>(sqlite3_column_text16(st, c)), sqlite3_column_bytes16(st, c) / 2);
}

// Prepares, runs and finalizes the statement on each call, so the baseline time includes compiling
// the SQL.
std::vector<Row> cOrders(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, kOrdersSql, -1, &st, nullptr);
    // SQLITE_STATIC makes SQLite use the text without a copy, which works because the literal
    // lives as long as the program.
    sqlite3_bind_text(st, 1, kShift, -1, SQLITE_STATIC);
    std::vector<Row> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        Row row;
        row.uuid = text(st, 0);
        row.number = text(st, 1);
        row.createdAt = sqlite3_column_int64(st, 2);
        row.status = text(st, 3);
        row.table = text(st, 4);
        row.hall = text(st, 5);
        row.first = text(st, 6);
        row.last = text(st, 7);
        row.count = sqlite3_column_int(st, 8);
        row.ready = sqlite3_column_int(st, 9);
        row.preparing = sqlite3_column_int(st, 10);
        // The SQL itself does not exclude given orders. Dropping them here makes the row count
        // comparable with the page's count in runPass.
        if (row.status != QLatin1String("given"))
            rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

// True means that the statement ran, even if no row matched the value.
bool exec(QSqlDatabase db, const QString &sql, const QString &value)
{
    QSqlQuery q(db);
    q.prepare(sql);
    q.addBindValue(value);
    return q.exec();
}

// Spins the event loop until `done` holds; false after 30 s.
bool waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer limit;
    limit.start();
    // The condition is tested before any events are processed, so one that already holds returns
    // at once. The limit is checked only between rounds of event processing, and a long handler
    // can overrun it.
    while (!done()) {
        if (limit.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Pass
{
    // Both times are medians over the rounds of one pass, in milliseconds.
    double modelMs = 0;
    double baselineMs = 0;
    // Turns false on a failed update, a timeout or a row count that differs from the baseline; the
    // pass then ends after that round.
    bool ok = true;
};

// Rounds alternate: order k's last item becomes ready, then order k is given.
Pass runPass(AppEnv &env, OrdersPage &page, QSqlDatabase db, sqlite3 *c, int firstOrder,
             const std::vector<SqlOrderItemsModel *> &cards)
{
    Pass pass;
    std::vector<double> model, baseline;
    for (int round = 0; round < kRounds && pass.ok; ++round) {
        // Two rounds share an order: rounds 0 and 1 take firstOrder, rounds 58 and 59 take
        // firstOrder + 29.
        const int k = firstOrder + round / 2;
        const bool makeReady = round % 2 == 0;
        // The expected counts are worked out before the update. From 1000 preparing and 0 ready,
        // the "ready" round expects 999 and 1, and the "given" round after it expects 999 and 0.
        const int preparing = page.preparingOrdersCount() - (makeReady ? 1 : 0);
        const int ready = page.readyOrdersCount() + (makeReady ? 1 : -1);
        // Load counters taken before the announcement, so that a later reload can be told from one
        // already finished.
        std::vector<int> cardLoads;
        for (SqlOrderItemsModel *card : cards)
            cardLoads.push_back(card->finishedLoads());

        // The write happens before the timer starts, so the sample covers the models' reaction to
        // the announcement and not the UPDATE.
        pass.ok = makeReady ? exec(db, QStringLiteral("UPDATE receipt_item SET status = 'ready' WHERE uuid = ?"),
                                   lastItemUuid(k))
                            : exec(db, QStringLiteral("UPDATE `order` SET status = 'given' WHERE uuid = ?"),
                                   orderUuid(k));
        QElapsedTimer timer;
        timer.start();
        // The announced type matches the table just written: receipt items for "ready", orders for
        // "given".
        if (makeReady)
            env.notifyTablesChanged<ReceiptItem>();
        else
            env.notifyTablesChanged<Order>();
        // After a failed update the wait is skipped, as the expected counts could not be reached.
        pass.ok = pass.ok && waitUntil([&] {
            if (page.preparingOrdersCount() != preparing || page.readyOrdersCount() != ready)
                return false;
            // A card is done when its counter has moved and no load is still running. Without
            // cards, the two counts alone decide.
            for (size_t i = 0; i < cards.size(); ++i)
                if (cards[i]->finishedLoads() == cardLoads[i] || cards[i]->updating())
                    return false;
            return true;
        });
        model.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        const std::vector<Row> rows = cOrders(c);
        baseline.push_back(timer.nsecsElapsed() / 1e6);
        // Checks the two sides against each other: the hand-written reader must keep as many
        // orders as the page reports.
        if (int(rows.size()) != page.allOrdersCount())
            pass.ok = false;
    }
    // Medians: the machine is shared.
    std::sort(model.begin(), model.end());
    std::sort(baseline.begin(), baseline.end());
    // With 60 samples this is index 30, the upper of the two middle values; no average is taken.
    pass.modelMs = model.at(model.size() / 2);
    pass.baselineMs = baseline.at(baseline.size() / 2);
    return pass;
}

// A ratio above 1 means the model took longer than the plain SQLite read.
void report(const char *name, const Pass &pass)
{
    std::printf("%-34s model %8.2f ms  baseline %8.2f ms  ratio %.2fx%s\n", name, pass.modelMs, pass.baselineMs,
                pass.modelMs / pass.baselineMs, pass.ok ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory();
    QApplication app(argc, argv);
    // Sends QStandardPaths to its test locations, away from the user's own settings and data.
    QStandardPaths::setTestModeEnabled(true);
    // Declared before the service so that it is destroyed after it, when the database is no longer
    // held by the service.
    QTemporaryDir dir;
    DBService service(DBService::DatabaseFile{dir.filePath(QStringLiteral("point.db"))});
    service.setFailureReporter({});
    // The order matters: migrate creates the tables that fill writes to, and a failure in one step
    // skips the next.
    if (!dir.isValid() || !service.migrate() || !fill(service.connection())) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    sqlite3 *c = nullptr;
    // The baseline reads through its own connection, so it sees a round's change only once that is
    // committed.
    sqlite3_open_v2(service.databaseFilePath().toUtf8().constData(), &c, SQLITE_OPEN_READONLY, nullptr);

    int exitCode = 0;
    {
        AppEnv env;
        // Holds a pointer to env, so it is declared after it and destroyed before it.
        OrdersPage page(&env);
        Shift shift;
        // The uuid and creation time repeat the shift row from fill; with another uuid the orders
        // there would not belong to this shift.
        shift.uuid = QString::fromLatin1(kShift);
        shift.type = Shift::GENERAL_TYPE;
        shift.created_at = 1700000000;
        env.generalShift.set(shift);
        // The first load has to be complete before a pass starts, because runPass derives its
        // expected counts from the current ones.
        if (!waitUntil([&] { return page.allOrdersCount() == kOrders && !page.allOrderViewModel()->updating(); })) {
            std::fprintf(stderr, "first load failed\n");
            return 1;
        }
        std::printf("bench_orderpages: %d orders x %d items, %d rounds a pass (median per round)\n", kOrders,
                    kItemsPerOrder, kRounds);

        const Pass plain = runPass(env, page, service.connection(), c, 0, {});
        report("filters", plain);

        // Six cards at the end of the list, as QML asks for them.
        std::vector<SqlOrderItemsModel *> cards;
        SqlOrdersViewModel *all = page.allOrderViewModel();
        // After the first pass has given away 30 orders, 970 remain, so these are rows 964 to 969.
        for (int row = all->rowCount() - kCards; row < all->rowCount(); ++row)
            cards.push_back(all->index(row, 0).data(SqlOrdersViewModel::ItemModelRole).value<SqlOrderItemsModel *>());
        // Lets each card finish its first load, so that it is not mistaken for the reload that the
        // first round waits for.
        waitUntil([&] {
            return std::all_of(cards.begin(), cards.end(), [](auto *m) { return m->finishedLoads() > 0; });
        });
        // Starts at order 30 because the first pass used 0 to 29. Those are already given, so
        // changing them again would not move the counts and the wait would run out.
        const Pass withCards = runPass(env, page, service.connection(), c, kRounds / 2, cards);
        report("filters + 6 item models", withCards);
        exitCode = plain.ok && withCards.ok ? 0 : 1;
    }
    sqlite3_close(c);
    // Lets tasks still in the global pool finish before the service and the temporary directory
    // are destroyed.
    QThreadPool::globalInstance()->waitForDone();
    return exitCode;
}
