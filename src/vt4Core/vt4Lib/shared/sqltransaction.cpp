#include "shared/sqltransaction.h"

#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QHash>
#include <QSqlError>

namespace {

// Open scopes per connection name, on this thread.
thread_local QHash<QString, int> t_depth;

// One fixed savepoint name: SQLite resolves ROLLBACK TO / RELEASE to the innermost
// savepoint of that name, which is this scope's as long as scopes nest.
const char kSavepoint[] = "SAVEPOINT vt_scope";
const char kRelease[] = "RELEASE SAVEPOINT vt_scope";
const char kRollbackTo[] = "ROLLBACK TO SAVEPOINT vt_scope";

} // namespace

SqlTransaction::SqlTransaction()
    : SqlTransaction(ThreadStorage::instance()->database())
{
}

SqlTransaction::SqlTransaction(const QSqlDatabase &db)
    : m_db(db)
{
    SqlStatement(m_db, QLatin1String(kSavepoint)).exec();
    int &depth = t_depth[m_db.connectionName()];
    m_outermost = depth == 0;
    ++depth;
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
    if (--t_depth[name] <= 0)
        t_depth.remove(name);
}

void SqlTransaction::commit()
{
    if (!m_open)
        return;
    QSqlError error;
    try {
        SqlStatement(m_db, QLatin1String(kRelease)).exec();
        leave();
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
    QString error;
    // ROLLBACK TO keeps the savepoint open; RELEASE then closes it (and ends the transaction
    // when this scope began it). If SQLite already rolled the whole transaction back, both
    // fail harmlessly: there is nothing left to undo.
    const bool undone = execute(kRollbackTo, &error) && execute(kRelease, &error);
    if (!undone && m_outermost)
        execute("ROLLBACK");
    if (!undone)
        LOG_WARNING(QStringLiteral("transaction rollback: %1").arg(error));
    leave();
}
