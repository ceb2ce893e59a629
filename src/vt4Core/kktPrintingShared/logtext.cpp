#include "logtext.h"

#include <QDebug>

namespace LogText {

QString cut(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype keep = qMax<qsizetype>(limit, 0);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

QString quoted(const QString &text, qsizetype limit)
{
    QString out;
    QDebug(&out).nospace() << cut(text, limit);
    return out;
}

QByteArray utf8Prefix(const QByteArray &utf8, qsizetype maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8;
    qsizetype end = qMax<qsizetype>(maxBytes, 0);
    // Back off over continuation bytes (10xxxxxx) to the lead byte of the cut character.
    while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    return utf8.left(end);
}

} // namespace LogText
