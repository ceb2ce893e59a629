// The menu catalogue held by MenuModel, over 20 000 menu rows:
// - a full reload, from update() to the installed snapshot, against the same SELECT stepped
//   through SQLite's C API into plain structs;
// - byId() from four pool threads, alone and while the main thread keeps reloading, against
//   an unsynchronised QHash of the same records;
// - the heap a loaded catalogue holds (glibc mallinfo2), beside the rows' size in the file.

#include "benchsqlite.h"
#include "models/menumodel.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <malloc.h>
#include <sqlite3.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// Fills a temporary database, opens it a second time through a raw SQLite handle and runs three
// measurements in a fixed order. The reloads come first and leave `model` loaded, the lookup part
// then copies that model into a hash and reads both, and the heap part loads a second model beside
// the first. Both sides read the same file, so the fill has to be committed before the raw handle
// is used. The main thread waits for the model by pumping events, while lookups run on the global
// thread pool.
constexpr int kRows = 20000;
constexpr int kReloads = 10;
constexpr int kThreads = 4;
constexpr int kLookupsPerThread = 500000;

// Used by the plain side alone. The two reloads are comparable only while this filter picks as
// many rows as the model installs, which main() checks after timing.
const char *kSelect = "SELECT * FROM menu WHERE is_active = 1 AND deleted_at IS NULL ORDER BY sort_position";

// The clock adds up the CPU time of all threads in the process, so it can exceed the wall time:
// four threads busy for 1 s give about 4 s here.
qint64 cpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Takes the connection by value, which is cheap because QSqlDatabase is a handle to a shared
// connection. The raw handle and the models read what is committed here.
void fill(QSqlDatabase db)
{
    // Has to come before the transaction, because SQLite refuses to change the synchronous level
    // inside one.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous = OFF"));
    // Outside a transaction SQLite would commit each of the 20 000 inserts on its own.
    db.transaction();
    CumulativeMigration().up(db);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO menu (id, uuid, category_id, department_id, name, vat, taxation, price, is_bulk, is_active,"
        " is_free_price, sort_position, image, icon, icon_color, description, compound, allergens, protein, fat,"
        " carbohydrate, kilocalories, nomenclature_id, measurement, legal_entity_uuid, kkt_payment_object_id,"
        " max_discount_percent, created_at, updated_at) VALUES"
        " (?, ?, ?, ?, ?, 'vat20', 'osn', ?, 0, 1, 0, ?, 'img.png', 'cup', '#ffaa00', ?, 'water, leaves', 'none',"
        " 1.5, 2.5, 3.5, 40, ?, 'pcs', 'le-1', 1, 50, 1700000000, 1700000000)"));
    for (int i = 1; i <= kRows; ++i) {
        // The nine values fill the nine question marks strictly by position, so a new placeholder
        // needs its addBindValue() at the same place in this sequence. exec() starts the count
        // again for the next row.
        insert.addBindValue(i);
        // Pads the number to twelve digits to keep the uuid shape: row 42 ends in 000000000042.
        insert.addBindValue(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')));
        insert.addBindValue(1 + i % 40);
        insert.addBindValue(1 + i % 5);
        insert.addBindValue(QStringLiteral("Menu item number %1").arg(i));
        // Prices run from 100 to 999 (row 900 wraps to 100) and are never zero, which the sum
        // check in lookups() relies on.
        insert.addBindValue(100 + i % 900);
        // 7919 shares no factor with 20 000, so each position from 0 to 19999 occurs once, in an
        // order unlike the id order: rows 1, 2 and 3 get 7919, 15838 and 3757. ORDER BY therefore
        // has real sorting to do. The largest product, about 158 million, still fits an int.
        insert.addBindValue((i * 7919) % kRows);
        insert.addBindValue(QStringLiteral("A fine item, number %1 of the menu").arg(i));
        insert.addBindValue(i);
        insert.exec();
    }
    db.commit();
}

// Waits without blocking the event loop, so work queued to the main thread can run meanwhile.
// processEvents() returns once the queue is empty, so the loop spins instead of sleeping, and that
// polling is part of the CPU time reported for a model reload. The future's result or exception is
// not fetched here.
template <typename T>
void waitOnMain(const QFuture<T> &f)
{
    while (!f.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The same fields as the record, filled by column position.
struct PlainMenu
{
    // The numbers and flags have no initial values and plainLoad() creates each record without
    // braces, so a field added here must also be assigned there.
    int id, category_id, department_id, price, min_price, sort_position, nomenclature_id, measurement_code,
        kkt_payment_object_id, favorite_by, stopped_by;
    QString uuid, legal_entity_uuid, name, vat, taxation, image, icon, icon_color, description, compound, allergens,
        measurement, stopped_comment, background_color;
    bool is_bulk, is_active, is_free_price, is_favorite, is_stopped;
    double carbohydrate, fat, protein, kilocalories, max_discount_percent, max_expense_bonus_percent,
        max_replenishment_bonus_percent;
    qint64 created_at, updated_at, deleted_at, favorite_at, stopped_at;
};

// The lower bound for a reload: one statement stepped to the end, each row copied into a struct,
// without Qt's SQL classes, a model or a thread change. The caller keeps ownership of the handle.
// The statement is prepared anew on each call, so preparing is part of the timed cost.
std::vector<PlainMenu> plainLoad(sqlite3 *db)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
    // SELECT * returns columns in schema order, so positions are looked up by name. This is done
    // once before the loop, which keeps hashing out of the per-row cost.
    QHash<QByteArray, int> column;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        column.insert(sqlite3_column_name(stmt, c), c);
    auto col = [&](const char *name) { return column.value(name, -1); };
    const int cId = col("id"), cCategory = col("category_id"), cDepartment = col("department_id"),
              cPrice = col("price"), cMinPrice = col("min_price"), cSort = col("sort_position"),
              cNomenclature = col("nomenclature_id"), cMeasurementCode = col("measurement_code"),
              cKkt = col("kkt_payment_object_id"), cFavoriteBy = col("favorite_by"), cStoppedBy = col("stopped_by"),
              cUuid = col("uuid"), cLegal = col("legal_entity_uuid"), cName = col("name"), cVat = col("vat"),
              cTaxation = col("taxation"), cImage = col("image"), cIcon = col("icon"), cIconColor = col("icon_color"),
              cDescription = col("description"), cCompound = col("compound"), cAllergens = col("allergens"),
              cMeasurement = col("measurement"), cStoppedComment = col("stopped_comment"),
              cBackground = col("background_color"), cBulk = col("is_bulk"), cActive = col("is_active"),
              cFree = col("is_free_price"), cFavorite = col("is_favorite"), cStopped = col("is_stopped"),
              cCarb = col("carbohydrate"), cFat = col("fat"), cProtein = col("protein"), cKcal = col("kilocalories"),
              cMaxDiscount = col("max_discount_percent"), cMaxExpense = col("max_expense_bonus_percent"),
              cMaxReplenish = col("max_replenishment_bonus_percent"), cCreated = col("created_at"),
              cUpdated = col("updated_at"), cDeleted = col("deleted_at"), cFavoriteAt = col("favorite_at"),
              cStoppedAt = col("stopped_at");
    // SQLite's text pointer lasts only until the next step, so the string is copied out here. A
    // NULL column gives a null pointer and length zero, which becomes a null QString.
    auto text = [stmt](int c) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                 sqlite3_column_bytes(stmt, c));
    };
    // sqlite3_column_double() turns NULL into 0, which for a percentage limit would mean nothing
    // is allowed. The explicit type test lets a NULL limit become 100 while a NULL fat or protein
    // stays 0.
    auto real = [stmt](int c, double none) {
        return sqlite3_column_type(stmt, c) == SQLITE_NULL ? none : sqlite3_column_double(stmt, c);
    };
    std::vector<PlainMenu> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        PlainMenu m;
        // The integer getters need no such test, as SQLite returns 0 for NULL.
        m.id = sqlite3_column_int(stmt, cId);
        m.category_id = sqlite3_column_int(stmt, cCategory);
        m.department_id = sqlite3_column_int(stmt, cDepartment);
        m.price = sqlite3_column_int(stmt, cPrice);
        m.min_price = sqlite3_column_int(stmt, cMinPrice);
        m.sort_position = sqlite3_column_int(stmt, cSort);
        m.nomenclature_id = sqlite3_column_int(stmt, cNomenclature);
        m.measurement_code = sqlite3_column_int(stmt, cMeasurementCode);
        m.kkt_payment_object_id = sqlite3_column_int(stmt, cKkt);
        m.favorite_by = sqlite3_column_int(stmt, cFavoriteBy);
        m.stopped_by = sqlite3_column_int(stmt, cStoppedBy);
        m.uuid = text(cUuid);
        m.legal_entity_uuid = text(cLegal);
        m.name = text(cName);
        m.vat = text(cVat);
        m.taxation = text(cTaxation);
        m.image = text(cImage);
        m.icon = text(cIcon);
        m.icon_color = text(cIconColor);
        m.description = text(cDescription);
        m.compound = text(cCompound);
        m.allergens = text(cAllergens);
        m.measurement = text(cMeasurement);
        m.stopped_comment = text(cStoppedComment);
        m.background_color = text(cBackground);
        m.is_bulk = sqlite3_column_int(stmt, cBulk);
        m.is_active = sqlite3_column_int(stmt, cActive);
        m.is_free_price = sqlite3_column_int(stmt, cFree);
        m.is_favorite = sqlite3_column_int(stmt, cFavorite);
        m.is_stopped = sqlite3_column_int(stmt, cStopped);
        m.carbohydrate = real(cCarb, 0);
        m.fat = real(cFat, 0);
        m.protein = real(cProtein, 0);
        m.kilocalories = real(cKcal, 0);
        m.max_discount_percent = real(cMaxDiscount, 100);
        m.max_expense_bonus_percent = real(cMaxExpense, 100);
        m.max_replenishment_bonus_percent = real(cMaxReplenish, 100);
        m.created_at = sqlite3_column_int64(stmt, cCreated);
        m.updated_at = sqlite3_column_int64(stmt, cUpdated);
        m.deleted_at = sqlite3_column_int64(stmt, cDeleted);
        m.favorite_at = sqlite3_column_int64(stmt, cFavoriteAt);
        m.stopped_at = sqlite3_column_int64(stmt, cStoppedAt);
        // Moving hands over the buffers of the fourteen strings instead of sharing and then
        // releasing them.
        rows.push_back(std::move(m));
    }
    sqlite3_finalize(stmt);
    return rows;
}

// For the reloads both numbers are averages per reload; for the lookups they cover the whole run
// of all threads.
struct Run
{
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
};

// Four pool threads each look up kLookupsPerThread ids through `lookup`.
template <typename Lookup>
Run lookups(Lookup lookup, std::atomic<bool> *done = nullptr)
{
    QElapsedTimer timer;
    const qint64 cpu0 = cpuNs();
    timer.start();
    QList<QFuture<qint64>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each task gets its own copy of `lookup`, but the hash or model captured inside it is
        // still the caller's object. It stays valid because the results are collected below before
        // this function returns.
        threads.append(QtConcurrent::run([lookup, t] {
            qint64 sum = 0;
            // A different start per thread gives each one its own sequence of ids.
            quint32 id = 7 + t;
            for (int i = 0; i < kLookupsPerThread; ++i) {
                // A linear congruential step whose unsigned overflow wraps by definition. From 7
                // it gives 3429651764, whose remainder by 20 000 is 11764, so the first id looked
                // up is 11765. Adding 1 maps 0..19999 onto the stored ids 1..20000.
                id = id * 1103515245u + 12345u;
                sum += lookup(1 + int(id % kRows)).price;
            }
            return sum;
        }));
    }
    qint64 sum = 0;
    // result() blocks until its task ends, so the wall time runs to the end of the slowest thread.
    for (QFuture<qint64> &f : threads)
        sum += f.result();
    const Run run{timer.nsecsElapsed(), cpuNs() - cpu0};
    // Set after the times are taken, so the main thread goes on reloading through the whole
    // measured span.
    if (done)
        done->store(true);
    // Using the sum keeps the compiler from dropping the lookups, and zero would mean that no
    // stored price came back.
    if (sum == 0)
        std::printf("(no prices)\n");
    return run;
}

// glibc counts blocks inside its arenas and large blocks mapped on their own separately, so both
// are added; a big array could otherwise be missed.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The run with reloads occupies five pool threads: four lookups and the task that waits for
    // them. The sixth leaves room for other pool work. A larger default is kept: 4 becomes 6, 16
    // stays 16.
    QThreadPool::globalInstance()->setMaxThreadCount(qMax(QThreadPool::globalInstance()->maxThreadCount(), kThreads + 2));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("point.db"));
    QSqlDatabase db = BenchSqlite::openMain(path);
    fill(db);

    sqlite3 *raw = nullptr;
    // A separate connection to the same file, so the plain side shares no prepared statements with
    // Qt's connection.
    sqlite3_open(path.toUtf8().constData(), &raw);

    // Warm both paths once (page cache, pool connections, statement caches).
    {
        MenuModel warm;
        waitOnMain(warm.update());
        plainLoad(raw);
    }

    // 1. Reload to the install.
    MenuModel model;
    Run modelRun;
    {
        QElapsedTimer timer;
        const qint64 cpu0 = cpuNs();
        timer.start();
        // Each reload is waited for before the next starts, so the total divided by ten is the
        // mean of complete reloads, with no overlap.
        for (int i = 0; i < kReloads; ++i)
            waitOnMain(model.update());
        modelRun = {timer.nsecsElapsed() / kReloads, (cpuNs() - cpu0) / kReloads};
    }
    Run plainRun;
    size_t plainRows = 0;
    {
        QElapsedTimer timer;
        const qint64 cpu0 = cpuNs();
        timer.start();
        // Only the count is kept. The vector is destroyed within the pass, so freeing the rows is
        // timed too.
        for (int i = 0; i < kReloads; ++i)
            plainRows = plainLoad(raw).size();
        plainRun = {timer.nsecsElapsed() / kReloads, (cpuNs() - cpu0) / kReloads};
    }
    std::printf("reload of %d menu rows: model %.2f ms (cpu %.2f ms), C API into structs %.2f ms (cpu %.2f ms),"
                " ratio %.2f (cpu %.2f)\n",
                model.rowCount(), modelRun.wallNs / 1e6, modelRun.cpuNs / 1e6, plainRun.wallNs / 1e6,
                plainRun.cpuNs / 1e6, double(modelRun.wallNs) / plainRun.wallNs,
                double(modelRun.cpuNs) / plainRun.cpuNs);
    // Different counts would mean that the two sides did different work and the ratio above says
    // nothing.
    if (size_t(model.rowCount()) != plainRows)
        std::printf("row counts differ: %d and %zu\n", model.rowCount(), plainRows);

    // 2. byId from four pool threads.
    QHash<int, Menu> hash;
    // Filled from the model itself, so both lookups answer the same ids with the same records.
    for (int row = 0; row < model.rowCount(); ++row) {
        const Menu menu = model.at(row);
        hash.insert(menu.id, menu);
    }
    // Reading without a lock works here because nothing changes the hash while the threads run.
    const Run hashRun = lookups([&hash](int id) { return hash.value(id); });
    const Run quietRun = lookups([&model](int id) { return model.byId(id); });
    std::atomic<bool> done{false};
    int reloads = 0;
    // lookups() blocks its caller, so it runs on a pool thread here and leaves the main thread
    // free to drive the reloads. The captured locals outlive the task because busy.result() is
    // awaited below.
    auto busy = QtConcurrent::run([&] { return lookups([&model](int id) { return model.byId(id); }, &done); });
    // The flag is tested between reloads, so the last one may end after the lookups did and is
    // still counted.
    while (!done.load()) {
        waitOnMain(model.update());
        ++reloads;
    }
    const Run busyRun = busy.result();
    // The wall time is spread over all two million lookups, a factor of 500 before the division by
    // 1e9: a run of 100 ms prints as 50 ns. With four threads working side by side, one lookup
    // takes about four times that on its own thread.
    const double perLookup = 1e9 / (double(kThreads) * kLookupsPerThread);
    std::printf("byId, %d threads x %d: QHash %.1f ns, model %.1f ns (ratio %.2f), model during %d reloads %.1f ns"
                " (ratio %.2f)\n",
                kThreads, kLookupsPerThread, hashRun.wallNs * perLookup / 1e9, quietRun.wallNs * perLookup / 1e9,
                double(quietRun.wallNs) / hashRun.wallNs, reloads, busyRun.wallNs * perLookup / 1e9,
                double(busyRun.wallNs) / hashRun.wallNs);

    // 3. Heap held by a loaded catalogue.
    hash.clear();
    hash.squeeze();
    malloc_trim(0);
    // The first model stays loaded across both readings and cancels out, leaving what the second
    // one adds.
    const size_t before = heapInUse();
    auto *held = new MenuModel;
    waitOnMain(held->update());
    // Lets running pool tasks end, so that their temporary memory is not counted as held by the
    // catalogue.
    QThreadPool::globalInstance()->waitForDone();
    const size_t after = heapInUse();
    // Stays -1 when SQLite was built without the dbstat table and the statement cannot be
    // prepared; the ratio is then printed as 0. The sum takes whole pages of the table itself,
    // including their free space, while its indexes are listed under their own names and left out.
    qint64 fileBytes = -1;
    sqlite3_stmt *stat = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT sum(pgsize) FROM dbstat WHERE name = 'menu'", -1, &stat, nullptr) == SQLITE_OK
        && sqlite3_step(stat) == SQLITE_ROW)
        fileBytes = sqlite3_column_int64(stat, 0);
    // Does nothing for the null statement left by a failed prepare.
    sqlite3_finalize(stat);
    std::printf("heap held by %d loaded menu rows: %.2f MiB; their pages in the file: %.2f MiB (ratio %.2f)\n",
                held->rowCount(), (after - before) / 1048576.0, fileBytes / 1048576.0,
                fileBytes > 0 ? double(after - before) / fileBytes : 0.0);
    delete held;
    // All statements on this handle are finalized by now; SQLite refuses to close a connection
    // that still has some.
    sqlite3_close(raw);
    return 0;
}
