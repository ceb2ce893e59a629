// One cloud exchange that downloads 50 000 rows (upsert tables order, receipt, receipt_item and
// replace tables menu, barcode) from the cloud simulator into a fresh point.db, against inserting
// the same rows through SQLite's C API with prepared statements in one transaction, in the same
// run. Also prints the share of the exchange spent on transfer and decoding alone.
#include "appenv.h"
#include "benchcloud.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/syncdb/backsyncdbservice.h"
#include "services/syncdb/vtapi.h"
#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sqlite3.h>

#include <cstdio>

namespace {

// Loads generated rows into the simulator, logs in and repeats three timed steps per round: the
// download alone, a full exchange into a new database, and a plain insert of the same rows into
// another new database. `tables` feeds both the simulator and the baseline, so the two write equal
// data. freshDatabase() points the process's default connection at a new file before each write,
// so no round finds rows of an earlier one. Waiting is done with local event loops, which keeps
// the main thread serving network and service callbacks.
constexpr int RowsPerTable = 10000;
constexpr int Rounds = 3;
// "order" is an SQL keyword, so the statements below put table names in double quotes. The totals
// printed and checked in main() multiply by a literal 5, which has to match the length of this
// list.
const char *const kTables[] = {"order", "receipt", "receipt_item", "menu", "barcode"};

// Rows are derived from their index alone, so each call returns the same data. Order, receipt and
// item of one index refer to each other: "ri-7" belongs to "r-7", which belongs to "o-7". All rows
// of a table must carry the same keys, because baseline() takes its columns from the first one.
QJsonArray rowsOf(const QString &table)
{
    QJsonArray rows;
    for (int i = 0; i < RowsPerTable; ++i) {
        const QString n = QString::number(i);
        QJsonObject row;
        if (table == QLatin1String("order")) {
            // The Cyrillic text takes two bytes per letter in UTF-8, so text conversion is part of
            // the work on both sides.
            row = {{"uuid", "o-" + n}, {"shift_uuid", "s-1"}, {"number", n}, {"comment", "Заказ " + n},
                   {"is_paid", i % 2 == 0}, {"created_at", 1700000000 + i}, {"updated_at", 1700000000 + i}};
        } else if (table == QLatin1String("receipt")) {
            row = {{"uuid", "r-" + n}, {"shift_uuid", "s-1"}, {"order_uuid", "o-" + n}, {"total_amount", 1000 + i},
                   {"is_paid", true}, {"created_at", 1700000000 + i}, {"updated_at", 1700000000 + i}};
        } else if (table == QLatin1String("receipt_item")) {
            row = {{"uuid", "ri-" + n}, {"receipt_uuid", "r-" + n}, {"menu_id", i}, {"price", 25000},
                   {"quantity", 1.5}, {"total", 37500}, {"comment", "без сахара"}, {"updated_at", 1700000000 + i}};
        } else if (table == QLatin1String("menu")) {
            // A price with a fraction makes baseline() bind a real number, while the other numbers
            // in this row are bound as integers.
            row = {{"id", i + 1}, {"uuid", "m-" + n}, {"name", "Позиция " + n}, {"price", 123.45},
                   {"is_bulk", false}, {"is_active", true}, {"is_free_price", false}, {"sort_position", i},
                   {"created_at", 1700000000}, {"updated_at", 1700000000 + i}};
        } else {
            // Handles any name not matched above, which with the current list is barcode alone.
            // Row 42 gets barcode 460000042.
            row = {{"id", i + 1}, {"menu_id", i + 1}, {"barcode", "4600000" + n}, {"created_at", 1700000000},
                   {"updated_at", 1700000000 + i}};
        }
        rows.append(row);
    }
    return rows;
}

// Makes the asynchronous call look synchronous with a loop of its own. An empty token means that
// no Authorization header is sent. A network error is not reported separately; the caller gets
// whatever body arrived.
QByteArray post(QNetworkAccessManager &nam, const QUrl &url, const QByteArray &body, const QByteArray &token = {})
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = nam.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

// Waits for a future while the main thread keeps handling events. It returns on success and
// failure alike, so callers inspect the future themselves when the outcome matters.
template <typename T>
void serve(const QFuture<T> &future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    // Set after the signal is connected, so the end cannot be missed. The watcher reports through
    // the event queue, so a future that ends just after the check below still stops the loop.
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

// A fresh point.db with the current schema as the main database of every thread.
bool freshDatabase(const QString &path)
{
    // Pool threads must have finished with the old database before the connection is pointed at
    // another file.
    QThreadPool::globalInstance()->waitForDone();
    // An existing default connection is reused, because adding it again would replace it under its
    // current users. The `false` keeps database() from opening it with the old file name.
    QSqlDatabase db = QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection))
        ? QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    // Prepared statements belong to the open connection, so they are released before it is closed.
    SqlStatementCache::release(db);
    db.close();
    db.setDatabaseName(path);
    ThreadStorage::instance()->setDatabase(db);
    // The new file name takes effect on this open. The schema is built only if it succeeds, and
    // false from either step ends the benchmark.
    return db.open() && CumulativeMigration().up(db);
}

// The plain baseline: prepared statements through the C API, one transaction, values bound by type.
double baseline(const QString &path, const QMap<QString, QJsonArray> &tables)
{
    // Uses its own handle on a file whose schema freshDatabase() has already built. Opening and
    // closing stay outside the timed span; BEGIN, preparing, binding and COMMIT are inside it.
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (auto it = tables.cbegin(); it != tables.cend(); ++it) {
        // QJsonObject returns its keys sorted, so this order fixes both the column list and the
        // binding positions. Each table needs at least one row, since the first is read
        // unconditionally.
        const QStringList columns = it.value().first().toObject().keys();
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks.append(QStringLiteral("?"));
        // The separator closes one quoted name and opens the next, and the outer quotes come from
        // the template. For barcode the result is INSERT INTO "barcode"
        // ("barcode","created_at","id","menu_id","updated_at") VALUES (?,?,?,?,?).
        const QByteArray sql = QStringLiteral("INSERT INTO \"%1\" (\"%2\") VALUES (%3)")
                                   .arg(it.key(), columns.join(QLatin1String("\",\"")), marks.join(QLatin1Char(',')))
                                   .toUtf8();
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
        for (const QJsonValue &value : it.value()) {
            const QJsonObject row = value.toObject();
            for (int c = 0; c < columns.size(); ++c) {
                const QJsonValue v = row.value(columns.at(c));
                if (v.isString()) {
                    const QByteArray text = v.toString().toUtf8();
                    // SQLite has to copy the bytes, because `text` is gone at the end of this
                    // branch, before the statement is stepped. Parameters count from 1, hence c +
                    // 1.
                    sqlite3_bind_text(stmt, c + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                } else if (v.isBool()) {
                    sqlite3_bind_int64(stmt, c + 1, v.toBool() ? 1 : 0);
                } else if (v.isDouble() && v.toDouble() == double(v.toInteger())) {
                    // JSON has one number type, so integers are told apart by value: 37500
                    // survives the round trip and is bound as an integer, while toInteger() gives
                    // 0 for 123.45, which differs and leads to the double branch.
                    sqlite3_bind_int64(stmt, c + 1, v.toInteger());
                } else if (v.isDouble()) {
                    sqlite3_bind_double(stmt, c + 1, v.toDouble());
                } else {
                    sqlite3_bind_null(stmt, c + 1);
                }
            }
            sqlite3_step(stmt);
            // A stepped statement must be reset before it takes new values. Old bindings survive
            // the reset, but each column is bound again for the next row.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    sqlite3_close(db);
    return ms;
}

// Counts through a separate connection, so only rows that were really committed are seen. A table
// that cannot be queried adds nothing to the total.
int rowCount(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    int total = 0;
    for (const char *table : kTables) {
        sqlite3_stmt *stmt = nullptr;
        const QByteArray sql = QByteArray("SELECT count(*) FROM \"") + table + "\"";
        sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            total += sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return total;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QProcess simulator;
    const QString host = BenchCloud::startSimulator(simulator);
    if (host.isEmpty())
        return 1;

    // The cloud holds the rows as written by another terminal; the demonstration rows go first.
    QNetworkAccessManager nam;
    const QUrl control(QStringLiteral("http://%1/__control/rows").arg(host));
    // Kept after the upload for the baseline. The map is sorted by name, so the baseline inserts
    // barcode first and receipt_item last, not in the order of kTables.
    QMap<QString, QJsonArray> tables;
    for (const char *table : kTables) {
        tables.insert(QString::fromLatin1(table), rowsOf(QString::fromLatin1(table)));
        post(nam, control,
             QJsonDocument(QJsonObject{{"domain", "demo"}, {"table", table}, {"rows", tables.value(table)},
                                       {"terminal", "bench-writer"}})
                 .toJson(QJsonDocument::Compact));
    }

    VTAPI api;
    api.useHttps(false);
    api.setHost(host);
    api.setVersion(QStringLiteral("1.0.0"), QStringLiteral("72"));
    api.setAppName(QStringLiteral("pk"), QStringLiteral("package"));
    const QFuture<QJsonObject> login = api.requestToken(QStringLiteral("demo"), QStringLiteral("bench-terminal"));
    serve(login);
    // A failed request leaves the future cancelled or without a result; testing this avoids the
    // exception that result() would throw.
    if (login.isCanceled() || login.resultCount() == 0) {
        std::printf("login failed\n");
        return 1;
    }

    QTemporaryDir dir;
    // Declared before the service, which holds a pointer to it and is therefore destroyed first.
    AppEnv env;
    env.isOnline.set(true);
    BackSyncDBService service(&api, &env);

    double exchangeMs = 0, transferMs = 0, baselineMs = 0;
    int written = 0, baseRows = 0;
    for (int round = 0; round < Rounds; ++round) {
        // Transfer and decoding alone: the same request, the reply decoded and dropped.
        QElapsedTimer timer;
        timer.start();
        // Asks for the tables the service itself synchronises, so the reply is comparable with the
        // one inside the exchange. Nothing is written to a database here.
        const QFuture<QJsonObject> reply = api.requestSyncDB(QJsonArray(), -30, BackSyncDBService::syncTables().keys());
        serve(reply);
        const double transfer = double(timer.nsecsElapsed()) / 1e6;

        const QString path = dir.filePath(QStringLiteral("point-%1.db").arg(round));
        if (!freshDatabase(path)) {
            std::printf("no database\n");
            return 1;
        }
        // `env` outlives the rounds, so the value is set back for each new, empty database.
        // Pending events are then handled before the timer restarts, which keeps their cost out of
        // the exchange.
        env.lastUpdate.set(0);
        QCoreApplication::processEvents();
        timer.restart();
        serve(service.terminalSync(false));
        const double exchange = double(timer.nsecsElapsed()) / 1e6;
        // Counted after the timing. The value of the last round decides the exit code.
        written = rowCount(path);

        const QString basePath = dir.filePath(QStringLiteral("base-%1.db").arg(round));
        // The baseline gets a new file with the same schema, so both sides maintain the same
        // indexes and constraints.
        if (!freshDatabase(basePath)) {
            std::printf("no database\n");
            return 1;
        }
        const double base = baseline(basePath, tables);
        baseRows = rowCount(basePath);

        // The transfer time is taken from the round with the fastest exchange, so the printed
        // share describes one round: with 800, 700 and 750 ms it is the second round's. The
        // fastest baseline is chosen independently.
        if (round == 0 || exchange < exchangeMs) {
            exchangeMs = exchange;
            transferMs = transfer;
        }
        if (round == 0 || base < baselineMs)
            baselineMs = base;
    }

    std::printf("one exchange of %d rows (order, receipt, receipt_item, menu, barcode), best of %d rounds\n",
                RowsPerTable * 5, Rounds);
    std::printf("  SQLite C API, prepared, one transaction: %8.1f ms (%d rows)\n", baselineMs, baseRows);
    std::printf("  BackSyncDBService exchange:              %8.1f ms (%d rows)\n", exchangeMs, written);
    // This time comes from the separate request made just before the exchange, so the percentage
    // is an estimate and not a part cut out of the exchange itself.
    std::printf("  of which transfer and decoding:          %8.1f ms (%.0f%%)\n", transferMs,
                100.0 * transferMs / exchangeMs);
    std::printf("  ratio: %.2fx\n", exchangeMs / baselineMs);
    simulator.kill();
    simulator.waitForFinished();
    // Success requires at least 50 000 rows in the exchanged database, so an exchange that ended
    // early cannot pass as a fast one.
    return written >= RowsPerTable * 5 ? 0 : 1;
}
