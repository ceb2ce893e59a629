// Journalling 10 000 changed orders in batches of one transaction each, then reading the
// unsent rows back 500 at a time and marking them sent: SyncModel (on a pool thread, as the
// flows and the cloud sync call it) against the same statements through SQLite's C API.
// Both sides do the same record work (uuid, changed-field JSON, parsing bodies back).

#include "benchsqlite.h"
#include "shared/heaptuning.h"
#include "entities/order.h"
#include "models/syncmodel.h"
#include "repos/syncrepo.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <sqlite3.h>

#include <cstdio>

using namespace BenchSqlite;

namespace {

constexpr int kRecords = 10000;
constexpr int kBatch = 100;
constexpr int kReadBatch = 500;

const char *kSchema =
    "CREATE TABLE IF NOT EXISTS sync (id INTEGER PRIMARY KEY AUTOINCREMENT,uuid TEXT NOT NULL,"
    "entity_uuid TEXT NOT NULL,name TEXT NOT NULL,body TEXT NOT NULL,is_sync NUMERIC NOT NULL,"
    "updated_by INTEGER,updated_at INTEGER);"
    " CREATE TABLE IF NOT EXISTS http_sync ( id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL,"
    " entity_uuid TEXT NOT NULL, name TEXT NOT NULL, body TEXT NOT NULL, is_sync NUMERIC NOT NULL,"
    " updated_by INTEGER, updated_at INTEGER );";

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
        o.markChanged("comment");
        o.number_guests = 1 + i % 6;
        o.markChanged("number_guests");
        orders << o;
    }
    return orders;
}

template <typename T>
T waitOnMain(QFuture<T> f)
{
    while (!f.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return f.result();
}

struct Times
{
    qint64 writeNs = 0;
    qint64 readMarkNs = 0;
    int read = 0;
};

Times runModel(const QString &path)
{
    QSqlDatabase db = openMain(path);
    QSqlQuery(db).exec(QString::fromLatin1(kSchema).section(QLatin1Char(';'), 0, 0));
    QSqlQuery(db).exec(QString::fromLatin1(kSchema).section(QLatin1Char(';'), 1, 1));

    SyncModel model(nullptr);
    const QList<Order> orders = makeOrders();
    auto task = QtConcurrent::run(QThreadPool::globalInstance(), [&] {
        Times t;
        QSqlDatabase conn = ThreadStorage::instance()->database();
        QElapsedTimer timer;
        timer.start();
        for (int start = 0; start < kRecords; start += kBatch) {
            conn.transaction();
            model.insert(orders.mid(start, kBatch)).waitForFinished();
            conn.commit();
        }
        t.writeNs = timer.nsecsElapsed();
        timer.restart();
        for (;;) {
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
    QCoreApplication::processEvents();
    if (model.rowCount() != 0)
        std::fprintf(stderr, "unexpected unsent count %d\n", model.rowCount());
    return t;
}

Times runBaseline(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    const QList<Order> orders = makeOrders();
    Times t;
    QElapsedTimer timer;
    timer.start();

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
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    t.writeNs = timer.nsecsElapsed();

    timer.restart();
    sqlite3_stmt *select = prepare(db, "SELECT id, uuid, entity_uuid, name, body, updated_by, updated_at FROM sync"
                                       " WHERE is_sync = 0 ORDER BY id LIMIT ?");
    sqlite3_stmt *mark = prepare(db, "UPDATE sync SET is_sync = 1 WHERE is_sync = 0 AND uuid IN"
                                     " (SELECT value FROM json_each(?))");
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
        sqlite3_reset(select);
        if (rows.isEmpty())
            break;
        QJsonArray uuids;
        for (const Sync &s : rows)
            uuids << s.uuid;
        t.read += int(rows.size());
        bindText(mark, 1, QJsonDocument(uuids).toJson(QJsonDocument::Compact));
        sqlite3_step(mark);
        sqlite3_reset(mark);
    }
    sqlite3_finalize(select);
    sqlite3_finalize(mark);
    t.readMarkNs = timer.nsecsElapsed();
    sqlite3_close(db);
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    // Best of three rounds on fresh files, alternating sides, to keep machine noise out.
    Times base, ours;
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir dir;
        const Times b = runBaseline(dir.filePath(QStringLiteral("baseline.db")));
        const Times o = runModel(dir.filePath(QStringLiteral("point.db")));
        if (b.read != kRecords || o.read != kRecords)
            std::fprintf(stderr, "read back %d / %d rows, expected %d\n", o.read, b.read, kRecords);
        if (round == 0 || b.writeNs < base.writeNs)
            base.writeNs = b.writeNs;
        if (round == 0 || b.readMarkNs < base.readMarkNs)
            base.readMarkNs = b.readMarkNs;
        if (round == 0 || o.writeNs < ours.writeNs)
            ours.writeNs = o.writeNs;
        if (round == 0 || o.readMarkNs < ours.readMarkNs)
            ours.readMarkNs = o.readMarkNs;
    }

    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    std::printf("journal %d changed orders in batches of %d: SyncModel %.1f ms, C API %.1f ms, ratio %.2fx\n", kRecords,
                kBatch, ms(ours.writeNs), ms(base.writeNs), double(ours.writeNs) / double(base.writeNs));
    std::printf("read %d at a time and mark sent:        SyncModel %.1f ms, C API %.1f ms, ratio %.2fx\n", kReadBatch,
                ms(ours.readMarkNs), ms(base.readMarkNs), double(ours.readMarkNs) / double(base.readMarkNs));
    const qint64 oursAll = ours.writeNs + ours.readMarkNs;
    const qint64 baseAll = base.writeNs + base.readMarkNs;
    std::printf("total:                                  SyncModel %.1f ms, C API %.1f ms, ratio %.2fx\n", ms(oursAll),
                ms(baseAll), double(oursAll) / double(baseAll));
    return 0;
}
