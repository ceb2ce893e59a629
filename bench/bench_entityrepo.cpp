// EntityRepo::insert and fromRow against SQLite's C API on the same rows:
// 10 000 orders and 50 000 receipt items, written in one transaction with one prepared
// statement (the baseline) and read back column by column.
#include "entities/order.h"
#include "entities/receiptitem.h"
#include "repos/entityrepo.h"
#include "shared/heaptuning.h"
#include "shared/querylogic.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Both sides create their tables from this text, so they write to the same schema. The unique uuid
// replaces on conflict: a repeated uuid would silently lower the row count instead of failing.
const char *const kOrderDdl = "CREATE TABLE IF NOT EXISTS `order` (id INTEGER,uuid TEXT NOT NULL,shift_uuid TEXT,table_uuid TEXT,number TEXT,status TEXT DEFAULT 'created',source TEXT DEFAULT 'local',source_type TEXT DEFAULT 'self',is_closed INTEGER DEFAULT 0,is_shipped INTEGER DEFAULT 0,is_printed_predcheck INTEGER DEFAULT 0,is_delivery INTEGER DEFAULT 0,is_paid INTEGER DEFAULT 0,comment TEXT,client_uuid TEXT,number_guests INTEGER,discount_id INTEGER,discount_base_percent INTEGER,discount_base_sum INTEGER,created_by INTEGER,created_at INTEGER,closed_at INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)";
const char *const kItemDdl = "CREATE TABLE IF NOT EXISTS receipt_item (id INTEGER,uuid TEXT NOT NULL,receipt_uuid TEXT NOT NULL,return_uuid TEXT,nomenclature_uuid TEXT,menu_id INTEGER,recipe_id INTEGER,menu_price INTEGER DEFAULT 0,price INTEGER DEFAULT 0,recipe_price INTEGER DEFAULT 0,discount_id INTEGER,discount_amount INTEGER,discount_receipt INTEGER,quantity NUMERIC DEFAULT 1,expense_bonus INTEGER,total INTEGER DEFAULT 0,is_recipe_change BOOLEAN,is_writeoff BOOLEAN DEFAULT 0,comment TEXT,replenishment_bonus INTEGER,warehouse_writeoff_reason_uuid TEXT DEFAULT NULL,in_work BOOLEAN DEFAULT 0,status TEXT,markcode TEXT,rr_status TEXT,rr_description TEXT,lmchz_status TEXT,lmchz_description TEXT,oism_status TEXT,oism_description TEXT,egais_status TEXT,egais_description TEXT,tspiot_status TEXT,tspiot_description TEXT,discount_base_percent INTEGER,discount_base_sum INTEGER,created_at INTEGER,created_by INTEGER,updated_at INTEGER,deleted_at INTEGER,UNIQUE (\"uuid\" ASC) ON CONFLICT REPLACE)";

constexpr int kOrders = 10000;
constexpr int kItems = 50000;
// Each measurement is repeated this many times and the fastest run is kept.
constexpr int kRuns = 3;

// Builds the orders before any timing starts. Values vary by index so that empty and filled
// columns both occur.
QList<Order> makeOrders()
{
    QList<Order> list;
    for (int i = 0; i < kOrders; ++i) {
        Order o;
        // The index is padded to 12 digits, so order 42 ends in 000000000042 and each uuid is
        // unique and of equal length.
        o.uuid = QStringLiteral("8f1c2a4e-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        o.id = i + 1;
        o.table_uuid = QStringLiteral("table-%1").arg(i % 40);
        o.shift_uuid = QStringLiteral("shift-1");
        o.number = QString::number(1000 + i);
        o.created_by = 3;
        // Two orders in three have no comment and are bound as NULL. The rest mix Cyrillic with an
        // apostrophe, which exercises text conversion and quoting.
        o.comment = (i % 3) ? QString() : QStringLiteral("без лука, it's fine");
        o.number_guests = i % 6;
        o.is_paid = i % 2;
        o.status = QStringLiteral("created");
        o.source = Order::SOURCE_LOCAL;
        o.source_type = Order::SOURCE_TYPE_SELF;
        o.created_at = 1700000000 + i;
        o.updated_at = 1700000100 + i;
        list << o;
    }
    return list;
}

// Builds five items per receipt, so items 0 to 4 belong to receipt-0 and the 50 000 items spread
// over 10 000 receipts. Every fifth item has a fractional quantity and every tenth a markcode.
QList<ReceiptItem> makeItems()
{
    QList<ReceiptItem> list;
    for (int i = 0; i < kItems; ++i) {
        ReceiptItem r;
        r.uuid = QStringLiteral("4a7d9e10-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        r.id = i + 1;
        r.receipt_uuid = QStringLiteral("receipt-%1").arg(i / 5);
        r.menu_id = 100 + i % 300;
        r.nomenclature_uuid = QStringLiteral("nomenclature-%1").arg(i % 300);
        r.menu_price = 25000;
        r.price = 25000;
        r.discount_amount = (i % 4) ? 0 : 1250;
        r.quantity = (i % 5) ? 1.0 : 0.5;
        r.total = 25000;
        r.created_by = 3;
        r.discount_base_percent = 5.0;
        r.in_work = true;
        r.status = QStringLiteral("pending");
        r.markcode = (i % 10) ? QString() : QStringLiteral("010460043993125621JgXJ5.T");
        r.created_at = 1700000000 + i;
        r.updated_at = 1700000000 + i;
        list << r;
    }
    return list;
}

// --- plain C API writers and readers, one per record class ---

struct Binder
{
    sqlite3_stmt *st;
    // Number of the parameter bound last. SQLite counts parameters from 1, so each method steps it
    // forward before binding, and the calls must follow the order of the statement's columns.
    int i = 0;
    // An empty string is stored as NULL. Otherwise SQLITE_STATIC makes SQLite use the string's own
    // memory without copying, so the record must stay alive and unchanged until the statement has
    // been stepped. The length is in bytes, two per UTF-16 unit: 36 characters are 72.
    void text(const QString &s)
    {
        ++i;
        if (s.isEmpty())
            sqlite3_bind_null(st, i);
        else
            sqlite3_bind_text16(st, i, s.utf16(), int(s.size() * 2), SQLITE_STATIC);
    }
    // For the uuid column, which is NOT NULL: the text is bound even when empty, where text()
    // would bind NULL.
    void key(const QString &s) { sqlite3_bind_text16(st, ++i, s.utf16(), int(s.size() * 2), SQLITE_STATIC); }
    // The flag tells "no value" from a real zero: a discount_id of 0 becomes NULL, while an
    // is_paid of 0 is stored as 0.
    void integer(qint64 v, bool nullWhenZero)
    {
        ++i;
        if (v == 0 && nullWhenZero)
            sqlite3_bind_null(st, i);
        else
            sqlite3_bind_int64(st, i, v);
    }
    void real(double v) { sqlite3_bind_double(st, ++i, v); }
};

// The position of each call is its column: the values must come in the order of Order's columns(),
// from which benchOne builds the INSERT. Nothing checks the names, so two swapped calls of the
// same kind would fill the wrong columns without an error. readOrder must be changed along with
// it.
void bindOrder(Binder &b, const Order &o)
{
    b.integer(o.id, true);
    b.text(o.table_uuid);
    b.text(o.shift_uuid);
    b.text(o.client_uuid);
    b.text(o.number);
    b.integer(o.closed_at, true);
    b.integer(o.deleted_at, true);
    b.integer(o.created_by, true);
    b.integer(o.discount_id, true);
    b.integer(o.discount_base_sum, true);
    b.integer(o.discount_base_percent, true);
    b.text(o.comment);
    b.integer(o.number_guests, true);
    b.integer(o.is_paid, false);
    b.integer(o.is_closed, false);
    b.integer(o.is_shipped, false);
    b.integer(o.is_delivery, false);
    b.integer(o.is_printed_predcheck, false);
    b.text(o.status);
    b.text(o.source);
    b.text(o.source_type);
    b.key(o.uuid);
    b.integer(o.created_at, false);
    b.integer(o.updated_at, false);
}

// Follows ReceiptItem's columns() by position, as bindOrder does for orders. The NULL flags are
// set per class: a created_by of 0 is stored as 0 here but as NULL for an order.
void bindItem(Binder &b, const ReceiptItem &r)
{
    b.integer(r.id, true);
    b.text(r.receipt_uuid);
    b.integer(r.menu_id, true);
    b.text(r.nomenclature_uuid);
    b.integer(r.menu_price, false);
    b.integer(r.price, false);
    b.integer(r.discount_id, true);
    b.integer(r.discount_amount, false);
    b.integer(r.discount_receipt, false);
    b.real(r.quantity);
    b.integer(r.expense_bonus, false);
    b.integer(r.total, false);
    b.integer(r.replenishment_bonus, false);
    b.integer(r.created_by, false);
    b.integer(r.discount_base_sum, false);
    b.real(r.discount_base_percent);
    b.integer(r.in_work, false);
    b.integer(r.is_recipe_change, false);
    b.integer(r.recipe_id, true);
    b.integer(r.recipe_price, false);
    // Pointers spare copying fifteen strings per record. Their order is the column order and must
    // match the list in readItem.
    for (const QString *s : {&r.status, &r.return_uuid, &r.markcode, &r.rr_status, &r.rr_description,
                             &r.lmchz_status, &r.lmchz_description, &r.oism_status, &r.oism_description,
                             &r.egais_status, &r.egais_description, &r.tspiot_status, &r.tspiot_description,
                             &r.comment, &r.warehouse_writeoff_reason_uuid})
        b.text(*s);
    b.integer(r.is_writeoff, false);
    b.integer(r.deleted_at, true);
    b.key(r.uuid);
    b.integer(r.created_at, false);
    b.integer(r.updated_at, false);
}

// The counterpart of Binder for one result row. Result columns count from 0, so each method reads
// at `c` and then steps on, also past a NULL; otherwise the later fields would shift by one.
struct Reader
{
    sqlite3_stmt *st;
    int c = 0;
    // Asked before the value is fetched, because SQLite leaves the type undefined once a fetch has
    // converted the column.
    bool isNull() const { return sqlite3_column_type(st, c) == SQLITE_NULL; }
    // The string is a copy, since SQLite's buffer is good only until the next step or the
    // finalize. The size comes in bytes and is halved to get UTF-16 units.
    void text(QString &s)
    {
        if (!isNull())
            s = QString(reinterpret_cast<const QChar *>(sqlite3_column_text16(st, c)),
                        sqlite3_column_bytes16(st, c) / 2);
        else
            s = QString();
        ++c;
    }
    // A NULL leaves the member as the record's constructor set it, so a fresh record is needed for
    // each row. The cast narrows SQLite's 64-bit value to the member's own type.
    template <typename T>
    void integer(T &v)
    {
        if (!isNull())
            v = T(sqlite3_column_int64(st, c));
        ++c;
    }
    void real(double &v)
    {
        if (!isNull())
            v = sqlite3_column_double(st, c);
        ++c;
    }
};

// Reads the 24 columns in the order bindOrder writes them, which is also the order of benchOne's
// SELECT.
void readOrder(Reader &r, Order &o)
{
    r.integer(o.id);
    r.text(o.table_uuid);
    r.text(o.shift_uuid);
    r.text(o.client_uuid);
    r.text(o.number);
    r.integer(o.closed_at);
    r.integer(o.deleted_at);
    r.integer(o.created_by);
    r.integer(o.discount_id);
    r.integer(o.discount_base_sum);
    r.integer(o.discount_base_percent);
    r.text(o.comment);
    r.integer(o.number_guests);
    r.integer(o.is_paid);
    r.integer(o.is_closed);
    r.integer(o.is_shipped);
    r.integer(o.is_delivery);
    r.integer(o.is_printed_predcheck);
    r.text(o.status);
    r.text(o.source);
    r.text(o.source_type);
    r.text(o.uuid);
    r.integer(o.created_at);
    r.integer(o.updated_at);
}

// Must keep step with bindItem call by call, the list of fifteen strings included.
void readItem(Reader &r, ReceiptItem &i)
{
    r.integer(i.id);
    r.text(i.receipt_uuid);
    r.integer(i.menu_id);
    r.text(i.nomenclature_uuid);
    r.integer(i.menu_price);
    r.integer(i.price);
    r.integer(i.discount_id);
    r.integer(i.discount_amount);
    r.integer(i.discount_receipt);
    r.real(i.quantity);
    r.integer(i.expense_bonus);
    r.integer(i.total);
    r.integer(i.replenishment_bonus);
    r.integer(i.created_by);
    r.integer(i.discount_base_sum);
    r.real(i.discount_base_percent);
    r.integer(i.in_work);
    r.integer(i.is_recipe_change);
    r.integer(i.recipe_id);
    r.integer(i.recipe_price);
    for (QString *s : {&i.status, &i.return_uuid, &i.markcode, &i.rr_status, &i.rr_description, &i.lmchz_status,
                       &i.lmchz_description, &i.oism_status, &i.oism_description, &i.egais_status,
                       &i.egais_description, &i.tspiot_status, &i.tspiot_description, &i.comment,
                       &i.warehouse_writeoff_reason_uuid})
        r.text(*s);
    r.integer(i.is_writeoff);
    r.integer(i.deleted_at);
    r.text(i.uuid);
    r.integer(i.created_at);
    r.integer(i.updated_at);
}

// For statements that give no rows. An error ends the whole process with code 1, so a failed
// CREATE or COMMIT cannot lead to a meaningless timing. The message is allocated by SQLite and has
// to be released with sqlite3_free.
void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error);
        sqlite3_free(error);
        std::exit(1);
    }
}

// Runs `prepare` outside the clock and `work` inside it, kRuns times, and returns the shortest
// time in milliseconds. The huge starting value makes the first run always count.
double bestOf(const std::function<void()> &prepare, const std::function<void()> &work)
{
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// A ratio above 1 means that the first time is the slower one; 30 ms against 20 ms prints 1.50.
void report(const char *what, double ours, double plain)
{
    std::printf("%-44s EntityRepo/fromRow %8.1f ms   C API %8.1f ms   ratio %.2f\n", what, ours, plain, ours / plain);
}

// Times writing and then reading one record class. EntityRepo writes to the file at ourPath and
// the C API to the one at plainPath, but all three reads use ourPath, so they see the same rows.
// `bind` and `read` must follow the class's column order, and `records` must not be empty, because
// its first record supplies the column names.
template <typename T>
void benchOne(const char *label, const QString &table, const char *ddl, const QList<T> &records, const QString &ourPath,
              const QString &plainPath, void (*bind)(Binder &, const T &), void (*read)(Reader &, T &))
{
    const QString dropSql = QStringLiteral("DROP TABLE IF EXISTS `%1`").arg(table);
    // Used for the table setup and the QSqlQuery read. It is fetched here, on the worker thread,
    // since a Qt connection may be used only from the thread it belongs to.
    const QSqlDatabase db = ThreadStorage::instance()->database();
    // Starts each run from an empty table. Without the drop, the second run would meet the same
    // uuids and time replacing rows instead of inserting them.
    auto recreateOurs = [&] {
        QSqlQuery q(db);
        q.exec(dropSql);
        q.exec(QLatin1String(ddl));
    };
    const double oursInsert = bestOf(recreateOurs, [&] {
        QFuture<void> f = EntityRepo::insert(records); // runs at once on this (non-main) thread
        // The wait keeps the whole insert inside the measured time and lets no run overlap the
        // next table drop.
        f.waitForFinished();
    });

    sqlite3 *plain = nullptr;
    sqlite3_open(plainPath.toUtf8().constData(), &plain);
    const QByteArray drop = dropSql.toUtf8();
    auto recreatePlain = [&] {
        exec(plain, drop.constData());
        exec(plain, ddl);
    };
    // Serves both statements. The INSERT takes the list whole; the SELECT below drops the last
    // three entries and names uuid, created_at and updated_at in their place, so of an order's 24
    // columns the first 21 are taken from here.
    const QStringList columns = records.first().columns();
    // The statement text comes from EntityRepo itself, so both sides write the same columns. It is
    // used for one row at a time: one bind and one step per record.
    const QByteArray insertSql = EntityRepo::insertStatement(table, columns, 1).toUtf8();
    // Preparing, the transaction and finalizing are all timed, as they are part of what one insert
    // call costs.
    const double plainInsert = bestOf(recreatePlain, [&] {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(plain, insertSql.constData(), -1, &st, nullptr);
        exec(plain, "BEGIN");
        for (const T &record : records) {
            // A new Binder starts again at the first parameter. Values of the previous record do
            // not linger, because `bind` sets every parameter, with NULL where there is no value.
            Binder b{st};
            bind(b, record);
            // An INSERT without results ends in SQLITE_DONE; anything else is a failure, and it
            // stops the program rather than leave a short table behind.
            if (sqlite3_step(st) != SQLITE_DONE) {
                std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(plain));
                std::exit(1);
            }
            // Makes the statement ready for the next record; binding to one that has not been
            // reset is refused.
            sqlite3_reset(st);
        }
        exec(plain, "COMMIT");
        sqlite3_finalize(st);
    });
    report(qPrintable(QStringLiteral("insert %1 %2").arg(records.size()).arg(QLatin1String(label))), oursInsert,
           plainInsert);

    // Reading the rows EntityRepo wrote, through both paths.
    const QString selectSql = QStringLiteral("SELECT %1 FROM `%2`")
                                  .arg(QStringList(columns.mid(0, columns.size() - 3) + QStringList{
                                                       QStringLiteral("uuid"), QStringLiteral("created_at"),
                                                       QStringLiteral("updated_at")})
                                           .join(QLatin1String(", ")),
                                       table);
    // The list read of the query objects: the statement layer's rows straight into records.
    qsizetype checkOurs = 0;
    // Nothing needs preparing, since reading leaves the table as it is. The size is kept for the
    // row count check below.
    const double oursRead = bestOf([] {}, [&] {
        const QList<T> out = QueryLogic::list<T>(selectSql).result();
        checkOurs = out.size();
    });
    // For reference: fromRow over the Qt driver's QSqlQuery, as before the statement layer.
    qsizetype checkQt = 0;
    const double qtRead = bestOf([] {}, [&] {
        QList<T> out;
        // The number of rows is known, so the time spent growing the list stays out of the
        // measurement; the C API read does the same.
        out.reserve(records.size());
        QSqlQuery q(db);
        // Has to be set before exec(). The driver then need not keep rows already passed, which
        // suits a single walk from first to last.
        q.setForwardOnly(true);
        q.exec(selectSql);
        while (q.next()) {
            T record;
            record.fromRow(q);
            out << record;
        }
        checkQt = out.size();
    });
    // A connection of its own to the file EntityRepo filled, so this read does not go through Qt's
    // driver at all.
    sqlite3 *reader = nullptr;
    sqlite3_open(ourPath.toUtf8().constData(), &reader);
    const QByteArray select = selectSql.toUtf8();
    qsizetype checkPlain = 0;
    const double plainRead = bestOf([] {}, [&] {
        QList<T> out;
        out.reserve(records.size());
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(reader, select.constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Record and Reader are both new for each row: NULL columns keep the record's
            // defaults, and reading starts again at column 0.
            T record;
            Reader r{st};
            read(r, record);
            out << record;
        }
        // Ends the read and releases its lock; sqlite3_close would also refuse to close a
        // connection with a statement still open.
        sqlite3_finalize(st);
        checkPlain = out.size();
    });
    // Compares row counts, not contents, from the last run of each read. A mismatch is printed to
    // stderr, but the timings are still reported.
    if (checkOurs != records.size() || checkPlain != records.size() || checkQt != records.size())
        std::fprintf(stderr, "row count mismatch: %lld / %lld / %lld\n", qlonglong(checkOurs), qlonglong(checkPlain),
                     qlonglong(checkQt));
    report(qPrintable(QStringLiteral("read %1 %2").arg(records.size()).arg(QLatin1String(label))), oursRead,
           plainRead);
    report(qPrintable(QStringLiteral("  reference: read over QSqlQuery %1").arg(QLatin1String(label))), qtRead,
           plainRead);
    sqlite3_close(reader);
    sqlite3_close(plain);
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Separate files keep the two writers from sharing locks or cached pages. Both vanish with the
    // temporary directory.
    const QString ourPath = dir.filePath(QStringLiteral("point.db"));
    const QString plainPath = dir.filePath(QStringLiteral("plain.db"));
    QSqlDatabase main = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    main.setHostName(QStringLiteral("vantaro"));
    main.setDatabaseName(ourPath);
    // Set before the worker starts, because benchOne asks ThreadStorage for its connection there.
    ThreadStorage::instance()->setDatabase(main);
    main.open();

    const QList<Order> orders = makeOrders();
    const QList<ReceiptItem> items = makeItems();
    // Off the main thread, as the flows run: EntityRepo works at once on this thread's connection.
    QThread *worker = QThread::create([&] {
        // The two classes run one after the other on the same two files, each in its own table, so
        // they do not compete for the disk.
        benchOne<Order>("orders", Order::staticTableName, kOrderDdl, orders, ourPath, plainPath, bindOrder, readOrder);
        benchOne<ReceiptItem>("receipt items", ReceiptItem::staticTableName, kItemDdl, items, ourPath, plainPath,
                              bindItem, readItem);
    });
    worker->start();
    // The lambda holds references to main's locals, so main must not go on to destroy them first.
    // Deleting a QThread that is still running would also abort the program.
    worker->wait();
    delete worker;
    return 0;
}
