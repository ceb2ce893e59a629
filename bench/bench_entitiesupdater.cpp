// Applying one batch of 10 000 order rows from another terminal, half of them new and half
// updates of stored orders: EntitiesUpdater (point read per row, merge, one multi-row write)
// against the same point reads and writes through SQLite's C API in one transaction.

#include "appenv.h"
#include "benchsqlite.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/shared/entitiesupdater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

using BenchSqlite::openMain;

namespace {

constexpr int kRows = 10000;

// `versions`: each row names its version, as this version's terminals send them; else as an
// earlier version's do.
QJsonArray makeRows(bool versions)
{
    // The time 2000 is later than the 1000 that seed() stores, so incoming rows win over stored
    // ones. The apostrophe in the comment would break SQL text built without quoting.
    QJsonArray rows;
    for (int i = 0; i < kRows; ++i) {
        QJsonObject row{{"uuid", QStringLiteral("o%1").arg(i)},
                        {"status", QStringLiteral("packaged")},
                        {"comment", QStringLiteral("table %1, it's by the window").arg(i % 40)},
                        {"number_guests", 1 + i % 6},
                        {"updated_at", 2000},
                        {"created_at", 1000}};
        if (versions)
            row.insert("updated_changes", QJsonObject{{"by", "8f4f8d3e3788b706"}, {"8f4f8d3e3788b706", 1}});
        rows.append(row);
    }
    return rows;
}

// Stores the even-numbered half, o0 to o9998, so 5000 of the incoming rows meet a stored order and
// 5000 are new. One transaction spares a commit per row; both sides call this before their timer
// starts.
void seed(QSqlDatabase db)
{
    QSqlQuery q(db);
    db.transaction();
    q.prepare(QStringLiteral("INSERT INTO `order` (uuid, status, comment, number_guests, created_at, updated_at)"
                             " VALUES (?, 'new', 'old', 2, 1000, 1000)"));
    for (int i = 0; i < kRows; i += 2) {
        q.addBindValue(QStringLiteral("o%1").arg(i));
        q.exec();
    }
    db.commit();
}

// Returns the nanoseconds of the update alone: opening the file, creating the tables, seeding and
// the check afterwards are outside the timer.
qint64 runUpdater(const QString &path, const QJsonArray &rows)
{
    QSqlDatabase db = openMain(path);
    CumulativeMigration().up(db);
    seed(db);
    AppEnv env;
    LogicService logic(&env);
    EntitiesUpdater updater(&env, &logic);
    QElapsedTimer timer;
    timer.start();
    QFuture<QJsonObject> done = updater.update({{QStringLiteral("order"), rows}});
    // Waiting in the event loop instead of blocking lets any step of the update that is posted to
    // this thread run; a plain wait could then hang.
    while (!done.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 ns = timer.nsecsElapsed();
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT count(*) FROM `order` WHERE status = 'packaged'"));
    q.next();
    // Seeded rows carry the status 'new', so the count reaches kRows when the 5000 updates and the
    // 5000 inserts have all arrived. A shortfall is printed but does not stop the benchmark.
    if (q.value(0).toInt() != kRows)
        std::fprintf(stderr, "updater wrote %d rows\n", q.value(0).toInt());
    // Pool jobs may outlast the future, so they are waited for before updater, logic and env are
    // destroyed on return.
    QThreadPool::globalInstance()->waitForDone();
    return ns;
}

// The schema and the seed rows are made through the same Qt path as on the other side, and that
// connection is closed before the C API opens the file.
qint64 runBaseline(const QString &path, const QJsonArray &rows)
{
    {
        QSqlDatabase db = openMain(path);
        CumulativeMigration().up(db);
        seed(db);
        db.close();
    }
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QElapsedTimer timer;
    timer.start();
    // One transaction holds all reads and writes. Its COMMIT comes before the clock is read, so
    // the cost of making the data durable is counted.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *read = nullptr;
    sqlite3_stmt *write = nullptr;
    sqlite3_prepare_v2(db, "SELECT uuid, status, comment, number_guests, updated_at FROM `order` WHERE uuid = ?", -1,
                       &read, nullptr);
    // OR REPLACE deletes a stored row that clashes on a unique key and inserts a new one, so
    // columns not named here fall back to their defaults instead of keeping the stored values.
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO `order` (uuid, status, comment, number_guests, created_at, updated_at)"
                       " VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &write, nullptr);
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        const QByteArray uuid = row.value("uuid").toString().toUtf8();
        sqlite3_bind_text(read, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
        // -1 stands for "not stored" and is below the incoming times, so a new row passes the
        // comparison below.
        qint64 storedTime = -1;
        if (sqlite3_step(read) == SQLITE_ROW)
            storedTime = sqlite3_column_int64(read, 4);
        // The statement must be reset before its next bind, which SQLite refuses while a row is
        // pending. The time has already been copied out.
        sqlite3_reset(read);
        // A strictly newer stored row wins; equal times are written. With 1000 stored against 2000
        // incoming, no row is skipped in this data.
        if (storedTime > row.value("updated_at").toInteger())
            continue;
        const QByteArray status = row.value("status").toString().toUtf8();
        const QByteArray comment = row.value("comment").toString().toUtf8();
        sqlite3_bind_text(write, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(write, 2, status.constData(), int(status.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(write, 3, comment.constData(), int(comment.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(write, 4, row.value("number_guests").toInteger());
        sqlite3_bind_int64(write, 5, row.value("created_at").toInteger());
        sqlite3_bind_int64(write, 6, row.value("updated_at").toInteger());
        sqlite3_step(write);
        sqlite3_reset(write);
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const qint64 ns = timer.nsecsElapsed();
    sqlite3_close(db);
    return ns;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // VT_BENCH_ROWS=plain or =versions runs one of the two (for a profiler).
    const QByteArray only = qgetenv("VT_BENCH_ROWS");
    for (const bool versions : {false, true}) {
        // With a value set, one pass is skipped: "versions" keeps the second, and any other text,
        // not just "plain", keeps the first.
        if (!only.isEmpty() && (only == "versions") != versions)
            continue;
        const QJsonArray rows = makeRows(versions);
        // Best of five rounds on fresh files, alternating sides, to keep machine noise out.
        qint64 base = 0;
        qint64 updater = 0;
        for (int round = 0; round < 5; ++round) {
            QTemporaryDir dir;
            const qint64 b = runBaseline(dir.filePath(QStringLiteral("base.db")), rows);
            const qint64 u = runUpdater(dir.filePath(QStringLiteral("updater.db")), rows);
            // The first round sets the minimum, since the initial 0 would otherwise always win.
            base = round == 0 ? b : std::min(base, b);
            updater = round == 0 ? u : std::min(updater, u);
        }
        std::printf("bench_entitiesupdater: %d rows (half new%s): updater %.1f ms, C API %.1f ms, ratio %.2f\n", kRows,
                    versions ? ", with their versions" : "", updater / 1e6, base / 1e6, double(updater) / double(base));
    }
    return 0;
}
