#pragma once

#include "kktPrintingShared/futurechain.h"
#include "services/env/envvariable.h"
#include "services/iservice.h"
#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/logger.h"
#include "shared/ownconnection.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QSqlQuery>
#include <QStringList>

#include <functional>
#include <optional>

class AppEnv;

// Fills the environment from the `config` table; on the first run that completes it also
// applies the command line and gives the terminal an identifier, which the environment keeps as
// the terminal's own (AppEnv::ownTerminalUuid). Every run also reads the database's identity,
// made when it has none yet (ENVRepo::databaseId). Lives on the main thread.
class ENVService : public IService
{
    Q_OBJECT
public:
    // Recounts the journal's unsent rows; started at the beginning of every run().
    using JournalCounter = std::function<QFuture<void>()>;
    // Shows a failed run to the operator.
    using FailureReporter = std::function<void(const QString &title, const QString &text)>;

    explicit ENVService(AppEnv *env, QObject *parent = nullptr);

    void setJournalCounter(JournalCounter counter) { m_journalCounter = std::move(counter); }
    // The default shows a critical message box, and only when the program has a GUI.
    void setFailureReporter(FailureReporter reporter);
    // The arguments scanned for options; QCoreApplication::arguments() unless set.
    void setArguments(const QStringList &arguments) { m_arguments = arguments; }

    // Makes updateEnvEntities(table) re-read the record held by the variable ("shift" or
    // "order"; other names are refused). Record needs uuid, updated_at and fromRow(QSqlQuery).
    template <typename Record>
    bool setEntityVariable(const QString &table, EnvVariable<Record> *variable);

    static QString failureText(const char *op, const AppException &e);

public Q_SLOTS:
    void run() override;
    void stop() override;
    void updateEnvEntities(const QString &table);
    void applySecretMenuSettings(const QJsonObject &args);
    void resetLastUpdate();

private:
    void loadConfig();
    void applyCommandLine();
    static bool isEntityTable(const QString &table);

    AppEnv *m_env;
    bool m_commandLinePending = true;
    JournalCounter m_journalCounter;
    FailureReporter m_reporter;
    std::optional<QStringList> m_arguments;
    QHash<QString, std::function<void()>> m_entityRefreshers;
};

template <typename Record>
bool ENVService::setEntityVariable(const QString &table, EnvVariable<Record> *variable)
{
    if (!isEntityTable(table) || !variable)
        return false;
    // The table name is one of the two allowed ones; the uuid is bound.
    const QString sql = QStringLiteral("SELECT * FROM \"%1\" WHERE uuid = ?").arg(table);
    m_entityRefreshers.insert(table, [sql, variable] {
        const Record held = variable->get();
        if (held.uuid.isEmpty())
            return;
        const QString uuid = held.uuid;
        gated(runOnOwnConnection([sql, uuid](const QSqlDatabase &db) -> std::optional<Record> {
            QSqlQuery query = AsyncSQLQuery::execOn(db, sql, {uuid});
            if (!query.next())
                return std::nullopt;
            Record fresh;
            fresh.fromRow(query);
            return fresh;
        }))
            .onFailed([](const AppException &e) -> std::optional<Record> {
                LOG_CRITICAL(failureText("updateEnvEntities", e));
                return std::nullopt;
            })
            // The variable is written on its own thread, and only while it still holds that
            // record: one it left meanwhile (a removal of the data empties it) stays left.
            .then(variable, [variable](std::optional<Record> fresh) {
                if (fresh && variable->get().uuid == fresh->uuid)
                    variable->set(*fresh);
            });
    });
    return true;
}
