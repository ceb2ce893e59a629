// The Package screen's main action, "order_status", run end to end over 1 000 open orders,
// one change after another: the flow made by the factory, its pool body (read by uuid,
// replace, journal row, one write-locked transaction) and the table announcement delivered on
// the main thread. Against the same statements through SQLite's C API on the same file, one
// transaction per change, in the same run.

#include "appenv.h"
#include "appservices.h"
#include "benchsqlite.h"
#include "entities/order.h"
#include "flows/flowfactory.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/logic/logicservice.h"
#include "shared/flowresult.h"
#include "shared/heaptuning.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

using namespace BenchSqlite;

namespace {

// Used for the setup, both measured loops and the journal check, so the two sides always do the
// same number of changes.
constexpr int kOrders = 1000;

// Fixed, valid-looking uuids with the index padded to twelve digits: 41 ends in 000000000041. Both
// sides get the same list, so their rows and key lengths are equal.
QStringList orderUuids()
{
    QStringList uuids;
    for (int i = 0; i < kOrders; ++i)
        uuids << QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    return uuids;
}

// The point schema and 1 000 open orders of one shift.
bool prepareFile(QSqlDatabase db, const QStringList &uuids)
{
    // The transaction is opened before the migration, so the schema and the orders are committed
    // together. If either step fails, the file is left without a commit.
    if (!db.transaction() || !CumulativeMigration().up(db))
        return false;
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, status, created_at, updated_at)"
                                  " VALUES (?, 'g1', ?, 'new', 1700000000, 1700000000)"));
    for (int i = 0; i < kOrders; ++i) {
        insert.addBindValue(uuids[i]);
        insert.addBindValue(QString::number(i + 1));
        if (!insert.exec())
            return false;
    }
    return db.commit();
}

// Returns the nanoseconds of the change loop alone; opening, migrating and checking stay outside.
// Problems are printed and the run goes on, so a number with messages on stderr is not a valid
// result.
qint64 runFlows(const QString &path, const QStringList &uuids)
{
    QSqlDatabase db = openMain(path);
    if (!prepareFile(db, uuids))
        std::fprintf(stderr, "could not prepare %s\n", qPrintable(path));
    // The environment, the logic service and the services struct are handed to the flows by
    // pointer or reference and therefore live as long as the loop.
    AppEnv env;
    LogicService logic(&env);
    AppServices services;
    services.logicService = &logic;
    // Counts tablesChanged signals. The lambda runs in the context of env, and the wait loop below
    // compares the counter with the index of the change.
    int announced = 0;
    QObject::connect(&env, &AppEnv::tablesChanged, &env, [&announced] { ++announced; });

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kOrders; ++i) {
        const QJsonObject args{{QStringLiteral("uuid"), uuids[i]},
                               {QStringLiteral("statusName"), QStringLiteral("packaged")}};
        // The flow is owned here and stays alive until the end of the iteration, past both its
        // result and its announcement.
        std::unique_ptr<IFlow> flow(FlowFactory::create(QStringLiteral("order_status"), &env, services, args));
        QFuture<QList<QJSValue>> future = flow->run();
        // A change is over when its future is finished and its announcement has arrived: for i = 0
        // the counter must reach 1, for i = 1 it must reach 2. Events have to be processed here
        // because the signal is delivered on this thread. Without an announcement the loop would
        // not end.
        while (!future.isFinished() || announced <= i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (FlowResult(future.result()).isFailure())
            std::fprintf(stderr, "flow failed: %s\n", qPrintable(FlowResult(future.result()).errorMessage()));
    }
    // Taken before the journal is counted, so the check costs no measured time.
    const qint64 ns = timer.nsecsElapsed();
    QSqlQuery check(db);
    // Each change should leave one journal row, which makes 1000 in a fresh file.
    check.exec(QStringLiteral("SELECT COUNT(*) FROM sync"));
    if (!check.next() || check.value(0).toInt() != kOrders)
        std::fprintf(stderr, "unexpected journal size\n");
    return ns;
}

// Performs the same change by hand: lock, read, write back, journal, commit. The statements are
// prepared once before the clock starts and reused for all orders.
qint64 runBaseline(const QString &path, const QStringList &uuids)
{
    {
        // The Qt connection is needed for the migration and the rows only. It is closed before the
        // C connection opens the same file.
        QSqlDatabase db = openMain(path);
        if (!prepareFile(db, uuids))
            std::fprintf(stderr, "could not prepare %s\n", qPrintable(path));
        db.close();
    }
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // Waits up to five seconds for a lock held elsewhere instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // The columns the record writes, read back and written again with the new status and time.
    const QStringList columns = Order().columns();
    // The same list serves the SELECT and the INSERT, so column c of the row read is parameter c +
    // 1 of the row written.
    const QByteArray columnList = columns.join(QLatin1String(", ")).toUtf8();
    // One question mark per column, separated by commas: three columns give ?,?,?.
    QByteArray marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks += i ? ",?" : "?";
    // indexOf returns -1 for a column that is absent; the comparisons in the copy loop then never
    // match.
    const int statusColumn = int(columns.indexOf(QStringLiteral("status")));
    const int updatedColumn = int(columns.indexOf(QStringLiteral("updated_at")));
    const int createdColumn = int(columns.indexOf(QStringLiteral("created_at")));
    sqlite3_stmt *select = prepare(db, "SELECT " + columnList + " FROM `order` WHERE uuid = ?");
    sqlite3_stmt *replace = prepare(db, "INSERT INTO `order` (" + columnList + ") VALUES (" + marks + ")");
    sqlite3_stmt *journal = prepare(db, "INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by,"
                                        " updated_at) VALUES (?, ?, 'order', ?, 0, 0, ?)");

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kOrders; ++i) {
        const QByteArray uuid = uuids[i].toUtf8();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Takes the write lock before the read, so no other writer can change the order between
        // reading it and writing it back.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        bindText(select, 1, uuid);
        if (sqlite3_step(select) != SQLITE_ROW)
            std::fprintf(stderr, "order missing\n");
        // The SELECT has to stay on its row during this loop, because the values are copied
        // straight from it into the parameters.
        for (int c = 0; c < int(columns.size()); ++c) {
            if (c == statusColumn)
                bindText(replace, c + 1, "packaged");
            else if (c == updatedColumn)
                sqlite3_bind_int64(replace, c + 1, now);
            else
                sqlite3_bind_value(replace, c + 1, sqlite3_column_value(select, c));
        }
        // Read before the reset, which ends access to the current row.
        const qint64 createdAt = createdColumn >= 0 ? sqlite3_column_int64(select, createdColumn) : 0;
        sqlite3_reset(select); // the bound values are copies
        if (sqlite3_step(replace) != SQLITE_DONE)
            std::fprintf(stderr, "replace failed: %s\n", sqlite3_errmsg(db));
        // A statement must be reset before new values can be bound to it in the next round.
        sqlite3_reset(replace);
        const QJsonObject body{{QStringLiteral("uuid"), uuids[i]},
                               {QStringLiteral("status"), QStringLiteral("packaged")},
                               {QStringLiteral("created_at"), createdAt},
                               {QStringLiteral("updated_at"), now}};
        // The journal row gets a fresh uuid of its own; the order's uuid goes into the second
        // parameter.
        bindText(journal, 1, QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
        bindText(journal, 2, uuid);
        bindText(journal, 3, QJsonDocument(body).toJson(QJsonDocument::Compact));
        sqlite3_bind_int64(journal, 4, now);
        if (sqlite3_step(journal) != SQLITE_DONE)
            std::fprintf(stderr, "journal failed: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(journal);
        // One commit per change, so the price of making it durable is paid 1000 times, not once
        // for the batch.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const qint64 ns = timer.nsecsElapsed();
    // Statements are finalized before the connection is closed, since sqlite3_close refuses to
    // close while any are left.
    sqlite3_finalize(select);
    sqlite3_finalize(replace);
    sqlite3_finalize(journal);
    sqlite3_close(db);
    return ns;
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    const QStringList uuids = orderUuids();
    // Best of three rounds on fresh files, alternating sides, to keep machine noise out.
    qint64 base = 0;
    qint64 ours = 0;
    for (int round = 0; round < 3; ++round) {
        // Created inside the loop, so each round starts with empty files and the previous ones are
        // deleted.
        QTemporaryDir dir;
        const qint64 b = runBaseline(dir.filePath(QStringLiteral("baseline.db")), uuids);
        const qint64 o = runFlows(dir.filePath(QStringLiteral("point.db")), uuids);
        // The first round sets the value, later ones only lower it. The two minima may come from
        // different rounds.
        if (round == 0 || b < base)
            base = b;
        if (round == 0 || o < ours)
            ours = o;
    }
    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    std::printf("order_status over %d orders, one after another: flow %.1f ms, C API %.1f ms, ratio %.2fx\n", kOrders,
                ms(ours), ms(base), double(ours) / double(base));
    return 0;
}
