#pragma once

#include <QByteArray>
#include <QString>

// Values from outside (peer ids, flow and table names, topics) are written into log lines cut
// to a bounded length: a hostile sender must not grow the log database or the console by
// megabytes per line.
namespace LogText {

// Characters an outside value keeps in a log line.
constexpr qsizetype kValueLimit = 256;

// `text` itself when it has at most `limit` characters; otherwise its first characters, never
// splitting a surrogate pair, followed by "…".
QString cut(const QString &text, qsizetype limit = kValueLimit);

// The cut text in double quotes, escaped as Qt's debug stream quotes a string.
QString quoted(const QString &text, qsizetype limit = kValueLimit);

// The longest prefix of the UTF-8 text `utf8` of at most `maxBytes` bytes that ends on a
// character boundary.
QByteArray utf8Prefix(const QByteArray &utf8, qsizetype maxBytes);

} // namespace LogText
