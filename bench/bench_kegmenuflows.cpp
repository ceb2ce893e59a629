// The keg and menu flows end to end, each dispatched by name one after another until its
// announcement has reached the main thread: "spill_keg_flow" 1 000 times on one keg (read the
// keg, write it and a "spill" action, two journal rows) and "change_favorite_menu_flow" over
// 1 000 menu positions (read, write, one journal row, the menu model shown the change).
// Against the same statements through SQLite's C API on the same file, one transaction per
// call, in the same run.

#include "appenv.h"
#include "appservices.h"
#include "benchsqlite.h"
#include "entities/keg.h"
#include "entities/kegaction.h"
#include "entities/menu.h"
#include "flows/flowfactory.h"
#include "models/menumodel.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/logic/logicservice.h"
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
#include <functional>
#include <memory>

using namespace BenchSqlite;

namespace {

// Serves both as the number of spills and as the number of menu positions, so each position is
// changed once.
constexpr int kCalls = 1000;
const QString kKeg = QStringLiteral("00000000-0000-4000-8000-00000000000k");

// The point schema, one keg of 10 000 volume units and 1 000 active menu positions.
bool prepareFile(QSqlDatabase db)
{
    // The schema and the rows go into one transaction, so a thousand menu inserts cost a single
    // commit.
    if (!db.transaction() || !CumulativeMigration().up(db))
        return false;
    QSqlQuery keg(db);
    keg.prepare(QStringLiteral("INSERT INTO keg (uuid, menu_id, quantity, used_quantity, created_at, updated_at)"
                               " VALUES (?, 1, 10000, 0, 1700000000, 1700000000)"));
    keg.addBindValue(kKeg);
    if (!keg.exec())
        return false;
    QSqlQuery menu(db);
    menu.prepare(QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price,"
                                " sort_position, created_at, updated_at) VALUES (?, ?, 'Эль', 300, 0, 1, 0, ?,"
                                " 1700000000, 1700000000)"));
    // Ids run from 1, and the uuid ends in the id padded to 12 digits: position 7 ends in
    // 000000000007. runBaseline rebuilds the uuid by the same pattern for its journal rows.
    for (int i = 1; i <= kCalls; ++i) {
        menu.addBindValue(i);
        menu.addBindValue(QStringLiteral("00000000-0000-4000-9000-%1").arg(i, 12, 10, QLatin1Char('0')));
        menu.addBindValue(i);
        if (!menu.exec())
            return false;
    }
    return db.commit();
}

// Nanoseconds for all kCalls calls of each flow.
struct FlowTimes
{
    qint64 keg = 0;
    qint64 menu = 0;
};

// Dispatches `calls` flows one after another, each until its answer and its announcement.
qint64 runCalls(AppEnv &env, AppServices services, const QString &name, const std::function<QJsonObject(int)> &args,
                int &announced)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kCalls; ++i) {
        // Taken before the flow starts, because the announcement may come before or after the
        // future finishes. The loop below needs both: a finished future and a counter that has
        // moved.
        const int before = announced;
        // Owned here until the end of the iteration, so the flow object outlives its answer and
        // its announcement.
        std::unique_ptr<IFlow> flow(FlowFactory::create(name, &env, services, args(i)));
        QFuture<QList<QJSValue>> future = flow->run();
        while (!future.isFinished() || announced == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // A first element that is true in the JavaScript sense is taken as the error. It is
        // printed and the run goes on, so the count of calls stays the same.
        const QList<QJSValue> answer = future.result();
        if (!answer.isEmpty() && answer.first().toBool())
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(name), qPrintable(answer.first().toString()));
    }
    return timer.nsecsElapsed();
}

FlowTimes runFlows(const QString &path)
{
    QSqlDatabase db = openMain(path);
    if (!prepareFile(db))
        std::fprintf(stderr, "could not prepare %s\n", qPrintable(path));
    AppEnv env;
    User user;
    // The same user id as the baseline writes into updated_by, created_by and favorite_by.
    user.id = 7;
    env.user.set(user);
    LogicService logic(&env);
    AppServices services;
    services.logicService = &logic;
    // The load installs on this thread: spin the loop until it has.
    const QFuture<void> loaded = env.menuModel.update();
    while (!loaded.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    int announced = 0;
    // Connected after the menu has loaded, so nothing announced during the load is counted.
    // processEvents in runCalls lets queued announcements arrive and raise the counter.
    QObject::connect(&env, &AppEnv::tablesChanged, &env, [&announced] { ++announced; });

    FlowTimes times;
    // Each call takes 0.5 from the same keg, so a thousand of them use 500 of its 10 000 units.
    times.keg = runCalls(env, services, QStringLiteral("spill_keg_flow"), [](int) {
        return QJsonObject{{QStringLiteral("keg_uuid"), kKeg}, {QStringLiteral("quantity"), 0.5}};
    }, announced);
    times.menu = runCalls(env, services, QStringLiteral("change_favorite_menu_flow"), [](int i) {
        // The loop counts from 0 and menu ids from 1, hence the + 1.
        return QJsonObject{{QStringLiteral("menu_id"), i + 1}};
    }, announced);

    QSqlQuery check(db);
    check.exec(QStringLiteral("SELECT COUNT(*) FROM sync"));
    // Two journal rows for each spill and one for each favourite make 3000. Another number means
    // the flows did not do the work that was timed.
    if (!check.next() || check.value(0).toInt() != 3 * kCalls)
        std::fprintf(stderr, "unexpected journal size\n");
    QCoreApplication::processEvents();
    // Looks at the last position changed, after one more pass of events, to see that the model
    // shows what the flow wrote.
    if (!env.menuModel.byId(kCalls).is_favorite)
        std::fprintf(stderr, "the menu model did not follow\n");
    return times;
}

// One prepared SELECT of a record's columns by a key and one INSERT of the same columns.
struct ReadWrite
{
    // One list gives both statements their order, so column c of the row read is parameter c + 1
    // of the insert.
    QStringList columns;
    sqlite3_stmt *select = nullptr;
    sqlite3_stmt *replace = nullptr;

    ReadWrite(sqlite3 *db, const QString &table, const QStringList &cols, const char *key) : columns(cols)
    {
        const QByteArray list = columns.join(QLatin1String(", ")).toUtf8();
        QByteArray marks;
        // Gives one mark for each column, separated by commas: three columns make "?,?,?".
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks += i ? ",?" : "?";
        select = prepare(db, "SELECT " + list + " FROM `" + table.toUtf8() + "` WHERE " + key + " = ?");
        // A plain INSERT with no conflict clause, although rewrite sends back a key that exists.
        // It relies on the table's own definition to accept or replace such a row; otherwise the
        // step fails and "write failed" is printed.
        replace = prepare(db, "INSERT INTO `" + table.toUtf8() + "` (" + list + ") VALUES (" + marks + ")");
    }
    // Statements must be finalized before the connection closes, so each ReadWrite sits in an
    // inner block of runBaseline that ends before sqlite3_close.
    ~ReadWrite()
    {
        sqlite3_finalize(select);
        sqlite3_finalize(replace);
    }
    // Gives -1 for an unknown name. That equals no column index, so such a field would be copied
    // unchanged.
    int column(const char *name) const { return int(columns.indexOf(QLatin1String(name))); }
    // Reads the row, writes it back with `change` applied to the bound values.
    void rewrite(const std::function<void(sqlite3_stmt *)> &bindKey,
                 const std::function<bool(int column, sqlite3_stmt *replace, sqlite3_stmt *row)> &change)
    {
        bindKey(select);
        if (sqlite3_step(select) != SQLITE_ROW)
            std::fprintf(stderr, "row missing\n");
        for (int c = 0; c < int(columns.size()); ++c) {
            // change returns true when it has bound the parameter itself; otherwise the value read
            // is copied with its type. Result columns count from 0 and parameters from 1.
            if (!change(c, replace, select))
                sqlite3_bind_value(replace, c + 1, sqlite3_column_value(select, c));
        }
        // The row's values are valid only until the reset, so it comes after the last one is
        // bound. It also ends the read before the same table is written.
        sqlite3_reset(select);
        if (sqlite3_step(replace) != SQLITE_DONE)
            std::fprintf(stderr, "write failed\n");
        // A reset keeps the old bindings, which does no harm here because the next call binds
        // every parameter again.
        sqlite3_reset(replace);
    }
};

// Binds the five open values of the prepared sync insert; is_sync 0 and user 7 are fixed in its
// SQL. The reset at the end readies the statement for the next row, so callers can share it.
void journal(sqlite3_stmt *insert, const QByteArray &entity, const QByteArray &table, const QJsonObject &body,
             qint64 now)
{
    bindText(insert, 1, QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
    bindText(insert, 2, entity);
    bindText(insert, 3, table);
    bindText(insert, 4, QJsonDocument(body).toJson(QJsonDocument::Compact));
    sqlite3_bind_int64(insert, 5, now);
    if (sqlite3_step(insert) != SQLITE_DONE)
        std::fprintf(stderr, "journal failed\n");
    sqlite3_reset(insert);
}

FlowTimes runBaseline(const QString &path)
{
    {
        QSqlDatabase db = openMain(path);
        if (!prepareFile(db))
            std::fprintf(stderr, "could not prepare %s\n", qPrintable(path));
        // Closes the Qt connection that built the file before the C API opens its own, so the
        // timed work has a single connection.
        db.close();
    }
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *sync = prepare(db, "INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by,"
                                     " updated_at) VALUES (?, ?, ?, ?, 0, 7, ?)");
    FlowTimes times;
    {
        ReadWrite keg(db, Keg::staticTableName, Keg().columns(), "uuid");
        // An empty object that only supplies the column list, so the insert follows the entity's
        // own columns.
        KegAction actionShape;
        const QStringList actionColumns = actionShape.columns();
        QByteArray marks;
        for (qsizetype i = 0; i < actionColumns.size(); ++i)
            marks += i ? ",?" : "?";
        sqlite3_stmt *action = prepare(db, "INSERT INTO keg_action (" + actionColumns.join(", ").toUtf8()
                                               + ") VALUES (" + marks + ")");
        // Looked up once before the timer starts, so the loop compares integers and not names.
        const int used = keg.column("used_quantity");
        const int updated = keg.column("updated_at");
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kCalls; ++i) {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            // One transaction for each call: the keg, the action and both journal rows are
            // committed together, and each call pays for its own commit.
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            double usedNow = 0;
            keg.rewrite([](sqlite3_stmt *s) { bindText(s, 1, kKeg.toUtf8()); },
                        [&](int c, sqlite3_stmt *r, sqlite3_stmt *row) {
                            if (c == used) {
                                // Adds the spill to the value just read and keeps the sum for the
                                // journal body below. The first call turns 0 into 0.5.
                                usedNow = sqlite3_column_double(row, c) + 0.5;
                                sqlite3_bind_double(r, c + 1, usedNow);
                                return true;
                            }
                            if (c == updated) {
                                sqlite3_bind_int64(r, c + 1, now);
                                return true;
                            }
                            return false;
                        });
            KegAction spill;
            spill.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            spill.keg_uuid = kKeg;
            spill.type = KegAction::TYPE_SPILL;
            spill.quantity = 0.5;
            spill.created_by = 7;
            spill.created_at = now;
            spill.updated_at = now;
            // Bound by position, so rowValues() must give the values in the order columns() gave
            // the names.
            const QVariantList values = spill.rowValues();
            for (int c = 0; c < int(values.size()); ++c) {
                const QVariant &v = values.at(c);
                // NULL is tested first because a null variant can still have a type. Doubles and
                // strings have their own calls; other types go in as 64-bit integers.
                if (v.isNull())
                    sqlite3_bind_null(action, c + 1);
                else if (v.typeId() == QMetaType::Double)
                    sqlite3_bind_double(action, c + 1, v.toDouble());
                else if (v.typeId() == QMetaType::QString)
                    bindText(action, c + 1, v.toString().toUtf8());
                else
                    sqlite3_bind_int64(action, c + 1, v.toLongLong());
            }
            if (sqlite3_step(action) != SQLITE_DONE)
                std::fprintf(stderr, "action failed: %s\n", sqlite3_errmsg(db));
            sqlite3_reset(action);
            journal(sync, kKeg.toUtf8(), "keg",
                    {{"uuid", kKeg}, {"used_quantity", usedNow}, {"created_at", 1700000000}, {"updated_at", now}}, now);
            journal(sync, spill.uuid.toUtf8(), "keg_action", spill.toJson(), now);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        times.keg = timer.nsecsElapsed();
        sqlite3_finalize(action);
    }
    {
        ReadWrite menu(db, Menu::staticTableName, Menu().columns(), "id");
        const int favorite = menu.column("is_favorite");
        const int by = menu.column("favorite_by");
        const int at = menu.column("favorite_at");
        const int updated = menu.column("updated_at");
        QElapsedTimer timer;
        timer.start();
        for (int i = 1; i <= kCalls; ++i) {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            menu.rewrite([i](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, i); },
                         [&](int c, sqlite3_stmt *r, sqlite3_stmt *) {
                             // The four changed fields are bound here and reported with true. The
                             // rest return false, and rewrite copies them from the row.
                             if (c == favorite)
                                 sqlite3_bind_int(r, c + 1, 1);
                             else if (c == by)
                                 sqlite3_bind_int(r, c + 1, 7);
                             else if (c == at || c == updated)
                                 sqlite3_bind_int64(r, c + 1, now);
                             else
                                 return false;
                             return true;
                         });
            // The same pattern as in prepareFile, so the journal names the position's real uuid
            // without reading it from the row.
            const QByteArray uuid = QStringLiteral("00000000-0000-4000-9000-%1").arg(i, 12, 10, QLatin1Char('0')).toUtf8();
            journal(sync, uuid, "menu",
                    {{"uuid", QString::fromLatin1(uuid)}, {"is_favorite", true}, {"favorite_by", 7},
                     {"favorite_at", now}, {"created_at", 1700000000}, {"updated_at", now}},
                    now);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        times.menu = timer.nsecsElapsed();
    }
    // The sync statement serves both halves, so it is finalized last, just before the connection
    // closes.
    sqlite3_finalize(sync);
    sqlite3_close(db);
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    // Best of three rounds on fresh files, alternating sides, to keep machine noise out.
    FlowTimes base;
    FlowTimes ours;
    for (int round = 0; round < 3; ++round) {
        // A new directory each round, with a separate file for each side, so no round starts with
        // rows left by an earlier one.
        QTemporaryDir dir;
        const FlowTimes b = runBaseline(dir.filePath(QStringLiteral("baseline.db")));
        const FlowTimes o = runFlows(dir.filePath(QStringLiteral("point.db")));
        // The first round is taken as it is, since the zeros a FlowTimes starts with would win
        // every minimum. Keg and menu are minimised apart, so the best figures may come from
        // different rounds.
        base.keg = round == 0 ? b.keg : qMin(base.keg, b.keg);
        base.menu = round == 0 ? b.menu : qMin(base.menu, b.menu);
        ours.keg = round == 0 ? o.keg : qMin(ours.keg, o.keg);
        ours.menu = round == 0 ? o.menu : qMin(ours.menu, o.menu);
    }
    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    // The ratio is the flow's time over the C API's, so 2.00x means the flow took twice as long.
    std::printf("spill_keg_flow, %d calls on one keg: flow %.1f ms, C API %.1f ms, ratio %.2fx\n", kCalls,
                ms(ours.keg), ms(base.keg), double(ours.keg) / double(base.keg));
    std::printf("change_favorite_menu_flow over %d positions: flow %.1f ms, C API %.1f ms, ratio %.2fx\n", kCalls,
                ms(ours.menu), ms(base.menu), double(ours.menu) / double(base.menu));
    return 0;
}
