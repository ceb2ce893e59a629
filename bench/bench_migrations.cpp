// Schema migrations against the same SQL run through SQLite's C API in the same process:
// 1) creating a fresh point.db (cumulative path), 2) the step path over a first-schema
// database holding 100 000 orders with their receipts and receipt lines, 3) the start of a
// current point.db holding 200 000 unsent journal rows, whose check of the journal's count
// (JournalCountMigration::recount) is then timed on its own, with the count right and lost.
// The SQL of the baseline is recorded from the program's own run (sqlite3_trace_v2), so
// both sides execute the same statements, VACUUM and the transaction included.

#include "services/db/dbservice.h"
#include "services/db/migrations/initmigration.h"
#include "services/db/migrations/journalcountmigration.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kOrders = 100000;
constexpr int kItemsPerReceipt = 2;

sqlite3 *handleOf(const QSqlDatabase &db)
{
    return *static_cast<sqlite3 *const *>(db.driver()->handle().data());
}

int traceStatement(unsigned type, void *context, void *statement, void *)
{
    if (type == SQLITE_TRACE_STMT) {
        char *sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
        static_cast<std::vector<std::string> *>(context)->emplace_back(sql ? sql : "");
        sqlite3_free(sql);
    }
    return 0;
}

// Runs the program's migration on the file, optionally recording every statement it executes.
double runProgram(const QString &path, std::vector<std::string> *trace)
{
    DBService service(DBService::DatabaseFile{path});
    service.setFailureReporter({});
    if (trace)
        sqlite3_trace_v2(handleOf(service.connection()), SQLITE_TRACE_STMT, traceStatement, trace);
    QElapsedTimer timer;
    timer.start();
    const bool ok = service.migrate();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (trace)
        sqlite3_trace_v2(handleOf(service.connection()), 0, nullptr, nullptr);
    service.connection().close();
    if (!ok) {
        std::fprintf(stderr, "migration failed: %s\n", qPrintable(service.lastError()));
        std::exit(1);
    }
    return ms;
}

double runBaseline(const QString &path, const std::vector<std::string> &statements)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QElapsedTimer timer;
    timer.start();
    for (const std::string &sql : statements) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
            }
        }
        sqlite3_finalize(stmt);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds a first-schema database with the given rows and "InitMigration" recorded.
void buildFirstSchema(const QString &path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("template"));
        db.setDatabaseName(path);
        db.open();
        db.transaction();
        InitMigration().up(db);
        QSqlQuery(db).exec(QStringLiteral("INSERT INTO migrations (name) VALUES ('InitMigration')"));
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("template"));

    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *order = nullptr, *receipt = nullptr, *item = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO `order` (id, uuid, shift_uuid, table_id, number, comment, created_at) VALUES (?, ?, 'shift-1', 3, ?, 'comment', 1700000000)", -1, &order, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO receipt (id, uuid, shift_uuid, order_uuid, legal_entity_id, total_amount) VALUES (?, ?, 'shift-1', ?, 1, 30000)", -1, &receipt, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total, deleted_reason) VALUES (?, ?, 5, 15000, 1, 15000, NULL)", -1, &item, nullptr);
    char orderUuid[32], receiptUuid[32], itemUuid[40];
    for (int i = 1; i <= kOrders; ++i) {
        std::snprintf(orderUuid, sizeof orderUuid, "order-%08d", i);
        std::snprintf(receiptUuid, sizeof receiptUuid, "receipt-%08d", i);
        sqlite3_bind_int(order, 1, i);
        sqlite3_bind_text(order, 2, orderUuid, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(order, 3, i);
        sqlite3_step(order);
        sqlite3_reset(order);
        sqlite3_bind_int(receipt, 1, i);
        sqlite3_bind_text(receipt, 2, receiptUuid, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(receipt, 3, orderUuid, -1, SQLITE_TRANSIENT);
        sqlite3_step(receipt);
        sqlite3_reset(receipt);
        for (int k = 0; k < kItemsPerReceipt; ++k) {
            std::snprintf(itemUuid, sizeof itemUuid, "item-%08d-%d", i, k);
            sqlite3_bind_text(item, 1, itemUuid, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(item, 2, receiptUuid, -1, SQLITE_TRANSIENT);
            sqlite3_step(item);
            sqlite3_reset(item);
        }
    }
    sqlite3_finalize(order);
    sqlite3_finalize(receipt);
    sqlite3_finalize(item);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

constexpr int kUnsentRows = 200000;

// A current point.db whose journal holds kUnsentRows unsent rows for the cloud, counted by the
// triggers as the program writes them.
void buildUnsentJournal(const QString &path)
{
    runProgram(path, nullptr);
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO http_sync (uuid, entity_uuid, name, body, is_sync, updated_by, updated_at)"
                           " VALUES (?, 'doc', 'writeoff', '{\"status\":\"new\"}', 0, 1, 1700000000)", -1, &insert, nullptr);
    char uuid[32];
    for (int i = 0; i < kUnsentRows; ++i) {
        std::snprintf(uuid, sizeof uuid, "h-%08d", i);
        sqlite3_bind_text(insert, 1, uuid, -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The check of the journal's count alone, inside a transaction as the start runs it.
void measureRecount(const QString &journal, const QTemporaryDir &dir)
{
    for (const bool lost : {false, true}) {
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
            const QString path = dir.filePath(QStringLiteral("recount-%1-%2.db").arg(int(lost)).arg(round));
            QFile::copy(journal, path);
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("recount"));
                db.setDatabaseName(path);
                db.open();
                if (lost)
                    QSqlQuery(db).exec(QStringLiteral("DELETE FROM journal_unsent"));
                db.transaction();
                QElapsedTimer timer;
                timer.start();
                QString error;
                if (!JournalCountMigration::recount(db, &error))
                    std::fprintf(stderr, "recount failed: %s\n", qPrintable(error));
                times.push_back(timer.nsecsElapsed() / 1e6);
                db.commit();
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("recount"));
        }
        std::printf("journal count check, %d unsent rows, count %s: %.1f ms\n", kUnsentRows, lost ? "lost" : "right",
                    median(times));
    }
}

void measure(const char *title, const std::function<void(const QString &)> &prepare, const QTemporaryDir &dir, int rounds)
{
    int file = 0;
    auto nextFile = [&] {
        const QString path = dir.filePath(QStringLiteral("%1-%2.db").arg(QString::fromLatin1(title).left(5)).arg(++file));
        prepare(path);
        return path;
    };
    std::vector<std::string> statements;
    runProgram(nextFile(), &statements); // records the SQL and warms the caches
    std::vector<double> program, baseline;
    for (int i = 0; i < rounds; ++i) {
        program.push_back(runProgram(nextFile(), nullptr));
        baseline.push_back(runBaseline(nextFile(), statements));
    }
    const double p = median(program), b = median(baseline);
    std::printf("%s: program %.1f ms, sqlite3 C API %.1f ms (%zu statements), ratio %.2f\n", title, p, b,
                statements.size(), p / b);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The step log goes to the console at debug level; keep it out of the measurement.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QTemporaryDir dir;

    measure("fresh database", [](const QString &) {}, dir, 15);

    const QString firstSchema = dir.filePath(QStringLiteral("first-schema.db"));
    buildFirstSchema(firstSchema);
    measure("step path, 100000 orders", [&](const QString &path) { QFile::copy(firstSchema, path); }, dir, 3);

    const QString journal = dir.filePath(QStringLiteral("unsent-journal.db"));
    buildUnsentJournal(journal);
    measure("start, 200000 unsent journal rows", [&](const QString &path) { QFile::copy(journal, path); }, dir, 3);
    measureRecount(journal, dir);
    return 0;
}
