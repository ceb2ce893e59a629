// One retention pass over a large point database (RotationDBService, as the program runs it:
// the chain of retention statements and model purges, then the log purge) against the same
// statements with the same bound values through SQLite's C API, one transaction each. Each side
// works on its own copy of the same freshly built files, in the same run.
//
// Also what the rows the pass never takes cost: the pass's statements against plain ones (no
// unsent-journal guard, orphans of any age, newest orders kept under one condition only,
// SQLite's own clock), both through the C API. The plain statements remove more rows.
//
// The database: 100 000 orders in 1 000 shifts, 300 000 receipts, 900 000 items, 300 000
// payments and 300 000 fiscal records, half of them old enough to go; 50 000 journal rows of
// which 2 000 unsent; 500 000 log rows; smaller reference tables.

#include "benchsqlite.h"
#include "appenv.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/rotation/rotationdbservice.h"
#include "shared/heaptuning.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

using namespace BenchSqlite;

namespace {

// Times in this benchmark are unix seconds, so day arithmetic is plain multiplication by 86 400,
// and a day starts at midnight UTC.
constexpr qint64 kDay = 86400;
constexpr int kShifts = 1000;
// fill() puts 100 orders in a shift by dividing the order number by a literal 100. That matches
// kOrders / kShifts; changing one of these constants alone would send orders to shifts that don't
// exist or leave shifts empty.
constexpr int kOrders = 100000;
constexpr int kReceiptsPerOrder = 3;
constexpr int kItemsPerReceipt = 3;
constexpr int kJournal = 50000;
// Must divide kJournal evenly: fill() marks a journal row unsent when its number is a multiple of
// kJournal / kUnsent. With 50 000 and 2 000 the step is 25, which gives exactly 2 000 unsent rows.
constexpr int kUnsent = 2000;
constexpr int kHttpJournal = 1000;
constexpr int kLogs = 500000;

// A 36-character identifier in uuid form, unique per kind and number.
QByteArray uuidOf(unsigned kind, qint64 n)
{
    // The format gives 8 + 4 + 4 + 4 + 12 digits and 4 dashes, 36 characters, so the buffer of 40
    // also holds the terminator. The last group has room for numbers below 2^48, far above what
    // fill() passes; a larger one would be cut off by the fixed length of 36.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012llx", kind, static_cast<unsigned long long>(n));
    return QByteArray(text, 36);
}

// The order of the names fixes the numbers that go into the identifiers. Client is 11, and the SQL
// in fill() that inserts clients writes that 11 literally, so a new kind belongs at the end; one
// put before Client would break the link between orders and clients.
enum Kind : unsigned { Shift = 1, Order, Receipt, Item, Payment, Fiscal, Journal, Manual, Keg, KegAction, Client, Task };

// Reports an error and carries on, so a failed setup statement shows up on stderr and in the row
// counts rather than stopping the run. The message is allocated by SQLite and has to be released
// with sqlite3_free.
void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "failed: %s: %s\n", sql, error ? error : "");
        sqlite3_free(error);
    }
}

// Steps a prepared insert with the given binder and resets it.
template <typename Bind>
void insertRow(sqlite3 *db, sqlite3_stmt *stmt, Bind bind)
{
    // sqlite3_reset keeps the old bindings. A binder therefore has to set all its parameters for
    // each row, NULL included; without the explicit sqlite3_bind_null calls a row would inherit
    // the value of the row before it.
    bind(stmt);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
    sqlite3_reset(stmt);
}

// Builds both files from fixed formulas, with no random numbers, so that row counts depend on the
// constants and on `now` alone. Rows are either ten days or one hour old, well away from the
// two-day and seven-day limits, so a few minutes of running time can't move a row across a cutoff.
// Log rows are the exception: they are spread over ten days.
void fill(const QString &path, const QString &logPath, qint64 now)
{
    {
        // The tables come from the program's own migration, which works on a Qt connection. It is
        // closed, and its handle leaves scope, before the same file is opened through the C API
        // for the bulk inserts.
        QSqlDatabase db = openMain(path);
        CumulativeMigration().up(db);
        db.close();
    }
    const qint64 old = now - 10 * kDay;
    const qint64 recent = now - 3600;
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // Skips waiting for the disk while filling. The setting belongs to this connection and isn't
    // stored in the file, so the timed runs, which open their own connections, don't inherit it.
    exec(db, "PRAGMA synchronous = OFF");
    // One transaction for the whole fill. Without it each of the roughly two million inserts would
    // be a commit of its own.
    exec(db, "BEGIN");

    sqlite3_stmt *shift = prepare(db, "INSERT INTO shift (uuid, type, number, created_by, created_at, closed_at)"
                                      " VALUES (?, 'general', ?, 1, ?, ?)");
    for (int s = 0; s < kShifts; ++s) {
        // Shifts 0 to 499 are old and 500 to 999 recent. The orders are split the same way, which
        // keeps old orders inside old shifts; the order purge needs that, because it also asks for
        // the shift to have closed more than two days ago.
        const bool isOld = s < kShifts / 2;
        insertRow(db, shift, [&](sqlite3_stmt *st) {
            bindText(st, 1, uuidOf(Shift, s));
            sqlite3_bind_int(st, 2, s + 1);
            sqlite3_bind_int64(st, 3, (isOld ? old : recent) - 3600);
            // The last shift stays open. Its NULL closed_at fails the "closed before" comparisons,
            // and it also has the highest number of the general shifts, which the shift purge
            // keeps in any case.
            if (s == kShifts - 1)
                sqlite3_bind_null(st, 4);
            else
                sqlite3_bind_int64(st, 4, isOld ? old : recent);
        });
    }
    sqlite3_finalize(shift);

    sqlite3_stmt *order = prepare(db, "INSERT INTO `order` (uuid, shift_uuid, number, client_uuid, created_by,"
                                      " created_at, closed_at, deleted_at) VALUES (?, ?, ?, ?, 1, ?, ?, ?)");
    // Receipts are inserted with deleted_at NULL, so in this data a receipt can go only by losing
    // its order. That makes the receipt step depend on what the order step left behind.
    sqlite3_stmt *receipt = prepare(db, "INSERT INTO receipt (uuid, shift_uuid, order_uuid, created_by, created_at,"
                                        " deleted_at) VALUES (?, ?, ?, 1, ?, NULL)");
    sqlite3_stmt *item = prepare(db, "INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, created_by, created_at,"
                                     " deleted_at) VALUES (?, ?, ?, 1, ?, ?)");
    sqlite3_stmt *payment = prepare(db, "INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, amount,"
                                        " created_by, created_at) VALUES (?, ?, ?, 100, 1, ?)");
    sqlite3_stmt *fiscal = prepare(db, "INSERT INTO receipt_fiscal (uuid, receipt_uuid, type, created_at)"
                                       " VALUES (?, ?, 'sell', ?)");
    // Running numbers across all orders. After the loop they hold the totals, 300 000 receipts and
    // 900 000 items, and the journal rows below use them as the upper bound when they pick an
    // entity to name.
    qint64 receiptNo = 0;
    qint64 itemNo = 0;
    for (int o = 0; o < kOrders; ++o) {
        const bool isOld = o < kOrders / 2;
        // Order 49 999 falls in shift 499, order 50 000 in shift 500 and order 99 999 in shift
        // 999.
        const int shiftNo = isOld ? o / 100 : kShifts / 2 + (o - kOrders / 2) / 100;
        const qint64 created = (isOld ? old : recent) - 1800;
        const QByteArray orderUuid = uuidOf(Order, o);
        const QByteArray shiftUuid = uuidOf(Shift, shiftNo);
        insertRow(db, order, [&](sqlite3_stmt *st) {
            bindText(st, 1, orderUuid);
            bindText(st, 2, shiftUuid);
            bindText(st, 3, QByteArray::number(o + 1));
            // One order in ten names a client, which gives 500 different clients, the multiples of
            // 10 below 5 000. The recent orders name all of them, so a soft-deleted client among
            // them outlives the client purge.
            if (o % 10 == 0)
                bindText(st, 4, uuidOf(Client, o % 5000));
            else
                sqlite3_bind_null(st, 4);
            // Adds the position within the shift as seconds. The newest order, deleted or not, is
            // then always one from the recent half, so keeping the newest orders doesn't change
            // how many old ones go.
            sqlite3_bind_int64(st, 5, created + o % 100);
            sqlite3_bind_int64(st, 6, isOld ? old : recent);
            // One order in fifty is soft-deleted, two in a shift. These exercise the second branch
            // of the order purge, which looks at created_at and doesn't ask about the shift.
            if (o % 50 == 0)
                sqlite3_bind_int64(st, 7, created + 60);
            else
                sqlite3_bind_null(st, 7);
        });
        for (int r = 0; r < kReceiptsPerOrder; ++r, ++receiptNo) {
            const QByteArray receiptUuid = uuidOf(Receipt, receiptNo);
            insertRow(db, receipt, [&](sqlite3_stmt *st) {
                bindText(st, 1, receiptUuid);
                bindText(st, 2, shiftUuid);
                bindText(st, 3, orderUuid);
                sqlite3_bind_int64(st, 4, created);
            });
            for (int i = 0; i < kItemsPerReceipt; ++i, ++itemNo) {
                insertRow(db, item, [&](sqlite3_stmt *st) {
                    bindText(st, 1, uuidOf(Item, itemNo));
                    bindText(st, 2, receiptUuid);
                    // Items use menu ids 1 to 1000, and the recent items alone cover the full
                    // range. The 50 soft-deleted dishes are therefore still referenced after the
                    // item purge, and the menu purge has to look them up without removing them.
                    sqlite3_bind_int(st, 3, int(itemNo % 1000) + 1);
                    sqlite3_bind_int64(st, 4, created);
                    // 97 shares no factor with the nine items of an order, so the soft-deleted
                    // items fall on changing positions within receipts instead of hitting the same
                    // one each time.
                    if (itemNo % 97 == 0)
                        sqlite3_bind_int64(st, 5, created + 60);
                    else
                        sqlite3_bind_null(st, 5);
                });
            }
            insertRow(db, payment, [&](sqlite3_stmt *st) {
                bindText(st, 1, uuidOf(Payment, receiptNo));
                // Payments use types 1 to 5 of the eight. Types 4 to 8 are soft-deleted below: 4
                // and 5 stay because payments name them, while no payment here names 6, 7 or 8.
                sqlite3_bind_int(st, 2, int(receiptNo % 5) + 1);
                bindText(st, 3, receiptUuid);
                sqlite3_bind_int64(st, 4, created);
            });
            insertRow(db, fiscal, [&](sqlite3_stmt *st) {
                bindText(st, 1, uuidOf(Fiscal, receiptNo));
                bindText(st, 2, receiptUuid);
                sqlite3_bind_int64(st, 3, created);
            });
        }
    }
    // Statements are finalized before the connection is closed, here and below; sqlite3_close
    // refuses to close a connection that still has prepared statements.
    for (sqlite3_stmt *st : {order, receipt, item, payment, fiscal})
        sqlite3_finalize(st);

    // Journal rows name orders, receipts and items, old and new; the unsent ones spread evenly.
    sqlite3_stmt *journal = prepare(db, "INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by,"
                                        " updated_at) VALUES (?, ?, 'receipt_item', '{\"quantity\":1}', ?, 1, ?)");
    // The kind cycles with j % 3 and the unsent flag with j % 25. As 3 and 25 share no factor, the
    // unsent rows take turns between orders, receipts and items. Row 25 is unsent and names
    // receipt 925, row 50 names item 1 850, and row 75 names order 2 775. Multiplying by 37
    // spreads the names over old and recent entities.
    for (int j = 0; j < kJournal; ++j) {
        insertRow(db, journal, [&](sqlite3_stmt *st) {
            bindText(st, 1, uuidOf(Journal, j));
            const int kind = j % 3;
            const qint64 n = qint64(j) * 37 % (kind == 0 ? kOrders : kind == 1 ? receiptNo : itemNo);
            bindText(st, 2, uuidOf(kind == 0 ? Order : kind == 1 ? Receipt : Item, n));
            sqlite3_bind_int(st, 3, j % (kJournal / kUnsent) == 0 ? 0 : 1);
            sqlite3_bind_int64(st, 4, recent);
        });
    }
    sqlite3_finalize(journal);
    sqlite3_stmt *http = prepare(db, "INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync, updated_at)"
                                     " VALUES (?, ?, 'receipt', '{}', ?, ?)");
    for (int j = 0; j < kHttpJournal; ++j) {
        insertRow(db, http, [&](sqlite3_stmt *st) {
            // Numbering continues after the last row of the first journal, so the two tables share
            // no uuid. One row in ten is unsent, which adds 100 to the 2 000 above.
            bindText(st, 1, uuidOf(Journal, kJournal + j));
            bindText(st, 2, uuidOf(Receipt, qint64(j) * 251 % receiptNo));
            sqlite3_bind_int(st, 3, j % 10 == 0 ? 0 : 1);
            sqlite3_bind_int64(st, 4, recent);
        });
    }
    sqlite3_finalize(http);

    // Reference data and the smaller tables: some soft-deleted rows in each.
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
             " INSERT INTO menu (id, uuid, category_id, department_id, name, price, is_bulk, is_active,"
             " is_free_price, sort_position, created_at, updated_at, deleted_at)"
             " SELECT i, 'm' || i, i % 20 + 1, i % 10 + 1, 'Dish ' || i, 100, 0, 1, 0, i, 1, 1,"
             " CASE WHEN i > 950 THEN 5 END FROM n");
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25)"
             " INSERT INTO menu_category (id, uuid, name, deleted_at) SELECT i, 'c' || i, 'C', CASE WHEN i > 20 THEN 5"
             " END FROM n");
    // Dishes use departments 1 to 10 and categories 1 to 20, so the soft-deleted departments 11
    // and 12 and categories 21 to 25 have no dish left and can go.
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)"
             " INSERT INTO department (id, name, deleted_at) SELECT i, 'D', CASE WHEN i > 10 THEN 5 END FROM n");
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8)"
             " INSERT INTO payment_type (id, type, name, icon, deleted_at) SELECT i, 't', 'P', 'i',"
             " CASE WHEN i > 3 THEN 5 END FROM n");
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
             " INSERT INTO user_general (id, pin, deleted_at) SELECT i, '1', CASE WHEN i > 40 THEN 5 END FROM n");
    // Writes the same text as uuidOf(Client, i - 1), which is what lets orders refer to these
    // rows. Of the 1 666 soft-deleted clients, 166 are named by recent orders, so the purge takes
    // 1 500 and leaves 3 500.
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
             " INSERT INTO client (uuid, is_active, is_male, deleted_at)"
             " SELECT printf('%08x-0000-4000-8000-%012x', 11, i - 1), 1, 1, CASE WHEN i % 3 = 0 THEN 5 END FROM n");
    sqlite3_stmt *transaction = prepare(db, "INSERT INTO shift_transaction (uuid, shift_uuid, type, amount, created_at,"
                                            " deleted_at) VALUES (?, ?, 'in', 1, ?, ?)");
    // Five transactions for each shift, as old as the shift itself. The soft-deleted ones go
    // regardless of age; the others go only if they are old and their shift has been purged.
    for (int t = 0; t < 5000; ++t) {
        insertRow(db, transaction, [&](sqlite3_stmt *st) {
            bindText(st, 1, "st" + QByteArray::number(t));
            bindText(st, 2, uuidOf(Shift, t % kShifts));
            sqlite3_bind_int64(st, 3, t % kShifts < kShifts / 2 ? old : recent);
            if (t % 20 == 0)
                sqlite3_bind_int64(st, 4, recent);
            else
                sqlite3_bind_null(st, 4);
        });
    }
    sqlite3_finalize(transaction);
    sqlite3_stmt *timed = prepare(db, "INSERT INTO shift_amount (uuid, type, amount, created_at, deleted_at)"
                                      " VALUES (?, 't', 1, ?, ?)");
    for (int a = 0; a < 2000; ++a) {
        insertRow(db, timed, [&](sqlite3_stmt *st) {
            bindText(st, 1, "sa" + QByteArray::number(a));
            sqlite3_bind_int64(st, 2, a % 2 ? old : recent);
            if (a % 4 == 0)
                sqlite3_bind_int64(st, 3, recent);
            else
                sqlite3_bind_null(st, 3);
        });
    }
    sqlite3_finalize(timed);
    sqlite3_stmt *manual = prepare(db, "INSERT INTO receipt_manual (uuid, created_at) VALUES (?, ?)");
    sqlite3_stmt *manualItem = prepare(db, "INSERT INTO receipt_manual_item (uuid, receipt_manual_uuid, created_at)"
                                           " VALUES (?, ?, ?)");
    for (int m = 0; m < 1000; ++m) {
        // Manual receipts get their time as ISO text, while their items further down get seconds
        // written as digits. Both spellings are there because textTime() has to read either one.
        const QByteArray created =
            QDateTime::fromSecsSinceEpoch(m % 2 ? old : recent, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
        insertRow(db, manual, [&](sqlite3_stmt *st) {
            bindText(st, 1, uuidOf(Manual, m));
            bindText(st, 2, created);
        });
        for (int i = 0; i < 3; ++i) {
            insertRow(db, manualItem, [&](sqlite3_stmt *st) {
                // Items start at number 100 000 within the same kind, clear of the receipts' own
                // numbers 0 to 999.
                bindText(st, 1, uuidOf(Manual, 100000 + m * 3 + i));
                bindText(st, 2, uuidOf(Manual, m));
                bindText(st, 3, QByteArray::number(m % 2 ? old : recent));
            });
        }
    }
    sqlite3_finalize(manual);
    sqlite3_finalize(manualItem);
    sqlite3_stmt *keg = prepare(db, "INSERT INTO keg (uuid, tap_id, deleted_at) VALUES (?, ?, ?)");
    sqlite3_stmt *action = prepare(db, "INSERT INTO keg_action (uuid, keg_uuid, type, created_at) VALUES (?, ?, 'pour', ?)");
    for (int k = 0; k < 100; ++k) {
        insertRow(db, keg, [&](sqlite3_stmt *st) {
            bindText(st, 1, uuidOf(Keg, k));
            sqlite3_bind_int(st, 2, k % 20 + 1);
            if (k % 4 == 0)
                sqlite3_bind_int64(st, 3, old);
            else
                sqlite3_bind_null(st, 3);
        });
        // Half of the 20 actions of a keg are old. For the 25 deleted kegs the pass removes the 10
        // old actions each, 250 in all, while the plain statement removes all 500.
        for (int a = 0; a < 20; ++a) {
            insertRow(db, action, [&](sqlite3_stmt *st) {
                bindText(st, 1, uuidOf(KegAction, k * 20 + a));
                bindText(st, 2, uuidOf(Keg, k));
                sqlite3_bind_int64(st, 3, a % 2 ? old : recent);
            });
        }
    }
    sqlite3_finalize(keg);
    sqlite3_finalize(action);
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25)"
             " INSERT INTO tap (id, name, deleted_at) SELECT i, 'T', CASE WHEN i > 20 THEN 5 END FROM n");
    sqlite3_stmt *task = prepare(db, "INSERT INTO kkt_task (uuid, kkt_uuid, kkt_name, name, body, is_completed,"
                                     " created_at, updated_at) VALUES (?, 'k', 'K', 'sell', '{}', 1, ?, ?)");
    sqlite3_stmt *chz = prepare(db, "INSERT INTO chz_logs (req_id, req_timestamp, code, is_sync) VALUES (?, ?, 'c', 1)");
    // Even rows are recent and odd ones old, so half of the 10 000 tasks and half of the 10 000
    // chz_logs rows are past the two-day limit. chz_logs gets its time as text, hence the CAST in
    // its purge.
    for (int t = 0; t < 10000; ++t) {
        const qint64 at = t % 2 ? old : recent;
        insertRow(db, task, [&](sqlite3_stmt *st) {
            bindText(st, 1, uuidOf(Task, t));
            sqlite3_bind_int64(st, 2, at);
            sqlite3_bind_int64(st, 3, at);
        });
        insertRow(db, chz, [&](sqlite3_stmt *st) {
            bindText(st, 1, uuidOf(Task, 100000 + t));
            bindText(st, 2, QByteArray::number(at));
        });
    }
    sqlite3_finalize(task);
    sqlite3_finalize(chz);
    exec(db, "COMMIT");
    sqlite3_close(db);

    sqlite3 *logs = nullptr;
    sqlite3_open(logPath.toUtf8().constData(), &logs);
    exec(logs, "PRAGMA synchronous = OFF");
    // The log lives in a file of its own, which the migration above didn't touch, so its table is
    // created here.
    exec(logs, "CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT,timestamp INTEGER NOT NULL,"
               "level INTEGER NOT NULL,message TEXT NOT NULL,file TEXT,line NUMERIC NOT NULL,function TEXT NOT NULL,"
               "is_sync INTEGER NOT NULL)");
    exec(logs, "BEGIN");
    sqlite3_stmt *log = prepare(logs, "INSERT INTO logs (timestamp, level, message, file, line, function, is_sync)"
                                      " VALUES (?, 2, ?, 'flow.cpp', 120, 'operator()', ?)");
    for (int l = 0; l < kLogs; ++l) {
        insertRow(logs, log, [&](sqlite3_stmt *st) {
            // Spread over the last ten days, newest last.
            sqlite3_bind_int64(st, 1, now - 10 * kDay + qint64(l) * (10 * kDay) / kLogs);
            bindText(st, 2, "[FLOW] name=\"create_order\" status=ok uuid=" + uuidOf(Order, l % kOrders));
            // One log row in ten is unsent, 50 000 in all. The pass and the plain statements treat
            // these rows differently.
            sqlite3_bind_int(st, 3, l % 10 == 0 ? 0 : 1);
        });
    }
    sqlite3_finalize(log);
    exec(logs, "COMMIT");
    sqlite3_close(logs);
}

// --- the statements of one pass, for the C API sides ---

// One statement of a step, in its own transaction; a guarded one collects the kept uuids first.
struct Statement
{
    // Neighbouring statements with the same step name are timed as one step. The two "sync"
    // deletes rely on this, so statements of one step have to stand next to each other in the
    // chain.
    const char *step;
    QByteArray sql;
    // Bound by position, starting at parameter 1. SQL that uses ?1 twice still takes a single
    // value for it.
    QVariantList values;
    // Has to be true whenever the SQL contains notKept(). Otherwise the temporary table would be
    // missing, or would still hold what an earlier statement collected.
    bool guarded = false;
};

// Used in two ways: as the source of the temporary table for guarded statements, and directly
// inside NOT IN by the shift and kkt_task purges, which is why those two aren't marked as guarded.
const QByteArray kUnsentSelect =
    "SELECT entity_uuid FROM sync WHERE is_sync = 0 UNION SELECT entity_uuid FROM http_sync WHERE is_sync = 0";

QByteArray notKept(const char *alias)
{
    // The alias has to be the one the DELETE gives its table with AS. The guard protects just the
    // row whose own uuid is in the journal, not its parents: item 1 850 stays because of journal
    // row 50, although its receipt 616 and its order 205 go.
    return QByteArray(" NOT EXISTS (SELECT 1 FROM temp.rotation_kept k WHERE k.uuid = ") + alias + ".uuid)";
}

QByteArray textTime(const char *column)
{
    // Text made of digits and dots is read as seconds; anything else, such as
    // 2024-01-31T10:00:00.000Z, goes through strftime. NULL passes through as NULL, so a row
    // without deleted_at doesn't match a "less than" test on it. The %s inside strftime is left
    // alone, as only %1 is replaced.
    return QByteArray("(CASE WHEN %1 GLOB '[0-9]*' AND %1 NOT GLOB '*[^0-9.]*' THEN CAST(%1 AS REAL)"
                      " ELSE CAST(strftime('%s', %1) AS INTEGER) END)")
        .replace("%1", column);
}

struct Cutoffs
{
    // Two days back to the second, despite the name. dayStart is the midnight two days back, so it
    // is at or before this value.
    qint64 dayAgo;
    qint64 dayStart;
    qint64 weekAgo;
    qint64 logDayStart;
    // Unsent log rows get fourteen days, while sent ones go once they are older than the start of
    // yesterday.
    qint64 unsentLogsBefore;
};

Cutoffs cutoffsAt(qint64 now)
{
    // The values follow the order of the fields in Cutoffs. For now = 2 000 000, which is in day
    // 23: dayAgo is 1 827 200, dayStart 21 * 86 400 = 1 814 400, weekAgo 1 395 200, logDayStart 22
    // * 86 400 = 1 900 800 and unsentLogsBefore 790 400. Integer division is what cuts a time down
    // to midnight.
    return {now - 2 * kDay, (now / kDay - 2) * kDay, now - 7 * kDay, (now / kDay - 1) * kDay, now - 14 * kDay};
}

// The model purges between the retention statements; `shift` and `kkt_task` differ by side.
Statement modelPurge(const char *step)
{
    // The subqueries filter out NULL because NOT IN against a list containing NULL is never true,
    // and a single empty reference would then stop the purge from removing anything. Both sides
    // share these texts, so a difference in timing between them comes from the other statements or
    // from the rows left by then.
    static const QHash<QByteArray, QByteArray> texts{
        {"payment_type", " DELETE FROM payment_type WHERE deleted_at IS NOT NULL AND id NOT IN ("
                         " SELECT payment_type_id FROM receipt_payment WHERE payment_type_id IS NOT NULL"
                         " UNION SELECT payment_type_id FROM shift_transaction WHERE payment_type_id IS NOT NULL"
                         " UNION SELECT payment_type_id FROM acquiring WHERE payment_type_id IS NOT NULL)"},
        {"menu", "DELETE FROM menu WHERE deleted_at IS NOT NULL"
                 " AND id NOT IN (SELECT menu_id FROM receipt_item WHERE menu_id IS NOT NULL)"},
        {"department", "DELETE FROM department WHERE deleted_at IS NOT NULL"
                       " AND id NOT IN (SELECT department_id FROM menu WHERE department_id IS NOT NULL)"},
        {"menu_category",
         "DELETE FROM menu_category WHERE deleted_at IS NOT NULL"
         " AND id NOT IN (SELECT category_id FROM menu WHERE category_id IS NOT NULL)"
         " AND id NOT IN (SELECT CAST(parent_id AS INTEGER) FROM menu_category WHERE parent_id IS NOT NULL)"},
        {"table", " DELETE FROM `table` WHERE deleted_at IS NOT NULL"
                  " AND uuid NOT IN ( SELECT table_uuid FROM `order` WHERE table_uuid IS NOT NULL )"},
        {"hall", " DELETE FROM hall WHERE deleted_at IS NOT NULL"
                 " AND uuid NOT IN ( SELECT hall_uuid FROM `table` WHERE hall_uuid IS NOT NULL )"},
        {"legal_entity", "DELETE FROM legal_entity WHERE deleted_at IS NOT NULL"
                         " AND uuid NOT IN (SELECT legal_entity_uuid FROM receipt WHERE legal_entity_uuid IS NOT NULL)"},
        {"discount_step", "DELETE FROM discount_step WHERE deleted_at IS NOT NULL"},
        {"discount", "DELETE FROM discount WHERE deleted_at IS NOT NULL AND id NOT IN ("
                     " SELECT discount_id FROM receipt WHERE discount_id IS NOT NULL"
                     " UNION SELECT discount_id FROM receipt_item WHERE discount_id IS NOT NULL"
                     " UNION SELECT discount_id FROM discount_step WHERE discount_id IS NOT NULL);"},
        {"finance_category",
         " DELETE FROM finance_category WHERE deleted_at IS NOT NULL"
         " AND id NOT IN ( SELECT finance_category_id FROM shift_transaction WHERE finance_category_id IS NOT NULL)"
         " AND id NOT IN ( SELECT parent_id FROM finance_category WHERE parent_id IS NOT NULL);"},
        {"barcode", "DELETE FROM barcode WHERE deleted_at IS NOT NULL"},
        {"user_general", " DELETE FROM user_general WHERE deleted_at IS NOT NULL AND id NOT IN ("
                         " SELECT created_by FROM receipt WHERE created_by IS NOT NULL"
                         " UNION SELECT created_by FROM receipt_item WHERE created_by IS NOT NULL"
                         " UNION SELECT created_by FROM shift WHERE created_by IS NOT NULL"
                         " UNION SELECT created_by FROM `order` WHERE created_by IS NOT NULL"
                         " UNION SELECT created_by FROM receipt_payment WHERE created_by IS NOT NULL"
                         " UNION SELECT created_by FROM shift_transaction WHERE created_by IS NOT NULL);"},
    };
    // None of these texts has a parameter or refers to the temporary table, so there is nothing to
    // bind and no guard. A step name that isn't in the table above gives an empty statement.
    return {step, texts.value(step), {}};
}

// The chain and the log purge as the pass runs them, or as plain statements.
struct PassStatements
{
    std::vector<Statement> chain;
    // Kept apart from the chain because they run on the log file, over another connection, and
    // together in one transaction.
    std::vector<Statement> logs;
};

// The keep rules work through the chain. Order 2 775 is old, but unsent journal row 75 names it,
// so it stays; shift 27 then stays because an order still refers to it, and receipts 8 325 to 8
// 327 with their items and payments stay because their parents exist. The time limits of the
// retention statements come from `c`, so they can be computed from the same moment as those of the
// service.
PassStatements ourStatements(const Cutoffs &c)
{
    // Shared by manual receipts and their items, with %t standing for the table. ?1 limits
    // deletion time and ?2 creation time, so a row goes two days after it was deleted or a week
    // after it was created. Items are judged by their own times, not by whether their receipt
    // still exists.
    const QByteArray manual = "DELETE FROM %t AS m WHERE (" + textTime("m.deleted_at") + " < ?1 OR "
        + textTime("m.created_at") + " < ?2) AND" + notKept("m");
    PassStatements p;
    // The order matters: parents go before the rows that are removed as orphans, and reference
    // data goes after the rows that name it. Orders come before shifts and receipts, receipts
    // before items, payments and fiscal records, and items before dishes. Dishes then come before
    // departments and categories, tables before halls, and discount steps before discounts. Moved
    // earlier, a step would still see references that are about to vanish and would leave rows for
    // the next pass.
    p.chain = {
        {"removeOldOrders",
         "WITH newest AS ("
         " SELECT uuid FROM (SELECT uuid FROM `order` WHERE number IS NOT NULL AND deleted_at IS NULL"
         " ORDER BY created_at DESC LIMIT 1)"
         " UNION"
         " SELECT uuid FROM (SELECT uuid FROM `order` WHERE number IS NOT NULL AND deleted_at IS NOT NULL"
         " ORDER BY created_at DESC LIMIT 1))"
         " DELETE FROM `order` AS o WHERE o.uuid NOT IN (SELECT uuid FROM newest) AND"
             + notKept("o")
             + " AND ((o.closed_at IS NOT NULL AND o.closed_at < ?1 AND o.shift_uuid IN"
               " (SELECT uuid FROM shift WHERE closed_at IS NOT NULL AND closed_at < ?2))"
               " OR (o.deleted_at IS NOT NULL AND o.created_at < ?2))",
         {c.dayStart, c.dayAgo},
         true},
        {"shift",
         " DELETE FROM shift WHERE closed_at < strftime('%s', 'now', '-' || ? || ' day')"
         " AND uuid NOT IN ("
         " SELECT uuid FROM shift"
         " WHERE (type = 'general' AND number = (SELECT MAX(number) FROM shift WHERE type = 'general'))"
         " OR (type = 'personal' AND number = (SELECT MAX(number) FROM shift AS s2"
         " WHERE s2.type = 'personal' AND s2.user_id = shift.user_id)))"
         " AND uuid NOT IN (SELECT shift_uuid FROM `order` WHERE shift_uuid IS NOT NULL)"
         " AND uuid NOT IN (SELECT value FROM json_each(?))"
         " AND uuid NOT IN ("
             + kUnsentSelect + ");",
         {2, QStringLiteral("[]")}},
        {"removeOldShiftTransactions",
         "DELETE FROM shift_transaction AS t WHERE"
         " ((t.created_at < ?1 AND t.shift_uuid NOT IN (SELECT uuid FROM shift WHERE uuid IS NOT NULL))"
         " OR t.deleted_at IS NOT NULL) AND"
             + notKept("t"),
         {c.dayAgo},
         true},
        {"removeOldReceipts",
         "DELETE FROM receipt AS r WHERE r.created_at < ?1"
         " AND (r.order_uuid NOT IN (SELECT uuid FROM `order`) OR r.deleted_at IS NOT NULL) AND"
             + notKept("r"),
         {c.dayAgo},
         true},
        {"removeOldReceiptItems",
         "DELETE FROM receipt_item AS i WHERE"
         " ((i.created_at < ?1 AND i.receipt_uuid NOT IN (SELECT uuid FROM receipt))"
         " OR (i.deleted_at IS NOT NULL AND i.deleted_at < ?1)) AND"
             + notKept("i"),
         {c.dayAgo},
         true},
        {"removeOldReceiptPayments",
         "DELETE FROM receipt_payment AS p WHERE p.created_at < ?1"
         " AND p.receipt_uuid NOT IN (SELECT uuid FROM receipt) AND"
             + notKept("p"),
         {c.dayAgo},
         true},
        {"removeOldReceiptFiscals",
         "DELETE FROM receipt_fiscal AS f WHERE f.created_at < ?1 AND"
         " ((f.receipt_uuid IS NOT NULL AND f.receipt_uuid NOT IN (SELECT uuid FROM receipt))"
         " OR (f.receipt_uuid IS NULL AND (f.receipt_manual_uuid IS NULL OR f.receipt_manual_uuid NOT IN"
         " (SELECT uuid FROM receipt_manual WHERE uuid IS NOT NULL)))) AND"
             + notKept("f"),
         {c.dayAgo},
         true},
        modelPurge("payment_type"),
        modelPurge("menu"),
        modelPurge("department"),
        modelPurge("menu_category"),
        {"removeOldClients",
         "DELETE FROM client AS c WHERE c.deleted_at IS NOT NULL"
         " AND c.uuid NOT IN (SELECT client_uuid FROM `order` WHERE client_uuid IS NOT NULL) AND"
             + notKept("c"),
         {},
         true},
        modelPurge("table"),
        modelPurge("hall"),
        modelPurge("legal_entity"),
        modelPurge("discount_step"),
        modelPurge("discount"),
        modelPurge("finance_category"),
        modelPurge("barcode"),
        modelPurge("user_general"),
        {"sync", "DELETE FROM sync WHERE is_sync = 1 AND id NOT IN"
                 " (SELECT id FROM sync WHERE is_sync = 1 ORDER BY id DESC LIMIT ?)", {5000}},
        {"sync", "DELETE FROM http_sync WHERE is_sync = 1", {}},
        {"chz_logs", " DELETE FROM chz_logs WHERE CAST(req_timestamp AS INTEGER)"
                     " < CAST(strftime('%s', 'now', '-' || ? || ' day') AS INTEGER)", {2}},
        {"kkt_task", " DELETE FROM kkt_task WHERE (updated_at < strftime('%s', 'now', '-' || ? || ' day'))"
                     " AND uuid NOT IN (" + kUnsentSelect + ")", {2}},
        {"removeOldShiftAmounts",
         "DELETE FROM shift_amount AS a WHERE a.created_at < ?1 AND a.deleted_at IS NOT NULL AND" + notKept("a"),
         {c.dayAgo},
         true},
        {"removeOldReceiptManuals", QByteArray(manual).replace("%t", "receipt_manual"), {c.dayAgo, c.weekAgo}, true},
        {"removeOldReceiptManualItems", QByteArray(manual).replace("%t", "receipt_manual_item"),
         {c.dayAgo, c.weekAgo}, true},
        {"removeOldKegs", "DELETE FROM keg AS g WHERE g.deleted_at IS NOT NULL AND" + notKept("g"), {}, true},
        {"removeOldTaps", "DELETE FROM tap WHERE deleted_at IS NOT NULL", {}},
        {"removeOldKegActions",
         "DELETE FROM keg_action AS a WHERE"
         " ((a.created_at < ?1 AND a.keg_uuid NOT IN (SELECT uuid FROM keg WHERE deleted_at IS NULL))"
         " OR (a.deleted_at IS NOT NULL AND a.deleted_at < ?1)) AND"
             + notKept("a"),
         {c.dayAgo},
         true},
    };
    // Sent and unsent rows are split so that each has its own limit. The generated log reaches
    // back ten days, so the first statement finds nothing older than fourteen and all 50 000
    // unsent rows remain; the second removes the sent rows from before yesterday.
    p.logs = {
        {"logs", "DELETE FROM logs WHERE is_sync = 0 AND timestamp < ?1 AND timestamp < ?2",
         {c.logDayStart, c.unsentLogsBefore}},
        {"logs", "DELETE FROM logs WHERE is_sync <> 0 AND timestamp < ?1", {c.logDayStart}},
    };
    return p;
}

// The same chain without the rows the pass keeps: SQLite's clock, orphans of any age, no guard.
PassStatements plainStatements()
{
    PassStatements p;
    // Steps have the same names and order as in ourStatements(), because main() prints the two
    // timings side by side by position. Add, move or rename a step in both lists.
    p.chain = {
        {"removeOldOrders",
         " WITH excluded_orders AS (   SELECT uuid FROM (       SELECT uuid FROM `order` WHERE number IS NOT NULL"
         " AND deleted_at IS NULL        ORDER BY created_at DESC LIMIT 1   )    UNION    SELECT uuid FROM ("
         "       SELECT uuid FROM `order` WHERE number IS NOT NULL AND deleted_at IS NOT NULL        ORDER BY"
         " created_at DESC LIMIT 1   ) )  DELETE FROM `order`  WHERE  uuid NOT IN (SELECT uuid FROM excluded_orders)"
         " AND (closed_at < strftime('%s', DATE(CURRENT_DATE,'-2 days')) AND closed_at IS NOT NULL  AND shift_uuid"
         " IN ( SELECT uuid FROM shift WHERE closed_at < strftime('%s', 'now', '-2 day') AND closed_at IS NOT NULL"
         "  )) OR ((created_at < strftime('%s', 'now', '-2 day')) AND deleted_at IS NOT NULL);",
         {}},
        {"shift",
         " DELETE  FROM shift  WHERE  closed_at < strftime( '%s', 'now', '-2 day' )  AND uuid NOT IN (    SELECT"
         " uuid    FROM shift    WHERE (type = 'general' AND number = (SELECT MAX(number) FROM    shift WHERE type ="
         " 'general'))   OR (type = 'personal'    AND number = (SELECT MAX(number) FROM shift AS s2 WHERE"
         "    s2.type = 'personal' AND s2.user_id = shift.user_id))  );",
         {}},
        {"removeOldShiftTransactions",
         "DELETE FROM shift_transaction  WHERE shift_uuid NOT IN ( SELECT uuid FROM shift)  OR deleted_at IS NOT NULL;",
         {}},
        {"removeOldReceipts",
         "DELETE FROM receipt  WHERE order_uuid NOT IN ( SELECT uuid FROM `order` )  OR (created_at <"
         " strftime('%s', 'now', '-2 day') AND deleted_at IS NOT NULL); ",
         {}},
        {"removeOldReceiptItems",
         "DELETE FROM receipt_item WHERE receipt_uuid NOT IN ( SELECT uuid FROM receipt) OR (deleted_at IS NOT NULL"
         " AND deleted_at < strftime('%s', 'now', '-2 day'));",
         {}},
        {"removeOldReceiptPayments", "DELETE  FROM receipt_payment  WHERE receipt_uuid NOT IN ( SELECT uuid FROM receipt)",
         {}},
        {"removeOldReceiptFiscals", "DELETE FROM receipt_fiscal  WHERE receipt_uuid NOT IN ( SELECT uuid FROM receipt)",
         {}},
        modelPurge("payment_type"),
        modelPurge("menu"),
        modelPurge("department"),
        modelPurge("menu_category"),
        {"removeOldClients",
         "DELETE FROM client  WHERE deleted_at IS NOT NULL  AND uuid NOT IN (SELECT client_uuid FROM `order` WHERE"
         " client_uuid IS NOT NULL)",
         {}},
        modelPurge("table"),
        modelPurge("hall"),
        modelPurge("legal_entity"),
        modelPurge("discount_step"),
        modelPurge("discount"),
        modelPurge("finance_category"),
        modelPurge("barcode"),
        modelPurge("user_general"),
        {"sync", "DELETE FROM sync WHERE is_sync = 1 AND id NOT IN"
                 " (SELECT id FROM sync WHERE is_sync = 1 ORDER BY id DESC LIMIT ?)", {5000}},
        {"sync", "DELETE FROM http_sync WHERE is_sync = 1", {}},
        {"chz_logs", " DELETE FROM chz_logs WHERE CAST(req_timestamp AS INTEGER)"
                     " < CAST(strftime('%s', 'now', '-' || ? || ' day') AS INTEGER)", {2}},
        {"kkt_task", " DELETE FROM kkt_task  WHERE (updated_at < strftime('%s', 'now', '-2 day'))", {}},
        {"removeOldShiftAmounts",
         "DELETE FROM shift_amount WHERE (created_at < strftime('%s', 'now', '-2 day') AND deleted_at IS NOT NULL);",
         {}},
        {"removeOldReceiptManuals",
         "DELETE FROM receipt_manual WHERE deleted_at IS NOT NULL AND deleted_at < strftime('%s', 'now', '-2 day')"
         "  OR (created_at < strftime('%s', 'now', '-7 day'))",
         {}},
        {"removeOldReceiptManualItems",
         "DELETE FROM receipt_manual_item WHERE deleted_at IS NOT NULL AND deleted_at < strftime('%s', 'now',"
         " '-2 day')  OR (created_at < strftime('%s', 'now', '-7 day'))",
         {}},
        {"removeOldKegs", "DELETE FROM keg WHERE deleted_at IS NOT NULL", {}},
        {"removeOldTaps", "DELETE FROM tap WHERE deleted_at IS NOT NULL", {}},
        {"removeOldKegActions",
         "DELETE FROM keg_action WHERE keg_uuid NOT IN ( SELECT uuid FROM keg WHERE deleted_at IS NULL) OR"
         " (deleted_at IS NOT NULL AND deleted_at < strftime('%s', 'now', '-2 day'));",
         {}},
    };
    // One limit for all rows, so unsent log rows from before yesterday go too.
    p.logs = {{"logs", "DELETE FROM logs WHERE timestamp < strftime('%s', DATE(CURRENT_DATE,'-1 days'))", {}}};
    return p;
}

struct Timing
{
    // Covers the chain, the log purge and closing both connections; opening the main database
    // comes before the clock starts.
    qint64 totalNs = 0;
    // Chosen among the steps of the chain; the log purge is listed in `steps` but isn't a
    // candidate here.
    QByteArray longest;
    qint64 longestNs = 0;
    // The retention statements alone (the statements whose form the keep rules change).
    qint64 guardedNs = 0;
    // Each step's time, in chain order; the log purge last.
    QList<QPair<QByteArray, qint64>> steps;
};

// Runs one statement to its end with a single step, which is enough for a DELETE, INSERT or
// transaction command. Errors are printed, and the result says whether the step went through.
bool run(sqlite3 *db, const QByteArray &sql, const QVariantList &values = {})
{
    sqlite3_stmt *stmt = prepare(db, sql);
    if (!stmt)
        return false;
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        // Strings are bound as text, which json_each needs for its list; anything else is bound as
        // a 64-bit integer. A number of days works that way too, since SQLite turns it into text
        // when it is joined: '-' || 2 || ' day' gives '-2 day'.
        if (v.typeId() == QMetaType::QString)
            bindText(stmt, i + 1, v.toString().toUtf8());
        else
            sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
    }
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        std::fprintf(stderr, "step failed: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

void runOne(sqlite3 *db, const Statement &s)
{
    // The temporary table belongs to the connection and outlives the transaction, so later guarded
    // statements find it already there.
    if (s.guarded)
        run(db, "CREATE TEMP TABLE IF NOT EXISTS rotation_kept (uuid TEXT PRIMARY KEY) WITHOUT ROWID");
    // Takes the write lock before the kept uuids are read. No other connection can then add an
    // unsent journal row between collecting the uuids and deleting.
    run(db, "BEGIN IMMEDIATE");
    if (s.guarded) {
        // Clears what the previous guarded statement collected, so that the guard reflects the
        // journal as it is in this transaction.
        run(db, "DELETE FROM temp.rotation_kept");
        run(db, "INSERT OR IGNORE INTO temp.rotation_kept (uuid) " + kUnsentSelect);
    }
    run(db, s.sql, s.values);
    run(db, "COMMIT");
}

// The pass's statements through the C API, one transaction each, step by step.
Timing runStatements(const QString &path, const QString &logPath, const PassStatements &pass)
{
    Timing t;
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // Waits up to five seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    QElapsedTimer total;
    total.start();
    QByteArray step;
    qint64 stepNs = 0;
    // Books the time gathered for the step that has just ended. The first call comes before any
    // step has run: the empty name keeps it out of the list, and its zero time can't become the
    // longest.
    auto closeStep = [&] {
        if (!step.isEmpty())
            t.steps.append({step, stepNs});
        if (stepNs > t.longestNs) {
            t.longestNs = stepNs;
            t.longest = step;
        }
        stepNs = 0;
    };
    for (const Statement &s : pass.chain) {
        // Compared before `step` is overwritten, so closeStep still sees the old name. The two
        // sync deletes have equal names and add up to one entry.
        if (step != s.step)
            closeStep();
        step = s.step;
        QElapsedTimer one;
        one.start();
        runOne(db, s);
        const qint64 ns = one.nsecsElapsed();
        stepNs += ns;
        // Picks the steps whose SQL differs between the two sides; the model purges, sync and
        // chz_logs are the same text on both. The log purge is added to this sum further down.
        if (step.startsWith("removeOld") || step == "shift" || step == "kkt_task")
            t.guardedNs += ns;
    }
    // The last step has no successor to trigger the call, so it is booked here.
    closeStep();
    sqlite3_close(db);

    sqlite3 *logs = nullptr;
    sqlite3_open(logPath.toUtf8().constData(), &logs);
    QElapsedTimer one;
    one.start();
    run(logs, "BEGIN IMMEDIATE");
    for (const Statement &s : pass.logs)
        run(logs, s.sql, s.values);
    run(logs, "COMMIT");
    const qint64 logNs = one.nsecsElapsed();
    t.guardedNs += logNs;
    t.steps.append({"logs", logNs});
    sqlite3_close(logs);
    t.totalNs = total.nsecsElapsed();
    return t;
}

// --- the pass itself ---

struct LogLine
{
    QString text;
    // main() prints captured lines from level 2 upwards.
    int level;
};
// Guards g_lines: the pass can log from a worker thread while the main thread sits in its event
// loop.
QMutex g_linesLock;
QList<LogLine> g_lines;

void captureLine(const QString &message, const char *, const char *, int, int level)
{
    QMutexLocker lock(&g_linesLock);
    g_lines.append({message, level});
}

struct PassTiming
{
    qint64 totalNs = 0;
    QString longest;
    // The service reports whole milliseconds, so this is coarser than the nanoseconds measured on
    // the C API side.
    qint64 longestMs = 0;
    bool ok = false;
};

// Runs the real service once on its own copies and waits for it to finish. Only the time from
// run() to the end of the wait is measured; opening the databases and creating the service stay
// outside.
PassTiming runPass(const QString &path, const QString &logPath, qint64 now)
{
    openMain(path);
    const QString logName = QStringLiteral("bench-logs");
    // The second round finds the connection from the first one and reuses it instead of adding the
    // name again. It is closed before being pointed at the new file, because a changed database
    // name takes effect when the connection is next opened.
    QSqlDatabase logs = QSqlDatabase::contains(logName) ? QSqlDatabase::database(logName, false)
                                                        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), logName);
    logs.close();
    logs.setHostName(QStringLiteral("bench"));
    logs.setDatabaseName(logPath);
    logs.open();
    ThreadStorage::instance()->setLogDatabase(logs);

    PassTiming t;
    {
        AppEnv env;
        RotationDBService service(&env);
        // Pins the service to the same moment the C API side got its cutoffs from. With a running
        // clock, a benchmark that crosses midnight UTC would use other day limits on each side,
        // and the row counts could differ.
        service.setClock([now] { return now; });
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        // Connected before the future is set, so that the finished signal of a very quick pass
        // can't be missed.
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        service.run();
        watcher.setFuture(service.lastPass());
        // The event loop is entered only while the pass is still running. When it ends, the
        // watcher's signal quits the loop.
        if (service.isPassRunning())
            loop.exec();
        t.totalNs = timer.nsecsElapsed();
        t.ok = !service.lastPass().isCanceled();
        t.longest = service.longestStep();
        t.longestMs = service.longestStepMs();
        // Stops the service and lets the global pool finish its tasks while `service` and `env`
        // still exist; both are destroyed at the end of this block, ahead of closing the log
        // connection.
        service.stop();
        QThreadPool::globalInstance()->waitForDone();
    }
    logs.close();
    return t;
}

QList<qint64> rowsLeft(const QString &path, const QString &logPath)
{
    // The counts come in the order of the table list with the log last, and main() prints a
    // heading in that same order. A failed count gives -1 instead of being skipped, so the later
    // numbers keep their places.
    QList<qint64> counts;
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    for (const char *table : {"`order`", "shift", "receipt", "receipt_item", "receipt_payment", "receipt_fiscal",
                              "sync", "client", "kkt_task", "receipt_manual", "keg_action"}) {
        sqlite3_stmt *stmt = prepare(db, QByteArray("SELECT count(*) FROM ") + table);
        counts.append(stmt && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    sqlite3_open(logPath.toUtf8().constData(), &db);
    sqlite3_stmt *stmt = prepare(db, "SELECT count(*) FROM logs");
    counts.append(stmt && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return counts;
}

QString listText(const QList<qint64> &values)
{
    QStringList parts;
    for (qint64 v : values)
        parts.append(QString::number(v));
    return parts.join(QLatin1Char(' '));
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Taken once and passed to the fill, the cutoffs and the service, so the age of the rows and
    // the limits refer to the same moment.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString base = dir.filePath(QStringLiteral("point.db"));
    const QString baseLogs = dir.filePath(QStringLiteral("logs.db"));
    QElapsedTimer build;
    build.start();
    // The base files aren't opened again after this, only copied, so each run starts from
    // identical data.
    fill(base, baseLogs, now);
    std::printf("built the database in %.1f s (%.0f MB, logs %.0f MB)\n", double(build.elapsed()) / 1000,
                double(QFileInfo(base).size()) / 1e6, double(QFileInfo(baseLogs).size()) / 1e6);

    // Installed after the build and before the first pass, so the collected lines come from the
    // runs.
    Logger::writeToDb = captureLine;
    const Cutoffs cutoffs = cutoffsAt(now);
    const PassStatements ours = ourStatements(cutoffs);
    const PassStatements plain = plainStatements();

    // Best of two rounds, each side on its own fresh copy, alternating which side goes first.
    PassTiming bestPass;
    Timing bestSame, bestPlain;
    QList<qint64> leftPass, leftSame, leftPlain;
    // Stays false after a single cancelled pass, even if the other round was fine and supplied the
    // best time.
    bool passOk = true;
    for (int round = 0; round < 2; ++round) {
        // QFile::copy doesn't overwrite an existing file, so both the side and the round are part
        // of the name.
        auto copy = [&](const char *side) {
            const QString path = dir.filePath(QStringLiteral("%1-%2.db").arg(QLatin1String(side)).arg(round));
            const QString logs = dir.filePath(QStringLiteral("%1-%2-logs.db").arg(QLatin1String(side)).arg(round));
            QFile::copy(base, path);
            QFile::copy(baseLogs, logs);
            return std::pair{path, logs};
        };
        const auto [passPath, passLogs] = copy("pass");
        const auto [samePath, sameLogs] = copy("same");
        const auto [plainPath, plainLogs] = copy("plain");

        auto doPass = [&] {
            const PassTiming t = runPass(passPath, passLogs, now);
            passOk = passOk && t.ok;
            // A total of zero means that no round has been recorded yet. The rows are counted
            // after the timing has ended, so the counting isn't part of the result.
            if (bestPass.totalNs == 0 || t.totalNs < bestPass.totalNs)
                bestPass = t;
            leftPass = rowsLeft(passPath, passLogs);
        };
        auto doSame = [&] {
            const Timing t = runStatements(samePath, sameLogs, ours);
            if (bestSame.totalNs == 0 || t.totalNs < bestSame.totalNs)
                bestSame = t;
            leftSame = rowsLeft(samePath, sameLogs);
        };
        // Swaps the order between the rounds so that neither side gains from running second, for
        // example from warm caches. The plain statements run last in both rounds.
        if (round == 0) {
            doSame();
            doPass();
        } else {
            doPass();
            doSame();
        }
        const Timing t = runStatements(plainPath, plainLogs, plain);
        if (bestPlain.totalNs == 0 || t.totalNs < bestPlain.totalNs)
            bestPlain = t;
        leftPlain = rowsLeft(plainPath, plainLogs);
        // Removes all six copies before the next round, so the temporary directory holds the base
        // files and one round at most.
        for (const QString &file : {passPath, passLogs, samePath, sameLogs, plainPath, plainLogs})
            QFile::remove(file);
    }
    Logger::writeToDb = nullptr;

    // The journal totals add both tables: 51 000 rows, of which 2 000 + 100 are unsent.
    std::printf("one pass over %d orders, %d receipts, %d items, %d payments and fiscal records each, %d journal"
                " rows (%d unsent), %d log rows; half old enough to go\n",
                kOrders, kOrders * kReceiptsPerOrder, kOrders * kReceiptsPerOrder * kItemsPerReceipt,
                kOrders * kReceiptsPerOrder, kJournal + kHttpJournal, kUnsent + kHttpJournal / 10, kLogs);
    std::printf("pass (RotationDBService):        %9.1f ms  longest step %s %lld ms%s\n", ms(bestPass.totalNs),
                qPrintable(bestPass.longest), static_cast<long long>(bestPass.longestMs), passOk ? "" : "  FAILED");
    std::printf("same statements (C API):         %9.1f ms  longest step %s %.1f ms\n", ms(bestSame.totalNs),
                bestSame.longest.constData(), ms(bestSame.longestNs));
    // Compares the best round of each side. Both execute the same purge, so what exceeds 1.0 is
    // the cost of the service around the statements.
    std::printf("ratio pass / C API: %.2fx (aim: at most 1.2x)\n", double(bestPass.totalNs) / double(bestSame.totalNs));
    std::printf("plain statements (C API):        %9.1f ms  longest step %s %.1f ms\n", ms(bestPlain.totalNs),
                bestPlain.longest.constData(), ms(bestPlain.longestNs));
    std::printf("keep rules and unsent guard: %.2fx the plain statements (%+.1f ms a pass); retention statements,"
                " shift and task purges and log purge alone: %.1f ms against %.1f ms\n",
                double(bestSame.totalNs) / double(bestPlain.totalNs), ms(bestSame.totalNs - bestPlain.totalNs),
                ms(bestSame.guardedNs), ms(bestPlain.guardedNs));
    std::printf("per step, same statements against plain ones (ms):\n");
    // Pairs the entries by position, which works because both chains have the same steps in the
    // same order. The name comes from the first list.
    for (qsizetype i = 0; i < bestSame.steps.size() && i < bestPlain.steps.size(); ++i) {
        std::printf("  %-28s %8.1f %8.1f\n", bestSame.steps.at(i).first.constData(), ms(bestSame.steps.at(i).second),
                    ms(bestPlain.steps.at(i).second));
    }
    std::printf("rows left (order shift receipt item payment fiscal sync client kkt_task manual keg_action logs):\n"
                "  pass  %s\n  same  %s\n  plain %s\n",
                qPrintable(listText(leftPass)), qPrintable(listText(leftSame)), qPrintable(listText(leftPlain)));
    // The service and the copied statements have to leave equal counts, or their times don't
    // describe the same work. This also catches a statement changed in the service but not in
    // ourStatements(). The plain side is left out of the check because it is meant to remove more.
    if (leftPass != leftSame)
        std::printf("MISMATCH: the pass and the same statements left different rows\n");
    {
        QMutexLocker lock(&g_linesLock);
        for (const LogLine &line : g_lines) {
            if (line.level >= 2)
                std::printf("pass log (level %d): %s\n", line.level, qPrintable(line.text));
        }
    }
    // A cancelled pass or a mismatch shows in the printed text, not in the exit code.
    return 0;
}
