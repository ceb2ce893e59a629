#include "services/db/migrations/migrationsql.h"

#include "shared/logger.h"

#include <QDebug>
#include <QMessageLogger>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace MigrationSql {

namespace {

bool runChecked(const QSqlDatabase &db, const char *label, const char *file, const char *function,
                const char *endSuffix, Statements statements, const UpOptions &options)
{
    QSqlQuery query(db);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const bool ok = query.exec(QString::fromUtf8(statements[i]));
        if (ok || static_cast<int>(i) == options.uncheckedIndex)
            continue;
        const QString error = query.lastError().text();
        const auto &critical = options.criticalIndexes;
        if (options.criticalContext
            && std::find(critical.begin(), critical.end(), static_cast<int>(i)) != critical.end()) {
            QMessageLogger(nullptr, 0, nullptr, "default").critical() << options.criticalContext << error;
        } else {
            logError(options.errorPrefix, error, file, function);
        }
        return false;
    }
    logStep(label, endSuffix, file, function);
    return true;
}

} // namespace

void logStep(const char *label, const char *suffix, const char *file, const char *function)
{
    QString message;
    QDebug(&message).nospace() << "[DB] op=migrate msg=" << label << suffix;
    Logger::debugInfo(message, file, function, __LINE__, 0);
}

void logError(const char *prefix, const QString &errorText, const char *file, const char *function)
{
    QString message;
    QDebug(&message).nospace() << prefix << errorText;
    Logger::debugInfo(message, file, function, __LINE__, 2);
}

bool up(const QSqlDatabase &db, const char *label, const char *file, Statements statements,
        const UpOptions &options)
{
    logStep(label, ":up start", file, "up");
    return runChecked(db, label, file, "up", ":up end", statements, options);
}

bool down(const QSqlDatabase &db, const char *label, const char *file, Statements statements)
{
    logStep(label, ":down start", file, "down");
    QSqlQuery query(db);
    for (const char *statement : statements)
        query.exec(QString::fromUtf8(statement));
    logStep(label, ":down end", file, "down");
    return true;
}

bool downChecked(const QSqlDatabase &db, const char *label, const char *file, Statements statements)
{
    logStep(label, ":down start", file, "down");
    return runChecked(db, label, file, "down", ":down end", statements, {});
}

} // namespace MigrationSql
