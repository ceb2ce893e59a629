// The pre-check of a 100-line order with two recipe changes a line: PredCheckDocument::init()
// against its 102 statements (the order, its lines, each line's changes) through SQLite's C
// API, then the times of asPos(576) and asImage(512) of the finished document. The X-report
// of a 10 000-receipt shift: XReportDocument::init() against its eight statements through the
// C API. Same file, same run; the baselines prepare per call and keep every column of every
// row.
#include "benchsqlite.h"

#include "appenv.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/printing/predcheckdocument.h"
#include "services/printing/xreportdocument.h"
#include "shared/heaptuning.h"
#include "shared/threadstorage.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 100;
// Has to match the number of change rows fill writes per line; the row check in main multiplies by
// it.
constexpr int kChangesPerLine = 2;
// Must stay a multiple of ten, as fill spreads the receipts over kReceipts / 10 orders.
constexpr int kReceipts = 10000;
constexpr int kRuns = 7;

// Both keys also stand as literals in the SQL texts of fill. Changing one here without the other
// leaves the queries without rows.
const char *kOrder = "order-bench";
const char *kShift = "shift-bench";

// The statements the documents run (kept identical to theirs).
const char *kOrderSql =
    "SELECT o.*, t.name AS table_name, h.name AS hall_name, c.firstname AS client_firstname, "
    "c.lastname AS client_lastname, c.patronymic AS client_patronymic, c.bonus_balance, "
    "u.firstname AS user_firstname, u.lastname AS user_lastname, u.patronymic AS user_patronymic, "
    "u.role_description, u.tip_code "
    "FROM `order` o "
    "LEFT JOIN `table` t ON o.table_uuid = t.uuid "
    "LEFT JOIN hall h ON h.uuid = t.hall_uuid "
    "LEFT JOIN client c ON c.uuid = o.client_uuid "
    "LEFT JOIN user_general u ON u.id = o.created_by "
    "WHERE o.uuid = ?;";
// The condition on o.uuid in WHERE drops items without a matching order, although the joins are
// outer ones. The remaining joins only add names, so a line whose menu entry or recipe is absent
// is still returned.
const char *kItemsSql = "SELECT ri.*, m.name, m.measurement, m.is_bulk, m.department_id, d.name AS department_name, "
                        "ri.price, ri.quantity, ri.total, re.name AS recipe_name "
                        "FROM receipt_item ri "
                        "LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid "
                        "LEFT JOIN `order` o ON o.uuid = r.order_uuid "
                        "LEFT JOIN menu m ON m.id = ri.menu_id "
                        "LEFT JOIN nomenclature n ON n.id = m.nomenclature_id "
                        "LEFT JOIN recipe re ON re.id = ri.recipe_id "
                        "LEFT JOIN department d ON d.id = m.department_id "
                        "WHERE o.uuid = ?;";
// An added product gets its name through recipe_change_to, a removed one directly by the uuid
// stored in the change. The CASE chooses between the two by is_removed, and the same flag in the
// join conditions keeps the lookups by uuid away from added rows.
const char *kRecipeSql =
    "SELECT rirc.uuid, rirc.price, rirc.quantity, rirc.base_price, rirc.total, "
    "CASE WHEN rirc.is_removed = 1 THEN n_removed.name ELSE n.name END AS n_name, "
    "CASE WHEN rirc.is_removed = 1 THEN r_removed.name ELSE re.name END AS re_name, "
    "rirc.is_removed, rc.type "
    "FROM receipt_item_recipe_change rirc "
    "LEFT JOIN recipe_change_to rct ON rct.id = rirc.recipe_change_to_id "
    "LEFT JOIN recipe_change rc ON rc.id = rct.recipe_change_id "
    "LEFT JOIN recipe re ON re.id = rct.nomenclature_recipe_id "
    "LEFT JOIN nomenclature n ON n.id = rct.nomenclature_id "
    "LEFT JOIN nomenclature n_removed ON rirc.is_removed = 1 AND n_removed.uuid = rirc.removed_nomenclature_uuid "
    "LEFT JOIN recipe r_removed ON rirc.is_removed = 1 AND r_removed.uuid = rirc.removed_nomenclature_recipe_uuid "
    "WHERE rirc.receipt_item_uuid = ? AND rirc.deleted_at IS NULL;";

// A printf pattern, not finished SQL: %s receives the comparison in xReportSql. The test of
// receipt_payment.deleted_at sits in the join, so a receipt with a cancelled payment stays in the
// result with a NULL type; in WHERE it would drop the receipt.
const char *kPaymentSql = "SELECT payment_type.type, sum(receipt_payment.amount) FROM receipt "
                          "LEFT JOIN receipt_payment ON receipt.uuid = receipt_payment.receipt_uuid "
                          "AND receipt_payment.deleted_at IS NULL "
                          "LEFT JOIN payment_type ON receipt_payment.payment_type_id = payment_type.id "
                          "LEFT JOIN shift ON receipt.shift_uuid = shift.uuid "
                          "WHERE shift.uuid = ? AND receipt.is_paid = 1 AND receipt.deleted_at IS NULL "
                          "AND receipt.type %s 'return' GROUP BY payment_type.type";
// Builds the list on the first call and returns the same vector afterwards. Six fixed statements
// and two made from kPaymentSql give the eight, and all of them take the shift uuid as their
// single parameter.
const std::vector<std::string> &xReportSql()
{
    static const std::vector<std::string> sql = [] {
        std::vector<std::string> s{
            "SELECT s.number FROM shift s WHERE s.uuid = ?",
            "SELECT count(*) FROM receipt WHERE receipt.shift_uuid = ? AND receipt.is_paid = 1",
            "SELECT department.id, department.name, sum(total) FROM receipt_item "
            "LEFT JOIN menu ON receipt_item.menu_id = menu.id "
            "LEFT JOIN department ON menu.department_id = department.id "
            "LEFT JOIN receipt ON receipt_item.receipt_uuid = receipt.uuid "
            "LEFT JOIN shift ON receipt.shift_uuid = shift.uuid "
            "WHERE shift.uuid = ? AND receipt.is_paid = 1 AND receipt_item.deleted_at IS NULL "
            "AND receipt.deleted_at IS NULL AND receipt.type != 'return' GROUP BY menu.department_id",
            "SELECT sum(total) FROM receipt_item "
            "LEFT JOIN receipt ON receipt_item.receipt_uuid = receipt.uuid "
            "LEFT JOIN `order` o ON o.uuid = receipt.order_uuid "
            "LEFT JOIN shift ON receipt.shift_uuid = shift.uuid "
            "WHERE shift.uuid = ? AND receipt_item.deleted_at IS NULL AND receipt.deleted_at IS NULL "
            "AND receipt.type != 'return' AND receipt.is_paid = 1 AND o.is_delivery = 1",
            "SELECT sum(receipt_item.replenishment_bonus), sum(receipt_item.expense_bonus) FROM receipt_item "
            "LEFT JOIN receipt ON receipt_item.receipt_uuid = receipt.uuid "
            "LEFT JOIN shift ON receipt.shift_uuid = shift.uuid "
            "WHERE shift.uuid = ? AND receipt_item.deleted_at IS NULL AND receipt.deleted_at IS NULL "
            "AND receipt.type != 'return' AND receipt.is_paid = 1",
            "SELECT shift_transaction.type, sum(shift_transaction.amount) FROM shift "
            "LEFT JOIN shift_transaction ON shift.uuid = shift_transaction.shift_uuid "
            "WHERE shift.uuid = ? GROUP BY shift_transaction.type",
        };
        // The finished payment text has to fit in here, as snprintf cuts off what is too long and
        // the statement would then fail to parse.
        char buffer[1024];
        // The first pass selects the payments of everything but returns, the second those of
        // returns. SQLite accepts == as well as =.
        for (const char *comparison : {"!=", "=="}) {
            std::snprintf(buffer, sizeof buffer, kPaymentSql, comparison);
            // Copies the text into the vector, so the buffer can be reused in the next pass.
            s.emplace_back(buffer);
        }
        return s;
    }();
    return sql;
}

// Zero-padded to four digits, as in ri-0007. fill writes these uuids and cPrecheck looks the
// changes up by them.
QString itemUuid(int i)
{
    return QStringLiteral("ri-%1").arg(i, 4, 10, QLatin1Char('0'));
}

// Binds the values by position and runs the statement, so the list must have the length and the
// order of the question marks. A default QVariant is stored as NULL. A failure is printed here,
// which lets the callers chain calls with || and just return false.
bool exec(QSqlQuery &q, const QVariantList &values)
{
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (q.exec())
        return true;
    std::fprintf(stderr, "fill failed: %s\n", qPrintable(q.lastError().text()));
    return false;
}

// Writes the small lookup tables first, then the order with its lines, then the large shift, and
// stops at the first error. The tables must already exist; main runs the migration before it.
bool fill(QSqlDatabase &db)
{
    QSqlQuery q(db);
    // Later rows refer to these ids: departments 1 to 3, recipe changes 1 and 2, payment types 1
    // to 3. The modulo expressions further down stay within these ranges.
    const QStringList fixed = {
        QStringLiteral("INSERT INTO department (id, name) VALUES (1, 'Кухня'), (2, 'Бар'), (3, 'Кондитерская')"),
        QStringLiteral("INSERT INTO hall (id, uuid, name) VALUES (1, 'hall-1', 'Основной')"),
        QStringLiteral("INSERT INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape, max_guests)"
                       " VALUES (1, 'table-1', 'hall-1', '7', 0, 0, 1, 1, 'rect', 4)"),
        QStringLiteral("INSERT INTO user_general (id, firstname, lastname, role_description, tip_code)"
                       " VALUES (42, 'Анна', 'Петрова', 'Официант', 'A1')"),
        QStringLiteral("INSERT INTO client (uuid, is_active, firstname, lastname, is_male, bonus_balance)"
                       " VALUES ('client-1', 1, 'Иван', 'Иванов', 1, 350)"),
        QStringLiteral("INSERT INTO recipe_change (id, uuid, name, type) VALUES (1, 'rc-1', 'Добавки', 'add'),"
                       " (2, 'rc-2', 'Замена', 'change')"),
        QStringLiteral("INSERT INTO payment_type (id, type, name, icon) VALUES (1, 'cash', 'Наличные', ''),"
                       " (2, 'cashless', 'Карта', ''), (3, 'bonus', 'Бонусы', '')"),
        QStringLiteral("INSERT INTO shift (uuid, type, number, created_at) VALUES ('shift-bench', 'general', 7, 1)"),
        QStringLiteral("INSERT INTO `order` (id, uuid, shift_uuid, table_uuid, number, client_uuid, created_by,"
                       " created_at, comment, number_guests) VALUES"
                       " (1, 'order-bench', 'shift-bench', 'table-1', '15', 'client-1', 42, 1700000000, 'Быстрее', 2)"),
        QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid) VALUES ('receipt-bench', 'shift-bench',"
                       " 'order-bench')"),
    };
    for (const QString &s : fixed) {
        if (!q.exec(s)) {
            std::fprintf(stderr, "fill failed: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    // The bulk rows share one transaction, which spares a commit for each of the tens of thousands
    // of inserts.
    db.transaction();
    QSqlQuery nomenclature(db), recipe(db), menu(db), to(db), item(db), change(db);
    nomenclature.prepare(QStringLiteral("INSERT INTO nomenclature (id, uuid, name, created_at, updated_at)"
                                        " VALUES (?, ?, ?, 0, 0)"));
    recipe.prepare(QStringLiteral("INSERT INTO recipe (id, uuid, nomenclature_id, name, created_at, updated_at)"
                                  " VALUES (?, ?, ?, ?, 0, 0)"));
    menu.prepare(QStringLiteral("INSERT INTO menu (id, uuid, department_id, name, price, is_bulk, is_active,"
                                " is_free_price, nomenclature_id, measurement, sort_position, created_at, updated_at)"
                                " VALUES (?, ?, ?, ?, 30000, 0, 1, 0, ?, 'порц', 0, 0, 0)"));
    to.prepare(QStringLiteral("INSERT INTO recipe_change_to (id, recipe_change_id, nomenclature_id) VALUES (?, ?, ?)"));
    // Product i has the same id in nomenclature, recipe, menu and recipe_change_to, so a line
    // needs a single number to reach all four. For i = 4 the department is 1 + 4 % 3 = 2 and the
    // recipe change is 1 + 4 % 2 = 1.
    for (int i = 1; i <= 20; ++i) {
        if (!exec(nomenclature, {i, QStringLiteral("n-%1").arg(i), QStringLiteral("Продукт %1").arg(i)})
            || !exec(recipe, {i, QStringLiteral("r-%1").arg(i), i, QStringLiteral("Порция %1").arg(i)})
            || !exec(menu, {i, QStringLiteral("m-%1").arg(i), 1 + i % 3, QStringLiteral("Блюдо %1").arg(i), i})
            || !exec(to, {i, 1 + i % 2, i}))
            return false;
    }
    // The order: kLines lines, each with an added product and a removed one.
    item.prepare(QStringLiteral("INSERT INTO receipt_item (id, uuid, receipt_uuid, menu_id, recipe_id, price,"
                                " quantity, total, comment, in_work) VALUES (?, ?, 'receipt-bench', ?, ?, 30000, 1,"
                                " 30000, ?, 0)"));
    change.prepare(QStringLiteral("INSERT INTO receipt_item_recipe_change (uuid, receipt_item_uuid,"
                                  " recipe_change_to_id, price, base_price, quantity, total, is_removed,"
                                  " removed_nomenclature_uuid) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?)"));
    for (int i = 0; i < kLines; ++i) {
        const int m = 1 + i % 20;
        // Each fifth line has a comment, 20 of the 100; the others store NULL.
        if (!exec(item, {i + 1, itemUuid(i), m, m, i % 5 == 0 ? QVariant(QStringLiteral("без соли")) : QVariant()}))
            return false;
        if (!exec(change, {QStringLiteral("rirc-a-%1").arg(i), itemUuid(i), m, 1000, 1000, 1000, 0, QVariant()})
            || !exec(change, {QStringLiteral("rirc-r-%1").arg(i), itemUuid(i), QVariant(), 0, 0, 0, 1,
                              QStringLiteral("n-%1").arg(1 + (i + 7) % 20)}))
            return false;
    }
    // The shift: kReceipts paid receipts of one line and one payment, some returned, deleted,
    // unpaid, delivered or with a cancelled payment.
    QSqlQuery order(db), receipt(db), line(db), payment(db), transaction(db);
    order.prepare(QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, created_at, is_delivery)"
                                 " VALUES (?, 'shift-bench', ?, 1700000000, ?)"));
    receipt.prepare(QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type, is_paid, deleted_at)"
                                   " VALUES (?, 'shift-bench', ?, ?, ?, ?)"));
    line.prepare(QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, total,"
                                " replenishment_bonus, expense_bonus) VALUES (?, ?, ?, 1, ?, ?, ?)"));
    payment.prepare(QStringLiteral("INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, amount,"
                                   " deleted_at) VALUES (?, ?, ?, ?, ?)"));
    // 1000 orders for 10 000 receipts, with each seventh marked as delivery for the delivery sum
    // of the report.
    for (int i = 0; i < kReceipts / 10; ++i) {
        if (!exec(order, {QStringLiteral("xo-%1").arg(i), QString::number(i), i % 7 == 0 ? 1 : 0}))
            return false;
    }
    for (int i = 0; i < kReceipts; ++i) {
        const QString r = QStringLiteral("xr-%1").arg(i);
        // Runs from 1000 to 1960 in steps of 10; receipt 100 gets 1000 + 3 * 10 = 1030. The
        // payment below uses the same amount as the line.
        const int total = 1000 + i % 97 * 10;
        // The periods differ, so the special cases mostly fall on different receipts but can meet:
        // receipt 0 is a return, unpaid and deleted, and its payment is cancelled too. Ten
        // receipts in a row share an order, so receipt 57 belongs to xo-5.
        if (!exec(receipt, {r, QStringLiteral("xo-%1").arg(i / 10), i % 50 == 0 ? "return" : "sale",
                            i % 101 == 0 ? 0 : 1, i % 199 == 0 ? QVariant(1700000500) : QVariant()})
            || !exec(line, {QStringLiteral("xri-%1").arg(i), r, 1 + i % 20, total, i % 3, i % 5})
            || !exec(payment, {QStringLiteral("xp-%1").arg(i), 1 + i % 3, r, total,
                               i % 40 == 0 ? QVariant(1700000400) : QVariant()}))
            return false;
    }
    transaction.prepare(QStringLiteral("INSERT INTO shift_transaction (uuid, shift_uuid, type, amount, created_at)"
                                       " VALUES (?, 'shift-bench', ?, ?, 1)"));
    // Odd numbers are expenses and even ones replenishments, giving the report two groups: 62 500
    // and 60 000 in total.
    for (int i = 0; i < 50; ++i) {
        if (!exec(transaction, {QStringLiteral("st-%1").arg(i), i % 2 ? "expense" : "replenishment", 100 * i}))
            return false;
    }
    // The data becomes visible to the read-only connection and the documents only with this
    // commit.
    return db.commit();
}

// Every column of every row, as the program's queries read them.
qint64 cRead(sqlite3 *db, const char *sql, const QByteArray &key, std::vector<std::vector<std::string>> &rows)
{
    // Prepared anew on each call, as the 100 change lookups of one pre-check are separate calls.
    sqlite3_stmt *st = BenchSqlite::prepare(db, QByteArray(sql));
    // Binds a single parameter, which fits all statements used here.
    BenchSqlite::bindText(st, 1, key);
    qint64 n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        const int columns = sqlite3_column_count(st);
        row.reserve(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            // SQLite returns a null pointer for a NULL column, and building a std::string from
            // that is not allowed, so it is kept as an empty string. Numbers arrive converted to
            // text.
            const unsigned char *text = sqlite3_column_text(st, c);
            row.emplace_back(text ? reinterpret_cast<const char *>(text) : "");
        }
        // Rows are appended to the caller's vector, which may already hold those of earlier calls.
        // The returned count covers this call alone.
        rows.push_back(std::move(row));
        ++n;
    }
    sqlite3_finalize(st);
    return n;
}

// Runs one statement for the order, one for its lines and 100 for their changes. The uuids of the
// lines are computed, not taken from the second result. On the data of fill it returns 1 + 100 +
// 200 = 301 rows.
qint64 cPrecheck(sqlite3 *db)
{
    std::vector<std::vector<std::string>> order, items, changes;
    qint64 n = cRead(db, kOrderSql, kOrder, order);
    n += cRead(db, kItemsSql, kOrder, items);
    for (int i = 0; i < kLines; ++i)
        n += cRead(db, kRecipeSql, itemUuid(i).toUtf8(), changes);
    return n;
}

// Binds the shift uuid to each of the eight statements and collects all the rows in one vector,
// whatever their column count.
qint64 cXReport(sqlite3 *db)
{
    std::vector<std::vector<std::string>> rows;
    qint64 n = 0;
    for (const std::string &sql : xReportSql())
        n += cRead(db, sql.c_str(), kShift, rows);
    return n;
}

// Waits with the event loop, as the main thread of the program does.
void await(QFuture<void> f)
{
    if (!f.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        // The connection is made before the future is set, so an early finish is not missed.
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(f);
        // Skips the loop if the work ended in the meantime; a later finish is delivered as an
        // event and quits the loop.
        if (!f.isFinished())
            loop.exec();
    }
    f.waitForFinished(); // rethrows a failure
}

// Counts all threads of the process, so whatever init() does on the pool is included, while the
// time the main thread sleeps in the event loop is not.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Timing
{
    // A start value above any real time, replaced by the first run.
    double wallMs = 1e300; // best of the runs
    double cpuMs = 1e300;  // CPU time of all threads, best of the runs (steadier on a busy machine)
};

Timing best(const std::function<void()> &work)
{
    Timing best;
    for (int r = 0; r < kRuns; ++r) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = cpuMs();
        // The result of the work is not looked at here. The row counts of the baselines are
        // verified once in main, before any timing.
        work();
        // CPU time is read first and wall time second; each keeps its own minimum over the seven
        // runs.
        best.cpuMs = std::min(best.cpuMs, cpuMs() - cpu0);
        best.wallMs = std::min(best.wallMs, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Divides our time by the baseline, so 2.00x means twice as long as the C API.
void report(const char *name, const Timing &t, const Timing &base)
{
    std::printf("%-30s wall %8.2f ms vs C API %8.2f ms: ratio %.2fx | cpu %8.2f ms vs %8.2f ms: ratio %.2fx\n", name,
                t.wallMs, base.wallMs, t.wallMs / base.wallMs, t.cpuMs, base.cpuMs, t.cpuMs / base.cpuMs);
}

// Ends the program on a mismatch, because a baseline that reads too few rows would make the ratios
// meaningless.
void check(qint64 rows, qint64 expected, const char *what)
{
    if (rows != expected) {
        std::fprintf(stderr, "%s read %lld rows, expected %lld\n", what, rows, expected);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    // Set before QGuiApplication is created, as Qt chooses its platform plugin there. A value
    // given by the caller is left alone; the default needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("point.db"));
    QSqlDatabase db = BenchSqlite::openMain(path);
    // The order counts: an open connection, then the schema, then the rows. The first failure
    // skips the rest.
    if (!db.isOpen() || !CumulativeMigration().up(db) || !fill(db)) {
        std::fprintf(stderr, "could not build the database\n");
        return 1;
    }
    // The documents get its address, so it is declared before them and outlives them all.
    AppEnv env;
    env.currency.set(QStringLiteral("Р"));

    sqlite3 *c = nullptr;
    // A second, read-only connection for the baselines, opened after fill has committed.
    sqlite3_open_v2(path.toUtf8().constData(), &c, SQLITE_OPEN_READONLY, nullptr);
    // One order row, 100 lines and 200 changes: 301 in total. This holds only while kLines and
    // kChangesPerLine agree with what fill writes.
    check(cPrecheck(c), 1 + kLines + kLines * kChangesPerLine, "pre-check statements");
    // A lower bound, not an exact count: the grouped statements return a row per group, so eight
    // statements on filled tables must give at least eight rows.
    if (cXReport(c) < qint64(xReportSql().size())) {
        std::fprintf(stderr, "the X-report statements read too few rows\n");
        return 1;
    }

    std::printf("pre-check of %d lines with %d changes a line (%d statements); X-report of %d receipts (%zu "
                "statements); best of %d\n",
                kLines, kChangesPerLine, 2 + kLines, kReceipts, xReportSql().size(), kRuns);

    const Timing cPre = best([c] { cPrecheck(c); });
    // Declared outside the timed lambda, so the document of the last run survives for the asPos
    // and asImage measurements.
    std::unique_ptr<Printing::PredCheckDocument> precheck;
    const Timing pre = best([&] {
        // A new document for each run, so that no run starts from an already initialized one.
        // Destroying the previous document falls into the measured time as well.
        precheck = std::make_unique<Printing::PredCheckDocument>(QString::fromLatin1(kOrder), &env);
        await(precheck->init());
    });
    report("pre-check init()", pre, cPre);

    qint64 primitives = 0;
    // Works on the finished document and repeats only the conversion; its data is not loaded
    // again. The size is kept for the printout.
    const Timing pos = best([&] { primitives = precheck->asPos(576).size(); });
    QSize size;
    const Timing image = best([&] { size = precheck->asImage(512, QImage::Format_RGB32).size(); });
    std::printf("%-30s wall %8.2f ms, cpu %8.2f ms (%lld primitives)\n", "pre-check asPos(576)", pos.wallMs, pos.cpuMs,
                primitives);
    std::printf("%-30s wall %8.2f ms, cpu %8.2f ms (%dx%d)\n", "pre-check asImage(512)", image.wallMs, image.cpuMs,
                size.width(), size.height());

    const Timing cX = best([c] { cXReport(c); });
    const Timing x = best([&] {
        // Local to the run: await returns only after init() has finished, so the document is not
        // destroyed while it is still loading.
        Printing::XReportDocument doc(QString::fromLatin1(kShift), &env);
        await(doc.init());
    });
    report("X-report init()", x, cX);

    // cRead has finalized its statements by now, so the connection can close.
    sqlite3_close(c);
    // Waits for remaining pool work while the environment and the application still exist.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
