#include "services/db/dbservice.h"

#include "services/db/migrations/journalcountmigration.h"
#include "services/db/migrations/menustoppedfavoritefields.h"
#include "services/db/migrations/migrationlist.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/privatefiles.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <optional>

DBService::DBService(QObject *parent)
    : DBService(DatabaseFile{defaultDatabasePath()}, parent)
{
}

DBService::DBService(QString name, QObject *parent)
    : DBService(DatabaseFile{defaultDatabasePath(name)}, parent)
{
}

DBService::DBService(const DatabaseFile &file, QObject *parent)
    : IService(parent), migrationList(createMigrationList()), m_reporter(&DBService::showCriticalMessage)
{
    open(file.path);
}

DBService::~DBService() = default;

QString DBService::defaultDatabasePath(const QString &baseName)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        + QStringLiteral("/%1.db").arg(baseName);
}

void DBService::open(const QString &path)
{
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(QSqlDatabase::defaultConnection));
    database.setHostName(QStringLiteral("vantaro"));
    PrivateFiles::prepareDatabaseFile(path);
    databasePath = path;
    database.setDatabaseName(databasePath);
    // Threads other than this one open their own connections with these settings.
    ThreadStorage::instance()->setDatabase(database);
    // A connection that does not open shows up as the first failed statement of run().
    database.open();
}

void DBService::setMigrations(std::vector<std::unique_ptr<IMigration>> steps)
{
    migrationList = std::move(steps);
}

void DBService::setFailureReporter(FailureReporter reporter)
{
    m_reporter = std::move(reporter);
}

void DBService::showCriticalMessage(const QString &title, const QString &text)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QMessageBox::critical(nullptr, title, text, QMessageBox::Ok);
}

void DBService::run()
{
    if (!migrate())
        throw AppException();
}

void DBService::stop()
{
}

bool DBService::migrate()
{
    m_lastError.clear();
    {
        QSqlQuery vacuum(database);
        vacuum.exec(QStringLiteral("VACUUM"));
    }
    QStringList recorded;
    if (!readRecordedNames(&recorded))
        return false;
    return recorded.isEmpty() ? applyCumulative() : applySteps(recorded);
}

void DBService::runCumulativeMigration()
{
    if (!applyCumulative())
        throw AppException();
}

void DBService::deleteAllTables()
{
    cumulativeMigration.down(database);
}

void DBService::downAllMigrations()
{
    for (auto it = migrationList.rbegin(); it != migrationList.rend(); ++it)
        (*it)->down(database);
}

bool DBService::recreate()
{
    m_lastError.clear();
    std::optional<SqlTransaction> scope;
    try {
        scope.emplace(database, SqlTransaction::Mode::Immediate);
    } catch (const DBException &e) {
        return fail(QStringLiteral("cannot begin the reset: %1").arg(e.error().text()));
    }
    bool ok = cumulativeMigration.downChecked(database);
    if (!ok)
        m_lastError = QStringLiteral("the tables could not be dropped");
    if (ok && !cumulativeMigration.up(database)) {
        m_lastError = QStringLiteral("the current schema could not be created");
        ok = false;
    }
    for (std::size_t i = 0; ok && i < migrationList.size(); ++i)
        ok = record(migrationList[i]->name());
    if (ok) {
        try {
            scope->commit();
        } catch (const DBException &e) {
            m_lastError = QStringLiteral("cannot commit the reset: %1").arg(e.error().text());
            ok = false;
        }
    }
    if (!ok) {
        scope->rollback();
        return fail(m_lastError);
    }
    return true;
}

bool DBService::readRecordedNames(QStringList *names)
{
    QSqlQuery query(database);
    if (query.exec(QStringLiteral("SELECT name FROM migrations"))) {
        while (query.next())
            names->append(query.value(0).toString());
        return true;
    }
    // Only a missing table means "nothing recorded": taking the fresh path on a database
    // whose records merely could not be read would mark every step as applied.
    QSqlQuery probe(database);
    probe.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"));
    probe.addBindValue(QStringLiteral("migrations"));
    if (probe.exec() && probe.next() && probe.value(0).toInt() == 0)
        return true;
    if (!database.isOpen())
        return true; // the cumulative step then fails on the closed connection and reports it
    return fail(QStringLiteral("cannot read the recorded steps: %1").arg(query.lastError().text()));
}

bool DBService::hasColumns(const QString &table, const QStringList &columns)
{
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    query.addBindValue(table);
    QStringList present;
    if (query.exec()) {
        while (query.next())
            present.append(query.value(0).toString());
    }
    for (const QString &column : columns) {
        if (!present.contains(column))
            return false;
    }
    return true;
}

bool DBService::isRecorded(const IMigration &step, const QStringList &recorded)
{
    if (!recorded.contains(step.name()))
        return false;
    // Steps 5 and 7 record the same name, so the name alone cannot tell whether step 7 ran: it
    // did when the name stands there a second time and menu has its columns. Columns left by a
    // start that never recorded it make the step a no-op that gets its record.
    if (dynamic_cast<const MenuStoppedFavoriteFields *>(&step)) {
        return recorded.count(step.name()) > 1
            && hasColumns(QStringLiteral("menu"),
                          {QStringLiteral("favorite_by"), QStringLiteral("favorite_at"),
                           QStringLiteral("stopped_by"), QStringLiteral("stopped_at")});
    }
    return true;
}

bool DBService::record(const QString &name)
{
    QSqlQuery insert(database);
    insert.prepare(QStringLiteral("INSERT INTO migrations (name) VALUES (?)"));
    insert.addBindValue(name);
    if (insert.exec())
        return true;
    m_lastError = QStringLiteral("cannot record step %1: %2").arg(name, insert.lastError().text());
    return false;
}

bool DBService::applyCumulative()
{
    if (!database.transaction())
        return fail(QStringLiteral("cannot begin the schema run: %1").arg(database.lastError().text()));
    bool ok = cumulativeMigration.up(database);
    if (!ok)
        m_lastError = QStringLiteral("the current schema could not be created");
    for (std::size_t i = 0; ok && i < migrationList.size(); ++i)
        ok = record(migrationList[i]->name());
    ok = ok && recountJournal();
    if (ok && !database.commit()) {
        m_lastError = QStringLiteral("cannot commit the schema run: %1").arg(database.lastError().text());
        ok = false;
    }
    if (!ok) {
        // The transaction takes back exactly what this run did, tables that were there before included.
        database.rollback();
        return fail(m_lastError);
    }
    return true;
}

bool DBService::applySteps(const QStringList &recorded)
{
    if (!database.transaction())
        return fail(QStringLiteral("cannot begin the schema run: %1").arg(database.lastError().text()));
    bool ok = true;
    for (const auto &step : migrationList) {
        if (isRecorded(*step, recorded))
            continue;
        if (!step->up(database)) {
            m_lastError = QStringLiteral("schema step %1 failed").arg(step->name());
            ok = false;
            break;
        }
        if (!record(step->name())) {
            ok = false;
            break;
        }
    }
    ok = ok && recountJournal();
    if (ok && !database.commit()) {
        m_lastError = QStringLiteral("cannot commit the schema run: %1").arg(database.lastError().text());
        ok = false;
    }
    if (!ok) {
        // Steps and their records go back together, so the next start meets the same state.
        database.rollback();
        return fail(m_lastError);
    }
    return true;
}

bool DBService::recountJournal()
{
    // Whatever the file held (a count deleted or set by hand, a trigger gone), the journal's
    // count agrees with its rows from the start on.
    return JournalCountMigration::recount(database, &m_lastError);
}

bool DBService::fail(const QString &reason)
{
    m_lastError = reason;
    LOG_CRITICAL(QStringLiteral("[DB] op=migrate status=error msg=%1; nothing of the run was kept").arg(reason));
    if (m_reporter) {
        m_reporter(QObject::tr("Ошибка"), QObject::tr("Неудалось привести базу данных в актуальное состояние"));
    }
    return false;
}

#include "moc_dbservice.cpp"
