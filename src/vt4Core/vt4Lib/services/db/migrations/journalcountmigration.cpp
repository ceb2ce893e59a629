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
    constexpr int kTriggerCount = int(std::size(JournalCountSql::kTriggers));
    // An ordinary start reads and writes nothing more.
    if (held == rows->toLongLong() && triggers == kTriggerCount)
        return true;
    // The schema's statements make only what is missing and take the count from the rows; a
    // count table of another shape refuses them and is made again.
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
