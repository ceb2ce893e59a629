/*
 * Runs a command forward or backward and journals the forward outcome. up() passes the list from
 * templateRun() to writeStatusRecord() before handing it on, while down() leaves the journal
 * alone. The status write is a plain UPDATE, so initializeRecord() must have created the row
 * before up() for the outcome to be kept. An AppException from a journal statement is logged and
 * dropped, so it does not change the answer of up().
 */
#include "flows/commands/iflowcommand.h"

#include "kktPrintingShared/futurechain.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/querylogic.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

// One row per identity without a constraint in the schema: the check and the insert are one
// statement, which SQLite runs under its write lock.
const QString kInitialize = QStringLiteral(
    "INSERT INTO flow_commands_hash (flow_name, command_name, entity_uuid, flow_args) "
    "SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM flow_commands_hash "
    "WHERE command_name = ? AND flow_name = ? AND entity_uuid = ?)");
const QString kWriteStatus = QStringLiteral(
    "UPDATE flow_commands_hash SET error_message = ?, error_description = ?, is_finished = ? "
    "WHERE command_name = ? AND flow_name = ? AND entity_uuid = ?");
const QString kDelete = QStringLiteral("DELETE FROM flow_commands_hash WHERE command_name = ? AND entity_uuid = ?");

// Runs one statement and waits for it; DBException on failure.
void execute(const QString &sql, const QVariantList &values)
{
    // The wait makes the call synchronous and rethrows a failure held by the future, which is what
    // the catch blocks of the journal methods rely on.
    QueryLogic::run(sql, values, [](QSqlQuery &) { return true; }).waitForFinished();
}

// An error text as stored: NULL when there is none.
QVariant errorText(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QString failureLine(const char *op, const QString &message, const QString &description)
{
    QString line;
    QDebug(&line).nospace() << "[FLOW_CMD] op=" << op << " status=error msg=" << message << " desc=" << description;
    return line;
}

} // namespace

IFlowCommand::IFlowCommand(AppEnv *env, const AppServices &services, const QJsonObject &args,
                           const QString &flowName, const QString &entityUuid)
    : env(env)
    , userAccessService(services.userAccessService)
    , businessAccessService(services.businessAccessService)
    , kktService(services.kktService)
    , printService(services.printService)
    , acquiringService(services.acquiringService)
    , m_args(args)
    , m_entityUuid(entityUuid)
    , m_flowName(flowName)
{
}

IFlowCommand::~IFlowCommand() = default;

void IFlowCommand::initializeRecord()
{
    const QString name = getName();
    const QString flowArgs = QString::fromUtf8(QJsonDocument(m_args).toJson(QJsonDocument::Compact));
    try {
        // Values bind by position: the first four fill the new row in the order flow, command,
        // entity, arguments, and the last three feed the NOT EXISTS test in the order command,
        // flow, entity. Mixing up the two orders would let duplicate rows through.
        execute(kInitialize, {QueryLogic::text(m_flowName), QueryLogic::text(name), QueryLogic::text(m_entityUuid),
                              QueryLogic::text(flowArgs), QueryLogic::text(name), QueryLogic::text(m_flowName),
                              QueryLogic::text(m_entityUuid)});
    } catch (const AppException &e) {
        LOG_WARNING(failureLine("initializeRecord", e.message(), logDescription(e)));
    }
}

void IFlowCommand::writeStatusRecord(const QList<QJSValue> &result, bool finished)
{
    // An empty list leaves both texts empty, so a successful run also clears the errors of an
    // earlier failed one.
    const QString message = result.size() >= 1 ? result.at(0).toString() : QString();
    const QString description = result.size() >= 2 ? result.at(1).toString() : QString();
    const QString name = getName();
    try {
        execute(kWriteStatus, {errorText(message), errorText(description), finished ? 1 : 0, QueryLogic::text(name),
                               QueryLogic::text(m_flowName), QueryLogic::text(m_entityUuid)});
    } catch (const AppException &e) {
        LOG_WARNING(failureLine("writeStatusRecord", e.message(), logDescription(e)));
    }
}

void IFlowCommand::deleteCommandRecord()
{
    try {
        execute(kDelete, {QueryLogic::text(getName()), QueryLogic::text(m_entityUuid)});
    } catch (const AppException &e) {
        LOG_WARNING(failureLine("deleteCommandRecord", e.message(), logDescription(e)));
    }
}

QFuture<QList<QJSValue>> IFlowCommand::up()
{
    return gated(templateRun())
        .then(QtFuture::Launch::Sync,
              [this](QList<QJSValue> result) {
                  // The row is written before the result is passed on, so whoever sees the future
                  // finish finds the journal updated. A list of [false] stores the message "false"
                  // with is_finished 0.
                  writeStatusRecord(result, result.isEmpty());
                  return result;
              })
        .onFailed([](const AppException &e) {
            // Reached when the future carries an AppException; the step above is then skipped.
            // Other exception types stay in the future, and one thrown by templateRun() itself,
            // before it returns a future, leaves up() directly.
            LOG_WARNING(failureLine("up", e.message(), logDescription(e)));
            return QList<QJSValue>{QJSValue(false), QJSValue(e.message()), QJSValue(e.description())};
        });
}

QFuture<QList<QJSValue>> IFlowCommand::down()
{
    return gated(templateDown())
        .then(QtFuture::Launch::Sync, [](QList<QJSValue> result) { return result; })
        .onFailed([](const AppException &e) {
            LOG_WARNING(failureLine("down", e.message(), logDescription(e)));
            // This answer has two elements against three in up(); the separate description goes
            // only to the log.
            return QList<QJSValue>{QJSValue(false), QJSValue(QString::fromLatin1(e.what()))};
        });
}
