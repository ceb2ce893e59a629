#include "logwriter.h"

#include "initlogmigration.h"
#include "shared/appexception.h"
#include "shared/privatefiles.h"
#include "shared/sqlstatement.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Set while this thread works on the log database. A message Qt raises meanwhile (for
// instance about a connection that failed to open) is printed but not written again,
// so a broken log file cannot feed itself an endless stream of insert tasks.
thread_local bool t_inLogDatabase = false;

class LogDatabaseScope
{
public:
    LogDatabaseScope() : m_previous(t_inLogDatabase) { t_inLogDatabase = true; }
    ~LogDatabaseScope() { t_inLogDatabase = m_previous; }
    LogDatabaseScope(const LogDatabaseScope &) = delete;
    LogDatabaseScope &operator=(const LogDatabaseScope &) = delete;

private:
    bool m_previous;
};

// A null text would bind as SQL NULL and break the NOT NULL columns (Qt's own messages carry
// no function name in release builds).
QString textOrEmpty(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QSqlDatabase threadLogDatabase()
{
    ThreadStorage *storage = ThreadStorage::instance();
    return storage ? storage->logDatabase() : QSqlDatabase();
}

struct Record {
    QString message;
    QString file;
    QString function;
    int line;
    int level;
};

// One ordered writer for the whole process: records wait in one queue and a single pool task
// drains it in order, so row ids follow the order of logging.
QMutex g_queueLock;
QList<Record> g_queue;
bool g_draining = false;

void insertBatch(const QList<Record> &records)
{
    const LogDatabaseScope scope;
    QSqlDatabase db = threadLogDatabase();
    if (!db.isOpen())
        return;
    // One transaction per batch; without it every row would be a file sync of its own.
    const bool inTransaction = db.transaction();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QSqlQuery query(db);
    if (query.prepare(QStringLiteral("INSERT INTO logs (timestamp, level, message, file, line,function, is_sync) "
                                     "VALUES (?, ?, ?, ?, ?, ?, 0)"))) {
        for (const Record &record : records) {
            query.addBindValue(now);
            query.addBindValue(record.level);
            query.addBindValue(textOrEmpty(record.message));
            query.addBindValue(textOrEmpty(record.file));
            query.addBindValue(record.line);
            query.addBindValue(textOrEmpty(record.function));
            query.exec(); // a lost row is accepted: logging never fails its caller
        }
    }
    query.finish();
    if (inTransaction)
        db.commit();
}

void drain()
{
    for (;;) {
        QList<Record> batch;
        {
            QMutexLocker lock(&g_queueLock);
            if (g_queue.isEmpty()) {
                g_draining = false;
                return;
            }
            batch.swap(g_queue);
        }
        insertBatch(batch);
    }
}

} // namespace

LogWriter::LogWriter(QObject *parent)
    : QObject(parent)
{
    m_migrations.append(new InitLogMigration());
}

LogWriter::~LogWriter()
{
    qDeleteAll(m_migrations);
}

QString LogWriter::connectionName()
{
    return QStringLiteral("logs_connection");
}

QString LogWriter::databasePath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    PrivateFiles::makeFolder(dir);
    return dir + QStringLiteral("/logs.db");
}

void LogWriter::start()
{
    const LogDatabaseScope scope;
    const QString name = connectionName();
    if (QSqlDatabase::contains(name)) {
        // SQLite keeps a connection with live statements open.
        SqlStatementCache::release(QSqlDatabase::database(name, false));
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setHostName(QStringLiteral("vantaro"));
    const QString path = databasePath();
    PrivateFiles::prepareDatabaseFile(path);
    db.setDatabaseName(path);
    ThreadStorage::instance()->setLogDatabase(db);
    db.open();

    QSqlQuery query(db);
    query.exec(QStringLiteral("VACUUM"));

    QStringList applied;
    if (query.exec(QStringLiteral("SELECT * FROM migrations"))) {
        while (query.next())
            applied.append(query.value(QStringLiteral("name")).toString());
    }
    query.finish();

    for (qsizetype i = 0; i < m_migrations.size(); ++i) {
        IMigration *migration = m_migrations.at(i);
        if (applied.contains(migration->name()))
            continue;
        if (migration->up(db)) {
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO migrations (name) VALUES (?)"));
            insert.addBindValue(migration->name());
            insert.exec();
            continue;
        }
        // Undo this step and the ones applied before it in this run; the next start retries.
        for (qsizetype j = i; j >= 0; --j) {
            if (!applied.contains(m_migrations.at(j)->name()))
                m_migrations.at(j)->down(db);
        }
        break;
    }
}

void LogWriter::write(QString str, QString className, QString functionName, int lineNumber, int lvl)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    if (str.isEmpty() || t_inLogDatabase || !pool)
        return;
    {
        QMutexLocker lock(&g_queueLock);
        g_queue.append(Record{std::move(str), std::move(className), std::move(functionName), lineNumber, lvl});
        if (g_draining)
            return;
        g_draining = true;
    }
    pool->start(&drain);
}

QFuture<QSqlQuery> LogWriter::read(int limit)
{
    const auto select = [limit] {
        const LogDatabaseScope scope;
        QSqlQuery query(threadLogDatabase());
        if (query.prepare(QStringLiteral("SELECT * FROM logs WHERE is_sync = 0 ORDER BY id LIMIT ?"))) {
            query.addBindValue(limit);
            query.exec();
        }
        return query;
    };
    // The query reads its rows as it is walked, on the connection it was made on, which only
    // its own thread may use: off the main thread (the upload) it is made on the caller's.
    if (!ThreadStorage::isMainThread())
        return QtFuture::makeReadyFuture(select());
    return QtConcurrent::run(QThreadPool::globalInstance(), select);
}

QFuture<void> LogWriter::synced(QList<int> ids)
{
    if (ids.isEmpty())
        return QtFuture::makeReadyFuture();
    // One bound JSON array instead of a list spliced into the text.
    const QString array = QLatin1Char('[') + join(ids, QStringLiteral(",")) + QLatin1Char(']');
    return QtConcurrent::run(QThreadPool::globalInstance(), [array] {
        const LogDatabaseScope scope;
        QSqlQuery query(threadLogDatabase());
        if (query.prepare(QStringLiteral("UPDATE logs SET is_sync = 1 WHERE id IN (SELECT value FROM json_each(?))"))) {
            query.addBindValue(array);
            query.exec();
        }
    });
}

void LogWriter::clear()
{
    const LogDatabaseScope scope;
    const QSqlDatabase db = threadLogDatabase();
    for (qsizetype i = m_migrations.size() - 1; i >= 0; --i)
        m_migrations.at(i)->down(db);
}

QString LogWriter::join(const QList<int> &ids, const QString &separator)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (int id : ids)
        parts.append(QString::number(id));
    return parts.join(separator);
}

bool LogWriter::recreate(QString *error)
{
    const QSqlDatabase db = threadLogDatabase();
    QString reason;
    try {
        SqlTransaction transaction(db, SqlTransaction::Mode::Immediate);
        for (auto it = m_migrations.crbegin(); reason.isEmpty() && it != m_migrations.crend(); ++it) {
            if (!(*it)->down(db))
                reason = QStringLiteral("the log tables could not be dropped");
        }
        for (IMigration *migration : std::as_const(m_migrations)) {
            if (!reason.isEmpty())
                break;
            if (!migration->up(db)) {
                reason = QStringLiteral("the log tables could not be created");
                break;
            }
            SqlStatement insert(db, QStringLiteral("INSERT INTO migrations (name) VALUES (?)"));
            insert.bind(0, migration->name());
            insert.exec();
        }
        if (reason.isEmpty())
            transaction.commit();
    } catch (const DBException &e) {
        reason = e.error().text();
    }
    if (error)
        *error = reason;
    return reason.isEmpty();
}

#include "moc_logwriter.cpp"
