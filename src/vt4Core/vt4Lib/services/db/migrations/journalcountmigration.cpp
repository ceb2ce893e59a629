#include "services/db/migrations/journalcountmigration.h"

#include "services/db/migrations/journalcountsql.h"
#include "services/db/migrations/migrationsql.h"
#include "shared/logger.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

constexpr const char *kLabel = "JournalCountMigration";

// One value read; none when the statement fails or yields no row.
std::optional<QVariant> scalar(const QSqlDatabase &db, const QString &sql, QString *failure = nullptr)
{
    QSqlQuery query(db);
    if (query.exec(sql) && query.next())
        return query.value(0);
    if (failure)
        *failure = query.lastError().text();
    return std::nullopt;
}

// The count the file holds; none without its table or row, or when it is not a whole number.
std::optional<qint64> heldCount(const QSqlDatabase &db)
{
    const auto held = scalar(db, QStringLiteral("SELECT CASE WHEN typeof(count) = 'integer' THEN count END"
                                                " FROM journal_unsent WHERE id = 1"));
    if (!held || held->isNull())
        return std::nullopt;
    return held->toLongLong();
}

// The kind of object that holds the count's name ("table", "view", "index"), empty for none.
// Triggers have names of their own and keep no table out. SQLite's names ignore case.
QString nameHolder(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT type FROM sqlite_master WHERE type <> 'trigger' AND name = ? COLLATE NOCASE"));
    query.addBindValue(QStringLiteral("journal_unsent"));
    if (query.exec() && query.next())
        return query.value(0).toString();
    return QString();
}

// Drops a view or an index under the count's name; true when there is none to drop.
bool dropOther(const QSqlDatabase &db, const QString &kind, QString *failure)
{
    const char *statement = nullptr;
    if (kind == QLatin1String("view"))
        statement = "DROP VIEW journal_unsent";
    else if (kind == QLatin1String("index"))
        statement = "DROP INDEX journal_unsent";
    if (!statement)
        return true;
    QSqlQuery query(db);
    if (query.exec(QString::fromUtf8(statement)))
        return true;
    *failure = query.lastError().text();
    return false;
}

// How many of the count's triggers the file holds, by name.
int heldTriggers(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    int held = 0;
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'")))
        return 0;
    while (query.next()) {
        const QString name = query.value(0).toString();
        held += int(std::any_of(std::begin(JournalCountSql::kTriggers), std::end(JournalCountSql::kTriggers),
                                [&name](const char *own) { return name == QLatin1String(own); }));
    }
    return held;
}

template <std::size_t N>
bool execAll(const QSqlDatabase &db, const char *const (&statements)[N], QString *failure)
{
    QSqlQuery query(db);
    for (const char *statement : statements) {
        if (!query.exec(QString::fromUtf8(statement))) {
            *failure = query.lastError().text();
            return false;
        }
    }
    return true;
}

void log(const QString &line, int level)
{
    Logger::debugInfo(line, extractFileName(__FILE__), "recount", __LINE__, level);
}

} // namespace

QString JournalCountMigration::name() const
{
    return QStringLiteral("JournalCountMigration");
}

bool JournalCountMigration::up(const QSqlDatabase &db)
{
    return MigrationSql::up(db, kLabel, extractFileName(__FILE__), JournalCountSql::kUp);
}

bool JournalCountMigration::down(const QSqlDatabase &db)
{
    return MigrationSql::down(db, kLabel, extractFileName(__FILE__), JournalCountSql::kDown);
}

bool JournalCountMigration::recount(const QSqlDatabase &db, QString *error)
{
    QString failure;
    const auto rows = scalar(db, QString::fromUtf8(JournalCountSql::kUnsentRows), &failure);
    if (!rows) {
        // Without both journal tables there is no count to keep; the start goes on as before.
        QString line;
        QDebug(&line).nospace() << "[DB] op=journal-count status=error msg=" << failure;
        log(line, 2);
        return true;
    }
    const std::optional<qint64> held = heldCount(db);
    const int triggers = heldTriggers(db);
    const QString holder = nameHolder(db);
    constexpr int kTriggerCount = int(std::size(JournalCountSql::kTriggers));
    // An ordinary start reads and writes nothing more.
    if (holder == QLatin1String("table") && held == rows->toLongLong() && triggers == kTriggerCount)
        return true;
    // A view or an index under the count's name takes no count, whatever it reads, and keeps
    // the table out: it goes first. The schema's statements then make only what is missing and take
    // the count from the rows; a count table of another shape refuses them and is made again.
    if (!dropOther(db, holder, &failure)) {
        *error = QStringLiteral("the journal's count could not be taken again: %1").arg(failure);
        return false;
    }
    if (!execAll(db, JournalCountSql::kUp, &failure)
        && !(execAll(db, JournalCountSql::kDown, &failure) && execAll(db, JournalCountSql::kUp, &failure))) {
        *error = QStringLiteral("the journal's count could not be taken again: %1").arg(failure);
        return false;
    }
    log(QStringLiteral("[DB] op=journal-count status=repaired held=%1 unsent-journal-rows=%2 triggers=%3/%4")
            .arg(held ? QString::number(*held) : QStringLiteral("none"))
            .arg(rows->toLongLong())
            .arg(triggers)
            .arg(kTriggerCount),
        2);
    return true;
}
