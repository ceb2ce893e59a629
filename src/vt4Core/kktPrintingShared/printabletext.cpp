/*
 * Finds the first character to drop, then filters only the remainder into a new string.
 */
#include "printabletext.h"

namespace KktPrintingShared {

namespace {

bool isUnprintableControl(QChar c)
{
    const char16_t u = c.unicode();
    // Tab and carriage return count too; U+0080 and above pass.
    return (u < 0x20 && u != u'\n') || u == 0x7f;
}

} // namespace

QString printableText(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && !isUnprintableControl(text.at(first)))
        ++first;
    if (first == text.size())
        return text; // the common case: no copy
    QString out = text.left(first);
    out.reserve(text.size());
    // Skips the character at first, already known unprintable: "A\x1bB" gives first = 1, keeps
    // "A", then adds "B".
    for (qsizetype i = first + 1; i < text.size(); ++i) {
        if (!isUnprintableControl(text.at(i)))
            out += text.at(i);
    }
    return out;
}

} // namespace KktPrintingShared
