// Journalling 10 000 changed orders in batches of one transaction each, then reading the
// unsent rows back 500 at a time and marking them sent: SyncModel (on a pool thread, as the
// flows and the cloud sync call it) against the same statements through SQLite's C API.
// Both sides do the same record work (uuid, changed-field JSON, parsing bodies back).
// Then the cost of one write as the journal grows: one changed order a transaction through
// SyncModel, on an empty journal and on one holding 200 000 unsent rows for the cloud and
// 5 000 sent ones, which should cost the same.

#include "benchsqlite.h"
#include "shared/heaptuning.h"
#include "entities/order.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "services/db/migrations/journalcountsql.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <span>

using namespace BenchSqlite;

namespace {

// Must be a multiple of kBatch: the baseline's inner loop indexes start to start + kBatch - 1 with
// no upper check. 10000 / 100 gives 100 transactions on each side.
constexpr int kRecords = 10000;
constexpr int kBatch = 100;
// 10000 / 500 gives 20 full reads, then a 21st that comes back empty and ends the loop. That last
// read is part of the measured time on both sides.
constexpr int kReadBatch = 500;

// Two statements in one string. sqlite3_exec runs both in one call, while openJournal cuts the
// string at the semicolons, so no statement may contain a semicolon of its own.
const char *kSchema =
    "CREATE TABLE IF NOT EXISTS sync (id INTEGER PRIMARY KEY AUTOINCREMENT,uuid TEXT NOT NULL,"
    "entity_uuid TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,is_sync NUMERIC NOT NULL,"
    "updated_by INTEGER,updated_at INTEGER);"
    " CREATE TABLE IF NOT EXISTS http_sync ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL,"
    " entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL,"
    " updated_by INTEGER, updated_at INTEGER );";

// The uuids are random, so each call yields different orders of the same shape. Comments cycle
// through tables 0 to 39 and guests through 1 to 6, which keeps the bodies close in size.
QList<Order> makeOrders()
{
    QList<Order> orders;
    orders.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        Order o;
        o.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        o.created_at = 1700000000 + i;
        o.updated_at = 1700000000 + i;
        o.set_status(QStringLiteral("new"));
        o.comment = QStringLiteral("table %1, it's by the window").arg(i % 40);
        // The field is assigned directly, so the change is recorded by name in a separate step;
        // the journal body is built from the changed fields.
        o.markChanged("comment");
        o.number_guests = 1 + i % 6;
        o.markChanged("number_guests");
        orders << o;
    }
    return orders;
}

// Waits on the main thread without blocking its event loop, so work that the pool task posts to
// this thread still runs. The loop polls in slices of up to 5 ms and then takes the result of the
// finished future.
template <typename T>
T waitOnMain(QFuture<T> f)
{
    while (!f.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return f.result();
}

// Result of one run of one side. The zeros are only starting values: main replaces the times in
// its first round, and read is summed batch by batch to prove that every row came back.
struct Times
{
    qint64 writeNs = 0;
    qint64 readMarkNs = 0;
    int read = 0;
};

// The journal tables as the program's schema has them, with the triggers that keep the count
// and the indexes of the unsent rows.
QSqlDatabase openJournal(const QString &path)
{
    QSqlDatabase db = openMain(path);
    // The split is needed because a QSqlQuery on SQLite executes one statement at a time. Section
    // 0 is the sync table and section 1 is http_sync.
    QSqlQuery(db).exec(QString::fromLatin1(kSchema).section(QLatin1Char(';'), 0, 0));
    QSqlQuery(db).exec(QString::fromLatin1(kSchema).section(QLatin1Char(';'), 1, 1));
    // Runs after the tables are created, since triggers and indexes need them. The spans let two
    // arrays of different lengths share one loop.
    for (const auto &statements : {std::span<const char *const>(JournalCountSql::kUp),
                                   std::span<const char *const>(JournalCountSql::kUnsentIndexUp)}) {
        for (const char *statement : statements) {
            QSqlQuery query(db);
            if (!query.exec(QString::fromLatin1(statement)))
                std::fprintf(stderr, "schema failed: %s\n", qPrintable(query.lastError().text()));
        }
    }
    return db;
}

Times runModel(const QString &path)
{
    QSqlDatabase db = openJournal(path);

    SyncModel model(nullptr);
    const QList<Order> orders = makeOrders();
    // The lambda captures model and orders by reference, so this frame has to outlive the task;
    // waitOnMain below ensures that.
    auto task = QtConcurrent::run(QThreadPool::globalInstance(), [&] {
        Times t;
        // A Qt SQL connection belongs to the thread that uses it, so the task takes the one for
        // its pool thread instead of the db opened above.
        QSqlDatabase conn = ThreadStorage::instance()->database();
        QElapsedTimer timer;
        timer.start();
        for (int start = 0; start < kRecords; start += kBatch) {
            conn.transaction();
            // Waiting here keeps the commit from running before the batch is written. The last
            // slice, at start 9900, holds orders 9900 to 9999.
            model.insert(orders.mid(start, kBatch)).waitForFinished();
            conn.commit();
        }
        t.writeNs = timer.nsecsElapsed();
        timer.restart();
        for (;;) {
            // No offset is passed: marking a batch as sent takes it out of the unsent rows, so the
            // next call returns the following ones. Progress therefore depends on synced()
            // finishing before the loop turns.
            const QList<Sync> rows = model.unsyncEnities(kReadBatch).result();
            if (rows.isEmpty())
                break;
            QList<QString> uuids;
            uuids.reserve(rows.size());
            for (const Sync &s : rows)
                uuids << s.uuid;
            t.read += int(rows.size());
            model.synced(uuids).waitForFinished();
        }
        t.readMarkNs = timer.nsecsElapsed();
        return t;
    });
    Times t = waitOnMain(task);
    // Handles events still queued when the task ended, so that rowCount is compared after them.
    // With every row marked sent, it should be 0.
    QCoreApplication::processEvents();
    if (model.rowCount() != 0)
        std::fprintf(stderr, "unexpected unsent count %d\n", model.rowCount());
    return t;
}

// Runs on the calling thread with a handle of its own. It creates the two tables only, without the
// count triggers and unsent indexes that openJournal adds, so the ratio includes the cost of those
// as well.
Times runBaseline(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    const QList<Order> orders = makeOrders();
    Times t;
    QElapsedTimer timer;
    timer.start();

    // Prepared once and reused for all rows; each pass binds all seven parameters again, so
    // nothing carries over from the row before.
    sqlite3_stmt *insert = prepare(db, "INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by,"
                                       " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (int start = 0; start < kRecords; start += kBatch) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = start; i < start + kBatch; ++i) {
            const Order &o = orders[i];
            bindText(insert, 1, QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
            bindText(insert, 2, o.uuid.toUtf8());
            bindText(insert, 3, o.tableName().toUtf8());
            bindText(insert, 4, QJsonDocument(o.changedToJson()).toJson(QJsonDocument::Compact));
            sqlite3_bind_int(insert, 5, 0);
            sqlite3_bind_int(insert, 6, 0);
            sqlite3_bind_int64(insert, 7, QDateTime::currentSecsSinceEpoch());
            if (sqlite3_step(insert) != SQLITE_DONE)
                std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
            // A stepped statement must be reset before it accepts new bindings.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    t.writeNs = timer.nsecsElapsed();

    timer.restart();
    // With no index on is_sync here, the query walks the table in id order and skips sent rows:
    // the third read passes 1000 of them before its first hit.
    sqlite3_stmt *select = prepare(db, "SELECT id, uuid, entity_uuid, name, body, updated_by, updated_at FROM sync"
                                       " WHERE is_sync = 0 ORDER BY id LIMIT ?");
    // json_each turns one bound JSON array into rows, so the same prepared statement serves a
    // batch of any size.
    sqlite3_stmt *mark = prepare(db, "UPDATE sync SET is_sync = 1 WHERE is_sync = 0 AND uuid IN"
                                     " (SELECT value FROM json_each(?))");
    // Copies the text, because SQLite's pointer is only valid until the statement is stepped or
    // reset.
    auto text = [](sqlite3_stmt *s, int col) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col));
    };
    for (;;) {
        QList<Sync> rows;
        sqlite3_bind_int(select, 1, kReadBatch);
        while (sqlite3_step(select) == SQLITE_ROW) {
            Sync s;
            s.id = quint64(sqlite3_column_int64(select, 0));
            s.uuid = text(select, 1);
            s.entity_uuid = text(select, 2);
            s.name = text(select, 3);
            s.body = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(select, 4)),
                                                        sqlite3_column_bytes(select, 4)))
                         .object();
            s.updated_by = sqlite3_column_int(select, 5);
            s.updated_at = sqlite3_column_int64(select, 6);
            rows << s;
        }
        // Ends the read before the update, and lets the next pass bind the limit again and start
        // from the first row still unsent.
        sqlite3_reset(select);
        if (rows.isEmpty())
            break;
        QJsonArray uuids;
        for (const Sync &s : rows)
            uuids << s.uuid;
        t.read += int(rows.size());
        bindText(mark, 1, QJsonDocument(uuids).toJson(QJsonDocument::Compact));
        // No BEGIN surrounds this, so each batch is marked in its own implicit transaction, 20 in
        // all.
        sqlite3_step(mark);
        sqlite3_reset(mark);
    }
    // Both statements are finalized before sqlite3_close, which refuses to close a handle that
    // still has open statements.
    sqlite3_finalize(select);
    sqlite3_finalize(mark);
    t.readMarkNs = timer.nsecsElapsed();
    sqlite3_close(db);
    return t;
}

// Number of timed samples for each journal. They are cut from makeOrders(), so it cannot usefully
// exceed kRecords.
constexpr int kSingleWrites = 100;
constexpr int kFullUnsent = 200000;
constexpr int kFullSent = 5000;

// Fills the journal with `unsent` unsent rows of http_sync and `sent` sent rows of sync in one
// transaction through the C API (the cost of building the journal is not measured).
void fillJournal(const QString &path, int unsent, int sent)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const QByteArray body = QByteArrayLiteral("{\"status\":\"new\",\"comment\":\"table 7, by the window\"}");
    // Binds the three placeholders that both inserts share; the other columns are literals in the
    // SQL. With rows at 0 nothing is inserted, which is how the empty journal is made.
    auto fill = [&](const char *sql, int rows) {
        sqlite3_stmt *insert = prepare(db, sql);
        for (int i = 0; i < rows; ++i) {
            bindText(insert, 1, QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
            bindText(insert, 2, QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
            bindText(insert, 3, body);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    };
    // Triggers are stored in the database file, so those made by openJournal also fire for inserts
    // through this separate handle.
    fill("INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
         " VALUES (?, ?, 'order', ?, 0, 1, 1700000000)",
         unsent);
    fill("INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
         " VALUES (?, ?, 'order', ?, 1, 1, 1700000000)",
         sent);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Median time of one changed order journalled in a transaction of its own through SyncModel,
// its count read again after the commit as every write does.
qint64 singleWriteNs(const QString &path, int unsent, int sent)
{
    // Has to come before fillJournal, which expects the tables to exist and does not create them.
    openJournal(path);
    fillJournal(path, unsent, sent);
    SyncModel model(nullptr);
    // The rows were added behind the model's back, so it is told to update before any write is
    // timed.
    model.update().waitForFinished();
    QCoreApplication::processEvents();
    const QList<Order> orders = makeOrders().mid(0, kSingleWrites);
    auto task = QtConcurrent::run(QThreadPool::globalInstance(), [&] {
        QList<qint64> times;
        QElapsedTimer timer;
        for (const Order &order : orders) {
            // The timing covers opening the transaction, the insert and the commit. The
            // transaction object is destroyed after the sample is taken, so its destructor is not
            // counted.
            timer.start();
            SqlTransaction transaction(SqlTransaction::Mode::Immediate);
            model.insert(order).waitForFinished();
            transaction.commit();
            times.append(timer.nsecsElapsed());
        }
        std::sort(times.begin(), times.end());
        // For 100 samples this is index 50, the upper of the two middle values. A few slow commits
        // hardly move it, unlike a mean.
        return times.at(times.size() / 2);
    });
    const qint64 median = waitOnMain(task);
    QCoreApplication::processEvents();
    // Sent rows are not counted: the full journal should end at 200000 + 100 = 200100 and the
    // empty one at 100.
    if (model.rowCount() != unsent + kSingleWrites)
        std::fprintf(stderr, "unexpected unsent count %d, expected %d\n", model.rowCount(), unsent + kSingleWrites);
    return median;
}

} // namespace

// Results go to stdout and mismatches to stderr; the exit code is 0 even when a check has printed
// a message.
int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    // Best of three rounds on fresh files, alternating sides, to keep machine noise out.
    Times base, ours;
    for (int round = 0; round < 3; ++round) {
        // Removed with its files at the end of each round, so no round starts on rows left by an
        // earlier one.
        QTemporaryDir dir;
        const Times b = runBaseline(dir.filePath(QStringLiteral("baseline.db")));
        const Times o = runModel(dir.filePath(QStringLiteral("point.db")));
        if (b.read != kRecords || o.read != kRecords)
            std::fprintf(stderr, "read back %d / %d rows, expected %d\n", o.read, b.read, kRecords);
        // The first round is always taken, since the initial 0 would beat any real time. Each
        // figure keeps its own minimum, so the best write and the best read may come from
        // different rounds.
        if (round == 0 || b.writeNs < base.writeNs)
            base.writeNs = b.writeNs;
        if (round == 0 || b.readMarkNs < base.readMarkNs)
            base.readMarkNs = b.readMarkNs;
        if (round == 0 || o.writeNs < ours.writeNs)
            ours.writeNs = o.writeNs;
        if (round == 0 || o.readMarkNs < ours.readMarkNs)
            ours.readMarkNs = o.readMarkNs;
    }

    // Nanoseconds to milliseconds: 1500000 becomes 1.5. In the ratios above 1 means SyncModel was
    // slower, so 300 ms against 150 ms prints 2.00x.
    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    std::printf("journal %d changed orders in batches of %d: SyncModel %.1f ms, C API %.1f ms, ratio %.2fx\n", kRecords,
                kBatch, ms(ours.writeNs), ms(base.writeNs), double(ours.writeNs) / double(base.writeNs));
    std::printf("read %d at a time and mark sent:        SyncModel %.1f ms, C API %.1f ms, ratio %.2fx\n", kReadBatch,
                ms(ours.readMarkNs), ms(base.readMarkNs), double(ours.readMarkNs) / double(base.readMarkNs));
    // Sums of the separate minima, which need not match the total of any single round.
    const qint64 oursAll = ours.writeNs + ours.readMarkNs;
    const qint64 baseAll = base.writeNs + base.readMarkNs;
    std::printf("total:                                  SyncModel %.1f ms, C API %.1f ms, ratio %.2fx\n", ms(oursAll),
                ms(baseAll), double(oursAll) / double(baseAll));

    // Best of three rounds of each, alternating.
    qint64 empty = 0, full = 0;
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir dir;
        const qint64 e = singleWriteNs(dir.filePath(QStringLiteral("empty.db")), 0, 0);
        const qint64 f = singleWriteNs(dir.filePath(QStringLiteral("full.db")), kFullUnsent, kFullSent);
        empty = round == 0 ? e : std::min(empty, e);
        full = round == 0 ? f : std::min(full, f);
    }
    // A ratio near 1 means that the cost of a write does not depend on how many rows the journal
    // holds.
    std::printf("one write a transaction, median of %d: empty journal %.3f ms, %d unsent + %d sent rows %.3f ms,"
                " ratio %.2fx\n",
                kSingleWrites, ms(empty), kFullUnsent, kFullSent, ms(full), double(full) / double(empty));
    return 0;
}
