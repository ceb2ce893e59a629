#pragma once

// What the database benchmarks share: the point file opened as the program opens its main
// database, and the small steps of their plain SQLite C API baselines.

#include "shared/threadstorage.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <sqlite3.h>

#include <cstdio>

namespace BenchSqlite {

// The default connection on `path`, open and registered as the main database of every thread
// (pool threads clone it).
inline QSqlDatabase openMain(const QString &path)
{
    const QString main = QLatin1String(QSqlDatabase::defaultConnection);
    QSqlDatabase db = QSqlDatabase::contains(main) ? QSqlDatabase::database(main, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.close();
    db.setHostName(QStringLiteral("bench"));
    db.setDatabaseName(path);
    db.open();
    ThreadStorage::instance()->setDatabase(db);
    return db;
}

// A prepared statement; a failure is reported on stderr (the run goes on with a null statement).
inline sqlite3_stmt *prepare(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
    return stmt;
}

inline void bindText(sqlite3_stmt *stmt, int index, const QByteArray &text)
{
    sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace BenchSqlite
