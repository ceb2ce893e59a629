/*
 * Runs the statement lists of the schema steps and works out which of them a database has already
 * had. up() and downChecked() both go through runChecked(), which stops at the first failure,
 * while down() runs its list without looking at results. For up(), each statement first passes
 * decide(), which parses ADD COLUMN and DROP COLUMN by pattern and compares them with what
 * columnsOf() reads from SQLite. A table rebuild is checked once, on reaching its first statement,
 * and may move the starting point forward. No state is kept between calls apart from the compiled
 * patterns and the word list.
 */
#include "services/db/migrations/migrationsql.h"

#include "shared/logger.h"

#include <QDebug>
#include <QMessageLogger>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <optional>

namespace MigrationSql {

namespace {

// What up() does with one statement after looking at the database.
struct Decision
{
    // Run is the default, so an empty Decision means "execute the statement".
    enum Kind { Run, Skip, Fail } kind = Run;
    QString text; // the info line when passing over, the error when failing
};

const QRegularExpression &addColumnPattern()
{
    // Group 2 is the table, 4 the column and 5 the definition; \1 and \3 require the closing quote
    // to match the opening one. For "ALTER TABLE `order` ADD COLUMN source TEXT DEFAULT 'local';"
    // they give order, source and " TEXT DEFAULT 'local'", as the lazy group leaves trailing
    // blanks and semicolons to the tail.
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*ALTER\s+TABLE\s+([`'"]?)(\w+)\1\s+ADD\s+(?:COLUMN\s+)?([`'"]?)(\w+)\3(.*?)[\s;]*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &dropColumnPattern()
{
    // Nothing but blanks and semicolons may follow the column name; a statement with more text
    // does not match and is simply executed.
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*ALTER\s+TABLE\s+([`'"]?)(\w+)\1\s+DROP\s+(?:COLUMN\s+)?([`'"]?)(\w+)\3[\s;]*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Splits a column definition into words, keeping a quoted literal or a parenthesised part whole.
QStringList definitionTokens(const QString &definition)
{
    // "DECIMAL(10,2) DEFAULT 'it''s'" becomes DECIMAL, (10,2), DEFAULT and 'it''s', quotes
    // included.
    QStringList tokens;
    int i = 0;
    const int n = definition.size();
    while (i < n) {
        if (definition[i].isSpace()) {
            ++i;
            continue;
        }
        const int start = i;
        const QChar c = definition[i];
        if (c == u'\'' || c == u'"') {
            for (++i; i < n; ++i) {
                if (definition[i] == c) {
                    if (i + 1 < n && definition[i + 1] == c)
                        ++i; // a doubled quote stands for itself
                    else
                        break;
                }
            }
            // Steps over the closing quote. If the quote was never closed, i ends at n + 1, which
            // ends the outer loop, and mid() cuts the token at the end of the text.
            ++i;
        } else if (c == u'(') {
            // Depth counting keeps nested parentheses in one token, so the group ends at its own
            // closing one.
            for (int depth = 0; i < n; ++i) {
                if (definition[i] == u'(')
                    ++depth;
                else if (definition[i] == u')' && --depth == 0)
                    break;
            }
            ++i;
        } else {
            while (i < n && !definition[i].isSpace() && definition[i] != u'(')
                ++i;
        }
        tokens << definition.mid(start, i - start);
    }
    return tokens;
}

// The first of these words ends the type, which in SQLite may itself be several words long.
bool isConstraintWord(const QString &token)
{
    static const QStringList words = {QStringLiteral("CONSTRAINT"), QStringLiteral("PRIMARY"), QStringLiteral("NOT"),
                                      QStringLiteral("NULL"),       QStringLiteral("UNIQUE"),  QStringLiteral("CHECK"),
                                      QStringLiteral("DEFAULT"),    QStringLiteral("COLLATE"), QStringLiteral("REFERENCES"),
                                      QStringLiteral("GENERATED"),  QStringLiteral("AS")};
    return words.contains(token, Qt::CaseInsensitive);
}

// The type, NOT NULL rule and default of a column definition such as "TEXT NOT NULL DEFAULT ''".
Column parseDefinition(const QString &name, const QString &definition)
{
    // "TEXT DEFAULT 'local'" gives type TEXT, notNull false and default 'local' with its quotes,
    // the form in which SQLite reports a text default.
    Column column{name, {}, false, {}};
    const QStringList tokens = definitionTokens(definition);
    int i = 0;
    QStringList type;
    for (; i < tokens.size() && !isConstraintWord(tokens[i]); ++i)
        type << tokens[i];
    column.type = type.join(u' ');
    // Other constraints, such as CHECK or REFERENCES, are read past and not stored, so a
    // difference in them is not noticed by compatible().
    for (; i < tokens.size(); ++i) {
        if (tokens[i].compare(QLatin1String("NOT"), Qt::CaseInsensitive) == 0 && i + 1 < tokens.size()
            && tokens[i + 1].compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
            column.notNull = true;
            ++i;
        } else if (tokens[i].compare(QLatin1String("DEFAULT"), Qt::CaseInsensitive) == 0 && i + 1 < tokens.size()) {
            column.defaultValue = tokens[++i];
        }
    }
    return column;
}

// Dropping the blanks undoes the split made by definitionTokens(): "DECIMAL (10,2)" and
// "decimal(10, 2)" both become DECIMAL(10,2).
QString normalisedType(const QString &type)
{
    return type.simplified().remove(u' ').toUpper();
}

// "DEFAULT NULL" is the same as no default; keywords and numbers compare without letter case.
bool sameDefault(const QString &a, const QString &b)
{
    const auto norm = [](const QString &v) {
        const QString t = v.trimmed();
        return t.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0 ? QString() : t;
    };
    const QString x = norm(a), y = norm(b);
    if (x.isEmpty() || y.isEmpty())
        return x.isEmpty() && y.isEmpty();
    // One quoted side is enough for an exact comparison: 'local' and 'Local' differ, while
    // CURRENT_TIMESTAMP and current_timestamp are equal.
    const bool literal = x.startsWith(u'\'') || y.startsWith(u'\'');
    return x.compare(y, literal ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

// The arguments are not interchangeable. If the step wants INTEGER NOT NULL DEFAULT 0, a present
// INTEGER NOT NULL without a default is accepted, but one with DEFAULT 1 is refused.
bool compatible(const Column &present, const Column &wanted)
{
    if (normalisedType(present.type) != normalisedType(wanted.type) || present.notNull != wanted.notNull)
        return false;
    if (sameDefault(present.defaultValue, wanted.defaultValue))
        return true;
    // A default on a NOT NULL column only lets the step add it to a table holding rows; once
    // the column is there, every row has a value and the column is the one the step makes.
    return wanted.notNull && sameDefault(present.defaultValue, QString());
}

QString describe(const Column &column)
{
    QString text = column.type.isEmpty() ? QStringLiteral("no type") : column.type;
    if (column.notNull)
        text += QLatin1String(" NOT NULL");
    if (!sameDefault(column.defaultValue, QString()))
        text += QLatin1String(" DEFAULT ") + column.defaultValue;
    return text;
}

// Letter case is ignored, as SQLite does for column names. The column is returned by value because
// callers pass a temporary list.
std::optional<Column> findColumn(const QList<Column> &columns, const QString &name)
{
    for (const Column &column : columns) {
        if (column.name.compare(name, Qt::CaseInsensitive) == 0)
            return column;
    }
    return std::nullopt;
}

// Only reads the database. Statements that match neither pattern, such as CREATE TABLE, get Run
// and depend on their own IF NOT EXISTS to be repeatable.
Decision decide(const QSqlDatabase &db, const QString &sql)
{
    const QRegularExpressionMatch add = addColumnPattern().match(sql);
    if (add.hasMatch()) {
        const QString table = add.captured(2);
        const Column wanted = parseDefinition(add.captured(4), add.captured(5));
        const std::optional<Column> present = findColumn(columnsOf(db, table), wanted.name);
        // A missing table also ends here, since its column list is empty; the ALTER then runs and
        // fails with SQLite's own error.
        if (!present)
            return {};
        const QString where = table + u'.' + wanted.name;
        if (compatible(*present, wanted))
            return {Decision::Skip, QStringLiteral("column %1 already there").arg(where)};
        return {Decision::Fail, QStringLiteral("column %1 already exists as %2 where the step adds %3")
                                    .arg(where, describe(*present), describe(wanted))};
    }
    const QRegularExpressionMatch drop = dropColumnPattern().match(sql);
    if (drop.hasMatch()) {
        const QString table = drop.captured(2);
        const QList<Column> columns = columnsOf(db, table);
        // A missing table is left to the statement itself to report.
        if (!columns.isEmpty() && !findColumn(columns, drop.captured(4)))
            return {Decision::Skip, QStringLiteral("column %1.%2 already gone").arg(table, drop.captured(4))};
    }
    return {};
}

bool hasColumn(const QSqlDatabase &db, const char *table, const char *column)
{
    return findColumn(columnsOf(db, QString::fromUtf8(table)), QString::fromUtf8(column)).has_value();
}

bool exists(const QSqlDatabase &db, const char *table)
{
    // The null check is needed because Rebuild::scratch is nullptr when the new form is created
    // under its own name.
    return table && !columnsOf(db, QString::fromUtf8(table)).isEmpty();
}

// Level 1 sits between the 0 of logStep() and the 2 of logError().
void logNote(const char *label, const QString &note, const char *file, const char *function)
{
    const QString message = QStringLiteral("[DB] op=migrate msg=%1:%2 %3")
                                 .arg(QString::fromUtf8(label), QString::fromUtf8(function), note);
    Logger::debugInfo(message, file, function, __LINE__, 1);
}

// lookFirst switches on both the rebuild check and decide(); without it the statements run exactly
// as listed. False means a statement failed, and those before it have already been executed.
bool runChecked(const QSqlDatabase &db, const char *label, const char *file, const char *function,
                const char *endSuffix, Statements statements, const UpOptions &options, bool lookFirst)
{
    QSqlQuery query(db);
    // Critical output needs both a context and the index in the list; if either is missing, the
    // error goes to the logger.
    const auto report = [&](const QString &error, std::size_t i) {
        const auto &critical = options.criticalIndexes;
        if (options.criticalContext
            && std::find(critical.begin(), critical.end(), static_cast<int>(i)) != critical.end()) {
            QMessageLogger(nullptr, 0, nullptr, "default").critical() << options.criticalContext << error;
        } else {
            logError(options.errorPrefix, error, file, function);
        }
    };
    const Rebuild &rebuild = options.rebuild;
    // Statements with an index below this are passed over.
    std::size_t skipUntil = 0;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (lookFirst && rebuild.count > 0 && static_cast<int>(i) == rebuild.first) {
            // With first 2 and count 4, last is 5. A finished copy sets skipUntil to 5, so just
            // the rename runs; a table already rebuilt sets it to 6, past the whole range.
            const std::size_t last = i + static_cast<std::size_t>(rebuild.count) - 1;
            const QString table = QString::fromUtf8(rebuild.table);
            const QString scratch = QString::fromUtf8(rebuild.scratch ? rebuild.scratch : "");
            // Both lookups come before the DROP below, because the pair of answers tells where an
            // earlier run stopped.
            const bool tableLeft = exists(db, rebuild.table);
            const bool scratchLeft = exists(db, rebuild.scratch);
            if (scratchLeft && !tableLeft) {
                // The old table is gone, so the copy holds the rows and only lacks the name.
                logNote(label, QStringLiteral("table %1: renaming the finished copy %2").arg(table, scratch),
                        file, function);
                skipUntil = last;
            } else {
                // The leftover has to go before the rebuild creates the scratch table again, and
                // also when the table turns out to be rebuilt already.
                if (scratchLeft) {
                    // A copy that stopped half-way; the rows are all still in the table.
                    if (!query.exec(QStringLiteral("DROP TABLE \"%1\"").arg(scratch))) {
                        report(query.lastError().text(), i);
                        return false;
                    }
                    logNote(label, QStringLiteral("table %1: dropped the unfinished copy %2").arg(table, scratch),
                            file, function);
                }
                if (hasColumn(db, rebuild.table, rebuild.doneColumn)) {
                    logNote(label, QStringLiteral("table %1 already rebuilt").arg(table), file, function);
                    skipUntil = last + 1;
                }
            }
        }
        if (i < skipUntil)
            continue;
        const QString sql = QString::fromUtf8(statements[i]);
        // Decided just before the statement runs, so it sees what the earlier statements of the
        // same step changed.
        const Decision decision = lookFirst ? decide(db, sql) : Decision{};
        if (decision.kind == Decision::Skip) {
            logNote(label, decision.text, file, function);
            continue;
        }
        if (decision.kind == Decision::Fail) {
            report(decision.text, i);
            return false;
        }
        // The unchecked statement is still executed; its failure is dropped without a log line.
        if (query.exec(sql) || static_cast<int>(i) == options.uncheckedIndex)
            continue;
        report(query.lastError().text(), i);
        return false;
    }
    // Not reached after a failure, so a start line without an end line marks a step that broke
    // off.
    logStep(label, endSuffix, file, function);
    return true;
}

} // namespace

QList<Column> columnsOf(const QSqlDatabase &db, const QString &table)
{
    QList<Column> columns;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?)"));
    query.addBindValue(table);
    if (query.exec()) {
        while (query.next()) {
            columns.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toBool(),
                            query.value(3).isNull() ? QString() : query.value(3).toString()});
        }
    }
    return columns;
}

void logStep(const char *label, const char *suffix, const char *file, const char *function)
{
    QString message;
    // The temporary QDebug is gone at the end of this statement, so message is complete when it is
    // logged.
    QDebug(&message).nospace() << "[DB] op=migrate msg=" << label << suffix;
    Logger::debugInfo(message, file, function, __LINE__, 0);
}

void logError(const char *prefix, const QString &errorText, const char *file, const char *function)
{
    QString message;
    // errorText is a QString, so QDebug puts it in quotes and escapes quotes inside it; the prefix
    // is a plain C string and stays bare.
    QDebug(&message).nospace() << prefix << errorText;
    Logger::debugInfo(message, file, function, __LINE__, 2);
}

// The function name is passed as a literal so that the log lines name the step's direction and not
// the helper.
bool up(const QSqlDatabase &db, const char *label, const char *file, Statements statements,
        const UpOptions &options)
{
    logStep(label, ":up start", file, "up");
    return runChecked(db, label, file, "up", ":up end", statements, options, true);
}

// A failing statement does not stop the ones after it. Columns it leaves behind are what decide()
// finds on the next up().
bool down(const QSqlDatabase &db, const char *label, const char *file, Statements statements)
{
    logStep(label, ":down start", file, "down");
    QSqlQuery query(db);
    for (const char *statement : statements)
        query.exec(QString::fromUtf8(statement));
    logStep(label, ":down end", file, "down");
    return true;
}

// With lookFirst false, dropping a column that is already gone counts as a failure here, unlike in
// up().
bool downChecked(const QSqlDatabase &db, const char *label, const char *file, Statements statements)
{
    logStep(label, ":down start", file, "down");
    return runChecked(db, label, file, "down", ":down end", statements, {}, false);
}

} // namespace MigrationSql
