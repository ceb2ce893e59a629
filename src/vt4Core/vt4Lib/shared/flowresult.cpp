/*
 * Builds flow result lists and reads them by position, checking the size before each access.
 */
#include "shared/flowresult.h"

bool FlowResult::isFailure(const QList<QJSValue> &list)
{
    return !list.isEmpty() && list.first().toBool();
}

QString FlowResult::errorMessage() const
{
    return isEmpty() ? QString() : at(0).toString();
}

QString FlowResult::errorDescription() const
{
    return size() < 2 ? QString() : at(1).toString();
}

QList<QJSValue> FlowResult::failure(const QString &message, const QString &description)
{
    // The message must not be empty: an empty string converts to false, and isFailure() would take
    // the list for a success.
    return {QJSValue(message), QJSValue(description)};
}

QList<QJSValue> FlowResult::failure(const QString &message)
{
    return {QJSValue(message)};
}
