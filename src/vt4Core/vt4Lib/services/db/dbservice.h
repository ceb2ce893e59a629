#pragma once

#include "services/db/imigration.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/iservice.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// Owns the main thread's connection to point.db and brings its schema up to date once per
// start. A database that records no step gets the whole current schema at once; any other
// gets, in list order, every step it does not record. Either way the journal's count of unsent
// rows is then checked against the rows (JournalCountMigration::recount), and the run, that
// count and the records in `migrations` commit together or not at all. A step that an earlier
// start applied in part without recording it finishes what is missing (see MigrationSql) and
// is then recorded.
class DBService : public IService
{
    Q_OBJECT
public:
    // Shows a failed migration to the person at the terminal (title, text).
    using FailureReporter = std::function<void(const QString &title, const QString &text)>;

    // An explicit database file; its folder is created when missing.
    struct DatabaseFile
    {
        QString path;
    };

    explicit DBService(QObject *parent = nullptr);
    DBService(QString name, QObject *parent);
    explicit DBService(const DatabaseFile &file, QObject *parent = nullptr);
    ~DBService() override;

    // <AppLocalDataLocation>/<baseName>.db
    static QString defaultDatabasePath(const QString &baseName = QStringLiteral("point"));

    // run() without the exception: false after a failed run, which has been rolled back,
    // logged and reported.
    bool migrate();
    void runCumulativeMigration();
    // Drops every table of the current schema; the next start takes the cumulative path.
    void deleteAllTables();
    void downAllMigrations();
    // Empties point.db for a fresh start: every table of the schema dropped, the current schema
    // created and every step recorded, in one write-locked transaction on this connection.
    // false after a failure, which leaves the database exactly as it was and is logged and
    // reported like a failed run (lastError()).
    bool recreate();
    // Logs and reports a failure the way a failed run does (the same message to the person at
    // the terminal); always false.
    bool reportFailure(const QString &reason) { return fail(reason); }

    QString databaseFilePath() const { return databasePath; }
    QSqlDatabase connection() const { return database; }
    // Why the last run failed; empty after a successful one.
    QString lastError() const { return m_lastError; }

    const std::vector<std::unique_ptr<IMigration>> &migrations() const { return migrationList; }
    void setMigrations(std::vector<std::unique_ptr<IMigration>> steps);
    void setFailureReporter(FailureReporter reporter);

    // The default reporter: a critical message box when the program has a GUI, else nothing.
    static void showCriticalMessage(const QString &title, const QString &text);

public Q_SLOTS:
    // Throws AppException after a failed run (see migrate()).
    void run() override;
    void stop() override;

private:
    void open(const QString &path);
    bool readRecordedNames(QStringList *names);
    bool isRecorded(const IMigration &step, const QStringList &recorded);
    bool hasColumns(const QString &table, const QStringList &columns);
    bool record(const QString &name);
    bool applyCumulative();
    bool applySteps(const QStringList &recorded);
    // JournalCountMigration::recount() inside the run's transaction.
    bool recountJournal();
    bool fail(const QString &reason);

    std::vector<std::unique_ptr<IMigration>> migrationList;
    CumulativeMigration cumulativeMigration;
    QSqlDatabase database;
    QString databasePath;
    FailureReporter m_reporter;
    QString m_lastError;
};
