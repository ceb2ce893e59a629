/*
 * Fills the fields from the row the query stands on, so the caller must have stepped it there;
 * lookup by name makes the column order irrelevant.
 */
#include "shared/flowhashreader/flowcommandhash.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QVariant>

void FlowCommandHash::fromRow(const QSqlQuery &query)
{
    errorMessage = query.value(QStringLiteral("error_message")).toString();
    errorDescription = query.value(QStringLiteral("error_description")).toString();
    commandName = query.value(QStringLiteral("command_name")).toString();
    flowArgs = QJsonDocument::fromJson(query.value(QStringLiteral("flow_args")).toByteArray()).object();
    isFinished = query.value(QStringLiteral("is_finished")).toBool();
}
