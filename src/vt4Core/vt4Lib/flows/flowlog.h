#pragma once

#include "shared/logtext.h"

#include <QJsonObject>
#include <QString>

// Pieces of the flow log lines ("[FLOW] name=...", "[FLOW][TAG] status=error msg=...").
// Lines are built by appending pieces without separators; every inserted text is quoted.
namespace FlowLog {

// Bytes of argument JSON a dispatch line keeps.
constexpr int kArgumentsLimit = 1024;

// `text` cut to `limit` characters, in double quotes, escaped as Qt's debug stream
// quotes a string: a backslash before `"` and `\`, control and other non-printable characters
// as escapes, printable letters of any script unchanged.
QString quoted(const QString &text, qsizetype limit = LogText::kValueLimit);

// The arguments with their secrets masked (maskSecrets), as compact JSON cut to at most its
// first kArgumentsLimit bytes, on a character boundary.
// The flow itself still receives the whole, unmasked object.
QString argumentsText(const QJsonObject &args);

// The arguments with their secrets masked, as Qt's debug stream prints a QJsonObject, cut to
// kArgumentsLimit characters (marked "…").
QString argumentsDebugText(const QJsonObject &args);

// The standard failure line: "[FLOW][" + tag + "] status=error msg=" + quoted message, then
// " desc=" + quoted description unless `withDescription` is false.
QString failureLine(const QString &tag, const QString &message, const QString &description,
                    bool withDescription = true);

} // namespace FlowLog
