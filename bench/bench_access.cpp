// BusinessAccessService actions 6 (edit the current order) and 10 (pay it) on an order of 200
// marked items, asked from a pool thread as a flow asks them, against the same statements run
// through SQLite's C API (prepared per call) and the same verdict loop over plain structs.
#include "appenv.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/pointconfig.h"
#include "services/logic/logicservice.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int kItems = 200;
constexpr int kCalls = 200; // each call asks both actions
constexpr int kRuns = 7;

// The statements the rules' reads run (kept identical to the query objects').
const char *kReceiptsSql = "SELECT r.*"
                           " FROM receipt r"
                           " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                           " WHERE o.uuid = ? AND r.deleted_at IS NULL AND r.type = ?";
const char *kItemsSql = "SELECT ri.*"
                        " FROM receipt_item ri"
                        " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                        " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                        " WHERE o.uuid = ? AND ri.deleted_at IS NULL AND r.type = ?";

bool fill(QSqlDatabase &db)
{
    if (!db.transaction() || !CumulativeMigration().up(db))
        return false;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, is_paid) VALUES ('o1', 'g', '1', 0)"))
        || !q.exec(QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, is_paid, is_printed)"
                                  " VALUES ('r1', 'g', 'o1', 'full', 0, 0), ('r2', 'g', 'o1', 'full', 1, 1)")))
        return false;
    QSqlQuery item(db);
    item.prepare(QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total,"
                                " markcode, rr_status, lmchz_status, oism_status, tspiot_status, created_at)"
                                " VALUES (?, ?, 7, 1000, 1, 1000, ?, ?, ?, ?, 'success', 1700000000)"));
    // Mostly passing lines, some waiting for their check, a few on the paid receipt.
    for (int i = 0; i < kItems; ++i) {
        item.addBindValue(QStringLiteral("item-%1").arg(i));
        item.addBindValue(i % 10 == 9 ? QStringLiteral("r2") : QStringLiteral("r1"));
        item.addBindValue(QStringLiteral("0104600439931256215Kmc%1").arg(i));
        item.addBindValue(QStringLiteral("success"));
        item.addBindValue(i % 7 == 3 ? QStringLiteral("pending") : QStringLiteral("success"));
        item.addBindValue(QStringLiteral("success"));
        if (!item.exec())
            return false;
    }
    return db.commit();
}

// --- The plain baseline -------------------------------------------------------------------

struct PlainReceipt
{
    QString uuid;
    bool isPaid = false;
    bool isPrinted = false;
    qint64 deletedAt = 0;
};

struct PlainItem
{
    QString receiptUuid;
    QString markcode;
    QString rr;
    QString lm;
    QString oism;
    QString tspiot;
};

QString text(sqlite3_stmt *st, int c)
{
    return QString(reinterpret_cast<const QChar *>(sqlite3_column_text16(st, c)), sqlite3_column_bytes16(st, c) / 2);
}

int column(sqlite3_stmt *st, const char *name)
{
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (std::strcmp(sqlite3_column_name(st, c), name) == 0)
            return c;
    }
    return -1;
}

sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "o1", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "full", -1, SQLITE_STATIC);
    return st;
}

std::vector<PlainReceipt> plainReceipts(sqlite3 *db)
{
    sqlite3_stmt *st = prepare(db, kReceiptsSql);
    const int uuid = column(st, "uuid"), paid = column(st, "is_paid"), printed = column(st, "is_printed"),
              deleted = column(st, "deleted_at");
    std::vector<PlainReceipt> rows;
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.push_back({text(st, uuid), sqlite3_column_int(st, paid) != 0, sqlite3_column_int(st, printed) != 0,
                        sqlite3_column_int64(st, deleted)});
    sqlite3_finalize(st);
    return rows;
}

std::vector<PlainItem> plainItems(sqlite3 *db)
{
    sqlite3_stmt *st = prepare(db, kItemsSql);
    const int receipt = column(st, "receipt_uuid"), mark = column(st, "markcode"), rr = column(st, "rr_status"),
              lm = column(st, "lmchz_status"), oism = column(st, "oism_status"), ts = column(st, "tspiot_status");
    std::vector<PlainItem> rows;
    while (sqlite3_step(st) == SQLITE_ROW)
        rows.push_back({text(st, receipt), text(st, mark), text(st, rr), text(st, lm), text(st, oism), text(st, ts)});
    sqlite3_finalize(st);
    return rows;
}

// Basic mode, as the rule decides it.
QString plainVerdict(const PlainItem &item)
{
    if (item.markcode.isEmpty())
        return QString();
    if (item.rr == QLatin1String("blocked") || item.tspiot == QLatin1String("blocked"))
        return QStringLiteral("есть заблокированные товары");
    if (item.rr == QLatin1String("pending") || item.lm == QLatin1String("pending") || item.oism == QLatin1String("pending"))
        return QStringLiteral("есть товары ожидающие проверку");
    if (item.lm == QLatin1String("blocked") || item.lm == QLatin1String("error")
        || (item.rr == QLatin1String("error") && item.lm == QLatin1String("cancel") && item.oism == QLatin1String("success")))
        return QStringLiteral("есть товары не прошедшие проверку");
    return QString();
}

// Returns the two answers' allowed flags folded into one number, to check both sides agree.
int plainAsk(sqlite3 *db)
{
    // Action 6: the current order's receipts.
    bool editable = true;
    for (const PlainReceipt &r : plainReceipts(db)) {
        if (r.isPaid || r.isPrinted) {
            editable = false;
            break;
        }
    }
    // Action 10: receipts and items, the verdict loop.
    const std::vector<PlainReceipt> receipts = plainReceipts(db);
    const std::vector<PlainItem> items = plainItems(db);
    QHash<QString, bool> paid;
    for (const PlainReceipt &r : receipts)
        paid.insert(r.uuid, r.isPaid);
    QStringList reasons;
    for (const PlainItem &item : items) {
        const auto p = paid.constFind(item.receiptUuid);
        if (p == paid.constEnd() || p.value())
            continue;
        const QString reason = plainVerdict(item);
        if (!reason.isEmpty() && !reasons.contains(reason))
            reasons.append(reason);
    }
    bool payable = false;
    for (const PlainReceipt &r : receipts)
        payable = payable || (!r.isPaid && r.deletedAt == 0);
    return (editable ? 1 : 0) + (payable && reasons.isEmpty() ? 2 : 0);
}

// --- Timing ---------------------------------------------------------------------------------

template <typename T>
T await(const QFuture<T> &f)
{
    if (!f.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(f);
        if (!f.isFinished())
            loop.exec();
    }
    return f.result();
}

// CPU time of the calling thread: the work runs in one pool task, so this is its own cost,
// steadier than wall time on a busy machine.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Timing
{
    double wallMs = 1e300; // best of the runs
    double cpuMs = 1e300;  // the pool task's CPU time, best of the runs
};

struct Workload
{
    const char *name;
    std::function<int()> work;
    int expected; // each call's answer, to check that both sides agree
    Timing timing;
};

// kCalls calls of the work in one pool task.
void runOnce(Workload &w)
{
    struct Result
    {
        int sum;
        double cpu;
    };
    QElapsedTimer t;
    t.start();
    const Result r = await(QtConcurrent::run(QThreadPool::globalInstance(), [&w] {
        const double cpu0 = threadCpuMs();
        int sum = 0;
        for (int c = 0; c < kCalls; ++c)
            sum += w.work();
        return Result{sum, threadCpuMs() - cpu0};
    }));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (r.sum != w.expected * kCalls) {
        std::fprintf(stderr, "%s: answers summed to %d, expected %d\n", w.name, r.sum, w.expected * kCalls);
        std::exit(1);
    }
    w.timing.wallMs = std::min(w.timing.wallMs, ms);
    w.timing.cpuMs = std::min(w.timing.cpuMs, r.cpu);
}

void report(const Workload &w, const Workload &base)
{
    std::printf("%-36s wall %8.2f ms vs C API %8.2f ms: ratio %.2fx | cpu %8.2f ms vs %8.2f ms: ratio %.2fx\n",
                w.name, w.timing.wallMs, base.timing.wallMs, w.timing.wallMs / base.timing.wallMs, w.timing.cpuMs,
                base.timing.cpuMs, w.timing.cpuMs / base.timing.cpuMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("point.db"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(path);
    if (!db.open() || !fill(db)) {
        std::fprintf(stderr, "could not build the database: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    ThreadStorage::instance()->setDatabase(db);

    AppEnv env;
    Shift general;
    general.uuid = QStringLiteral("g");
    general.created_at = 1700000000;
    env.generalShift.set(general);
    Order order;
    order.uuid = QStringLiteral("o1");
    env.currentOrder.set(order);
    PointConfig config;
    config.check_markcode_mode = QStringLiteral("basic");
    env.pointConfig.set(config);
    LogicService logic(&env);
    const BusinessAccessService service(&env, &logic);

    const auto plain = [&path] {
        // One connection per thread, as the program has; opened once per pool thread.
        thread_local sqlite3 *conn = nullptr;
        if (!conn)
            sqlite3_open_v2(path.toUtf8().constData(), &conn, SQLITE_OPEN_READONLY, nullptr);
        return plainAsk(conn);
    };
    const auto rules = [&service] {
        const AccessAnswer edit = service.can(BusinessAccessService::EditOrder, QVariant());
        const AccessAnswer pay = service.can(BusinessAccessService::PayOrder, QVariant());
        return (edit.allowed ? 1 : 0) + (pay.allowed ? 2 : 0);
    };
    // The three reads alone, through the query objects: what the rules add on top of them.
    const auto reads = [&logic] {
        const OrderLogic order = logic.order(QStringLiteral("o1"));
        const int n = order.receipts(QStringLiteral("full")).result().size()
            + order.receipts(QStringLiteral("full")).result().size() + order.items(QStringLiteral("full")).result().size();
        return n == 2 + 2 + kItems ? 0 : 1;
    };

    // The order has a printed, paid receipt (action 6 refuses) and lines waiting for their check
    // (action 10 refuses): every answer is 0.
    std::printf("order of %d marked items; %d calls of actions 6 and 10 in one pool task, best of %d\n", kItems,
                kCalls, kRuns);
    Workload base{"C API + plain verdict loop", plain, 0, {}};
    Workload viaReads{"query objects, reads only", reads, 0, {}};
    Workload viaRules{"actions 6 + 10, pool thread", rules, 0, {}};
    // Interleaved, so that a burst of load on the machine hits every side alike.
    for (int r = 0; r < kRuns; ++r) {
        runOnce(base);
        runOnce(viaReads);
        runOnce(viaRules);
    }
    report(viaRules, base);
    report(viaReads, base);

    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
