#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <span>

// Shared execution of the schema steps: fixed statements run one by one through a single
// query on the given connection, with the start, end and error lines every step writes.
// Nothing here opens a transaction; the caller decides how a run is committed.
//
// Earlier versions of the program ran steps without a transaction and left some half done
// (and their undo left added columns behind), so up() first looks at what is already there:
// - ADD COLUMN of a column the table already has with the same definition is passed over;
//   one with another type, NOT NULL rule or default fails the step with a line naming it;
// - DROP COLUMN of a column the table no longer has is passed over;
// - a rebuild of a table (UpOptions::rebuild) goes on from where it stopped.
// Each statement passed over writes one info line. On a database without leftovers the
// statements run and log exactly as written.
namespace MigrationSql {

using Statements = std::span<const char *const>;

inline constexpr const char *kDbErrorPrefix = "[DB] op=migrate status=error db-error=";
inline constexpr const char *kMsgErrorPrefix = "[DB] op=migrate status=error msg=";

// Statements [first, first + count) of up() put a new form of `table` in place of the old one:
// they drop and create it, or build it under `scratch`, copy the rows over, drop the old table
// and give the new one its name (the rename being the last of them).
struct Rebuild
{
    int first = -1;
    int count = 0;
    const char *table = nullptr;
    // A column only the new form has: when the table has it, the rebuild is done already and
    // repeating it would lose what the rows gained since.
    const char *doneColumn = nullptr;
    // The table the new form is built in; nullptr when it is created under its own name.
    const char *scratch = nullptr;
};

struct UpOptions
{
    const char *errorPrefix = kDbErrorPrefix;
    // Index of a statement whose result is not looked at (-1: none).
    int uncheckedIndex = -1;
    // Statements whose failure goes to Qt's critical output, led by criticalContext,
    // instead of the logger.
    std::span<const int> criticalIndexes = {};
    const char *criticalContext = nullptr;
    Rebuild rebuild = {};
};

// One column as SQLite reports it; a null defaultValue means no default.
struct Column
{
    QString name;
    QString type;
    bool notNull = false;
    QString defaultValue;
};

// The columns of a table or view, in order; empty when there is none of that name.
QList<Column> columnsOf(const QSqlDatabase &db, const QString &table);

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
