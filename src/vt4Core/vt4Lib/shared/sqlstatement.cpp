/*
 * Runs SQL straight through the SQLite C API on the handle of an open Qt connection, keeping
 * prepared statements in a per-thread cache. Constructing a SqlStatement takes the entry for its
 * connection name and text, or prepares one; the caller then binds, steps with next() and reads
 * columns through SqlRow, and the destructor hands the entry back. materialise() copies the rows
 * into a query that needs no statement, while toQuery() moves the live statement into one that
 * steps on demand. As the cache is thread-local, a statement has to be destroyed on the thread
 * that made it.
 */
#include "shared/sqlstatement.h"

#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/threadstorage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QUuid>
#include <QVarLengthArray>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

#include <algorithm>

#include <atomic>
#include <memory>

namespace {

std::atomic<int> g_capacity{64};

// The error texts are the Qt SQLite driver's, so callers and logs see the same failures.
QSqlError makeError(sqlite3 *db, const char *what, QSqlError::ErrorType type, int code)
{
    const QString message = db ? QString(reinterpret_cast<const QChar *>(sqlite3_errmsg16(db))) : QString();
    return QSqlError(QCoreApplication::translate("QSQLiteResult", what), message, type, QString::number(code));
}

// --- the cache ---

struct Entry;

// One thread's statements on one named connection. bySql finds an entry by its text and the linked
// list orders the same entries by use, so each insertion or removal has to touch both. The handle
// is the one the entries were prepared on; a different one under the same name means the
// connection was reopened.
struct Connection
{
    sqlite3 *handle = nullptr;
    QHash<QString, Entry *> bySql;
    // Most recently used at the head.
    Entry *head = nullptr;
    Entry *tail = nullptr;
};

struct Entry
{
    QString sql;
    sqlite3_stmt *stmt = nullptr;
    // Kept here because owner is already null when giveBack() needs the handle to look in orphans.
    sqlite3 *handle = nullptr;
    quint64 serial = 0;
    Connection *owner = nullptr; // nullptr: not cached (a second use of a busy text, or retired)
    bool inUse = false;
    Entry *prev = nullptr;
    Entry *next = nullptr;
    // The columns as the Qt driver describes them, kept for the schema version and the first
    // row's value types they were made for.
    QSqlRecord record;
    int recordReprepared = -1;
    QVarLengthArray<int, 8> recordTypes;
};

// Takes the entry out of the list only; where it has no neighbour on a side, head or tail moves
// instead. bySql still holds the text, so evict() removes that itself.
void unlink(Connection *c, Entry *e)
{
    (e->prev ? e->prev->next : c->head) = e->next;
    (e->next ? e->next->prev : c->tail) = e->prev;
    e->prev = e->next = nullptr;
}

// Puts the entry at the most recently used end. It must not be in the list already, so acquire()
// unlinks a reused entry first; in an empty list the entry becomes the tail too.
void pushFront(Connection *c, Entry *e)
{
    e->prev = nullptr;
    e->next = c->head;
    if (c->head)
        c->head->prev = e;
    c->head = e;
    if (!c->tail)
        c->tail = e;
}

// Set when this thread's cache is destroyed. A thread Qt adopted ends its Qt part (and its
// ThreadStorage connections) only after its thread-local objects are gone.
thread_local bool t_cacheGone = false;

struct ThreadCache
{
    QHash<QString, Connection *> connections;
    // Handles that Qt gave up on while this thread still held statements on them (SQLite
    // refuses to close a connection with live statements): closed once their last statement
    // in use comes back.
    QHash<sqlite3 *, int> orphans;
    quint64 nextSerial = 1;

    ~ThreadCache()
    {
        for (Connection *c : std::as_const(connections)) {
            for (Entry *e = c->head; e;) {
                Entry *next = e->next;
                if (!e->inUse) {
                    sqlite3_finalize(e->stmt);
                    delete e;
                } else {
                    e->owner = nullptr;
                }
                e = next;
            }
            delete c;
        }
        // A plain bool needs no destruction, so findConnection() can still read it once this
        // object is gone.
        t_cacheGone = true;
    }

    // Drops every statement of the connection. `orphaned`: Qt already let the handle go, so
    // once the statements are finalized nobody else will close it.
    void retire(Connection *c, bool orphaned)
    {
        int inUse = 0;
        bool had = false;
        for (Entry *e = c->head; e;) {
            Entry *next = e->next;
            had = true;
            if (e->inUse) {
                ++inUse;
                e->owner = nullptr; // finalized when handed back
            } else {
                sqlite3_finalize(e->stmt);
                delete e;
            }
            e = next;
        }
        const sqlite3 *old = c->handle;
        c->bySql.clear();
        c->head = c->tail = nullptr;
        // Without an entry there was no cached statement to hold up Qt's own close, so closing
        // again here would free the handle twice. When two cached statements are still in use,
        // orphans starts at 2 and giveBack() counts it down.
        if (orphaned && had && old) {
            if (inUse == 0)
                sqlite3_close(const_cast<sqlite3 *>(old));
            else
                orphans.insert(const_cast<sqlite3 *>(old), inUse);
        }
    }

    // Drops the least recently used statements until the limit is met, passing over those in use.
    // With a limit of 2 and three texts all in use, nothing is dropped and the map stays at 3;
    // when one of them is given back, this runs again and that one goes.
    void evict(Connection *c)
    {
        const int limit = qMax(0, g_capacity.load(std::memory_order_relaxed));
        Entry *e = c->tail;
        while (c->bySql.size() > limit && e) {
            Entry *prev = e->prev;
            if (!e->inUse) {
                c->bySql.remove(e->sql);
                unlink(c, e);
                sqlite3_finalize(e->stmt);
                delete e;
            }
            e = prev;
        }
    }

    // Takes an entry back from a SqlStatement that is ending. A cached one stays ready for the
    // next run of its text unless evict() drops it; one without an owner is finalized at once,
    // which may be what an orphaned handle was waiting for.
    void giveBack(Entry *e)
    {
        sqlite3_reset(e->stmt);
        // Texts and blobs may be bound by pointer into buffers the SqlStatement is about to free,
        // so the bindings go before the entry can be reused.
        sqlite3_clear_bindings(e->stmt);
        e->inUse = false;
        if (e->owner) {
            // inUse is already false, so evict() may delete this very entry, as it does with a
            // capacity of 0; nothing may touch the entry afterwards.
            evict(e->owner);
            return;
        }
        sqlite3 *handle = e->handle;
        sqlite3_finalize(e->stmt);
        delete e;
        auto orphan = orphans.find(handle);
        if (orphan != orphans.end() && --orphan.value() == 0) {
            orphans.erase(orphan);
            sqlite3_close(handle);
        }
    }
};

thread_local ThreadCache t_cache;

Connection *connectionOf(const QSqlDatabase &db, sqlite3 *handle)
{
    Connection *&c = t_cache.connections[db.connectionName()];
    if (!c)
        c = new Connection;
    if (c->handle != handle) {
        // Closed and opened again behind the cache's back: the old statements kept Qt from
        // closing the old handle, so it is finished here.
        if (c->handle)
            t_cache.retire(c, true);
        c->handle = handle;
    }
    return c;
}

// Returns an entry marked as in use for the text on the connection's current handle, prepared if
// need be. An idle cached entry moves to the front of the list; failures leave by exception before
// an Entry is created. The key is the exact text, so a change in spacing or letter case is
// prepared as a different statement.
Entry *acquire(const QSqlDatabase &db, const QString &sql)
{
    sqlite3 *handle = SqlStatement::connectionHandleOf(db);
    if (!handle) {
        throw DBException(QSqlError(QCoreApplication::translate("QSQLiteResult", "Unable to execute statement"),
                                    QStringLiteral("database not open"), QSqlError::ConnectionError));
    }
    Connection *c = connectionOf(db, handle);
    Entry *e = c->bySql.value(sql);
    if (e && !e->inUse) {
        unlink(c, e);
        pushFront(c, e);
        e->inUse = true;
        return e;
    }

    sqlite3_stmt *stmt = nullptr;
    const void *tail = nullptr;
    // The byte count includes the terminating zero, so five characters pass 12 bytes;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept for long.
    const int rc = sqlite3_prepare16_v3(handle, sql.constData(), int((sql.size() + 1) * sizeof(QChar)),
                                        SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) {
        // Read before the finalize below, because the message belongs to the handle's most recent
        // call.
        const QSqlError error = makeError(handle, "Unable to execute statement", QSqlError::StatementError, rc);
        sqlite3_finalize(stmt);
        throwDBException(error);
    }
    // SQLite compiles only the first statement and points tail at what follows it, so "SELECT 1;
    // SELECT 2" leaves " SELECT 2" and is refused, while trailing spaces pass.
    if (tail && !QString(reinterpret_cast<const QChar *>(tail)).trimmed().isEmpty()) {
        sqlite3_finalize(stmt);
        throw DBException(makeError(handle, "Unable to execute multiple statements at a time",
                                    QSqlError::StatementError, SQLITE_MISUSE));
    }
    if (!stmt) { // only white space or comments
        throw DBException(QSqlError(QCoreApplication::translate("QSQLiteResult", "Unable to fetch row"),
                                    QCoreApplication::translate("QSQLiteResult", "No query"),
                                    QSqlError::ConnectionError));
    }

    auto *fresh = new Entry;
    fresh->sql = sql;
    fresh->stmt = stmt;
    fresh->handle = handle;
    fresh->serial = t_cache.nextSerial++;
    fresh->inUse = true;
    if (!e) { // a text already in use (a nested run of it) gets a statement of its own
        fresh->owner = c;
        c->bySql.insert(sql, fresh);
        pushFront(c, fresh);
        t_cache.evict(c);
    }
    return fresh;
}

Connection *findConnection(const QSqlDatabase &db)
{
    if (t_cacheGone)
        return nullptr; // its statements were finalized with it
    return t_cache.connections.value(db.connectionName());
}

// --- results handed out as QSqlQuery ---

int fieldTypeOf(const QString &declared, int sqliteType)
{
    // A declared type wins over the value's own: "VARCHAR(20)" gives QString and "numeric(10,2)"
    // gives Double, even where the row holds an integer. Only a column without a declaration, such
    // as an expression, falls through to the storage type.
    if (!declared.isEmpty()) {
        const QString type = declared.toLower();
        if (type == QLatin1String("integer") || type == QLatin1String("int"))
            return QMetaType::Int;
        if (type == QLatin1String("double") || type == QLatin1String("float") || type == QLatin1String("real")
            || type.startsWith(QLatin1String("numeric")))
            return QMetaType::Double;
        if (type == QLatin1String("blob"))
            return QMetaType::QByteArray;
        if (type == QLatin1String("boolean") || type == QLatin1String("bool"))
            return QMetaType::Bool;
        return QMetaType::QString;
    }
    switch (sqliteType) {
    case SQLITE_INTEGER:
        return QMetaType::Int;
    case SQLITE_FLOAT:
        return QMetaType::Double;
    case SQLITE_BLOB:
        return QMetaType::QByteArray;
    case SQLITE_TEXT:
        return QMetaType::QString;
    default:
        return QMetaType::UnknownType;
    }
}

// The columns as the Qt driver describes them; `hasRow` tells whether the types of the
// current row may be looked at.
QSqlRecord recordOf(sqlite3_stmt *stmt, bool hasRow)
{
    QSqlRecord record;
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
        const QString name = QString(reinterpret_cast<const QChar *>(sqlite3_column_name16(stmt, i))).remove(u'"');
        const QString table =
            QString(reinterpret_cast<const QChar *>(sqlite3_column_table_name16(stmt, i))).remove(u'"');
        const QString declared = QString(reinterpret_cast<const QChar *>(sqlite3_column_decltype16(stmt, i)));
        // sqlite3_column_type is meaningful only while a row is current, hence -1 when there is
        // none.
        const int type = hasRow ? sqlite3_column_type(stmt, i) : -1;
        QSqlField field(name, QMetaType(fieldTypeOf(declared, type)), table);
        field.setSqlType(type);
        record.append(field);
    }
    return record;
}

// Returns the entry's stored description when it still fits, saving the per-column work of
// recordOf(). It fits when SQLite has not re-prepared the statement since, as it does after a
// schema change, and the value types match: a first row of integer and null after one of integer
// and text rebuilds it.
QSqlRecord cachedRecord(Entry *entry, sqlite3_stmt *stmt, bool hasRow)
{
    const int n = sqlite3_column_count(stmt);
    QVarLengthArray<int, 8> types(n, -1);
    if (hasRow) {
        for (int i = 0; i < n; ++i)
            types[i] = sqlite3_column_type(stmt, i);
    }
    const int reprepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (entry->recordReprepared != reprepared || entry->recordTypes != types) {
        entry->record = recordOf(stmt, hasRow);
        entry->recordReprepared = reprepared;
        entry->recordTypes = types;
    }
    return entry->record;
}

// Stands behind materialised results: it has no connection, so nothing can run through it.
class DetachedDriver : public QSqlDriver
{
public:
    bool hasFeature(DriverFeature feature) const override
    {
        switch (feature) {
        case BLOB:
        case Unicode:
        case LastInsertId:
        case LowPrecisionNumbers:
        case QuerySize: // materialised rows know their number
            return true;
        default:
            return false;
        }
    }
    bool open(const QString &, const QString &, const QString &, const QString &, int, const QString &) override
    {
        return false;
    }
    void close() override {}
    QSqlResult *createResult() const override;
};

const QSqlDriver *detachedDriver()
{
    // Never deleted: results may be read on any thread until the very end.
    static const DetachedDriver *driver = new DetachedDriver;
    return driver;
}

// Every row of a finished statement, readable on any thread.
class RowsResult : public QSqlResult
{
public:
    explicit RowsResult(const QSqlDriver *driver) : QSqlResult(driver) {}

    void fill(const QString &sql, QSqlRecord record, QList<QVariant> values, int columns, int changes,
              QVariant lastId)
    {
        m_record = std::move(record);
        m_values = std::move(values);
        m_columns = columns;
        m_changes = changes;
        m_lastId = std::move(lastId);
        setQuery(sql);
        setSelect(columns > 0);
        setActive(true);
        setAt(QSql::BeforeFirstRow);
    }

protected:
    QVariant data(int i) override
    {
        // Row 2, column 1 of 3 columns reads index 7. Before the first row at() is -1, which makes
        // the index negative, and an invalid variant comes back.
        const qsizetype at = qsizetype(this->at()) * m_columns + i;
        return i >= 0 && i < m_columns && at >= 0 && at < m_values.size() ? m_values.at(at) : QVariant();
    }
    bool isNull(int i) override { return data(i).isNull(); }
    bool reset(const QString &) override { return false; }
    bool fetch(int i) override
    {
        if (i < 0 || i >= rows())
            return false;
        setAt(i);
        return true;
    }
    bool fetchFirst() override { return fetch(0); }
    bool fetchLast() override { return fetch(rows() - 1); }
    int size() override { return isSelect() ? rows() : -1; }
    int numRowsAffected() override { return m_changes; }
    QVariant lastInsertId() const override { return isActive() ? m_lastId : QVariant(); }
    QSqlRecord record() const override { return isActive() && isSelect() ? m_record : QSqlRecord(); }

private:
    int rows() const { return m_columns > 0 ? int(m_values.size() / m_columns) : 0; }

    QSqlRecord m_record;
    QList<QVariant> m_values;
    int m_columns = 0;
    int m_changes = 0;
    QVariant m_lastId;
};

QSqlResult *DetachedDriver::createResult() const
{
    return new RowsResult(this);
}

// A statement read row by row on its own thread through QSqlQuery.
class StatementResult : public QSqlResult
{
public:
    StatementResult(const QSqlDriver *driver, SqlStatement &&statement)
        : QSqlResult(driver), m_statement(std::move(statement))
    {
    }

    // Takes the first step, so a failing statement fails here as QSqlQuery::exec() would.
    void start()
    {
        // m_pending remembers that a row has been stepped to and not yet handed out, so the first
        // fetchNext() must not step again. If next() throws, the result is never marked active.
        m_pending = m_statement.next();
        // Taken now because a later statement on the same connection would replace the count.
        m_changes = m_statement.changes();
        setQuery(m_statement.sql());
        setSelect(m_statement.columnCount() > 0);
        setForwardOnly(true);
        setActive(true);
        setAt(QSql::BeforeFirstRow);
    }

    const SqlStatement &statement() const { return m_statement; }

protected:
    QVariant data(int i) override { return m_statement.row().value(i); }
    bool isNull(int i) override { return m_statement.row().isNull(i); }
    bool reset(const QString &) override { return false; }
    // Only the next row can be reached, since SQLite steps forward and past rows are not kept.
    bool fetch(int i) override { return i == at() + 1 && fetchNext(); }
    bool fetchFirst() override { return at() == QSql::BeforeFirstRow && fetchNext(); }
    bool fetchLast() override { return false; }
    bool fetchNext() override
    {
        // SQLite would run a finished statement again on the next step, so the end is remembered.
        if (m_done)
            return false;
        bool row = m_pending;
        if (m_pending) {
            m_pending = false;
        } else {
            try {
                row = m_statement.next();
            } catch (const DBException &e) {
                // QSqlQuery::next() reports failure through lastError(), so the exception ends
                // here and the rows stop.
                setLastError(e.error());
                row = false;
            }
        }
        if (!row) {
            m_done = true;
            setAt(QSql::AfterLastRow);
            return false;
        }
        setAt(at() < 0 ? 0 : at() + 1);
        return true;
    }
    int size() override { return -1; }
    int numRowsAffected() override { return m_changes; }
    QVariant lastInsertId() const override
    {
        if (!isActive())
            return QVariant();
        const qint64 id = m_statement.lastInsertId();
        return id ? QVariant(id) : QVariant();
    }
    QSqlRecord record() const override
    {
        if (!isActive() || !isSelect())
            return QSqlRecord();
        if (m_record.isEmpty())
            m_record = recordOf(m_statement.handle(), at() >= 0 && !m_done);
        return m_record;
    }
    // QSqlQuery::finish() arrives here. Resetting early releases the read lock SQLite holds while
    // a SELECT is unfinished, and m_done keeps fetchNext() from starting it over.
    void detachFromResultSet() override
    {
        m_done = true;
        m_statement.reset();
    }

private:
    SqlStatement m_statement;
    bool m_pending = false;
    bool m_done = false;
    int m_changes = 0;
    mutable QSqlRecord m_record;
};

} // namespace

// --- SqlRow ---

int SqlRow::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString SqlRow::columnName(int column) const
{
    return QString(reinterpret_cast<const QChar *>(sqlite3_column_name16(m_stmt, column)));
}

SqlRow::Type SqlRow::type(int column) const
{
    return Type(sqlite3_column_type(m_stmt, column));
}

qint64 SqlRow::toInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double SqlRow::toDouble(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QString SqlRow::text(int column) const
{
    // ASCII reads the same either way, without SQLite's UTF-16 copy.
    if (sqlite3_column_type(m_stmt, column) == SQLITE_TEXT) {
        const auto *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        if (utf8 && std::all_of(utf8, utf8 + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return QString::fromLatin1(utf8, size);
    }
    const void *text = sqlite3_column_text16(m_stmt, column);
    if (!text)
        return QString();
    return QString(reinterpret_cast<const QChar *>(text), sqlite3_column_bytes16(m_stmt, column) / 2);
}

QByteArray SqlRow::utf8(int column) const
{
    // The text call comes before the size call because it converts the value, and only then does
    // the size count UTF-8 bytes. SQL NULL gives a null array, empty text an empty one that is not
    // null.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return text ? QByteArray(text, sqlite3_column_bytes(m_stmt, column)) : QByteArray();
}

QByteArray SqlRow::blob(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
}

QVariant SqlRow::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_BLOB:
        return QVariant(blob(column));
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    default:
        return QVariant(text(column));
    }
}

QJsonValue SqlRow::jsonValue(int column) const
{
    switch (type(column)) {
    case Type::Integer:
        return QJsonValue(toInt64(column));
    case Type::Float:
        return QJsonValue(toDouble(column));
    case Type::Text:
        return QJsonValue(text(column));
    case Type::Blob:
        return QJsonValue(QString::fromUtf8(blob(column)));
    case Type::Null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

int SqlRow::reprepareCount() const
{
    return sqlite3_stmt_status(m_stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
}

// --- SqlStatement ---

QString SqlStatement::quotedName(const QString &name)
{
    QString escaped = name;
    // SQL doubles a quote inside a quoted name: a"b becomes "a""b".
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

sqlite3 *SqlStatement::connectionHandleOf(const QSqlDatabase &db)
{
    const QSqlDriver *driver = db.driver();
    if (!driver || !driver->isOpen())
        return nullptr;
    const QVariant handle = driver->handle();
    // The driver hands its handle over as a QVariant; the type name tells a SQLite connection from
    // another database's, and only then is the cast below valid.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

SqlStatement::SqlStatement(const QSqlDatabase &db, const QString &sql)
{
    Entry *e = acquire(db, sql);
    m_entry = e;
    m_stmt = e->stmt;
    m_serial = e->serial;
}

SqlStatement::SqlStatement(const QString &sql)
    : SqlStatement(ThreadStorage::instance()->database(), sql)
{
}

// Leaves the source without an entry, so its destructor hands nothing back. Text and byte buffers
// move without changing address, which matters as SQLite may hold pointers to them.
SqlStatement::SqlStatement(SqlStatement &&other) noexcept
    : m_entry(std::exchange(other.m_entry, nullptr))
    , m_stmt(std::exchange(other.m_stmt, nullptr))
    , m_serial(other.m_serial)
    , m_stepped(other.m_stepped)
    , m_texts(std::move(other.m_texts))
    , m_bytes(std::move(other.m_bytes))
{
}

SqlStatement::~SqlStatement()
{
    if (m_entry)
        t_cache.giveBack(static_cast<Entry *>(m_entry));
}

void SqlStatement::fail(const char *what, int code, int errorType) const
{
    throwDBException(makeError(sqlite3_db_handle(m_stmt), what, QSqlError::ErrorType(errorType), code));
}

void SqlStatement::check(int rc, int index)
{
    if (rc == SQLITE_OK)
        return;
    if (rc == SQLITE_RANGE) {
        throw DBException(QSqlError(QCoreApplication::translate("QSQLiteResult", "Parameter count mismatch"),
                                    QString(), QSqlError::StatementError));
    }
    Q_UNUSED(index);
    fail("Unable to bind parameters", rc, QSqlError::StatementError);
}

int SqlStatement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_stmt);
}

void SqlStatement::bindNull(int index)
{
    // Indexes here start at 0 and SQLite's at 1; -1 therefore becomes 0, which SQLite refuses with
    // SQLITE_RANGE.
    check(sqlite3_bind_null(m_stmt, index + 1), index);
}

void SqlStatement::bind(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_stmt, index + 1, value), index);
}

void SqlStatement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index + 1, value), index);
}

// Holds on to a text that SQLite reads by pointer (SQLITE_STATIC) for as long as it is bound. The
// list is sized for all parameters at its first use, so later binds need not grow it.
void SqlStatement::keepText(int index, const QString &text)
{
    if (m_texts.size() <= index)
        m_texts.resize(qMax<qsizetype>(index + 1, parameterCount()));
    m_texts[index] = text;
}

void SqlStatement::keepBytes(int index, const QByteArray &bytes)
{
    if (m_bytes.size() <= index)
        m_bytes.resize(qMax<qsizetype>(index + 1, parameterCount()));
    m_bytes[index] = bytes;
}

void SqlStatement::bind(int index, const QString &text)
{
    // Tested before keepText() uses the index on its list; check() throws, so the code below sees
    // only valid ones.
    if (index < 0 || index >= parameterCount()) {
        check(SQLITE_RANGE, index);
    }
    // Short ASCII goes in as UTF-8 at once (SQLite keeps its own copy), so SQLite need not turn
    // UTF-16 into the database's UTF-8 as it writes.
    constexpr qsizetype kCopied = 128;
    if (text.size() <= kCopied) {
        char utf8[kCopied];
        const QChar *from = text.constData();
        qsizetype n = 0;
        // Stops at the first character beyond ASCII; then n falls short of the size and the text
        // takes the UTF-16 path below. "abc" ends with n at 3 and is bound from the local buffer.
        while (n < text.size() && from[n].unicode() < 0x80) {
            utf8[n] = char(from[n].unicode());
            ++n;
        }
        if (n == text.size()) {
            // The buffer ends with this block, hence SQLITE_TRANSIENT, which has SQLite copy it. A
            // null QString also arrives here and is stored as empty text, not as NULL.
            check(sqlite3_bind_text(m_stmt, index + 1, n ? utf8 : "", int(n), SQLITE_TRANSIENT), index);
            return;
        }
    }
    keepText(index, text);
    const QString &kept = m_texts.at(index);
    // A null QString has no data pointer: give SQLite a real empty text.
    const void *data = kept.isNull() ? static_cast<const void *>(u"") : static_cast<const void *>(kept.utf16());
    check(sqlite3_bind_text16(m_stmt, index + 1, data, int(kept.size() * sizeof(QChar)), SQLITE_STATIC), index);
}

void SqlStatement::bindUtf8(int index, const QByteArray &utf8)
{
    if (index < 0 || index >= parameterCount())
        check(SQLITE_RANGE, index);
    keepBytes(index, utf8);
    const QByteArray &kept = m_bytes.at(index);
    const char *data = kept.isNull() ? "" : kept.constData();
    check(sqlite3_bind_text(m_stmt, index + 1, data, int(kept.size()), SQLITE_STATIC), index);
}

void SqlStatement::bindBlob(int index, const QByteArray &bytes)
{
    if (index < 0 || index >= parameterCount())
        check(SQLITE_RANGE, index);
    keepBytes(index, bytes);
    const QByteArray &kept = m_bytes.at(index);
    // SQLite takes a null data pointer as NULL, so an empty array goes in as a blob of length
    // zero.
    if (kept.isEmpty())
        check(sqlite3_bind_zeroblob(m_stmt, index + 1, 0), index);
    else
        check(sqlite3_bind_blob(m_stmt, index + 1, kept.constData(), int(kept.size()), SQLITE_STATIC), index);
}

void SqlStatement::bind(int index, const QVariant &value)
{
    // A variant can hold a null date, time or uuid without being null itself, so the switch below
    // asks those values directly.
    if (!value.isValid() || value.isNull()) {
        bindNull(index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        if (static_cast<const QDateTime *>(value.constData())->isNull())
            return bindNull(index);
        break;
    case QMetaType::QDate:
        if (static_cast<const QDate *>(value.constData())->isNull())
            return bindNull(index);
        break;
    case QMetaType::QTime:
        if (static_cast<const QTime *>(value.constData())->isNull())
            return bindNull(index);
        break;
    case QMetaType::QUuid:
        if (static_cast<const QUuid *>(value.constData())->isNull())
            return bindNull(index);
        break;
    default:
        break;
    }
    switch (value.typeId()) {
    case QMetaType::QString: {
        const auto *text = static_cast<const QString *>(value.constData());
        if (text->isNull())
            bindNull(index);
        else
            bind(index, *text);
        return;
    }
    case QMetaType::QByteArray: {
        const auto *bytes = static_cast<const QByteArray *>(value.constData());
        if (bytes->isNull())
            bindNull(index);
        else
            bindBlob(index, *bytes);
        return;
    }
    case QMetaType::Int:
        bind(index, qint64(*static_cast<const int *>(value.constData())));
        return;
    case QMetaType::Bool:
        bind(index, qint64(*static_cast<const bool *>(value.constData()) ? 1 : 0));
        return;
    case QMetaType::Double:
        bind(index, *static_cast<const double *>(value.constData()));
        return;
    case QMetaType::UInt:
        bind(index, qint64(*static_cast<const uint *>(value.constData())));
        return;
    case QMetaType::LongLong:
        bind(index, qint64(*static_cast<const qlonglong *>(value.constData())));
        return;
    default:
        // Other types are stored as text: a QDateTime or QDate in ISO form, a qulonglong as its
        // digits.
        bind(index, value.toString());
        return;
    }
}

void SqlStatement::bindAll(const QVariantList &values)
{
    if (values.size() != parameterCount()) {
        throw DBException(QSqlError(QCoreApplication::translate("QSQLiteResult", "Parameter count mismatch"),
                                    QString(), QSqlError::StatementError));
    }
    for (int i = 0; i < values.size(); ++i)
        bind(i, values.at(i));
}

// Steps once: true means a row is ready to read, false that the statement has finished. A call
// after false lets SQLite start the statement over, so loops have to stop there.
bool SqlStatement::next()
{
    m_stepped = true;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The message is read before the reset, which keeps the statement reusable.
    const QSqlError error = makeError(sqlite3_db_handle(m_stmt), "Unable to fetch row", QSqlError::ConnectionError, rc);
    sqlite3_reset(m_stmt);
    throwDBException(error);
}

int SqlStatement::exec()
{
    while (next()) {
    }
    return changes();
}

int SqlStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

int SqlStatement::changes() const
{
    // SQLite keeps this number for the connection and only INSERT, UPDATE and DELETE set it, so
    // after a CREATE TABLE it still belongs to an earlier statement.
    return sqlite3_changes(sqlite3_db_handle(m_stmt));
}

qint64 SqlStatement::lastInsertId() const
{
    // Also kept per connection, and 0 until a row has been inserted, which is why the query
    // results turn 0 into an invalid variant.
    return sqlite3_last_insert_rowid(sqlite3_db_handle(m_stmt));
}

void SqlStatement::reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset alone would keep the parameters. Each run after this has to bind its values
    // again, and those left unbound read as NULL.
    sqlite3_clear_bindings(m_stmt);
    m_stepped = false;
    // The kept texts stay until they are bound over: a loop of runs reuses their slots.
}

QString SqlStatement::sql() const
{
    return static_cast<const Entry *>(m_entry)->sql;
}

sqlite3 *SqlStatement::connectionHandle() const
{
    return sqlite3_db_handle(m_stmt);
}

// Runs the statement to its end and copies each value, so the query returned needs neither the
// statement nor the connection and may outlive both.
QSqlQuery SqlStatement::materialise()
{
    const int columns = columnCount();
    QList<QVariant> values;
    QSqlRecord record;
    bool first = true;
    Entry *entry = static_cast<Entry *>(m_entry);
    while (next()) {
        if (first) {
            // Described while the first row is current, because value types cannot be read once
            // the stepping is over.
            record = cachedRecord(entry, m_stmt, true);
            first = false;
        }
        const SqlRow current = row();
        for (int c = 0; c < columns; ++c)
            values.append(current.value(c));
    }
    if (first && columns > 0)
        record = cachedRecord(entry, m_stmt, false);
    const qint64 lastId = lastInsertId();
    auto *result = new RowsResult(detachedDriver());
    result->fill(sql(), std::move(record), std::move(values), columns, changes(), lastId ? QVariant(lastId) : QVariant());
    return QSqlQuery(result);
}

QSqlQuery SqlStatement::toQuery(SqlStatement &&statement)
{
    const QSqlDriver *driver = detachedDriver();
    // The statement moves into the result, so its cache entry stays in use until the last copy of
    // the query is gone.
    auto *result = new StatementResult(driver, std::move(statement));
    QSqlQuery query(result); // owns the result from here on, also when start() throws
    result->start();
    return query;
}

const SqlStatement *SqlStatement::behind(const QSqlQuery &query)
{
    // A query from materialise() or an ordinary Qt one has another result class, so the cast gives
    // null. The pointer returned lives only as long as the query's result.
    const auto *result = dynamic_cast<const StatementResult *>(query.result());
    return result ? &result->statement() : nullptr;
}

// --- SqlStatementCache ---

void SqlStatementCache::setCapacity(int statementsPerConnection)
{
    // Nothing is dropped here; each thread applies the new limit when evict() next runs for a
    // connection.
    g_capacity.store(qMax(0, statementsPerConnection));
}

int SqlStatementCache::capacity()
{
    return g_capacity.load();
}

int SqlStatementCache::cachedCount(const QSqlDatabase &db)
{
    Connection *c = findConnection(db);
    if (!c || c->handle != SqlStatement::connectionHandleOf(db))
        return 0;
    return int(c->bySql.size());
}

bool SqlStatementCache::isCached(const QSqlDatabase &db, const QString &sql)
{
    Connection *c = findConnection(db);
    return c && c->handle == SqlStatement::connectionHandleOf(db) && c->bySql.contains(sql);
}

// Lets go of the connection's statements so that Qt can close the handle, which SQLite refuses
// while statements on it are alive. A second call finds no entries and a null handle, and changes
// nothing.
void SqlStatementCache::release(const QSqlDatabase &db)
{
    Connection *c = findConnection(db);
    if (!c)
        return;
    // A handle that already changed was given up by Qt; the current one stays Qt's to close.
    const bool orphaned = c->handle != SqlStatement::connectionHandleOf(db);
    t_cache.retire(c, orphaned);
    // With a null handle, connectionOf() takes the next one it sees without retiring this
    // connection again.
    c->handle = nullptr;
}
