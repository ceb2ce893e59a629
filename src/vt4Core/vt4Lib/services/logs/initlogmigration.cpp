/*
 * Creates and drops the two tables of the log database; since the statements test for existence,
 * either direction can be repeated.
 */
#include "initlogmigration.h"

#include <QSqlQuery>

QString InitLogMigration::name() const
{
    return QStringLiteral("InitLogMigration");
}

bool InitLogMigration::up(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    // The register belongs to this step because LogWriter inserts the step's name into it right
    // after up() succeeds.
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS migrations (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                   "name TEXT NOT NULL)")))
        return false;
    return query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                     "timestamp INTEGER NOT NULL,level INTEGER NOT NULL,message TEXT NOT NULL,"
                                     "file TEXT,line NUMERIC NOT NULL,function TEXT NOT NULL,is_sync INTEGER NOT NULL)"));
}

bool InitLogMigration::down(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    // Both drops run before their results are combined, so a failed first one does not skip the
    // second.
    const bool migrations = query.exec(QStringLiteral("DROP TABLE IF EXISTS migrations"));
    const bool logs = query.exec(QStringLiteral("DROP TABLE IF EXISTS logs"));
    return migrations && logs;
}
