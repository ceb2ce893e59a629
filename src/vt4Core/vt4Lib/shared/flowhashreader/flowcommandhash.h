#pragma once

#include <QJsonObject>
#include <QString>

class QSqlQuery;

// One row of the command journal (`flow_commands_hash`) as the reader returns it. The caller
// knows the flow name and entity uuid it asked by; the row id is not kept.
class FlowCommandHash
{
public:
    QString errorMessage;
    QString errorDescription;
    QString commandName;
    QJsonObject flowArgs;
    bool isFinished = false;

    // Reads the five columns by name: NULL texts give empty texts, a `flow_args` that is NULL,
    // not JSON or not a JSON object gives an empty object, a NULL flag gives false.
    void fromRow(const QSqlQuery &query);
};
