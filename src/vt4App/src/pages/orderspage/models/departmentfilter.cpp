/*
 * Writes the terminal's departments as compact JSON text: ids 3 and 7 become "[3,7]", one value to
 * bind.
 */
#include "departmentfilter.h"

#include <QJsonArray>
#include <QJsonDocument>

QString departmentFilterJson(const TermianlConfig &terminal)
{
    if (terminal.departmentsId.isEmpty())
        return QString();
    QJsonArray ids;
    for (const QJsonValue &value : terminal.departmentsId)
        ids.append(value.toInt(0));
    return QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
}
