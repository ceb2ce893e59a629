// AsyncSQLQuery against SQLite's C API on one connection, on the same file and statements.
#include "shared/heaptuning.h"
#include "shared/asyncsqlquery.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sqlite3.h>

namespace {

// Runs the same SELECT and INSERT through a private SQLite connection (baseline) and through
// AsyncSQLQuery, either inside pool tasks (onPool) or as a chain of continuations on the main
// thread (fromMain). compare alternates the two sides and report prints the smallest time of each.
// main has to build the file, set g_path and hand the connection to ThreadStorage before the first
// case. The log table is not cleared between runs, so it grows as the insert cases proceed.
constexpr int Rows = 1000;
constexpr int PoolOps = 20000;  // statements run on pool threads and by the baseline
constexpr int MainOps = 2000;   // main-thread chains: every statement hops to the pool and back
constexpr int CommitOps = 100;  // inserts that each commit on their own

const char *SelectSql = "SELECT v FROM t WHERE id = ?";
const char *InsertSql = "INSERT INTO log (v) VALUES (?)";

// UTF-8, as sqlite3_open expects. Set in main before the first baseline and only read afterwards.
QByteArray g_path;

// The plain baseline prepares once and rebinds; with prepareEach it prepares every
// statement anew, as any statement-at-a-time API does (shown for reference only).
double baseline(const char *sql, int n, bool reads, bool transaction, bool prepareEach = false)
{
    // Opening and the first prepare come before the timer, finalize and close after it, so the
    // figure covers the statements and the transaction alone.
    sqlite3 *db = nullptr;
    sqlite3_open(g_path.constData(), &db);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    QElapsedTimer timer;
    timer.start();
    // Without BEGIN each insert is a transaction of its own, which is what the CommitOps cases
    // measure.
    if (transaction)
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // Adds up the bytes read. Zero after a read run means that no id matched, and a message says
    // so.
    qint64 sink = 0;
    for (int i = 0; i < n; ++i) {
        // The old statement is released before its replacement is prepared; on the first pass that
        // is the one prepared above the timer.
        if (prepareEach) {
            sqlite3_finalize(stmt);
            sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        }
        // Ids run from 1 to 1000 and wrap: i = 999 asks for 1000, i = 1000 for 1 again.
        // SQLITE_STATIC suits the text because a literal outlives the statement.
        if (reads)
            sqlite3_bind_int(stmt, 1, i % Rows + 1);
        else
            sqlite3_bind_text(stmt, 1, "bench row", -1, SQLITE_STATIC);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            sink += sqlite3_column_bytes(stmt, 0);
        // A statement that has been stepped must be reset before it is bound again, or the next
        // bind fails.
        sqlite3_reset(stmt);
    }
    if (transaction)
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    // Finalize comes first, since sqlite3_close refuses to close a connection that still has
    // statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (reads && sink == 0)
        std::printf("baseline read nothing\n");
    return ms;
}

// Yields the same ids and text that baseline binds, so both sides do equal work.
QVariantList argsFor(bool reads, int i)
{
    return reads ? QVariantList{i % Rows + 1} : QVariantList{QStringLiteral("bench row")};
}

// Every statement on the calling pool thread, as code running on the pool does.
double onPool(const QString &sql, int n, bool reads, bool transaction, int threads)
{
    QElapsedTimer timer;
    timer.start();
    QList<QFuture<void>> tasks;
    for (int t = 0; t < threads; ++t) {
        // Captured by value, so each task keeps its own t after the loop has moved on.
        tasks << QtConcurrent::run([=] {
            if (transaction)
                AsyncSQLQuery::exec(QStringLiteral("BEGIN")).waitForFinished();
            // Tasks take turns over the range: with 4 threads, task 1 runs i = 1, 5, 9 and so on,
            // 5000 of the 20000 statements.
            for (int i = t; i < n; i += threads) {
                QSqlQuery q = AsyncSQLQuery::exec(sql, argsFor(reads, i)).result();
                while (q.next())
                    q.value(0);
            }
            if (transaction)
                AsyncSQLQuery::exec(QStringLiteral("COMMIT")).waitForFinished();
        });
    }
    QEventLoop loop;
    // A plain int will do, because the continuations that lower it run on the loop's thread.
    int left = int(tasks.size());
    for (auto &task : tasks)
        task.then(&loop, [&] { if (--left == 0) loop.quit(); });
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

// From the main thread: each statement starts when the previous one's continuation runs there.
double fromMain(const QString &sql, int n, bool reads)
{
    QEventLoop loop;
    int issued = 0;
    bool failed = false;
    // Only one statement is under way at a time. For n = 2000, the first 2000 calls issue
    // arguments 0 to 1999 and call 2001 ends the loop.
    std::function<void()> next = [&] {
        if (issued == n) {
            loop.quit();
            return;
        }
        AsyncSQLQuery::exec(sql, argsFor(reads, issued++))
            .then(&loop, [&](QSqlQuery q) {
                while (q.next())
                    q.value(0);
                next();
            })
            .onFailed(&loop, [&] {
                // After a failure nothing would call next() again, so the loop is ended here; the
                // time returned then covers only part of the n statements.
                failed = true;
                loop.quit();
            });
    };
    QElapsedTimer timer;
    timer.start();
    next();
    loop.exec();
    if (failed)
        std::printf("a statement failed\n");
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char *what, int n, double baseMs, double ms);

// Best of a few alternating runs, so a busy machine disturbs both sides alike.
constexpr int Runs = 5;

void compare(const char *what, int n, const std::function<double()> &base, const std::function<double()> &measured)
{
    double baseMs = 1e300;
    double ms = 1e300;
    for (int run = 0; run < Runs; ++run) {
        baseMs = std::min(baseMs, base());
        ms = std::min(ms, measured());
    }
    report(what, n, baseMs, ms);
}

// The cost per operation is ms * 1000 / n: 50 ms over 20000 statements gives 2.50 us. A ratio
// above 1 means the measured side was slower than the baseline.
void report(const char *what, int n, double baseMs, double ms)
{
    std::printf("%-44s n=%-6d %9.2f ms %8.2f us/op   baseline %8.2f ms   ratio %.2fx\n", what, n, ms,
                ms * 1000 / n, baseMs, ms / baseMs);
}

} // namespace

int main(int argc, char *argv[])
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    g_path = path.toUtf8();

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setHostName(QStringLiteral("vantaro"));
    db.setDatabaseName(path);
    ThreadStorage::instance()->setDatabase(db);
    db.open();
    {
        // The scope destroys this query before timing starts, so it holds no statement open while
        // other connections write.
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
        q.exec(QStringLiteral("CREATE TABLE log (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)"));
        q.exec(QStringLiteral("BEGIN"));
        q.prepare(QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"));
        // Fills ids 1 to Rows, the exact range the reads ask for, inside one transaction to avoid
        // a commit per row.
        for (int i = 1; i <= Rows; ++i) {
            q.addBindValue(i);
            q.addBindValue(QStringLiteral("row %1").arg(i));
            q.exec();
        }
        QSqlQuery(db).exec(QStringLiteral("COMMIT"));
    }
    // Open the pool threads' connections before timing.
    onPool(QString::fromLatin1(SelectSql), QThreadPool::globalInstance()->maxThreadCount() * 4, true, false,
           QThreadPool::globalInstance()->maxThreadCount());

    const QString select = QString::fromLatin1(SelectSql);
    const QString insert = QString::fromLatin1(InsertSql);

    compare("reads, one pool thread", PoolOps, [] { return baseline(SelectSql, PoolOps, true, false); },
            [&] { return onPool(select, PoolOps, true, false, 1); });
    compare("reads, 4 pool threads", PoolOps, [] { return baseline(SelectSql, PoolOps, true, false); },
            [&] { return onPool(select, PoolOps, true, false, 4); });
    compare("reads, main thread (continuation chain)", MainOps, [] { return baseline(SelectSql, MainOps, true, false); },
            [&] { return fromMain(select, MainOps, true); });
    compare("inserts in one transaction, one pool thread", PoolOps,
            [] { return baseline(InsertSql, PoolOps, false, true); },
            [&] { return onPool(insert, PoolOps, false, true, 1); });
    compare("  reference: C API preparing every read", PoolOps,
            [] { return baseline(SelectSql, PoolOps, true, false); },
            [] { return baseline(SelectSql, PoolOps, true, false, true); });
    compare("  reference: C API preparing every insert", PoolOps,
            [] { return baseline(InsertSql, PoolOps, false, true); },
            [] { return baseline(InsertSql, PoolOps, false, true, true); });
    // Each insert pays for its own commit here, hence 100 operations in place of 20000.
    compare("inserts committed one by one, pool thread", CommitOps,
            [] { return baseline(InsertSql, CommitOps, false, false); },
            [&] { return onPool(insert, CommitOps, false, false, 1); });
    compare("inserts committed one by one, main thread", CommitOps,
            [] { return baseline(InsertSql, CommitOps, false, false); },
            [&] { return fromMain(insert, CommitOps, false); });

    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
