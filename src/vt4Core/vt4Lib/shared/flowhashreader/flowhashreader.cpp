/*
 * Both lookups bind the flow name and entity uuid to a fixed statement and return a future. An
 * AppException is turned into an ordinary empty answer, so callers cannot tell a failed read from
 * an empty journal except by the log.
 */
#include "shared/flowhashreader/flowhashreader.h"

#include "kktPrintingShared/futurechain.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/querylogic.h"

#include <QDebug>

namespace {

const QString kFailed = QStringLiteral(
    "SELECT * FROM flow_commands_hash WHERE flow_name = ? AND entity_uuid = ? AND is_finished = 0 ORDER BY id");
const QString kContains = QStringLiteral("SELECT 1 FROM flow_commands_hash WHERE flow_name = ? AND entity_uuid = ?");

QString failureText(const AppException &e)
{
    QString text;
    // The temporary QDebug is destroyed at the end of this statement, which flushes everything
    // into the text before it is returned.
    QDebug(&text) << e.message() << logDescription(e);
    return text;
}

} // namespace

QFuture<QList<FlowCommandHash>> FlowHashReader::getFailedCommands(const QString &flowName, const QString &entityUuid)
{
    return gated(QueryLogic::list<FlowCommandHash>(kFailed, {QueryLogic::text(flowName), QueryLogic::text(entityUuid)}))
        .onFailed([](const AppException &e) {
            LOG_INFO(failureText(e));
            return QList<FlowCommandHash>();
        });
}

QFuture<bool> FlowHashReader::containsFlowHash(const QString &flowName, const QString &entityUuid)
{
    // One step is enough: next() is true as soon as a single row matches.
    return gated(QueryLogic::run(kContains, {QueryLogic::text(flowName), QueryLogic::text(entityUuid)},
                                 [](QSqlQuery &query) { return query.next(); }))
        .onFailed([](const AppException &e) {
            LOG_INFO(failureText(e));
            return false;
        });
}
