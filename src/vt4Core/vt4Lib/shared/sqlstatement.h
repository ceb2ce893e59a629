#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

// The current row of a stepped statement, read straight from SQLite's column values
// (no QSqlRecord, no variant unless asked for one). Valid until the statement steps again.
class SqlRow
{
public:
    // SQLite's fundamental types, with SQLite's own codes.
    enum class Type { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

    SqlRow(sqlite3_stmt *stmt, quint64 serial) : m_stmt(stmt), m_serial(serial) {}

    int columnCount() const;
    // The column's name as the statement gives it.
    QString columnName(int column) const;
    Type type(int column) const;
    bool isNull(int column) const { return type(column) == Type::Null; }

    qint64 toInt64(int column) const;
    double toDouble(int column) const;
    // The text of the column: a null QString for NULL, an empty (not null) one for ''.
    QString text(int column) const;
    // The text as SQLite holds it (UTF-8); empty for NULL.
    QByteArray utf8(int column) const;
    QByteArray blob(int column) const;
    // The value as Qt's SQLite driver gives it: qlonglong, double, QString, QByteArray, or a
    // null QString variant for NULL.
    QVariant value(int column) const;
    // The value as JSON: an integer, a double, text (a blob as its UTF-8 text), or null.
    QJsonValue jsonValue(int column) const;

    sqlite3_stmt *handle() const { return m_stmt; }
    // Identifies the prepared statement for as long as the thread runs (handles may be reused).
    quint64 serial() const { return m_serial; }
    // How often SQLite re-prepared the statement (a changed schema may change its columns).
    int reprepareCount() const;

private:
    sqlite3_stmt *m_stmt;
    quint64 m_serial;
};

// A prepared statement on one connection, bound and stepped through SQLite's C API on the
// connection's own handle, so the transaction or savepoint open there covers it.
//
// Statements come from a per-thread, per-connection cache keyed by the SQL text: the first
// use prepares, later uses only reset and rebind. Use a statement on the thread that owns the
// connection. Failures throw DBException with SQLite's message and code, in the same form the
// Qt driver reports them; a busy database waits the connection's busy timeout as before.
class SqlStatement
{
public:
    // The statement for `sql` on `db` (this thread's connection). Throws DBException when the
    // connection is not open or SQLite refuses the text.
    SqlStatement(const QSqlDatabase &db, const QString &sql);
    // The same on this thread's connection to the main database.
    explicit SqlStatement(const QString &sql);
    // Resets the statement and hands it back to the cache.
    ~SqlStatement();

    SqlStatement(SqlStatement &&other) noexcept;
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;
    SqlStatement &operator=(SqlStatement &&) = delete;

    int parameterCount() const;

    // Binding, by 0-based parameter position (as QSqlQuery::bindValue). Throws DBException.
    void bindNull(int index);
    void bind(int index, int value) { bind(index, qint64(value)); }
    void bind(int index, qint64 value);
    // SQLite stores NaN as NULL.
    void bind(int index, double value);
    // Always text: a null QString binds as '' (use bindNull for NULL).
    void bind(int index, const QString &text);
    // Text already in UTF-8 (stored as is).
    void bindUtf8(int index, const QByteArray &utf8);
    void bindBlob(int index, const QByteArray &bytes);
    // As Qt's SQLite driver binds a variant: invalid, or a null text or byte array, as NULL;
    // bool and int as integers; qlonglong and uint as 64-bit integers; double; QString as
    // text; QByteArray as a blob; any other kind as its text form.
    void bind(int index, const QVariant &value);
    // Binds values to the parameters in order; their number must match (as the Qt driver asks).
    void bindAll(const QVariantList &values);

    // Steps once: true when a row is ready (read it with row()), false when done.
    bool next();
    // Runs to the end; returns the rows changed (sqlite3_changes).
    int exec();
    SqlRow row() const { return SqlRow(m_stmt, m_serial); }
    int columnCount() const;

    int changes() const;
    qint64 lastInsertId() const;
    // Ready to run again: steps back to the start and clears the bindings.
    void reset();

    QString sql() const;
    sqlite3_stmt *handle() const { return m_stmt; }
    sqlite3 *connectionHandle() const;

    // Runs the statement to the end and keeps every row, so the result can be read on any
    // thread (the rows as the Qt driver gives them, the columns as its record()).
    QSqlQuery materialise();
    // Steps once and hands the statement to a forward-only QSqlQuery that reads the rest of
    // the rows, on this thread, and gives the statement back when the last copy goes.
    static QSqlQuery toQuery(SqlStatement &&statement);
    // The statement behind a query made by toQuery(), or nullptr for any other query.
    static const SqlStatement *behind(const QSqlQuery &query);

    // The `sqlite3*` behind an open Qt SQLite connection; nullptr when there is none.
    static sqlite3 *connectionHandleOf(const QSqlDatabase &db);
    // A table or column name as an SQL identifier: in double quotes, a quote in it doubled.
    static QString quotedName(const QString &name);

private:
    friend class SqlStatementCache;
    [[noreturn]] void fail(const char *what, int code, int errorType) const;
    void check(int rc, int index);
    void keepText(int index, const QString &text);
    void keepBytes(int index, const QByteArray &bytes);

    void *m_entry = nullptr; // the cache's record of the statement
    sqlite3_stmt *m_stmt = nullptr;
    quint64 m_serial = 0;
    bool m_stepped = false;
    // Texts and bytes bound without copies stay alive here until the statement is reset.
    QList<QString> m_texts;
    QList<QByteArray> m_bytes;
};

// The per-thread cache of prepared statements, one list per connection, least recently used
// first out. Statements are finalized when their connection is re-pointed (ThreadStorage),
// released before a close, found closed on the next use, or when the thread ends.
class SqlStatementCache
{
public:
    // Statements kept per connection (in use ones are never dropped). Default 64.
    static void setCapacity(int statementsPerConnection);
    static int capacity();

    // Statements this thread keeps for the connection.
    static int cachedCount(const QSqlDatabase &db);
    static bool isCached(const QSqlDatabase &db, const QString &sql);
    // Finalizes this thread's statements of the connection: call it before closing the
    // connection (SQLite refuses to close a connection with live statements). Statements in
    // use are finalized when they are handed back.
    static void release(const QSqlDatabase &db);
};
