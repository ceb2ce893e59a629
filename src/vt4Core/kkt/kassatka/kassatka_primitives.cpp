/*
 * Keeps one print line as a string of fixed length and writes texts over what is already there.
 * The aligned and numeric inserts work out a start column and end in the positional insert, which
 * does the writing. wrap() is separate from the line's state: it only cuts a longer text into
 * pieces.
 */
#include "kassatka_primitives.h"

#include "kktPrintingShared/printabletext.h"

namespace Kassatka {

TextLine::TextLine(bool doubleWidth, bool doubleHeight)
    : m_width(doubleWidth ? Columns / 2 : Columns), m_text(m_width, QLatin1Char(' ')), m_doubleWidth(doubleWidth),
      m_doubleHeight(doubleHeight)
{
}

TextLine &TextLine::insert(int position, const QString &raw)
{
    const QString text = KktPrintingShared::printableText(raw);
    // Characters falling outside the line are dropped: "ABCD" at position -2 leaves "CD" in
    // columns 0 and 1.
    for (int i = 0; i < text.size() && position + i < m_width; ++i) {
        if (position + i >= 0)
            m_text[position + i] = text.at(i);
    }
    return *this;
}

TextLine &TextLine::insert(const QString &raw, int alignment)
{
    // Laid out by the length the register prints.
    const QString text = KktPrintingShared::printableText(raw);
    if (text.isEmpty())
        return *this;
    const int length = int(text.size());
    int start = 0;
    // On 64 columns a text of 5 characters starts at 59 here, and at 32 - 2 = 30 when centred.
    if (alignment == Right)
        start = m_width - length;
    else if (alignment == Center)
        start = m_width / 2 - length / 2;
    return insert(start, text);
}

TextLine &TextLine::insert(double number, int alignment)
{
    return insert(QString::number(number, 'g', 6), alignment);
}

TextLine &TextLine::insert(int number, int alignment)
{
    return insert(QString::number(number), alignment);
}

TextLine &TextLine::font(int n)
{
    m_font = n;
    return *this;
}

TextLine &TextLine::fill(char c)
{
    m_text.fill(QChar::fromLatin1(c));
    return *this;
}

QStringList TextLine::wrap(const QString &text, int width)
{
    QStringList lines;
    for (const QString &paragraph : KktPrintingShared::printableText(text).split(QLatin1Char('\n'))) {
        QString rest = paragraph.trimmed();
        if (rest.isEmpty()) {
            lines << QString();
            continue;
        }
        while (rest.size() > width) {
            // The search starts at index width, one past the last column, so a word that exactly
            // fills the line stays whole: "hello world" at width 5 gives "hello" and "world". The
            // width must be at least 1, because each pass has to shorten the rest for the loop to
            // end.
            int cut = int(rest.lastIndexOf(QLatin1Char(' '), width));
            if (cut <= 0)
                cut = width; // one word longer than the line: broken where the line ends
            lines << rest.left(cut).trimmed();
            rest = rest.mid(cut).trimmed();
        }
        lines << rest;
    }
    return lines;
}

} // namespace Kassatka
