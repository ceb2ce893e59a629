/*
 * Builds the pieces of flow log lines, masking argument secrets and limiting text length.
 */
#include "flows/flowlog.h"

#include "shared/logtext.h"
#include "shared/secretmask.h"

#include <QDebug>
#include <QJsonDocument>

namespace FlowLog {

QString quoted(const QString &text, qsizetype limit)
{
    return LogText::quoted(text, limit);
}

QString argumentsText(const QJsonObject &args)
{
    // Masking needs the object's structure, so it comes before the text is made and cut.
    const QByteArray json = QJsonDocument(maskSecrets(args)).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(LogText::utf8Prefix(json, kArgumentsLimit));
}

QString argumentsDebugText(const QJsonObject &args)
{
    QString out;
    QDebug(&out).nospace() << maskSecrets(args);
    return LogText::cut(out, kArgumentsLimit);
}

QString failureLine(const QString &tag, const QString &message, const QString &description, bool withDescription)
{
    // The tag goes in as it is; message and description are escaped, so a line break in them
    // cannot split the log line.
    QString line = QStringLiteral("[FLOW][") + tag + QStringLiteral("] status=error msg=") + quoted(message);
    if (withDescription)
        line += QStringLiteral(" desc=") + quoted(description);
    return line;
}

} // namespace FlowLog
