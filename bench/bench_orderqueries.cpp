// OrderLogic::items and ShiftLogic::orders on a shift of 2 000 orders with 20 000 items,
// called from the main thread and from pool threads, against the same statements run
// through SQLite's C API (prepared per call, every column of every row kept).
#include "shared/heaptuning.h"
#include "services/logic/orderlogic.h"
#include "services/logic/shiftlogic.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The sizes are tied together: kItemCalls must divide kOrders for the calls to spread evenly over
// the shift. With 2000 / 100 the step is 20, so the last call reads order 99 * 20 = 1980, still
// inside the range that fill writes.
constexpr int kOrders = 2000;
constexpr int kItemsPerOrder = 10;
constexpr int kItemCalls = 100;   // OrderLogic::items for every 20th order
constexpr int kOrderCalls = 20;   // ShiftLogic::orders
// The expected row counts of the pool runs are multiplied by this number, and main gives the
// global pool at least this many threads.
constexpr int kPoolTasks = 4;
constexpr int kRuns = 5;

// Shared key of fill, logicOrders and cOrders: the rows are written under this shift uuid and
// looked up by it again.
const char *kShift = "shift-bench";

// The statements the query objects run (kept identical to theirs).
const char *kItemsSql = "SELECT ri.*"
                        " FROM receipt_item ri"
                        " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                        " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                        " WHERE o.uuid = ? AND ri.deleted_at IS NULL AND r.type = ?";
// One parameter, the shift uuid. Since fill leaves deleted_at NULL, the filter keeps all 2000
// orders and the expected count stays a plain product.
const char *kOrdersSql = "SELECT o.* FROM `order` o WHERE o.shift_uuid = ? AND o.deleted_at IS NULL";

// Pads the index with zeros to five digits, so 20 becomes order-00020. The writer and both readers
// build their keys here, and a change of format has to reach all of them at once or the lookups
// find nothing.
QString orderUuid(int i)
{
    return QStringLiteral("order-%1").arg(i, 5, 10, QLatin1Char('0'));
}

// Creates the three tables, then writes 2000 orders, 2000 receipts and 20 000 items in one
// transaction. Any failing statement returns false at once without a commit, and main then gives
// up on the whole run.
bool fill(QSqlDatabase &db)
{
    const QStringList ddl = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS `order` (id INTEGER,uuid TEXT NOT NULL,shift_uuid TEXT,table_uuid TEXT,number TEXT,status TEXT DEFAULT 'created',source TEXT DEFAULT 'local',source_type TEXT DEFAULT 'self',is_closed INTEGER DEFAULT 0,is_shipped INTEGER DEFAULT 0,is_printed_predcheck INTEGER DEFAULT 0,is_delivery INTEGER DEFAULT 0,is_paid INTEGER DEFAULT 0,comment TEXT,client_uuid TEXT,number_guests INTEGER,discount_id INTEGER,discount_base_percent INTEGER,discount_base_sum INTEGER,created_by INTEGER,created_at INTEGER,closed_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS receipt (id INTEGER,uuid TEXT NOT NULL,shift_uuid TEXT NOT NULL,order_uuid TEXT NOT NULL,legal_entity_uuid TEXT,taxation TEXT,type TEXT,is_fiscal INTEGER DEFAULT 0,is_printed INTEGER DEFAULT 0,is_paid INTEGER DEFAULT 0,waiting_correction INTEGER DEFAULT 0,total_amount INTEGER DEFAULT 0,reset_amount INTEGER DEFAULT 0,discount_id INTEGER,discount_amount INTEGER,discount_base_percent INTEGER,discount_base_sum INTEGER,created_by INTEGER,created_at INTEGER,closed_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS receipt_item (id INTEGER,uuid TEXT NOT NULL,receipt_uuid TEXT NOT NULL,return_uuid TEXT,nomenclature_uuid TEXT,menu_id INTEGER,recipe_id INTEGER,menu_price INTEGER DEFAULT 0,price INTEGER DEFAULT 0,recipe_price INTEGER DEFAULT 0,discount_id INTEGER,discount_amount INTEGER,discount_receipt INTEGER,quantity NUMERIC DEFAULT 1,expense_bonus INTEGER,total INTEGER DEFAULT 0,is_recipe_change BOOLEAN,is_writeoff BOOLEAN DEFAULT 0,comment TEXT,replenishment_bonus INTEGER,warehouse_writeoff_reason_uuid TEXT DEFAULT NULL,in_work BOOLEAN DEFAULT 0,status TEXT,markcode TEXT,rr_status TEXT,rr_description TEXT,lmchz_status TEXT,lmchz_description TEXT,oism_status TEXT,oism_description TEXT,egais_status TEXT,egais_description TEXT,tspiot_status TEXT,tspiot_description TEXT,discount_base_percent INTEGER,discount_base_sum INTEGER,created_at INTEGER,created_by INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)"),
    };
    QSqlQuery q(db);
    for (const QString &s : ddl)
        if (!q.exec(s))
            return false;
    // One transaction holds all 24 000 inserts. Outside of it SQLite would commit after each
    // statement and the setup would take far longer.
    db.transaction();
    // Prepared once and executed many times; only the bound values change from row to row.
    QSqlQuery order(db), receipt(db), item(db);
    order.prepare(QStringLiteral("INSERT INTO `order` (id, uuid, shift_uuid, table_uuid, number, status, comment,"
                                 " client_uuid, number_guests, created_by, created_at, updated_at)"
                                 " VALUES (?, ?, ?, ?, ?, 'created', ?, ?, 2, 1, ?, ?)"));
    receipt.prepare(QStringLiteral("INSERT INTO receipt (id, uuid, shift_uuid, order_uuid, legal_entity_uuid,"
                                   " taxation, type, total_amount, created_by, created_at, updated_at)"
                                   " VALUES (?, ?, ?, ?, 'le-1', 'osn', 'full', ?, 1, ?, ?)"));
    item.prepare(QStringLiteral("INSERT INTO receipt_item (id, uuid, receipt_uuid, nomenclature_uuid, menu_id,"
                                " recipe_id, menu_price, price, quantity, total, comment, status, markcode,"
                                " created_at, created_by, updated_at)"
                                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1.5, ?, ?, 'new', ?, ?, 1, ?)"));
    // Counts on across orders, from 1 to 20 000, and does not restart for each one. The uuid is
    // built from it, and because the table has UNIQUE with ON CONFLICT REPLACE, a repeated uuid
    // would silently drop an earlier item instead of failing.
    int itemId = 0;
    for (int i = 0; i < kOrders; ++i) {
        const QString o = orderUuid(i);
        const QString r = QStringLiteral("receipt-%1").arg(i);
        const qint64 at = 1700000000 + i;
        // Values are bound by position, so the order of these calls has to follow the question
        // marks in the prepared text. Qt starts again at the first position after exec, which is
        // why nothing is cleared between rows.
        order.addBindValue(i + 1);
        order.addBindValue(o);
        order.addBindValue(QString::fromLatin1(kShift));
        order.addBindValue(QStringLiteral("table-%1").arg(i % 40));
        order.addBindValue(QString::number(i + 1));
        order.addBindValue(QStringLiteral("no onions, please"));
        order.addBindValue(QStringLiteral("client-%1").arg(i % 97));
        order.addBindValue(at);
        order.addBindValue(at);
        receipt.addBindValue(i + 1);
        receipt.addBindValue(r);
        receipt.addBindValue(QString::fromLatin1(kShift));
        receipt.addBindValue(o);
        receipt.addBindValue(1000 * kItemsPerOrder);
        receipt.addBindValue(at);
        receipt.addBindValue(at);
        // The receipt is written with type 'full', the value both sides ask for when they read
        // items. Another type here would leave the items query empty.
        if (!order.exec() || !receipt.exec())
            return false;
        for (int k = 0; k < kItemsPerOrder; ++k) {
            ++itemId;
            item.addBindValue(itemId);
            item.addBindValue(QStringLiteral("item-%1").arg(itemId));
            item.addBindValue(r);
            item.addBindValue(QStringLiteral("nomenclature-%1").arg(k));
            item.addBindValue(k + 1);
            // Recipe ids cycle through 0, 1 and 2 within an order.
            item.addBindValue(k % 3);
            item.addBindValue(1000);
            item.addBindValue(1000);
            // Matches the price and the quantity fixed in the statement: 1000 * 1.5 = 1500.
            item.addBindValue(1500);
            item.addBindValue(QStringLiteral("extra hot"));
            item.addBindValue(QStringLiteral("0104600439931256215Kmc%1").arg(itemId));
            item.addBindValue(at);
            item.addBindValue(at);
            if (!item.exec())
                return false;
        }
    }
    return db.commit();
}

// Every column of every row kept, as a hand-written reader would.
struct Cell
{
    // Tells which of the other members holds the value. The rest keep their defaults, and for a
    // NULL column all of them do.
    int type = SQLITE_NULL;
    qint64 i = 0;
    double d = 0;
    QString s;
};
using Rows = std::vector<std::vector<Cell>>;

// Prepares, binds, reads and finalizes within a single call, so the cost of parsing the SQL is
// part of each measurement. The binds are passed as text and must come in the order of the
// question marks.
Rows cRead(sqlite3 *db, const char *sql, const QList<QByteArray> &binds)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    // SQLite numbers parameters from 1, the list from 0. SQLITE_TRANSIENT makes SQLite take its
    // own copy of the bytes, so the binding does not depend on how long the list lives.
    for (int b = 0; b < binds.size(); ++b)
        sqlite3_bind_text(st, b + 1, binds.at(b).constData(), int(binds.at(b).size()), SQLITE_TRANSIENT);
    Rows rows;
    // Taken from the prepared statement, because the queries select with a star and the number of
    // columns follows the table definition.
    const int n = sqlite3_column_count(st);
    // Anything but SQLITE_ROW ends the loop, an error as well as the normal end. A read cut short
    // shows up later as a wrong row count in best().
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<Cell> row(n);
        for (int c = 0; c < n; ++c) {
            Cell &cell = row[c];
            // The type is asked for before the value is fetched, since SQLite leaves it undefined
            // once a column has been converted.
            cell.type = sqlite3_column_type(st, c);
            switch (cell.type) {
            case SQLITE_INTEGER: cell.i = sqlite3_column_int64(st, c); break;
            case SQLITE_FLOAT: cell.d = sqlite3_column_double(st, c); break;
            case SQLITE_TEXT:
                // The length comes back in bytes while QString counts 16-bit units, hence the
                // halving: "full" is 8 bytes and 4 characters. QString copies the text, which
                // SQLite keeps valid only until the next step.
                cell.s = QString(reinterpret_cast<const QChar *>(sqlite3_column_text16(st, c)),
                                 sqlite3_column_bytes16(st, c) / 2);
                break;
            default: break;
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

// Waits without spinning: a main-thread caller must not waitForFinished() (the task could then
// run inline on the main connection), and the pool threads should have the CPU to themselves.
template <typename T>
T await(const QFuture<T> &f)
{
    // On a pool thread this branch is skipped and result() below simply blocks. A finished future
    // skips it too and costs no event loop.
    if (!f.isFinished() && ThreadStorage::isMainThread()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        // Connected before setFuture, so a future that finishes right away cannot emit the signal
        // before anyone listens.
        QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(f);
        // Asked again because the task may have finished in the meantime. If it finishes after
        // this check, the watcher's signal is still delivered inside the loop and ends it.
        if (!f.isFinished())
            loop.exec();
    }
    return f.result();
}

// One workload: the items of every 20th order, or the shift's orders kOrderCalls times.
qint64 logicItems()
{
    qint64 n = 0;
    for (int c = 0; c < kItemCalls; ++c) {
        // Call c reads order c * 20, from order-00000 to order-01980. Each result is awaited
        // before the next call starts, so the calls never overlap within one workload; 100 calls
        // of 10 items give 1000.
        n += await(OrderLogic(orderUuid(c * (kOrders / kItemCalls))).items(QStringLiteral("full"))).size();
    }
    return n;
}

// Repeats the same shift query, so the sum is 20 * 2000 = 40 000 rows.
qint64 logicOrders()
{
    qint64 n = 0;
    for (int c = 0; c < kOrderCalls; ++c) {
        n += await(ShiftLogic(QString::fromLatin1(kShift)).orders()).size();
    }
    return n;
}

// Opens its own read-only connection by path, which lets several pool tasks run it side by side
// without sharing a handle. Opening and closing are part of the measured time.
qint64 cItems(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    qint64 n = 0;
    // The order uuid is bound first and the type second, as in kItemsSql, and the uuids are the
    // same ones logicItems asks for.
    for (int c = 0; c < kItemCalls; ++c)
        n += qint64(cRead(db, kItemsSql, {orderUuid(c * (kOrders / kItemCalls)).toUtf8(), "full"}).size());
    sqlite3_close(db);
    return n;
}

// Built like cItems, with a connection per workload and a freshly prepared statement per call.
qint64 cOrders(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    qint64 n = 0;
    for (int c = 0; c < kOrderCalls; ++c)
        n += qint64(cRead(db, kOrdersSql, {QByteArray(kShift)}).size());
    sqlite3_close(db);
    return n;
}

// Sums the processor time of all threads in the process, so work done on pool threads counts and
// time spent asleep does not. Only the difference of two readings means anything: 2 s and 500 000
// 000 ns read as 2500 ms.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Timing
{
    // Starts higher than any real measurement, so the first run always replaces it.
    double wallMs = 1e300; // best of the runs
    double cpuMs = 1e300;  // CPU time of all threads, best of the runs (steadier on a busy machine)
};

// `expected` guards against a workload that read nothing.
Timing best(const std::function<qint64()> &work, qint64 expected)
{
    Timing best;
    for (int r = 0; r < kRuns; ++r) {
        QElapsedTimer t;
        t.start();
        // Read right before the work and again right after it, so that the row check and the
        // bookkeeping stay out of the CPU figure.
        const double cpu0 = cpuMs();
        const qint64 n = work();
        const double cpu = cpuMs() - cpu0;
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // A wrong count ends the program, as a time for incomplete work would look like a good
        // result.
        if (n != expected) {
            std::fprintf(stderr, "workload read %lld rows, expected %lld\n", n, expected);
            std::exit(1);
        }
        // The two minima are taken separately and may come from different runs.
        best.wallMs = std::min(best.wallMs, ms);
        best.cpuMs = std::min(best.cpuMs, cpu);
    }
    return best;
}

// The same workload in kPoolTasks pool tasks at once (each task on its own connection).
std::function<qint64()> onPool(std::function<qint64()> work)
{
    // The work is captured by copy, because the returned function is called after onPool has
    // returned. What the work itself captures by reference still has to outlive the runs.
    return [work] {
        QList<QFuture<qint64>> tasks;
        // All tasks are started before the first one is awaited; waiting inside this loop would
        // run them one after another.
        for (int t = 0; t < kPoolTasks; ++t)
            tasks << QtConcurrent::run(QThreadPool::globalInstance(), work);
        qint64 n = 0;
        // The counts are added up, so the caller has to expect kPoolTasks times the rows of one
        // workload.
        for (auto &f : tasks)
            n += await(f);
        return n;
    };
}

// The ratio is our time divided by that of the C API: 30 ms against 20 ms prints 1.50x, and a
// value below 1 means faster than the baseline.
void report(const char *name, const Timing &t, const Timing &base)
{
    std::printf("%-34s wall %8.2f ms vs C API %8.2f ms: ratio %.2fx | cpu %8.2f ms vs %8.2f ms: ratio %.2fx\n",
                name, t.wallMs, base.wallMs, t.wallMs / base.wallMs, t.cpuMs, base.cpuMs, t.cpuMs / base.cpuMs);
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    // Allows at least four threads even on a machine with fewer cores; otherwise some of the pool
    // tasks would wait in the queue.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(kPoolTasks, QThread::idealThreadCount()));

    // Removes the directory and the database in it when main returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("point.db"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    // fill runs only once the connection is open, and it has committed by the time any other
    // connection reads the file.
    if (!db.open() || !fill(db)) {
        std::fprintf(stderr, "could not build the database: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    // Handed over before the first OrderLogic or ShiftLogic call.
    ThreadStorage::instance()->setDatabase(db);

    // Rows of one workload: 100 * 10 = 1000 items and 20 * 2000 = 40 000 orders. The pool variants
    // expect four times as many.
    const qint64 items = qint64(kItemCalls) * kItemsPerOrder;
    const qint64 orders = qint64(kOrderCalls) * kOrders;
    std::printf("shift of %d orders with %d items; %d items() calls, %d orders() calls, %d pool tasks\n",
                kOrders, kOrders * kItemsPerOrder, kItemCalls, kOrderCalls, kPoolTasks);

    // The baselines are measured first and kept, since each report line below needs its
    // counterpart.
    const Timing cItemsMs = best([&] { return cItems(path); }, items);
    const Timing cOrdersMs = best([&] { return cOrders(path); }, orders);
    const Timing cItemsPoolMs = best(onPool([&] { return cItems(path); }), items * kPoolTasks);
    const Timing cOrdersPoolMs = best(onPool([&] { return cOrders(path); }), orders * kPoolTasks);

    report("OrderLogic::items, main thread", best(logicItems, items), cItemsMs);
    report("ShiftLogic::orders, main thread", best(logicOrders, orders), cOrdersMs);
    report("OrderLogic::items, pool threads", best(onPool(logicItems), items * kPoolTasks), cItemsPoolMs);
    report("ShiftLogic::orders, pool threads", best(onPool(logicOrders), orders * kPoolTasks), cOrdersPoolMs);

    // Lets tasks still in the pool finish before the application object and the temporary
    // directory go away.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
