/*
 * Turns device rows given as SQL literal text into statements with placeholders and bound values,
 * and runs them through AsyncSQLQuery. The public operations first pass their names through
 * checkNames(), because those names are spliced into the SQL text. updateRow() and insertRows()
 * then let parseRow() split the row text into values and compare their count with the columns. An
 * insert too large for one statement is cut into chunks, which runChunks() executes under a
 * savepoint. A refusal comes back as a failed future, so callers handle it just like a database
 * error.
 */
#include "devicerepo.h"

#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/threadstorage.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The list of names allowed into SQL text. Table and column names cannot be bound as parameters,
// so a new column of a device table has to be added here before updateRow() or insertRows()
// accepts it.
const QHash<QString, QSet<QString>> &deviceColumns()
{
    static const QHash<QString, QSet<QString>> columns{
        {QStringLiteral("kkt"),
         {"uuid", "terminal_user_id", "type", "name", "data", "configuration_version", "serial_number", "model_name",
          "ffd_version", "fn_version", "fn_number", "fn_validity_date", "organization_name", "organization_inn",
          "organization_address", "registration_number", "ofd_name", "taxation_types", "last_success_connection_at",
          "not_sent_first_doc_number", "not_sent_count", "network_error", "ofd_error", "fn_error", "created_at",
          "updated_at", "deleted_at", "legal_entity_id", "fiscal_user_id"}},
        {QStringLiteral("printer"),
         {"uuid", "terminal_user_id", "type", "name", "data", "created_at", "updated_at", "deleted_at"}},
        {QStringLiteral("acquiring"),
         {"uuid", "terminal_user_id", "name", "type", "data", "payment_type_id", "legal_entity_id", "created_at",
          "updated_at", "deleted_at"}},
        {QStringLiteral("scanner"),
         {"uuid", "terminal_user_id", "type", "name", "data", "created_at", "updated_at", "deleted_at"}},
        {QStringLiteral("scale"),
         {"uuid", "terminal_user_id", "protocol", "is_active", "is_auto_weight", "name", "data", "created_at",
          "updated_at", "deleted_at"}},
    };
    return columns;
}

QFuture<QSqlQuery> refused(const QString &reason)
{
    return QtFuture::makeExceptionalFuture<QSqlQuery>(
        DBException(QSqlError(QStringLiteral("device repository"), reason, QSqlError::StatementError)));
}

// Checks the names and gives the reason of a refusal, or an empty text.
QString checkNames(const QString &table, const QStringList &columns = {})
{
    if (!DeviceRepo::isDeviceTable(table))
        return QStringLiteral("not a device table: \"%1\"").arg(table);
    for (const QString &column : columns) {
        if (!DeviceRepo::isDeviceColumn(table, column))
            return QStringLiteral("not a column of %1: \"%2\"").arg(table, column);
    }
    return {};
}

// For a count of 3 the text is "(?,?,?)".
QString placeholders(int count)
{
    QStringList marks;
    marks.reserve(count);
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

struct Statement {
    QString sql;
    QVariantList values;
};

// The chunks run inside one savepoint on the connection of the thread that runs them.
QSqlQuery runChunks(const QSqlDatabase &db, const QList<Statement> &chunks)
{
    // A savepoint works both inside a transaction already open on this connection and without one,
    // where a plain BEGIN would fail in the first case.
    AsyncSQLQuery::execOn(db, QStringLiteral("SAVEPOINT device_insert"));
    try {
        QSqlQuery last(db);
        for (const Statement &chunk : chunks)
            last = AsyncSQLQuery::execOn(db, chunk.sql, chunk.values);
        AsyncSQLQuery::execOn(db, QStringLiteral("RELEASE device_insert"));
        // The query returned belongs to the last chunk, so its affected-row count covers that
        // chunk and not the whole insert.
        return last;
    } catch (...) {
        // The undo uses QSqlQuery directly because its exec() reports failure by its result; an
        // exception thrown here would replace the one being passed on. ROLLBACK TO undoes the
        // changes but leaves the savepoint on the stack, so RELEASE has to follow it.
        QSqlQuery undo(db);
        undo.exec(QStringLiteral("ROLLBACK TO device_insert"));
        undo.exec(QStringLiteral("RELEASE device_insert"));
        throw;
    }
}

} // namespace

DeviceRepo::DeviceRepo(QObject *parent)
    : QObject(parent)
{
}

bool DeviceRepo::isDeviceTable(const QString &table)
{
    return deviceColumns().contains(table);
}

bool DeviceRepo::isDeviceColumn(const QString &table, const QString &column)
{
    // An unknown table yields an empty set here, so the answer is false for whatever column is
    // asked.
    return deviceColumns().value(table).contains(column);
}

QFuture<QSqlQuery> DeviceRepo::asyncClear(const QString &table)
{
    if (const QString reason = checkNames(table); !reason.isEmpty())
        return refused(reason);
    return AsyncSQLQuery::exec(QStringLiteral("DELETE FROM %1").arg(table));
}

QFuture<QSqlQuery> DeviceRepo::asyncSelect(const QString &table, int terminalUserId)
{
    if (const QString reason = checkNames(table); !reason.isEmpty())
        return refused(reason);
    return AsyncSQLQuery::exec(
        QStringLiteral("SELECT * FROM %1 WHERE deleted_at IS NULL AND (terminal_user_id = ? OR terminal_user_id IS NULL);")
            .arg(table),
        {terminalUserId});
}

QFuture<QSqlQuery> DeviceRepo::asyncRemoveDeleted(const QString &table)
{
    if (const QString reason = checkNames(table); !reason.isEmpty())
        return refused(reason);
    return AsyncSQLQuery::exec(QStringLiteral("DELETE FROM %1 WHERE deleted_at IS NOT NULL;").arg(table));
}

QFuture<QSqlQuery> DeviceRepo::asyncRemove(const QString &table, const QString &uuid)
{
    if (const QString reason = checkNames(table); !reason.isEmpty())
        return refused(reason);
    return AsyncSQLQuery::exec(QStringLiteral("DELETE FROM %1 WHERE uuid = ?").arg(table), {uuid});
}

QFuture<QSqlQuery> DeviceRepo::updateRow(const QString &table, const QStringList &columns, const QString &row,
                                         const QString &uuid)
{
    if (const QString reason = checkNames(table, columns); !reason.isEmpty())
        return refused(reason);
    QVariantList values;
    if (!parseRow(row, &values))
        return refused(QStringLiteral("row is not a list of values"));
    // The counts must agree for the uuid to land on the last placeholder: 3 columns take 3 values,
    // and the uuid is the 4th. One value too few would shift the uuid into a column.
    if (values.size() != columns.size() || columns.isEmpty())
        return refused(QStringLiteral("%1 values for %2 columns").arg(values.size()).arg(columns.size()));
    values << uuid;
    return AsyncSQLQuery::exec(QStringLiteral("UPDATE %1 SET (%2) = %3 WHERE uuid = ?")
                                   .arg(table, columns.join(QLatin1Char(',')), placeholders(int(columns.size()))),
                               values);
}

QFuture<QSqlQuery> DeviceRepo::insertRows(const QString &table, const QStringList &columns, const QStringList &rows)
{
    if (const QString reason = checkNames(table, columns); !reason.isEmpty())
        return refused(reason);
    // An empty list is a failed future here, whereas EntityRepo::insert() answers an empty list
    // with a finished one.
    if (columns.isEmpty() || rows.isEmpty())
        return refused(QStringLiteral("nothing to insert"));

    const int width = int(columns.size());
    // Whole rows only, so that no row is split between statements. With 8 columns a chunk takes
    // 999 / 8 = 124 rows (992 values), and 300 rows become chunks of 124, 124 and 52. qMax keeps
    // the step of the loop below at 1 or more.
    const int rowsPerChunk = qMax(1, maxBoundValues / width);
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, columns.join(QStringLiteral(", ")));
    const QString rowMarks = placeholders(width);

    QList<Statement> chunks;
    // All rows are parsed and counted before the first statement runs, so one bad row refuses the
    // whole list with nothing written.
    for (int first = 0; first < rows.size(); first += rowsPerChunk) {
        Statement chunk;
        QStringList marks;
        const int end = qMin(int(rows.size()), first + rowsPerChunk);
        for (int i = first; i < end; ++i) {
            QVariantList values;
            if (!parseRow(rows.at(i), &values))
                return refused(QStringLiteral("row %1 is not a list of values").arg(i));
            if (values.size() != width)
                return refused(QStringLiteral("row %1 has %2 values for %3 columns").arg(i).arg(values.size()).arg(width));
            chunk.values << values;
            marks << rowMarks;
        }
        chunk.sql = head + marks.join(QStringLiteral(", "));
        chunks << chunk;
    }

    // A single statement is atomic by itself and needs no savepoint.
    if (chunks.size() == 1)
        return AsyncSQLQuery::exec(chunks.first().sql, chunks.first().values);

    // Same threading rule as AsyncSQLQuery::exec: the pool from the main thread, else at once.
    if (ThreadStorage::isMainThread()) {
        // The chunks are captured by value because the task can outlive this call. The connection
        // is looked up inside the task, since a Qt database connection may be used only by the
        // thread it belongs to.
        return QtConcurrent::run(QThreadPool::globalInstance(),
                                 [chunks] { return runChunks(ThreadStorage::instance()->database(), chunks); });
    }
    // Off the main thread the chunks run before this function returns, on the caller's connection
    // and so inside a transaction it has open. The exception is turned into a failed future, to
    // match what the pool branch delivers.
    try {
        return QtFuture::makeReadyFuture(runChunks(ThreadStorage::instance()->database(), chunks));
    } catch (const AppException &e) {
        return QtFuture::makeExceptionalFuture<QSqlQuery>(e);
    }
}

// Scans the text once from left to right, one value per turn of the loop. "('it''s', 5, NULL)"
// gives the text it's, the integer 5 and a null QVariant. After a false result the list may
// already hold the values read before the bad spot, so it must not be used.
bool DeviceRepo::parseRow(const QString &row, QVariantList *values)
{
    values->clear();
    const QString text = row.trimmed();
    if (text.size() < 2 || !text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')')))
        return false;

    // Index of the closing parenthesis, which serves as the limit of every scan below.
    const int end = int(text.size()) - 1;
    int i = 1;
    auto skipSpace = [&] {
        while (i < end && text.at(i).isSpace())
            ++i;
    };

    skipSpace();
    // "()" is refused: a row needs at least one value.
    if (i == end)
        return false;
    while (true) {
        skipSpace();
        // Reached with nothing left after a comma, so "(1,)" is refused.
        if (i >= end)
            return false;
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'')) {
            QString value(QLatin1String("")); // empty text, never a null one (that would bind NULL)
            ++i;
            bool closed = false;
            while (i < end) {
                if (text.at(i) == QLatin1Char('\'')) {
                    // Two quotes in a row stand for one quote inside the text; a lone one closes
                    // it. Commas and parentheses between the quotes are ordinary characters.
                    if (i + 1 < end && text.at(i + 1) == QLatin1Char('\'')) {
                        value += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text.at(i++);
            }
            if (!closed)
                return false;
            values->append(value);
        } else {
            const int start = i;
            // An unquoted token ends at a comma or a space. In "(1,,2)" the middle token is empty,
            // fails every conversion below and refuses the row.
            while (i < end && text.at(i) != QLatin1Char(',') && !text.at(i).isSpace())
                ++i;
            const QString token = text.mid(start, i - start);
            bool ok = false;
            if (token.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
                values->append(QVariant());
            } else if (token.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0) {
                // SQLite has no boolean type; TRUE and FALSE are the integers 1 and 0.
                values->append(1);
            } else if (token.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
                values->append(0);
            } else if (const qlonglong integer = token.toLongLong(&ok); ok) {
                values->append(integer);
            } else if (const double real = token.toDouble(&ok);
                       ok && !token.contains(QLatin1String("inf"), Qt::CaseInsensitive)
                           && !token.contains(QLatin1String("nan"), Qt::CaseInsensitive)) {
                values->append(real);
            } else {
                return false;
            }
        }
        skipSpace();
        if (i == end)
            return true;
        // Only a comma may separate values, so "(1 2)" stops here.
        if (text.at(i) != QLatin1Char(','))
            return false;
        ++i;
    }
}

#include "moc_devicerepo.cpp"
