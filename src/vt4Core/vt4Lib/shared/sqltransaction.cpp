#include "shared/sqltransaction.h"

#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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

// The notice batch open on this thread, innermost.
thread_local SqlTransaction::NoticeBatch *t_batch = nullptr;

// The data is durable by now: a failing action is reported, never turned into a failure of
// the work that committed.
void runGuarded(const std::function<void()> &action)
{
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

} // namespace

struct SqlTransaction::NoticeBatch::Held
{
    struct Notice
    {
        const void *key;
        Names names;
        Deliver deliver;
    };
    QList<Notice> notices;

    void add(const void *key, const Names &names, const Deliver &deliver)
    {
        for (Notice &notice : notices) {
            if (notice.key == key) {
                notice.names.unite(names);
                return;
            }
        }
        notices.append({key, names, deliver});
    }
};

SqlTransaction::NoticeBatch::NoticeBatch() : m_held(std::make_unique<Held>()), m_outer(t_batch)
{
    t_batch = this;
}

SqlTransaction::NoticeBatch::~NoticeBatch()
{
    t_batch = m_outer;
    for (const Held::Notice &notice : std::as_const(m_held->notices))
        deliverNotice(notice.key, notice.names, notice.deliver);
}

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
        QList<Action> actions = std::exchange(m_afterCommit, {});
        leave();
        // Still inside an outer scope: its commit decides.
        const auto it = t_scopes.constFind(m_db.connectionName());
        if (it != t_scopes.constEnd() && !it->isEmpty()) {
            for (Action &action : actions)
                it->last()->keep(std::move(action));
        } else {
            runActions(actions);
        }
        return;
    } catch (const DBException &e) {
        error = e.error();
    }
    rollback();
    throwDBException(error);
}

void SqlTransaction::keep(Action action)
{
    if (action.key) {
        for (Action &held : m_afterCommit) {
            if (held.key == action.key) {
                held.names->unite(*action.names);
                return;
            }
        }
    }
    m_afterCommit.append(std::move(action));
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

void SqlTransaction::runActions(const QList<Action> &actions)
{
    for (const Action &action : actions) {
        if (action.key)
            deliverNotice(action.key, *action.names, action.deliver);
        else
            runGuarded(action.run);
    }
}

void SqlTransaction::deliverNotice(const void *key, const Names &names, const Deliver &deliver)
{
    if (t_batch)
        t_batch->m_held->add(key, names, deliver);
    else
        runGuarded([&] { deliver(names); });
}

SqlTransaction *SqlTransaction::innermostOnThisThread()
{
    // Only look at connections the thread already has: a thread without one has no scope open.
    QString connection;
    if (ThreadStorage::isMainThread())
        connection = QLatin1String(QSqlDatabase::defaultConnection);
    else if (ThreadStorage *storage = ThreadStorage::instance(); storage && storage->hasDatabase())
        connection = storage->database().connectionName();
    if (connection.isNull())
        return nullptr;
    const auto it = t_scopes.constFind(connection);
    return it != t_scopes.constEnd() && !it->isEmpty() ? it->last() : nullptr;
}

void SqlTransaction::afterCommit(std::function<void()> action)
{
    if (SqlTransaction *scope = innermostOnThisThread()) {
        Action kept;
        kept.run = std::move(action);
        scope->keep(std::move(kept));
    } else {
        runGuarded(action);
    }
}

void SqlTransaction::afterCommit(const QSqlDatabase &db, std::function<void()> action)
{
    const auto it = t_scopes.constFind(db.connectionName());
    if (it != t_scopes.constEnd() && !it->isEmpty()) {
        Action kept;
        kept.run = std::move(action);
        it->last()->keep(std::move(kept));
    } else {
        runGuarded(action);
    }
}

void SqlTransaction::afterCommitNotice(const void *key, const Names &names, Deliver deliver)
{
    if (SqlTransaction *scope = innermostOnThisThread()) {
        Action notice;
        notice.key = key;
        notice.names = std::make_shared<Names>(names);
        notice.deliver = std::move(deliver);
        scope->keep(std::move(notice));
    } else {
        deliverNotice(key, names, deliver);
    }
}

QFuture<void> SqlTransaction::runWrite(std::function<void()> work)
{
    auto inScope = [work = std::move(work)] {
        SqlTransaction scope(Mode::Immediate);
        work();
        scope.commit();
    };
    if (ThreadStorage::isMainThread())
        return QtConcurrent::run(QThreadPool::globalInstance(), std::move(inScope));
    try {
        inScope();
        return QtFuture::makeReadyFuture();
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
}
