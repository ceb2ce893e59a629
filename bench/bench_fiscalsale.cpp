// The fiscal sale of a 200-line receipt (40 weighed lines to split, 50 marked lines whose codes
// have 100 000 checks between them) on the mock register, through FiscalKktService, against
// the same reads and insert through SQLite's C API plus the split loop over plain structs.
#include "appenv.h"
#include "benchsqlite.h"
#include "entities/receipt.h"
#include "entities/user.h"
#include "kkt/drivers.h"
#include "models/legalentitymodel.h"
#include "models/usermodel.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/kkt/fiscalkktservice.h"
#include "services/kkt/kktservice.h"
#include "shared/heaptuning.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Together these make 110 + 40 + 50 = 200 lines. Codes are dealt out as i % kMarked, so each
// marked line's code has 100000 / 50 = 2000 checks, which the newest-check lookup has to choose
// from.
constexpr int kPlain = 110;
constexpr int kWeighed = 40;
constexpr int kMarked = 50;
constexpr int kChecks = 100000;
constexpr int kSales = 5; // per side; the best one counts

// The lines query of the receipt model, word for word.
const char *const kLinesSql =
    "SELECT"
    " CASE WHEN (m.is_bulk OR ri.is_recipe_change OR ri.markcode NOT NULL) THEN ri.uuid ELSE ri.menu_id END"
    " AS group_id,"
    " m.is_bulk, m.measurement_code, m.vat, m.name, recipe.name AS recipe_name, ri.uuid, ri.markcode,"
    " SUM(ri.menu_price) AS menu_price, SUM(ri.quantity) AS quantity,"
    " SUM(ri.discount_amount) + SUM(ri.discount_receipt) AS total_discount,"
    " SUM(ri.total) AS total_amount, SUM(ri.total)/SUM(ri.quantity) AS price_amount,"
    " kpo.system_code AS payment_object, r.taxation,"
    " cl.req_id AS reqId, cl.req_timestamp AS req_timestamp, cl.inst AS cl_inst, cl.version AS cl_version"
    " FROM receipt_item ri"
    " LEFT JOIN menu m ON m.id = ri.menu_id"
    " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
    " %1"
    " LEFT JOIN kkt_payment_object kpo ON kpo.id = m.kkt_payment_object_id"
    " LEFT JOIN recipe ON recipe.id = ri.recipe_id"
    " WHERE ri.receipt_uuid = ? AND ri.deleted_at IS NULL"
    " GROUP BY ri.price, group_id ORDER BY ri.created_at ASC";
// For each line the subquery picks the req_id of the latest check of its code, and the outer join
// then fetches that one row. A line without a markcode matches no check, and the LEFT JOIN keeps
// it with NULL check fields.
const char *const kNewestCheckJoin =
    "LEFT JOIN chz_logs cl ON cl.req_id = (SELECT c.req_id FROM chz_logs c WHERE c.code = ri.markcode"
    " ORDER BY c.req_timestamp DESC LIMIT 1)";
// Stands in for the join above under the same alias and column names. ON 0 never matches, so the
// cl fields are NULL, yet the select list compiles unchanged and the column positions stay the
// same.
const char *const kNoCheckJoin = "LEFT JOIN (SELECT NULL AS req_id, NULL AS req_timestamp, NULL AS inst,"
                                 " NULL AS version) cl ON 0";

// Runs one statement without bound values and prints the SQL with the error when it fails, so the
// && chains in fill stop at the statement that was named.
bool exec(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

// Writes the receipt, its 200 lines and one payment for their sum. It opens no transaction of its
// own: fill calls it inside the one it has begun, and a false return makes fill roll everything
// back.
bool addReceipt(QSqlDatabase &db, const QString &uuid)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_uuid, taxation,"
                                  " is_paid) VALUES (?, 's-1', 'o-1', 'le-1', 'osn', 1)")))
        return false;
    q.addBindValue(uuid);
    if (!q.exec())
        return false;
    if (!q.prepare(QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total,"
                                  " discount_amount, discount_receipt, markcode, created_at) VALUES"
                                  " (?, ?, ?, ?, ?, ?, 0, 0, ?, ?)")))
        return false;
    int line = 0;
    qint64 total = 0;
    // Reuses the prepared insert, so the values must be bound in the order of its placeholders.
    // The uuid takes the number before the increment and created_at the number after it: the first
    // line ends in "-0" and has created_at 1. The rising created_at gives the lines query its
    // order.
    auto item = [&](int menuId, int price, double quantity, int sum, const QVariant &code) {
        q.addBindValue(QStringLiteral("%1-%2").arg(uuid).arg(line));
        q.addBindValue(uuid);
        q.addBindValue(menuId);
        q.addBindValue(price);
        q.addBindValue(quantity);
        q.addBindValue(sum);
        q.addBindValue(code);
        q.addBindValue(++line);
        total += sum;
        return q.exec();
    };
    // The menu ids start at 1000, 2000 and 3000 for the three kinds, the same bases fill uses for
    // the menu rows. Each line has its own menu id, so GROUP BY merges none of them.
    for (int i = 0; i < kPlain; ++i)
        if (!item(1000 + i, 500, 1, 500, QVariant()))
            return false;
    for (int i = 0; i < kWeighed; ++i)
        if (!item(2000 + i, 2820, 0.355, 1001, QVariant())) // 28.20 × 0.355 is not 10.01: split
            return false;
    for (int i = 0; i < kMarked; ++i)
        if (!item(3000 + i, 500, 1, 500, QStringLiteral("code-%1").arg(i)))
            return false;
    if (!q.prepare(QStringLiteral("INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, amount)"
                                  " VALUES (?, 1, ?, ?)")))
        return false;
    q.addBindValue(uuid + QStringLiteral("-pay"));
    q.addBindValue(uuid);
    // The payment equals the sum of the lines: 110 × 500 + 40 × 1001 + 50 × 500 = 120040 kopecks.
    q.addBindValue(total);
    return q.exec();
}

// Builds the schema, then the reference rows, menu, checks and receipts in a single transaction,
// which spares a commit for each of the 100 000 checks. The ok flag carries the first failure past
// the remaining steps to the rollback.
bool fill(QSqlDatabase &db)
{
    if (!CumulativeMigration().up(db))
        return false;
    QSqlQuery q(db);
    db.transaction();
    bool ok = exec(q, "INSERT INTO legal_entity (id, uuid, name) VALUES (7, 'le-1', 'ООО Ромашка')")
              && exec(q, "INSERT INTO user_general (id, firstname, lastname, is_active) VALUES (1, 'Иван', 'Петров', 1)")
              && exec(q, "INSERT INTO payment_type (id, type, name, icon) VALUES (1, 'cash', 'Наличные', '')")
              && exec(q, "INSERT INTO `order` (uuid, number) VALUES ('o-1', '17')")
              && exec(q, "INSERT INTO kkt (uuid, type, name, data, legal_entity_id, created_at, updated_at)"
                         " VALUES ('kkt-1', 'atol', 'Касса', '{\"is_mock\": true}', 7, 1, 1)");
    ok = ok && q.prepare("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position,"
                         " created_at, updated_at) VALUES (?, ?, ?, ?, ?, 1, 0, 0, 0, 0)");
    // Only the 2000 range is bulk and priced at 2820. is_bulk is what lets a line reach the split
    // loop, so the plain and marked ranges go through it as single lines.
    for (int base : {1000, 2000, 3000}) {
        const int count = base == 1000 ? kPlain : base == 2000 ? kWeighed : kMarked;
        for (int i = 0; ok && i < count; ++i) {
            q.addBindValue(base + i);
            q.addBindValue(QStringLiteral("m-%1").arg(base + i));
            q.addBindValue(QStringLiteral("Позиция %1").arg(base + i));
            q.addBindValue(base == 2000 ? 2820 : 500);
            q.addBindValue(base == 2000);
            ok = q.exec();
        }
    }
    ok = ok && q.prepare("INSERT INTO chz_logs (req_id, req_timestamp, code, inst, version, is_sync)"
                         " VALUES (?, ?, ?, 'inst', 'v1', 1)");
    for (int i = 0; ok && i < kChecks; ++i) {
        q.addBindValue(QStringLiteral("req-%1").arg(i));
        // Padded to 12 digits, so the timestamps sort the same as text and as numbers. They grow
        // with i, so the newest check of code-0 is req-99950 with 001700099950.
        q.addBindValue(QStringLiteral("%1").arg(1700000000 + i, 12, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("code-%1").arg(i % kMarked));
        ok = q.exec();
    }
    // Each timed sale has its own receipt, so neither side sells one that the other side or an
    // earlier round has already made fiscal.
    for (int i = 0; ok && i < kSales; ++i)
        ok = addReceipt(db, QStringLiteral("ours-%1").arg(i)) && addReceipt(db, QStringLiteral("base-%1").arg(i));
    if (!ok) {
        std::fprintf(stderr, "fill: %s\n", qPrintable(q.lastError().text()));
        db.rollback();
        return false;
    }
    return db.commit();
}

// --- The baseline: the same reads, the split loop over plain structs, the row ---

struct PlainLine
{
    bool bulk;
    double quantity;
    int total;
    int price;
    int discount;
};

// Kopecks to roubles through float, as 2819 to 28.19. The last rounding to two places removes the
// error float leaves, since 28.19 has no exact binary form.
double toDecimal(int kopecks)
{
    return std::round(double(float(kopecks) / 100.0f) * 100.0) / 100.0;
}

// Keeps the candidate prices on whole kopecks after 0.01 is added or subtracted in binary.
double roundMoney(double value)
{
    return std::round(value * 100.0) / 100.0;
}

double amountOf(double price, double quantity)
{
    return double(std::llround(price * quantity * 100)) / 100;
}

// Two lines whose totals add up to the line's total; the count of lines sent.
int splitLines(const std::vector<PlainLine> &lines)
{
    int sent = 0;
    for (const PlainLine &line : lines) {
        // A line goes out whole if it is not bulk, if price times quantity gives its total
        // exactly, or if its quantity is 0.01 or less and leaves no room for a first part.
        if (!line.bulk || double(line.total) == double(line.price) * line.quantity || !(line.quantity > 0.01)) {
            ++sent;
            continue;
        }
        const double p = toDecimal(line.price);
        const double t = toDecimal(line.total);
        // Either part may be priced a kopeck below, at or above the line's price, which gives nine
        // pairs for each way of dividing the quantity.
        const double candidates[] = {roundMoney(p - 0.01), p, roundMoney(p + 0.01)};
        const double step = line.quantity >= 1 ? 0.1 : 0.01;
        bool found = false;
        // Moves quantity m to the first part and the rest to the second until the rounded amounts
        // meet the total. For price 2819, quantity 0.355 and total 1001, m = 0.01 already works:
        // 28.18 gives 0.28, 28.19 over 0.345 gives 9.73, and their sum is 10.01.
        for (double m = step; m < line.quantity && !found; m += step) {
            for (double a : candidates)
                for (double b : candidates)
                    if (!found && std::abs(amountOf(a, m) + amountOf(b, line.quantity - m) - t) < 0.001)
                        found = true;
        }
        // If no pair fits, the line is still counted once, so none is lost from the count.
        sent += found ? 2 : 1;
    }
    return sent;
}

// Nanoseconds. lines is a part of sale, while linesWithoutChecks is measured before the sale
// starts and is not in it.
struct BaseTimes
{
    qint64 sale = 0;
    qint64 lines = 0;
    qint64 linesWithoutChecks = 0;
};

BaseTimes baselineSale(sqlite3 *db, const QByteArray &receipt)
{
    const QByteArray linesSql = QString::fromLatin1(kLinesSql).arg(QLatin1String(kNewestCheckJoin)).toUtf8();
    const QByteArray bareSql = QString::fromLatin1(kLinesSql).arg(QLatin1String(kNoCheckJoin)).toUtf8();
    BaseTimes times;
    QElapsedTimer timer;

    // The lines without the newest-check join, for its share.
    timer.start();
    sqlite3_stmt *bare = BenchSqlite::prepare(db, bareSql);
    BenchSqlite::bindText(bare, 1, receipt);
    while (sqlite3_step(bare) == SQLITE_ROW) {
    }
    sqlite3_finalize(bare);
    times.linesWithoutChecks = timer.nsecsElapsed();

    timer.start();
    // Takes the write lock before the first read, so the reads and the insert form one transaction
    // and the insert does not have to upgrade a read lock.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    QElapsedTimer linesTimer;
    linesTimer.start();
    sqlite3_stmt *lines = BenchSqlite::prepare(db, linesSql);
    BenchSqlite::bindText(lines, 1, receipt);
    std::vector<PlainLine> plain;
    qint64 total = 0;
    while (sqlite3_step(lines) == SQLITE_ROW) {
        // The indexes follow the select list of kLinesSql and must move with it: 1 is_bulk, 9
        // quantity, 11 total_amount, 12 price_amount, 10 total_discount. price_amount is a
        // quotient read as an integer, so 1001 / 0.355 = 2819.7 arrives as 2819.
        PlainLine line{sqlite3_column_int(lines, 1) != 0, sqlite3_column_double(lines, 9),
                       sqlite3_column_int(lines, 11), sqlite3_column_int(lines, 12), sqlite3_column_int(lines, 10)};
        total += line.total;
        plain.push_back(line);
        sqlite3_column_text(lines, 15); // the newest check's fields are read too
        sqlite3_column_text(lines, 16);
    }
    sqlite3_finalize(lines);
    times.lines = linesTimer.nsecsElapsed();

    sqlite3_stmt *payments = BenchSqlite::prepare(
        db, "SELECT SUM(rp.amount) AS amount, pt.type AS type FROM receipt_payment rp"
            " LEFT JOIN payment_type pt ON pt.id = rp.payment_type_id"
            " WHERE rp.receipt_uuid = ? AND rp.deleted_at IS NULL GROUP BY type");
    BenchSqlite::bindText(payments, 1, receipt);
    while (sqlite3_step(payments) == SQLITE_ROW)
        sqlite3_column_int64(payments, 0);
    sqlite3_finalize(payments);

    const int sent = splitLines(plain);

    sqlite3_stmt *insert = BenchSqlite::prepare(
        db, "INSERT INTO receipt_fiscal (uuid, receipt_uuid, type, kkt_doc_number, kkt_doc_sign, kkt_receipt_number,"
            " kkt_total, kkt_shift_number, created_at, updated_at) VALUES (?, ?, 'sell', ?, '123456', 1, ?, 1, 1, 1)");
    BenchSqlite::bindText(insert, 1, QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
    BenchSqlite::bindText(insert, 2, receipt);
    // The count of lines sent goes into the row as the document number, so the result of the split
    // loop is used.
    sqlite3_bind_int(insert, 3, sent);
    sqlite3_bind_int64(insert, 4, total);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Read after COMMIT, so the cost of making the row durable belongs to the sale.
    times.sale = timer.nsecsElapsed();
    return times;
}

// --- Ours ---

template <typename T>
void wait(const QFuture<T> &future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    // Connected before setFuture, so the finished signal cannot be missed. It is delivered through
    // this thread's event loop, which means a future that ends just before exec() still ends the
    // loop.
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    Kkt::registerDrivers();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("point.db"));
    QSqlDatabase db = BenchSqlite::openMain(path);
    if (!db.isOpen() || !fill(db)) {
        std::fprintf(stderr, "could not build the database: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }

    AppEnv env;
    User cashier;
    cashier.id = 1;
    cashier.lastname = QStringLiteral("Петров");
    cashier.firstname = QStringLiteral("Иван");
    env.user.set(cashier);
    // Both models finish loading before the register service is created. Waiting in an event loop
    // lets work posted to this thread run meanwhile.
    wait(env.legalEntityModel.update());
    wait(env.userModel.update());
    Kkt::Service kkt(&env);
    kkt.run();
    // The register from the kkt table appears while events are processed, so the sales start only
    // once the service counts it.
    while (kkt.kktCount() < 1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    FiscalKktService fiscal(&env, &kkt, nullptr, nullptr);
    // Keeps the pending sales file in the temporary directory, which is removed with the database.
    fiscal.setPendingSalesPath(dir.filePath(QStringLiteral("pending.json")));

    sqlite3 *plain = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &plain) != SQLITE_OK) {
        std::fprintf(stderr, "could not open the baseline connection\n");
        return 1;
    }
    // The baseline is a second connection to the same file: it waits up to five seconds for a lock
    // held by the other one before it reports busy.
    sqlite3_busy_timeout(plain, 5000);

    qint64 ours = -1;
    BaseTimes base{-1, -1, -1};
    for (int i = 0; i < kSales; ++i) {
        // Alternating sides, best of each, to keep machine noise out.
        const BaseTimes b = baselineSale(plain, QStringLiteral("base-%1").arg(i).toUtf8());
        if (base.sale < 0 || b.sale < base.sale)
            base = b;

        Receipt receipt;
        // These fields repeat what addReceipt stored for the same uuid, so the object and its
        // database row agree.
        receipt.uuid = QStringLiteral("ours-%1").arg(i);
        receipt.legal_entity_uuid = QStringLiteral("le-1");
        receipt.taxation = QStringLiteral("osn");
        receipt.order_uuid = QStringLiteral("o-1");
        QElapsedTimer timer;
        timer.start();
        const QFuture<void> sold = fiscal.standardSell(receipt, {});
        wait(sold);
        const qint64 elapsed = timer.nsecsElapsed();
        try {
            // wait only watches for the end. waitForFinished rethrows an exception stored in the
            // future, and it is called on a copy because sold is const.
            QFuture<void>(sold).waitForFinished();
        } catch (const QException &) {
            std::fprintf(stderr, "the sale of %s failed\n", qPrintable(receipt.uuid));
            return 1;
        }
        if (ours < 0 || elapsed < ours)
            ours = elapsed;
    }
    sqlite3_close(plain);
    // Lets tasks still in the global pool end before env, the services and the temporary directory
    // are destroyed.
    QThreadPool::globalInstance()->waitForDone();

    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    // The cost of the join is the difference between two timed queries, so noise could push it
    // below zero; it is held at zero. Both percentages below use this C API figure, the one for
    // our side too.
    const qint64 join = std::max<qint64>(0, base.lines - base.linesWithoutChecks);
    std::printf("standardSell of %d lines (%d weighed to split, %d marked over %d checks) on the mock register\n",
                kPlain + kWeighed + kMarked, kWeighed, kMarked, kChecks);
    std::printf("ours %.1f ms, C API %.1f ms, ratio %.2fx (aim: 2x at most)\n", ms(ours), ms(base.sale),
                double(ours) / double(base.sale));
    std::printf("newest-check join %.1f ms: %.0f%% of ours, %.0f%% of the C API sale\n", ms(join),
                100.0 * double(join) / double(ours), 100.0 * double(join) / double(base.sale));
    return 0;
}
