#pragma once

#include <QSqlDatabase>
#include <QString>
#include <span>

// Shared execution of the schema steps: fixed statements run one by one through a single
// query on the given connection, with the start, end and error lines every step writes.
// Nothing here opens a transaction; the caller decides how a run is committed.
namespace MigrationSql {

using Statements = std::span<const char *const>;

inline constexpr const char *kDbErrorPrefix = "[DB] op=migrate status=error db-error=";
inline constexpr const char *kMsgErrorPrefix = "[DB] op=migrate status=error msg=";

struct UpOptions
{
    const char *errorPrefix = kDbErrorPrefix;
    // Index of a statement whose result is not looked at (-1: none).
    int uncheckedIndex = -1;
    // Statements whose failure goes to Qt's critical output, led by criticalContext,
    // instead of the logger.
    std::span<const int> criticalIndexes = {};
    const char *criticalContext = nullptr;
};

// Logs "[DB] op=migrate msg=<label><suffix>" at level 0, e.g. suffix ":up start".
void logStep(const char *label, const char *suffix, const char *file, const char *function);
// Logs the prefix followed by the quoted error text at level 2.
void logError(const char *prefix, const QString &errorText, const char *file, const char *function);

// Runs the statements in order and stops at the first failure: error line, false.
bool up(const QSqlDatabase &db, const char *label, const char *file, Statements statements,
        const UpOptions &options = {});
// Runs every statement whatever its result and reports nothing; always true.
bool down(const QSqlDatabase &db, const char *label, const char *file, Statements statements);
// An undo that stops and reports at its first failure.
bool downChecked(const QSqlDatabase &db, const char *label, const char *file, Statements statements);

} // namespace MigrationSql
