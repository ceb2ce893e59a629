#include "shared/sqltransaction.h"

#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QDebug>
#include <QHash>
#include <QSqlError>

#include <exception>

namespace {

// Open scopes per connection name on this thread, outermost first.
thread_local QHash<QString, QList<SqlTransaction *>> t_scopes;

// One fixed savepoint name: SQLite resolves ROLLBACK TO / RELEASE to the innermost
// savepoint of that name, which is this scope's as long as scopes nest.
const char kSavepoint[] = "SAVEPOINT vt_scope";
const char kRelease[] = "RELEASE SAVEPOINT vt_scope";
const char kRollbackTo[] = "ROLLBACK TO SAVEPOINT vt_scope";

// BEGIN IMMEDIATE refused because the caller already holds a plain BEGIN on the connection
// (SQLITE_ERROR, "cannot start a transaction within a transaction"): the scope joins it.
// A busy lock is SQLITE_BUSY and stays a failure.
bool isNestedBegin(const QSqlError &error)
{
    return error.nativeErrorCode() == QLatin1String("1");
}

} // namespace

SqlTransaction::SqlTransaction(Mode mode)
    : SqlTransaction(ThreadStorage::instance()->database(), mode)
{
}

SqlTransaction::SqlTransaction(const QSqlDatabase &db, Mode mode)
    : m_db(db)
{
    const QString name = m_db.connectionName();
    const bool outermost = t_scopes.value(name).isEmpty();
    if (outermost && mode == Mode::Immediate) {
        try {
            SqlStatement(m_db, QStringLiteral("BEGIN IMMEDIATE")).exec();
            m_ownsBegin = true;
        } catch (const DBException &e) {
            if (!isNestedBegin(e.error()))
                throw;
        }
    }
    if (!m_ownsBegin)
        SqlStatement(m_db, QLatin1String(kSavepoint)).exec();
    m_outermost = outermost;
    t_scopes[name].append(this);
    m_open = true;
}

SqlTransaction::~SqlTransaction()
{
    if (m_open)
        rollback();
}

bool SqlTransaction::execute(const char *sql, QString *error)
{
    try {
        SqlStatement(m_db, QLatin1String(sql)).exec();
        return true;
    } catch (const DBException &e) {
        if (error)
            *error = e.error().text();
        return false;
    }
}

void SqlTransaction::leave()
{
    m_open = false;
    const QString name = m_db.connectionName();
    auto it = t_scopes.find(name);
    if (it == t_scopes.end())
        return;
    it->removeOne(this);
    if (it->isEmpty())
        t_scopes.erase(it);
}

void SqlTransaction::commit()
{
    if (!m_open)
        return;
    QSqlError error;
    try {
        SqlStatement(m_db, QLatin1String(m_ownsBegin ? "COMMIT" : kRelease)).exec();
        QList<std::function<void()>> actions = std::exchange(m_afterCommit, {});
        leave();
        // Still inside an outer scope: its commit decides.
        const auto it = t_scopes.constFind(m_db.connectionName());
        if (it != t_scopes.constEnd() && !it->isEmpty())
            it->last()->m_afterCommit.append(std::move(actions));
        else
            runActions(actions);
        return;
    } catch (const DBException &e) {
        error = e.error();
    }
    rollback();
    throw DBException(error);
}

void SqlTransaction::rollback()
{
    if (!m_open)
        return;
    m_afterCommit.clear();
    QString error;
    bool undone = false;
    if (m_ownsBegin) {
        undone = execute("ROLLBACK", &error);
    } else {
        // ROLLBACK TO keeps the savepoint open; RELEASE then closes it (and ends the transaction
        // when this scope began it). If SQLite already rolled the whole transaction back, both
        // fail harmlessly: there is nothing left to undo.
        undone = execute(kRollbackTo, &error) && execute(kRelease, &error);
        if (!undone && m_outermost)
            execute("ROLLBACK");
    }
    if (!undone)
        LOG_WARNING(QStringLiteral("transaction rollback: %1").arg(error));
    leave();
}

void SqlTransaction::runActions(const QList<std::function<void()>> &actions)
{
    // The data is durable by now: a failing action is reported, never turned into a failure of
    // the work that committed.
    for (const std::function<void()> &action : actions) {
        QString failure;
        try {
            action();
        } catch (const AppException &e) {
            QDebug(&failure).nospace() << e.message() << " desc=" << logDescription(e);
        } catch (const std::exception &e) {
            QDebug(&failure).nospace() << e.what();
        } catch (...) {
            failure = QStringLiteral("unknown exception");
        }
        if (!failure.isEmpty())
            LOG_CRITICAL(QStringLiteral("[DB] op=after-commit status=error msg=%1").arg(failure));
    }
}

void SqlTransaction::afterCommit(std::function<void()> action)
{
    // Only look at connections the thread already has: a thread without one has no scope open.
    QString connection;
    if (ThreadStorage::isMainThread())
        connection = QLatin1String(QSqlDatabase::defaultConnection);
    else if (ThreadStorage *storage = ThreadStorage::instance(); storage && storage->hasDatabase())
        connection = storage->database().connectionName();
    const auto it = t_scopes.constFind(connection);
    if (!connection.isNull() && it != t_scopes.constEnd() && !it->isEmpty())
        it->last()->m_afterCommit.append(std::move(action));
    else
        runActions({std::move(action)});
}

void SqlTransaction::afterCommit(const QSqlDatabase &db, std::function<void()> action)
{
    const auto it = t_scopes.constFind(db.connectionName());
    if (it != t_scopes.constEnd() && !it->isEmpty())
        it->last()->m_afterCommit.append(std::move(action));
    else
        runActions({std::move(action)});
}
